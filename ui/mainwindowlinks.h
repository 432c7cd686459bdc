#pragma once

#include <QByteArray>
#include <QIcon>
#include <QList>
#include <QString>

class ContactItem;
class ImageList;
class QAction;
class QObject;

// What the windows and entries outside the main window may ask of it: one
// small interface per group of callers, each the few operations that group
// needs, so a dialog depends on those operations and never on the main
// window's widgets. TForm1 implements them all.

// The account dialog.
class MainWindowAccounts {
public:
    virtual ~MainWindowAccounts() = default;
    // A new account logs in at the next tick of the login-retry timer.
    virtual void startloginretry() = 0;
    virtual void saveowndata() = 0;
    // The enabled state after a change of the login.
    virtual void setbuttons() = 0;
};

// The contact list, as the contact dialog and the password dialog edit it.
class MainWindowContacts {
public:
    virtual ~MainWindowContacts() = default;
    virtual ContactItem *selectedcontact() const = 0;
    // The first item with this ID, or none.
    virtual ContactItem *contactbyid(const QByteArray &userid) const = 0;
    // Why a contact with this user ID cannot be in the list, or empty.
    virtual QString contactrefusal(const QByteArray &userid, const ContactItem *except = nullptr) const = 0;
    // False, adding nothing, when the user ID is refused.
    virtual bool adduser(const QByteArray &nickname, const QByteArray &userid, const QByteArray &draftfile,
                         const QByteArray &drafttext, const QByteArray &chatpwd, bool savechatpwd,
                         qint32 symbol) = 0;
    virtual void saveuserlist() = 0;
    // The key column of every contact after a change of a chat password.
    virtual void setpwdicon() = 0;
    // The contact symbols the list shows.
    virtual const ImageList &symbolimages() const = 0;
    // The composer's send-password button shows whether a send password is set.
    virtual void setsendpwdicon(bool set) = 0;
};

// A message entry of the conversation view.
class MainWindowEntries {
public:
    virtual ~MainWindowEntries() = default;
    // The entry menu's template: each entry copies its items into its own menu.
    virtual QList<QAction *> entrymenuactions() const = 0;
    // Picture n of the entry menu's pictures.
    virtual QIcon entryicon(int n) const = 0;
    // Asks where an attachment goes, offering the name in file; false when
    // the user cancelled, else file is the chosen path. Runs the event loop.
    virtual bool choosesavefile(QString &file) = 0;
};

// The settings dialog.
class MainWindowSettings {
public:
    virtual ~MainWindowSettings() = default;
    // Gives every entry of the conversation view whose colour is oldcolor
    // (the entries shown as new) the colour newcolor.
    virtual void recolorentries(quint32 oldcolor, quint32 newcolor) = 0;
};

// The application's exception handler.
class MainWindowErrors {
public:
    virtual ~MainWindowErrors() = default;
    // Shows an exception that reached the event loop.
    virtual void CatchErr(QObject *sender, const QString &message) = 0;
};

// The program's main window (Form1) as one of the interfaces above sees it,
// or null while there is none. Also defined for QWidget: the owner of the
// dialogs that must outlive the control that opened them.
template <class Link> Link *mainwindow();
