#pragma once

#include <QByteArray>
#include <QDialog>
#include <QPointer>

class QAction;
class QLabel;
class QLineEdit;
class QPushButton;

// A message entry as the password dialog sees it: the password entered for
// that one message, and the entry menu's item that shows whether one is set.
class MessagePasswordHolder {
public:
    virtual ~MessagePasswordHolder() = default;
    virtual QString messagepassword() const = 0;
    virtual void setmessagepassword(const QString &pwd) = 0;
    virtual QAction *messagepassworditem() const = 0;
};

// The password dialog; mode says which password it edits (0 message, 1 chat, 2 send, 3 login).
class TEnterpwd1 : public QDialog {
    Q_OBJECT
public:
    explicit TEnterpwd1(QWidget *owner = nullptr);

    qint32 mode = 0;
    // The message entry that asked (mode 0); it must be a MessagePasswordHolder.
    QPointer<QWidget> eintrag;

    QLabel *Label1;
    QLineEdit *Edit1;
    QPushButton *Button3; // shows the password while held down
    QPushButton *Button1; // OK
    QPushButton *Button2; // Cancel

    void FormCreate();
    void FormShow();
    void Button1Click();
    void Button2Click();

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    MessagePasswordHolder *holder() const;
    void showpwdimage(MessagePasswordHolder *entry, const QString &pwd) const;

    // The contact selected when the dialog was shown: modes 1 and 2 store into
    // it only while it is still in the list.
    QByteArray contactid_;
    bool hadcontact_ = false;
    bool shown_ = false;
    void takecontact();
};
