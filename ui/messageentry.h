#pragma once

#include "conversationview.h"
#include "mainwindowlink.h"
#include "passworddialog.h"
#include "roundcontrols.h"

#include <QIcon>

class QAction;
class QLabel;
class QMenu;
class QToolButton;

// One message of the conversation view: date line, attachment button and the
// read-only text on a rounded panel, with the entry menu's actions on that
// message. Created and filled by the view (addeintrag).
class TEintrag : public TRoundPanel, public EntryLink, public MessagePasswordHolder {
    Q_OBJECT
public:
    explicit TEintrag(QWidget *owner);
    ~TEintrag() override;

    QLabel *LB;                    // date and time
    TRoundMemo *TXT;               // the message text, plain text only
    QToolButton *Anhang;           // attachment button
    mutable QMenu *menu = nullptr; // the entry menu, owned by Anhang; see entrymenu

    qint32 direction = 0; // 0 received (left), 1 sent (right)
    QString contact;      // user ID of the conversation's contact
    QString filepath;     // the message file, for the archive move and the deletion
    qint64 lastclick = 0; // when the menu last closed after a press on Anhang
    qint32 lastx = 0;
    qint32 lasty = 0;
    qint32 msgnumber = 0;

    void setmsgfile(const QString &file) { msgfile_ = file; }
    // The view the entry stands in; its handlers hold the view's tickets.
    void setview(ConversationView *view) { view_ = view; }
    // The attachment name; the button shows it as it is.
    void setanhang(const QString &name);
    // Takes the text as plain text and applies the height rule.
    void settext(const QString &text);
    // The entry menu, made when first needed.
    QMenu *entrymenu() const;
    // The menu's items by their index (separators count).
    QAction *menuitem(int index) const;
    // Open, save and copy need an attachment; item 0 plays a voice message;
    // the archive move is offered outside the archive view only.
    void setmenustate(bool attachment, bool voice, bool movable);
    // Takes the entry out of the view at once and frees it once the running
    // action has returned; the view no longer lists it.
    void discard();
    bool removed() const { return removed_; }

    // EntryLink
    QString msgfile() const override { return msgfile_; }
    QString anhang() const override { return anhang_; }
    QString msgpwd() const override { return msgpwd_; }

    // MessagePasswordHolder
    QString messagepassword() const override { return msgpwd_; }
    void setmessagepassword(const QString &pwd) override { msgpwd_ = pwd; }
    QAction *messagepassworditem() const override { return menuitem(6); }

    void onenter1();
    void TXTChange();
    void MouseDown(Qt::MouseButton button, int x, int y); // runs the event loop
    void openangang();                                    // runs the event loop
    void saveangang();                                    // runs the event loop
    void copytoclb();                                     // runs the event loop
    void zuarchiv();                                      // runs the event loop
    void enterpwd();                                      // runs the event loop
    void deleitrag();                                     // runs the event loop

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    // A ticket for this entry in its view; without a view it is never held.
    ViewTicket ticket() const { return view_ ? view_->ticket(this) : ViewTicket(); }
    // The usable attachment file, or empty after telling the user why not;
    // empty also when the entry left the view meanwhile.
    QString attachmentfile(); // runs the event loop
    // Takes the entry out of the view and frees it once the running action returned.
    void removefromview(); // runs the event loop
    // Interface text before, the date line in double quotes, interface text after.
    QString aboutthis(int before, int after) const;
    void applymenustate();

    QPointer<ConversationView> view_;
    QString msgfile_;
    QString anhang_;
    QString msgpwd_;
    bool removed_ = false;
    bool attachment_ = false;
    bool voice_ = false;
    bool movable_ = true;
};

// Pixel height of a line of text in the control's font.
qint32 lineheight(const QWidget *control);
// The desktop's symbol for files with this extension (".pdf"), or a null icon.
QIcon filetypeicon(const QString &extension, bool small);
// Puts one file on the clipboard as a file list.
void filetoclipboard(const QString &file);
// Files that came from a contact are never left runnable.
void dropexecutebits(const QString &file);
// Milliseconds of a monotonic clock, as the double click rule compares them.
qint64 tickcount();
