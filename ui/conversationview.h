#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QStringList>

class ContactItem;
class ConversationView;
class QWidget;
class TEintrag;
class TMScrollBox;

// Re-entrancy. A call whose declaration ends in the comment "runs the event
// loop" may process events (processEvents, a request, a modal dialog). While
// it does, the timers run: the poll may remove the contact or add entries, and
// the user may open another conversation, which clears the view. Code that
// goes on after such a call first asks its ticket whether what it works on is
// still there. Code that must not run the loop holds a NoEventLoop
// (loopcheck.h), which ends a checking build when an event ran within it.

// Handed out by the view (ConversationView::ticket): the selected contact and
// the view's generation at that moment, and for an entry's own handlers the
// entry itself.
class ViewTicket {
public:
    // The view has not been cleared since, the same contact (or none) is
    // selected, and the entry, when the ticket names one, is still in the view.
    // A ticket not handed out by a view is never held.
    bool held() const;
    QByteArray contact() const { return contact_; } // the contact selected then, empty for none

private:
    friend class ConversationView;
    QPointer<const ConversationView> view_;
    QPointer<const TEintrag> entry_;
    QByteArray contact_;
    quint64 generation_ = 0;
    bool forentry_ = false;
};

// What the view asks of the window that holds it.
class ConversationHost {
public:
    virtual ContactItem *selectedcontact() const = 0;
    virtual bool selectedchatpwd(QString &pwd) const = 0;
    virtual void disbuttons() = 0; // runs the event loop
    virtual void setbuttons() = 0; // runs the event loop
    // The contact list takes no other selection while a conversation opens.
    virtual void setcontactlistenabled(bool enabled) = 0;
    // The archive switch shows this symbol of the contact menu's images; none for -1.
    virtual void setarchiveswitch(int symbol) = 0;
    // Empties the composer's text and attachment; with all, also the
    // attachment's colour and the send password.
    virtual void emptycomposer(bool all) = 0;
    // The composer takes the contact's draft and send password.
    virtual void loaddraft(const ContactItem &contact) = 0;

protected:
    ~ConversationHost() = default;
};

// The conversation view: message entries of the selected contact's chat or
// archive, stacked by message number, loaded in batches from the newest, and
// the find-next search over them.
class ConversationView : public QObject {
    friend class ViewTicket;

public:
    ConversationView(ConversationHost &host, QObject *parent);

    TMScrollBox *ScrollBox1 = nullptr;
    // Makes ScrollBox1 inside parent; the window attaches its handlers.
    TMScrollBox *createScrollBox1(QWidget *parent);

    ViewTicket ticket(const TEintrag *entry = nullptr) const;

    void addeintrag(const QString &contact, qint32 number, bool archive, bool isnew, bool afterlast,
                    bool show); // runs the event loop
    qint32 findeintrag(qint32 number) const;
    qint32 nexteintrag(qint32 &last) const;
    void arrangeeintraege(); // runs the event loop
    qint32 getbottom() const;
    void loadmessages(bool atend);       // runs the event loop
    QList<TEintrag *> eintraege() const; // the entries of the view in child order
    quint64 viewgeneration = 0;          // counts the clearings of the view
    // While unlisted names a contact, msglist holds only the newest names of
    // its folder, found through the folder's counter; the folder is listed in
    // full when older messages are wanted. unlistedcounter is the counter then
    // (later messages have higher numbers), probednames what the probe found.
    QByteArray unlisted;
    qint32 unlistedcounter = 0;
    QStringList probednames;

    // The window's handlers of the same names end here.
    void ListView1SelectItem(); // runs the event loop
    void Archiv1Click();        // runs the event loop
    void SpeedButton2Click();   // runs the event loop
    void showchat1Click();      // runs the event loop
    void Search1Click(const QString &text);
    void SearchtxtChange();
    void ScrollBox1Resize();
    void ScrollBox1VScroll(qint32 &ScrollPos); // runs the event loop

private:
    // Frees every entry of the view, the last first; events run after each.
    void clearview();                        // runs the event loop
    void askchatpwd(const QString &caption); // runs the event loop
    void startlisting(const QByteArray &id);
    bool pendingnames();
    void markread();

    ConversationHost &host_;
};
