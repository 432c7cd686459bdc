#pragma once

#include "mainwindow.h"
#include "contactitem.h"

#include <QTest>
#include <QTreeWidget>

// The main window's widgets are private to it; tests look at them here.
inline MainWindowWidgets &widgetsof(TForm1 &form)
{
    return form;
}

// A left click on the contact's row, as a user chooses a contact: the view's
// own selection handling opens the conversation.
inline void clickcontact(TForm1 &form, const QByteArray &userid)
{
    QTreeWidget *list = widgetsof(form).ListView1;
    ContactItem *c = form.contactbyid(userid);
    if (!c) {
        qWarning("no contact %s to click", userid.constData());
        return;
    }
    list->scrollToItem(c);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(c).center());
}
