// The contact list's actions: adding, editing, deleting and firing contacts,
// its context menu and the openers of the password dialog.

#include "contactdialog.h"
#include "mainwindow.h"
#include "accountrequests.h"
#include "contactitem.h"
#include "fileutils.h"
#include "modal.h"
#include "msgfolders.h"
#include "passworddialog.h"
#include "securedelete.h"
#include "state.h"
#include "windowinstances.h"

#include <QAction>
#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QToolButton>
#include <QTreeWidget>

namespace {

QString text(int n)
{
    return langtext.value(n);
}

QString quoted(const QByteArray &s)
{
    return QLatin1Char('"') + QString::fromUtf8(s) + QLatin1Char('"');
}

bool confirmed(QWidget *owner, const QString &caption, const QString &question)
{
    QMessageBox box(QMessageBox::Warning, caption, question, QMessageBox::Yes | QMessageBox::No, owner);
    return execmodal(&box) == QMessageBox::Yes;
}

} // namespace

ContactItem *TForm1::contactbyid(const QByteArray &userid) const
{
    const int n = ListView1->topLevelItemCount();
    for (int i = 0; i < n; ++i) {
        ContactItem *c = ContactItem::of(ListView1->topLevelItem(i));
        if (c->field(ContactItem::userid) == userid)
            return c;
    }
    return nullptr;
}

QString TForm1::contactrefusal(const QByteArray &userid, const ContactItem *except) const
{
    if (!isvaliduserid(userid))
        return text(127);
    // Two items would share one folder: deleting either wipes the other's messages.
    const int others = contactids_->count(userid) - (except && except->field(ContactItem::userid) == userid);
    return others > 0 ? text(128) : QString();
}

void TForm1::removecontact(const QByteArray &userid)
{
    if (isvaliduserid(userid))
        wipedir(contactfolder(userid));
    // The wipe lets the timers run; the poll may have removed the item already.
    delete contactbyid(userid);
    saveuserlist();
}

void TForm1::reloadview()
{
    if (archivemode)
        Archiv1Click();
    else
        ListView1SelectItem();
}

namespace {

void addcontact(TForm1 &form)
{
    QPointer<TEditUser1> dialog = new TEditUser1(&form);
    EditUser1 = dialog;
    dialog->newcontact = true;
    dialog->Nickname1->setText(QString());
    dialog->UserID1->setText(QString());
    dialog->UserPWD1->setText(QString());
    dialog->setsymbolindex(0);
    dialog->setWindowTitle(text(110));
    dialog->CheckBox1->setChecked(true);
    execmodal(dialog);
}

void editcontact(TForm1 &form)
{
    const ContactItem *c = form.selectedcontact();
    if (!c)
        return;
    const QByteArray id = c->field(ContactItem::userid);
    const QByteArray oldpwd = c->field(ContactItem::chatpwd);
    QPointer<TEditUser1> dialog = new TEditUser1(&form);
    EditUser1 = dialog;
    dialog->newcontact = false;
    dialog->edituserid = id;
    // The caption may carry the unread count; the nickname never does.
    dialog->Nickname1->setText(QString::fromUtf8(c->field(ContactItem::nickname)));
    dialog->UserID1->setText(QString::fromUtf8(id));
    dialog->UserPWD1->setText(QString::fromUtf8(oldpwd));
    dialog->setsymbolindex(c->imageindex());
    dialog->setWindowTitle(text(35) + QLatin1Char(' ') + quoted(id));
    dialog->CheckBox1->setChecked(c->field(ContactItem::savechatpwd) == "true");
    execmodal(dialog);
    // The dialog may have changed the ID; the poll may have removed the contact.
    const ContactItem *now = form.contactbyid(dialog ? dialog->edituserid : id);
    if (now && now == form.selectedcontact() && now->field(ContactItem::chatpwd) != oldpwd)
        form.reloadview();
}

// list: the form's contact list.
void deletecontact(TForm1 &form, const QTreeWidget &list)
{
    const ContactItem *c = form.selectedcontact();
    if (!c || list.selectedItems().size() != 1)
        return;
    const QByteArray id = c->field(ContactItem::userid);
    const QString question = text(36) + QLatin1Char(' ') + quoted(c->caption()) + QLatin1Char(' ') +
                             text(37) + QStringLiteral(": ") + quoted(id) + QLatin1Char(' ') + text(38);
    if (!confirmed(&form, text(39), question) || !form.contactbyid(id))
        return;
    form.removecontact(id);
}

} // namespace

// The menu items' enabled states are those of the last time the menu opened,
// so the button and the double click call the actions themselves.
void TForm1::ListView1DblClick()
{
    if (ListView1->selectedItems().size() == 1)
        editcontact(*this);
}

void TForm1::newuser2Click()
{
    addcontact(*this);
}

void TForm1::PopupMenu1Popup()
{
    MenuItem1->setEnabled(loggedin);
    const bool one = ListView1->selectedItems().size() == 1;
    for (QAction *a : {MenuItem2, MenuItem3, Archiv1, PWDEntry1, showchat1})
        a->setEnabled(one);
    const ContactItem *c = selectedcontact();
    PWDEntry1->setIcon(ImageList4.icon(c && !c->field(ContactItem::chatpwd).isEmpty() ? 11 : 8));
}

void TForm1::UsermenuClick()
{
    QObject *s = sender();
    if (s == MenuItem1)
        addcontact(*this);
    else if (s == MenuItem2)
        editcontact(*this);
    else if (s == MenuItem3)
        deletecontact(*this, *ListView1);
}

void TForm1::Feuer2Change()
{
    if (Feuer2->isChecked()) {
        feuer3->setVisible(true);
        feuer3->setEnabled(!ListView1->selectedItems().isEmpty());
    } else {
        feuer3->setVisible(false);
    }
}

void TForm1::feuer3Click()
{
    const ContactItem *c = selectedcontact();
    if (!c || ListView1->selectedItems().size() != 1)
        return;
    const QByteArray id = c->field(ContactItem::userid);
    const QString question = text(116) + QLatin1Char(' ') + quoted(id) + QLatin1Char(' ') + text(117) +
                             QLatin1Char(' ') + text(120) + QLatin1Char(' ') + quoted(id) + QLatin1Char(' ') +
                             text(121);
    if (!confirmed(this, text(118), question) || !contactbyid(id))
        return;
    // Removed locally whatever the service answers.
    userred(id);
    removecontact(id);
    Feuer2->setChecked(false);
}

void TForm1::getpwd2Click()
{
    QPointer<TEnterpwd1> dialog = new TEnterpwd1(this);
    Enterpwd1 = dialog;
    dialog->mode = 2;
    dialog->setWindowTitle(text(32));
    execmodal(dialog);
}

void TForm1::PWDEntry1Click()
{
    const ContactItem *c = selectedcontact();
    if (!c)
        return;
    const QByteArray id = c->field(ContactItem::userid);
    QPointer<TEnterpwd1> dialog = new TEnterpwd1(this);
    Enterpwd1 = dialog;
    dialog->mode = 1;
    dialog->setWindowTitle(text(33) + QLatin1Char(' ') + quoted(c->caption()) + QLatin1Char(' ') + text(34));
    if (execmodal(dialog) != QDialog::Accepted)
        return;
    const ContactItem *now = selectedcontact();
    PWDEntry1->setIcon(ImageList4.icon(now && !now->field(ContactItem::chatpwd).isEmpty() ? 11 : 8));
    if (now && now->field(ContactItem::userid) == id)
        reloadview();
}
