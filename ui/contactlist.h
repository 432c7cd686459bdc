#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <memory>

class ContactIds;
class ContactItem;
class QObject;
class TForm1;

// The contact list (ListView1): its items and their lookups, user.ini, adding,
// editing, deleting and firing contacts, its context menu and the openers of
// the password dialog.
class ContactList {
public:
    explicit ContactList(TForm1 &form);

    void loaduserlist();
    void saveuserlist();
    // False, adding nothing, when the user ID is refused (contactrefusal).
    bool adduser(const QByteArray &nickname, const QByteArray &userid, const QByteArray &draftfile,
                 const QByteArray &drafttext, const QByteArray &chatpwd, bool savechatpwd, qint32 symbol);
    bool isuserinlist(const QByteArray &hash) const;
    void setpwdicon();
    QList<ContactItem *> contacts() const;                    // in list order
    ContactItem *selectedcontact() const;                     // the selected item, or none
    ContactItem *contactbyid(const QByteArray &userid) const; // the first item with this ID, or none
    // Why a contact with this user ID cannot be in the list (a folder name that
    // would leave msgdir, or an ID another item already has), or empty.
    QString contactrefusal(const QByteArray &userid, const ContactItem *except = nullptr) const;
    // Wipes the contact's folder, removes its item and rewrites user.ini.
    void removecontact(const QByteArray &userid);
    bool selectedchatpwd(QString &pwd) const;
    QByteArray contactidforhash(const QByteArray &md5hex) const;

    void newuser2Click();
    void ListView1DblClick();
    void PopupMenu1Popup();
    void UsermenuClick(QObject *item); // item: the menu item chosen
    void Feuer2Change();
    void feuer3Click();
    void getpwd2Click();
    void PWDEntry1Click();

private:
    // adduser without the contact's folders.
    bool additem(const QByteArray &nickname, const QByteArray &userid, const QByteArray &draftfile,
                 const QByteArray &drafttext, const QByteArray &chatpwd, bool savechatpwd, qint32 symbol);
    // The menu items' actions; the button and the double click call them too.
    void addcontact();
    void editcontact();
    void deletecontact();

    TForm1 &form_;
    // The user IDs of ListView1's items, kept by the items.
    std::shared_ptr<ContactIds> contactids_;
};
