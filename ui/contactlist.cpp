/*
 * Keeps the contact list view and the user list file in step. loaduserlist parses the file into
 * items, and saveuserlist writes every item's fields back in list order. Items are made only
 * through additem, which refuses any ID that contactrefusal rejects. The shared ID set handed to
 * each new item is what that check counts. Lookups walk the list's top-level items comparing user
 * IDs, or their MD5 hex for hashed lookups. The menu, button and dialog handlers open modal
 * dialogs, which run the event loop, so afterwards each one looks its contact up again by ID
 * instead of trusting the pointer it held.
 */
#include "contactlist.h"

#include "contactdialog.h"
#include "mainwindow.h"
#include "accountrequests.h"
#include "cipher.h"
#include "contactitem.h"
#include "fileutils.h"
#include "modal.h"
#include "msgfolders.h"
#include "passworddialog.h"
#include "securedelete.h"
#include "settingsfiles.h"
#include "state.h"
#include "textlines.h"
#include "windowinstances.h"

#include <QAction>
#include <QCheckBox>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QToolButton>
#include <QTreeWidget>
#include <algorithm>
#include <future>
#include <memory>
#include <vector>

namespace {

// Shorthand for entry n of the application's text table.
QString text(int n)
{
    return langtext.value(n);
}

// Wraps UTF-8 bytes in double quotes for dialog titles and questions.
QString quoted(const QByteArray &s)
{
    return QLatin1Char('"') + QString::fromUtf8(s) + QLatin1Char('"');
}

// Owns an item taken out of the list until it is deleted.
class ItemDisposal : public QObject {
public:
    // The unique_ptr owns the item, so deleting this object, by deleteLater or with its parent,
    // deletes the item as well.
    ItemDisposal(QTreeWidgetItem *item, QObject *parent) : QObject(parent), item_(item) {}

private:
    std::unique_ptr<QTreeWidgetItem> item_;
};

// Shows a modal Yes/No warning. Only Yes counts; No or closing the box gives false.
bool confirmed(QWidget *owner, const QString &caption, const QString &question)
{
    QMessageBox box(QMessageBox::Warning, caption, question, QMessageBox::Yes | QMessageBox::No, owner);
    return execmodal(&box) == QMessageBox::Yes;
}

} // namespace

// Every item made by additem gets a share of contactids_, so the ID set lives as long as the list
// or any of its items.
ContactList::ContactList(TForm1 &form) : form_(form), contactids_(std::make_shared<ContactIds>()) {}

namespace {

// Runs on a worker thread. It gives one result per ID in the order given, so the slices' results
// can be joined back in that order.
QList<bool> foldersready(const QByteArrayList &ids)
{
    QList<bool> found;
    found.reserve(ids.size());
    for (const QByteArray &id : ids)
        found.append(contactfoldersready(id));
    return found;
}

} // namespace

void ContactList::loaduserlist()
{
    form_.ListView1->clear();
    const QList<ContactRecord> records = parseuserlist(readtextlines(userini), form_.ImageList1.Count());
    // At a start nearly every contact's folders are there already. Looking
    // costs three file-system calls per contact, so other threads look while the
    // items are made, and only the folders they found lacking something, or
    // holding what a crash left, are set right here.
    QByteArrayList ids;
    ids.reserve(records.size());
    for (const ContactRecord &r : records)
        ids.append(r.userid);
    // One looker per 500 contacts, at least one and at most four. For example, 300 IDs give 1,
    // 1200 give 2, and 3000 give 6, clamped to 4.
    const qsizetype lookers = ids.isEmpty() ? 0 : std::clamp<qsizetype>(ids.size() / 500, 1, 4);
    std::vector<std::future<QList<bool>>> looking;
    for (qsizetype k = 0; k < lookers; ++k) {
        // Splits the IDs into near-equal slices that cover every index once. For example, 1200 IDs
        // and 2 lookers give [0,600) and [600,1200).
        const qsizetype from = k * ids.size() / lookers, to = (k + 1) * ids.size() / lookers;
        looking.push_back(std::async(std::launch::async, foldersready, ids.mid(from, to - from)));
    }
    QList<qsizetype> added;
    // Sorted once after the walk rather than at every insertion.
    form_.ListView1->setSortingEnabled(false);
    // Indices of the records that became items; refused IDs are left out, so no folders are made
    // for them.
    for (qsizetype i = 0; i < records.size(); ++i) {
        const ContactRecord &r = records[i];
        if (additem(r.nickname, r.userid, r.draftfile, r.drafttext, r.chatpwd, r.savechatpwd == "true",
                    r.symbol))
            added.append(i);
    }
    // get() waits for each looker. Joining in launch order gives found the same indices as
    // records, because ids has one entry per record.
    QList<bool> found;
    for (std::future<QList<bool>> &part : looking)
        found += part.get();
    for (qsizetype i : added)
        if (!found[i])
            makecontactfolders(records[i].userid);
    form_.ListView1->setSortingEnabled(true);
    setpwdicon();
}

// Rewrites the whole file from the items in list order, so it reflects removals and edits made
// since the load.
void ContactList::saveuserlist()
{
    QList<ContactRecord> records;
    for (const ContactItem *c : contacts())
        records.append({c->field(ContactItem::nickname), c->field(ContactItem::userid), c->imageindex(),
                        c->field(ContactItem::draftfile), c->field(ContactItem::drafttext),
                        c->field(ContactItem::chatpwd), c->field(ContactItem::savechatpwd)});
    writetextlines(userini, userlistlines(records), true);
}

bool ContactList::adduser(const QByteArray &nickname, const QByteArray &userid, const QByteArray &draftfile,
                          const QByteArray &drafttext, const QByteArray &chatpwd, bool savechatpwd,
                          qint32 symbol)
{
    // Unlike loaduserlist, makes the folders without checking first, since a new contact normally
    // has none.
    if (!additem(nickname, userid, draftfile, drafttext, chatpwd, savechatpwd, symbol))
        return false;
    makecontactfolders(userid);
    return true;
}

bool ContactList::additem(const QByteArray &nickname, const QByteArray &userid, const QByteArray &draftfile,
                          const QByteArray &drafttext, const QByteArray &chatpwd, bool savechatpwd,
                          qint32 symbol)
{
    // Refused IDs (invalid, or already held by another item) add nothing.
    if (!contactrefusal(userid).isEmpty())
        return false;
    auto *item = new ContactItem(contactids_);
    item->setcaption(nickname);
    const QFileInfo draft(QString::fromUtf8(draftfile));
    item->setfield(ContactItem::userid, userid);
    // A draft path is kept only when it names an existing file; otherwise the field is stored
    // empty.
    item->setfield(ContactItem::draftfile, !draftfile.isEmpty() && draft.isFile() ? draftfile : QByteArray());
    item->setfield(ContactItem::drafttext, drafttext);
    item->setfield(ContactItem::nickname, nickname);
    item->setfield(ContactItem::chatpwd, chatpwd);
    // Stored as text; loaduserlist and editcontact read it back by comparing with "true".
    item->setfield(ContactItem::savechatpwd, boolvalue(savechatpwd));
    item->setimageindex(symbol, form_.ImageList1);
    form_.ListView1->addTopLevelItem(item);
    return true;
}

bool ContactList::isuserinlist(const QByteArray &hash) const
{
    // hash is compared with the MD5 hex of each user ID, walking the list in order.
    for (const ContactItem *c : contacts())
        if (md5hex(c->field(ContactItem::userid)) == hash)
            return true;
    return false;
}

void ContactList::setpwdicon()
{
    // Each item's key image shows whether it has a chat password, empty meaning none.
    for (ContactItem *c : contacts())
        c->setkeyimage(!c->field(ContactItem::chatpwd).isEmpty(), form_.ImageList1);
}

QList<ContactItem *> ContactList::contacts() const
{
    QList<ContactItem *> list;
    const int n = form_.ListView1->topLevelItemCount();
    list.reserve(n);
    for (int i = 0; i < n; ++i)
        list.append(ContactItem::of(form_.ListView1->topLevelItem(i)));
    return list;
}

ContactItem *ContactList::selectedcontact() const
{
    const QList<QTreeWidgetItem *> selected = form_.ListView1->selectedItems();
    // With several items selected, the first in the selection is returned.
    return selected.isEmpty() ? nullptr : ContactItem::of(selected.first());
}

// Returns false and leaves pwd untouched when nothing is selected. A contact with no password
// gives true and an empty string.
bool ContactList::selectedchatpwd(QString &pwd) const
{
    const ContactItem *c = selectedcontact();
    if (!c)
        return false;
    pwd = QString::fromUtf8(c->field(ContactItem::chatpwd));
    return true;
}

QByteArray ContactList::contactidforhash(const QByteArray &hash) const
{
    // Same match as isuserinlist, but returns the ID itself; an empty array means no match.
    for (const ContactItem *c : contacts())
        if (md5hex(c->field(ContactItem::userid)) == hash)
            return c->field(ContactItem::userid);
    return {};
}

ContactItem *ContactList::contactbyid(const QByteArray &userid) const
{
    const int n = form_.ListView1->topLevelItemCount();
    for (int i = 0; i < n; ++i) {
        ContactItem *c = ContactItem::of(form_.ListView1->topLevelItem(i));
        if (c->field(ContactItem::userid) == userid)
            return c;
    }
    return nullptr;
}

QString ContactList::contactrefusal(const QByteArray &userid, const ContactItem *except) const
{
    if (!isvaliduserid(userid))
        return text(127);
    // Two items would share one folder: deleting either wipes the other's messages.
    const int others = contactids_->count(userid) - (except && except->field(ContactItem::userid) == userid);
    return others > 0 ? text(128) : QString();
}

void ContactList::removecontact(const QByteArray &userid)
{
    // Only a valid ID is wiped, so the folder path built from it stays inside the message
    // directory.
    if (isvaliduserid(userid))
        wipedir(contactfolder(userid));
    // The wipe lets the timers run; the poll may have removed the item already.
    QTreeWidget *list = form_.ListView1;
    ContactItem *c = contactbyid(userid);
    if (c && (c == list->currentItem() || c->isSelected())) {
        // The leaving item takes the selection with it. Left to the view, the
        // next row would be chosen and its conversation opened (its password
        // asked) in the middle of the removal, with this item still listed.
        list->selectionModel()->clear(); // runs the event loop
        c = contactbyid(userid);
    }
    if (c) {
        // The item leaves the view at once, so contactbyid and contacts no longer see it. It also
        // gives up its ID before the delayed deletion.
        list->takeTopLevelItem(list->indexOfTopLevelItem(c));
        c->releaseid();
        // A removal may come from a dialog opened within the list's own click
        // or selection handling, which goes on with the item when the dialog
        // returns: it is deleted once control is back in the event loop.
        auto *disposal = new ItemDisposal(c, list);
        disposal->deleteLater();
    }
    // Saved even when the poll had already removed the item, so the file matches the list.
    saveuserlist();
}

void ContactList::addcontact()
{
    // QPointer because the dialog may be deleted while it runs. EditUser1 lets other code reach
    // the open dialog.
    QPointer<TEditUser1> dialog = new TEditUser1(&form_);
    EditUser1 = dialog;
    dialog->newcontact = true;
    dialog->Nickname1->setText(QString());
    dialog->UserID1->setText(QString());
    dialog->UserPWD1->setText(QString());
    dialog->setsymbolindex(0);
    dialog->setWindowTitle(text(110));
    // New contacts start with the password-saving box checked.
    dialog->CheckBox1->setChecked(true);
    execmodal(dialog);
}

void ContactList::editcontact()
{
    const ContactItem *c = selectedcontact();
    if (!c)
        return;
    const QByteArray id = c->field(ContactItem::userid);
    const QByteArray oldpwd = c->field(ContactItem::chatpwd);
    QPointer<TEditUser1> dialog = new TEditUser1(&form_);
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
    const ContactItem *now = contactbyid(dialog ? dialog->edituserid : id);
    // The conversation is reloaded only when it is still showing this contact and its chat
    // password changed, since messages are deciphered with that password.
    if (now && now == selectedcontact() && now->field(ContactItem::chatpwd) != oldpwd)
        form_.reloadview();
}

void ContactList::deletecontact()
{
    const ContactItem *c = selectedcontact();
    // Deletion needs exactly one selected item.
    if (!c || form_.ListView1->selectedItems().size() != 1)
        return;
    const QByteArray id = c->field(ContactItem::userid);
    const QString question = text(36) + QLatin1Char(' ') + quoted(c->caption()) + QLatin1Char(' ') +
                             text(37) + QStringLiteral(": ") + quoted(id) + QLatin1Char(' ') + text(38);
    // The confirmation ran the event loop, so the contact must still exist before removing it.
    if (!confirmed(&form_, text(39), question) || !contactbyid(id))
        return;
    removecontact(id);
}

// The menu items' enabled states are those of the last time the menu opened,
// so the button and the double click call the actions themselves.
void ContactList::ListView1DblClick()
{
    // Editing needs exactly one selected item.
    if (form_.ListView1->selectedItems().size() == 1)
        editcontact();
}

void ContactList::newuser2Click()
{
    addcontact();
}

void ContactList::PopupMenu1Popup()
{
    // Adding needs a login. The per-contact actions need exactly one selected item.
    form_.MenuItem1->setEnabled(loggedin);
    const bool one = form_.ListView1->selectedItems().size() == 1;
    for (QAction *a : {form_.MenuItem2, form_.MenuItem3, form_.Archiv1, form_.PWDEntry1, form_.showchat1})
        a->setEnabled(one);
    const ContactItem *c = selectedcontact();
    // The password entry's icon follows whether the selected contact has a chat password.
    form_.PWDEntry1->setIcon(form_.ImageList4.icon(c && !c->field(ContactItem::chatpwd).isEmpty() ? 11 : 8));
}

void ContactList::UsermenuClick(QObject *s)
{
    // Dispatches on the sender; other senders are ignored.
    if (s == form_.MenuItem1)
        addcontact();
    else if (s == form_.MenuItem2)
        editcontact();
    else if (s == form_.MenuItem3)
        deletecontact();
}

void ContactList::Feuer2Change()
{
    if (form_.Feuer2->isChecked()) {
        form_.feuer3->setVisible(true);
        // The fire button is shown while Feuer2 is checked, but is usable only with a selection.
        form_.feuer3->setEnabled(!form_.ListView1->selectedItems().isEmpty());
    } else {
        form_.feuer3->setVisible(false);
    }
}

void ContactList::feuer3Click()
{
    const ContactItem *c = selectedcontact();
    // Needs exactly one selected item, as deletion does.
    if (!c || form_.ListView1->selectedItems().size() != 1)
        return;
    const QByteArray id = c->field(ContactItem::userid);
    const QString question = text(116) + QLatin1Char(' ') + quoted(id) + QLatin1Char(' ') + text(117) +
                             QLatin1Char(' ') + text(120) + QLatin1Char(' ') + quoted(id) + QLatin1Char(' ') +
                             text(121);
    if (!confirmed(&form_, text(118), question) || !contactbyid(id))
        return;
    // Removed locally whatever the service answers.
    userred(id);
    removecontact(id);
    // Unchecks Feuer2 once the contact is gone.
    form_.Feuer2->setChecked(false);
}

void ContactList::getpwd2Click()
{
    QPointer<TEnterpwd1> dialog = new TEnterpwd1(&form_);
    Enterpwd1 = dialog;
    // Mode 2 is the password dialog opened without a contact; PWDEntry1Click uses mode 1 for the
    // selected contact.
    dialog->mode = 2;
    dialog->setWindowTitle(text(32));
    execmodal(dialog);
}

void ContactList::PWDEntry1Click()
{
    const ContactItem *c = selectedcontact();
    if (!c)
        return;
    const QByteArray id = c->field(ContactItem::userid);
    QPointer<TEnterpwd1> dialog = new TEnterpwd1(&form_);
    Enterpwd1 = dialog;
    dialog->mode = 1;
    dialog->setWindowTitle(text(33) + QLatin1Char(' ') + quoted(c->caption()) + QLatin1Char(' ') + text(34));
    // A cancelled dialog changes nothing.
    if (execmodal(dialog) != QDialog::Accepted)
        return;
    const ContactItem *now = selectedcontact();
    // The selection may have changed while the dialog ran, so the icon follows the item selected
    // now.
    form_.PWDEntry1->setIcon(
        form_.ImageList4.icon(now && !now->field(ContactItem::chatpwd).isEmpty() ? 11 : 8));
    // The view is reloaded only when the same contact is still selected, so its entries are
    // deciphered with the new password.
    if (now && now->field(ContactItem::userid) == id)
        form_.reloadview();
}
