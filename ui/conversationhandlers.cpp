// The main window's side of the conversation view: the handlers of its
// controls, which the view serves, and what the view asks of the window.

#include "mainwindow.h"

#include "busyguard.h"
#include "cipher.h"
#include "contactitem.h"
#include "finally.h"
#include "state.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QToolButton>
#include <QTreeWidget>

void TForm1::ListView1SelectItem()
{
    view_->ListView1SelectItem();
}

void TForm1::Archiv1Click()
{
    view_->Archiv1Click();
}

void TForm1::SpeedButton2Click()
{
    view_->SpeedButton2Click();
}

void TForm1::showchat1Click()
{
    view_->showchat1Click();
}

// Does nothing when the search text is empty. The field stays disabled while the view searches,
// and the guard enables it again when the handler leaves, so the text that was passed cannot
// change during the search.
void TForm1::Search1Click()
{
    if (Searchtxt->text().isEmpty())
        return;
    BusyGuard guard;
    Searchtxt->setEnabled(false);
    Finally enable([this] { Searchtxt->setEnabled(true); });
    view_->Search1Click(Searchtxt->text());
}

void TForm1::SearchtxtChange()
{
    view_->SearchtxtChange();
}

void TForm1::ScrollBox1Resize()
{
    view_->ScrollBox1Resize();
}

void TForm1::ScrollBox1VScroll(qint32 &ScrollPos)
{
    view_->ScrollBox1VScroll(ScrollPos);
}

void TForm1::setcontactlistenabled(bool enabled)
{
    ListView1->setEnabled(enabled);
}

void TForm1::setarchiveswitch(int symbol)
{
    // A negative symbol clears the switch icon. The view passes -1 while a conversation loads,
    // then 10 for the chat or 7 for the archive.
    SpeedButton2->setIcon(symbol < 0 ? QIcon() : ImageList4.icon(symbol));
}

// With all set, the file field's text colour also goes back to black and the send password is
// forgotten. The archive switch passes false and keeps both.
void TForm1::emptycomposer(bool all)
{
    Filetosend->clear();
    if (all) {
        QPalette pal = Filetosend->palette();
        pal.setColor(QPalette::Text, Qt::black);
        Filetosend->setPalette(pal);
    }
    MsgTxt->clear();
    if (all)
        cursendpwd.clear();
}

void TForm1::loaddraft(const ContactItem &contact)
{
    // The draft text is stored as base64-encoded UTF-8. The password button shows icon 5 when the
    // contact has no send password and icon 4 when it has one.
    MsgTxt->setPlainText(QString::fromUtf8(base64decode(contact.field(ContactItem::drafttext))));
    Filetosend->setText(QString::fromUtf8(contact.field(ContactItem::draftfile)));
    cursendpwd = QString::fromUtf8(contact.field(ContactItem::sendpwd));
    getpwd2->setIcon(ImageList3.icon(cursendpwd.isEmpty() ? 5 : 4));
}
