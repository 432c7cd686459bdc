#pragma once

#include <QByteArray>
#include <QPlainTextEdit>
#include <QStringList>
#include <Qt>

class ContactItem;
class QMimeData;
class TForm1;

// The message text box. Pasted or dropped text keeps the line breaks that a
// message entry would show: LF CR is one break, not an empty line.
class MessageText : public QPlainTextEdit {
public:
    using QPlainTextEdit::QPlainTextEdit;

protected:
    void insertFromMimeData(const QMimeData *source) override;
};

// The composer: message text, attachment and the buttons beside them, the
// draft that the selected contact keeps, and sending a message from the click
// to its entry at the end of the conversation.
class Composer {
public:
    explicit Composer(TForm1 &form) : form_(form) {}

    void setlstdata(); // the composer's content into the selected contact's draft
    // Ctrl+Enter sends; Key becomes 0 when the key press was used for sending.
    void FormKeyDown(quint16 &Key, Qt::KeyboardModifiers Shift);
    void installkeypreview();
    bool sendcomposed(const QByteArray &userid); // saves and uploads; false when not sent

    void MsgTxtChange();
    void SendbtnClick();
    void DelFilebtnClick();
    void SelFiletoSendClick();
    void ApplicationProperties1DropFiles(const QStringList &files);

    // Empties the message text and the attachment; all also forgets the send
    // password and the attachment's colour.
    void emptycomposer(bool all);
    void loaddraft(const ContactItem &contact); // the contact's kept draft and send password

private:
    TForm1 &form_;
};
