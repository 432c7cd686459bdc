#pragma once

#include <QDialog>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

// The own-account dialog: creates an account at the service or takes over an
// existing own one (create mode, CheckBox2 ticked), changes the password
// (change mode) or deletes the account.
class TUsermgm : public QDialog {
    Q_OBJECT
public:
    explicit TUsermgm(QWidget *owner = nullptr);

    QLabel *Label2; // result line
    QLabel *Label3;
    QLineEdit *Edit2; // user ID
    QLabel *Label6;
    QLineEdit *Edit4; // e-mail address
    QLabel *Label4;
    QLineEdit *Edit3;     // password, masked
    QPushButton *Button3; // shows the password while held down
    QCheckBox *CheckBox1;
    QCheckBox *CheckBox2; // create mode while ticked
    QLabel *Label1;
    QPushButton *Button1; // create or change
    QPushButton *Button4; // delete the account
    QPushButton *Button2; // cancel

    // What the service said, when the dialog was created, about the stored
    // account: 1 or 5 when it exists there.
    qint32 checkresult = 0;

    void Edit2Change();
    void CheckBox2Change();
    void CheckBox1Change();
    void Button1Click();
    void Button4Click();
    void Button2Click();
    void Button3MouseDown();
    void Button3MouseUp();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void createlayout();
    void FormCreate();
    void setpasswordcaption();
    bool FormKeyDown(QObject *watched, int key);
    void createmode();
    void changemode();
    void loginandclose();
    void showmessage(const QString &text);
};

// The user ID as the account buttons send it: blanks and control characters
// removed at both ends.
QByteArray trimmeduserid(const QByteArray &text);
// The account dialog's text for a result of the account creation or its check.
QString newuserresulttext(qint64 result);
