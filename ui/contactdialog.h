#pragma once

#include <QByteArray>
#include <QDialog>

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

// The contact dialog: adds a contact or edits one.
class TEditUser1 : public QDialog {
    Q_OBJECT
public:
    explicit TEditUser1(QWidget *owner = nullptr);

    bool newcontact = false;
    // The user ID of the contact being edited; after an accepted edit, its new ID.
    QByteArray edituserid;

    QLabel *Label4;
    QLabel *Label1;
    QLineEdit *Nickname1;
    QLabel *Label2;
    QLineEdit *UserID1;
    QLabel *Label3;
    QLineEdit *UserPWD1;
    QPushButton *Button3; // shows the password while held down
    QCheckBox *CheckBox1; // store the chat password
    QLabel *Label5;       // why the service refused
    QPushButton *Button1; // OK
    QPushButton *Button2; // Cancel
    QLabel *Label6;
    QListWidget *ECImageMenu1; // symbol chooser: entry i shows picture i of ImageList1
    QCheckBox *CheckBox2;      // no symbol

    // The chooser's selected entry, or -1.
    int symbolindex() const;
    void setsymbolindex(int index);

    void FormCreate();
    void Nickname1Change();
    void ECImageMenu1SelectionChange() { Nickname1Change(); }
    void Button1Click();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};

// The contact dialog's text for a refusal of checknew.
QString checknewrefusal(qint64 result);
