/*
 * Builds and runs the own-account dialog. createlayout places the widgets and wires their signals,
 * then FormCreate fills the fields from OwnID, OwnEmail and OwnPWD, asks the service about that
 * account and sets the language texts. Ticking CheckBox2 switches between create mode and change
 * mode, which clear or refill the fields, and Edit2Change decides after every edit whether Button1
 * may be pressed. Button1Click creates the account or changes the password and Button4Click
 * deletes it; each success updates the shared Own values, saves them through the main window and
 * closes the dialog.
 */
#include "accountdialog.h"

#include "accountrequests.h"
#include "loginrequest.h"
#include "modal.h"
#include "state.h"
#include "textlines.h"
#include "windowinstances.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace {
// Line feed, then carriage return: how the dialog joins two texts of one message.
const QString twolines = QStringLiteral("\n\r");

// Every visible string of the dialog comes from langtext by number.
QString text(int n)
{
    return langtext.value(n);
}

// Field contents as UTF-8 bytes, the form in which they are compared with OwnID, OwnEmail and
// OwnPWD and sent to the service.
QByteArray bytes(const QLineEdit *edit)
{
    return edit->text().toUtf8();
}

// The button is owned by parent, so Qt deletes it with the dialog.
QPushButton *button(QWidget *parent, const char *name)
{
    auto *b = new QPushButton(parent);
    b->setObjectName(QLatin1String(name));
    // Enter is handled by the form itself; no button is pressed by default.
    b->setAutoDefault(false);
    b->setDefault(false);
    return b;
}
} // namespace

// Every byte of value 32 or less counts as blank, compared unsigned so UTF-8 bytes above 127 stay.
// For "  bob\t", start stops at 2 and end at 5, giving "bob"; an empty or all-blank input gives an
// empty array.
QByteArray trimmeduserid(const QByteArray &text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && quint8(text.at(start)) <= 32)
        ++start;
    while (end > start && quint8(text.at(end - 1)) <= 32)
        --end;
    return text.mid(start, end - start);
}

// The codes 0, 1, 2, 3 and 5 each have their own text; 4 and every other value, negative ones
// included, share text 56.
QString newuserresulttext(qint64 result)
{
    switch (result) {
    case 0:
        return text(46);
    case 1:
        return text(52);
    case 2:
        return text(53);
    case 3:
        return text(54);
    case 5:
        return text(55);
    default:
        return text(56);
    }
}

// WA_DeleteOnClose makes every close() below also delete the dialog.
TUsermgm::TUsermgm(QWidget *owner)
    : QDialog(owner, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                         Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
{
    setAttribute(Qt::WA_DeleteOnClose);
    // The order matters: FormCreate writes into the widgets that createlayout creates.
    createlayout();
    FormCreate();
}

void TUsermgm::createlayout()
{
    setFixedSize(534, 382);

    Label2 = new QLabel(this);
    Label2->setObjectName(QStringLiteral("Label2"));
    Label2->setFixedSize(440, 57);
    Label2->setWordWrap(true);
    Label2->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    Label3 = new QLabel(this);
    Edit2 = new QLineEdit(this);
    Edit2->setObjectName(QStringLiteral("Edit2"));
    Label6 = new QLabel(this);
    Edit4 = new QLineEdit(this);
    Edit4->setObjectName(QStringLiteral("Edit4"));
    Label4 = new QLabel(this);
    Label4->setWordWrap(true);
    Edit3 = new QLineEdit(this);
    Edit3->setObjectName(QStringLiteral("Edit3"));
    Edit3->setEchoMode(QLineEdit::Password);
    Edit3->setStyleSheet(QStringLiteral("lineedit-password-character: 42"));
    Button3 = button(this, "Button3");
    Button3->setText(QStringLiteral("(\u263C)"));
    Button3->setFixedSize(27, 25);
    Button3->setFocusPolicy(Qt::TabFocus);
    for (QLineEdit *edit : {Edit2, Edit4, Edit3})
        edit->setFixedWidth(312);

    CheckBox1 = new QCheckBox(this);
    CheckBox1->setObjectName(QStringLiteral("CheckBox1"));
    CheckBox1->setChecked(true);
    CheckBox2 = new QCheckBox(this);
    CheckBox2->setObjectName(QStringLiteral("CheckBox2"));
    Label1 = new QLabel(this);
    Button1 = button(this, "Button1");
    Button4 = button(this, "Button4");
    Button2 = button(this, "Button2");
    // 123 wide, or as wide as a language's text needs.
    for (QPushButton *b : {Button1, Button4, Button2}) {
        b->setMinimumWidth(123);
        b->setFixedHeight(25);
    }

    // Labels go in column 0, fields in column 1 and Button3 beside the password in column 2;
    // column 3 takes the spare width, so the fields stay on the left.
    auto *fields = new QGridLayout;
    fields->setContentsMargins(24, 0, 19, 0);
    fields->setHorizontalSpacing(8);
    fields->setVerticalSpacing(17);
    fields->setColumnMinimumWidth(0, 136);
    fields->addWidget(Label3, 0, 0);
    fields->addWidget(Edit2, 0, 1);
    fields->addWidget(Label6, 1, 0);
    fields->addWidget(Edit4, 1, 1);
    fields->addWidget(Label4, 2, 0, Qt::AlignTop);
    fields->addWidget(Edit3, 2, 1, Qt::AlignTop);
    fields->addWidget(Button3, 2, 2, Qt::AlignTop);
    fields->setColumnStretch(3, 1);

    auto *checks = new QHBoxLayout;
    checks->setContentsMargins(136, 0, 0, 0);
    checks->addWidget(CheckBox1);
    checks->addSpacing(24);
    checks->addWidget(CheckBox2);
    checks->addStretch(1);

    auto *note = new QHBoxLayout;
    note->setContentsMargins(136, 0, 0, 0);
    note->addWidget(Label1);
    note->addStretch(1);

    auto *buttons = new QHBoxLayout;
    buttons->setContentsMargins(43, 0, 43, 0);
    buttons->addWidget(Button1);
    buttons->addStretch(1);
    buttons->addWidget(Button4);
    buttons->addStretch(1);
    buttons->addWidget(Button2);

    // Result line, fields, check boxes, note and buttons are stacked top to bottom; the final
    // stretch keeps them at the top.
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 15, 0, 20);
    layout->setSpacing(0);
    layout->addWidget(Label2, 0, Qt::AlignHCenter);
    layout->addSpacing(24);
    layout->addLayout(fields);
    layout->addSpacing(40);
    layout->addLayout(checks);
    layout->addSpacing(6);
    layout->addLayout(note);
    layout->addSpacing(8);
    layout->addLayout(buttons);
    layout->addStretch(1);

    // Tab runs through ID, address, password, CheckBox1, Button1 and Button2, and only then
    // reaches CheckBox2, Button3 and Button4.
    setTabOrder(Edit2, Edit4);
    setTabOrder(Edit4, Edit3);
    setTabOrder(Edit3, CheckBox1);
    setTabOrder(CheckBox1, Button1);
    setTabOrder(Button1, Button2);
    setTabOrder(Button2, CheckBox2);
    setTabOrder(CheckBox2, Button3);
    setTabOrder(Button3, Button4);

    // All three fields run the same enable rule for Button1. textChanged also fires on setText and
    // clear, so each fill or clear below runs it too.
    connect(Edit2, &QLineEdit::textChanged, this, &TUsermgm::Edit2Change);
    connect(Edit3, &QLineEdit::textChanged, this, &TUsermgm::Edit2Change);
    connect(Edit4, &QLineEdit::textChanged, this, &TUsermgm::Edit2Change);
    connect(CheckBox2, &QCheckBox::toggled, this, &TUsermgm::CheckBox2Change);
    connect(CheckBox1, &QCheckBox::toggled, this, &TUsermgm::CheckBox1Change);
    connect(Button1, &QPushButton::clicked, this, &TUsermgm::Button1Click);
    connect(Button4, &QPushButton::clicked, this, &TUsermgm::Button4Click);
    connect(Button2, &QPushButton::clicked, this, &TUsermgm::Button2Click);
    // The password is shown only while Button3 is held; releasing it masks the field again.
    connect(Button3, &QPushButton::pressed, this, &TUsermgm::Button3MouseDown);
    connect(Button3, &QPushButton::released, this, &TUsermgm::Button3MouseUp);
    // The form sees Enter before the focused field does.
    for (QLineEdit *edit : {Edit2, Edit4, Edit3})
        edit->installEventFilter(this);
}

void TUsermgm::FormCreate()
{
    // The fields start with the stored own account.
    Edit2->setText(QString::fromUtf8(OwnID));
    Edit4->setText(QString::fromUtf8(OwnEmail));
    Edit3->setText(QString::fromUtf8(OwnPWD));

    // Sent at every creation, also with empty fields: only an account that
    // exists at the service locks its ID and address.
    checkresult = qint32(newuser(bytes(Edit2), bytes(Edit3), bytes(Edit4), true));
    // With a stored ID and address and an answer of 5, both fields lock; an answer of 0 or an
    // empty stored ID leaves them editable.
    if (!Edit2->text().isEmpty() && !Edit4->text().isEmpty() && (checkresult == 1 || checkresult == 5)) {
        Edit2->setEnabled(false);
        Edit4->setEnabled(false);
    }
    // Comes after the fields are filled: the textChanged calls of Edit2Change have already run,
    // and the dialog must start with Button1 off until the user edits.
    Button1->setEnabled(false);

    Label3->setText(text(65));
    Edit2->setPlaceholderText(text(65));
    Label6->setText(text(66));
    Edit4->setPlaceholderText(text(66));
    setpasswordcaption();
    Edit3->setPlaceholderText(text(67));
    CheckBox1->setText(text(70));
    CheckBox2->setText(text(71));
    Label1->setText(text(72));
    Button1->setText(text(74));
    Button2->setText(text(47));
    Button4->setText(text(122));
    setWindowTitle(text(0));
    Button3->setToolTip(text(105));
}

void TUsermgm::setpasswordcaption()
{
    // Label4 shows texts 67 and 68 on two lines; FormCreate and both modes build it through this
    // one function.
    Label4->setText(shownlinebreaks(text(67) + twolines + text(68)));
}

void TUsermgm::Edit2Change()
{
    // An ID "bob", a valid address and the 7-byte password "abc1234" keep Button1 off, and an
    // eighth byte turns it on. The size counts UTF-8 bytes, so "ääää" (8 bytes) already passes.
    bool enable = isvalidemail(bytes(Edit4)) && !Edit2->text().isEmpty() && bytes(Edit3).size() >= 8;
    // A password change needs a new password.
    if (enable && !CheckBox2->isChecked())
        enable = bytes(Edit3) != OwnPWD;
    Button1->setEnabled(enable);
}

void TUsermgm::CheckBox2Change()
{
    // Pending events are handled before the mode switch rewrites the fields.
    QCoreApplication::processEvents();
    if (CheckBox2->isChecked())
        createmode();
    else
        changemode();
}

void TUsermgm::createmode()
{
    // Clearing the ID makes Edit2Change turn Button1 off, and deleting is not offered in this
    // mode.
    setWindowTitle(text(6));
    Edit2->setEnabled(true);
    Edit4->setEnabled(true);
    Edit2->clear();
    Edit4->clear();
    Edit3->clear();
    Button4->setEnabled(false);
    Button1->setText(text(73));
    Label3->setText(text(64));
    Edit2->setPlaceholderText(text(64));
    setpasswordcaption();
}

void TUsermgm::changemode()
{
    // Unlike FormCreate, this locks ID and address whatever checkresult says.
    setWindowTitle(text(0));
    Edit2->setText(QString::fromUtf8(OwnID));
    Edit4->setText(QString::fromUtf8(OwnEmail));
    Edit3->setText(QString::fromUtf8(OwnPWD));
    Edit2->setEnabled(false);
    Edit4->setEnabled(false);
    // Set after the fields are refilled, because their textChanged calls of Edit2Change would
    // otherwise leave Button1 in whatever state the refill produced.
    Button1->setEnabled(false);
    Button4->setEnabled(true);
    Button1->setText(text(74));
    Label3->setText(text(65));
    Edit2->setPlaceholderText(text(65));
    setpasswordcaption();
}

// Whether the own password is kept in own.ini follows the program's setting
// SaveownPWD alone (settings dialog); this box governs nothing.
void TUsermgm::CheckBox1Change() {}

void TUsermgm::Button1Click()
{
    // Only the ID is trimmed; password and address are sent exactly as typed.
    const QByteArray id = trimmeduserid(bytes(Edit2));
    const QByteArray pwd = bytes(Edit3);
    const QByteArray email = bytes(Edit4);

    // The call with true is the check. A check answer of 1 leaves its text shown, stores nothing
    // and keeps the dialog open. An answer of 5 takes over the typed account and logs in. Any
    // other answer leads to the creation, where 0 means success.
    if (CheckBox2->isChecked()) {
        qint64 result = newuser(id, pwd, email, true);
        Label2->setText(newuserresulttext(result));
        if (result != 1 && result != 5) {
            result = newuser(id, pwd, email, false);
            if (result == 0) {
                OwnEmail = email;
                OwnID = id;
                OwnPWD = pwd;
                Label2->setText(text(57));
                showmessage(text(58) + twolines + text(57));
                if (MainWindowAccounts *w = mainwindow<MainWindowAccounts>())
                    w->startloginretry();
                loggedin = false;
                loginandclose();
                return;
            }
            // The check may have said "OK"; the creation's own answer counts.
            Label2->setText(newuserresulttext(result));
        }
        if (result == 5) {
            OwnEmail = email;
            OwnID = id;
            OwnPWD = pwd;
            loginandclose();
        }
        return;
    }

    // A change needs the unchanged ID and address and a different password. If FormCreate left the
    // ID editable and the user altered it, the dialog shows texts 62 and 63 instead.
    if (id == OwnID && email == OwnEmail && pwd != OwnPWD) {
        // Old and new passwords are both passed, and OwnPWD takes the new one only when the call
        // returns 0.
        if (chpwd(OwnID, OwnPWD, pwd, OwnEmail) == 0) {
            OwnPWD = pwd;
            // The service knows only the new password from now on.
            if (MainWindowAccounts *w = mainwindow<MainWindowAccounts>())
                w->saveowndata();
            showmessage(text(59));
            usercheck();
            close();
        } else {
            showmessage(text(60) + twolines + text(51));
        }
    } else {
        showmessage(text(62) + twolines + text(63));
    }
}

void TUsermgm::loginandclose()
{
    // usercheck and the main window's buttons are refreshed before the dialog closes; the save
    // comes last.
    usercheck();
    if (MainWindowAccounts *w = mainwindow<MainWindowAccounts>())
        w->setbuttons();
    close();
    // The account must not wait for the shut-down to reach own.ini: a crash
    // would leave the old password there, which the service no longer takes.
    if (MainWindowAccounts *w = mainwindow<MainWindowAccounts>())
        w->saveowndata();
}

void TUsermgm::Button4Click()
{
    // Only Yes goes on; No, or closing the box, leaves everything as it is.
    QMessageBox box(QMessageBox::Warning, text(122), text(123), QMessageBox::Yes | QMessageBox::No, this);
    if (execmodal(&box) != QMessageBox::Yes)
        return;
    // On a nonzero answer nothing is cleared and the dialog stays open, showing text 124.
    if (remuser() != 0) {
        Label2->setText(text(124));
        return;
    }
    // The stored values and the fields are cleared and the empty values saved before the status
    // check and the button refresh.
    OwnEmail.clear();
    OwnID.clear();
    OwnPWD.clear();
    Edit2->clear();
    Edit4->clear();
    Edit3->clear();
    if (MainWindowAccounts *w = mainwindow<MainWindowAccounts>())
        w->saveowndata();
    loggedin = false;
    usercheck();
    if (MainWindowAccounts *w = mainwindow<MainWindowAccounts>())
        w->setbuttons();
    close();
}

void TUsermgm::Button2Click()
{
    close();
}

void TUsermgm::Button3MouseDown()
{
    Edit3->setEchoMode(QLineEdit::Normal);
}

void TUsermgm::Button3MouseUp()
{
    Edit3->setEchoMode(QLineEdit::Password);
}

// Every key press in the three fields passes through FormKeyDown; true consumes it, and false lets
// the field receive the key.
bool TUsermgm::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress)
        return FormKeyDown(watched, static_cast<QKeyEvent *>(event)->key());
    return QDialog::eventFilter(watched, event);
}

bool TUsermgm::FormKeyDown(QObject *watched, int key)
{
    // Enter moves from ID to address to password, and in the password field it presses Button1.
    // While Button1 is off, the field gets the key itself.
    if (key != Qt::Key_Return && key != Qt::Key_Enter)
        return false;
    if (watched == Edit2) {
        Edit4->setFocus();
        return true;
    }
    if (watched == Edit4) {
        Edit3->setFocus();
        return true;
    }
    if (watched == Edit3 && Button1->isEnabled()) {
        Button1->click();
        return true;
    }
    return false;
}

// A plain modal box with the application's display name as its title and a single OK button.
void TUsermgm::showmessage(const QString &message)
{
    QMessageBox box(QMessageBox::NoIcon, QGuiApplication::applicationDisplayName(), shownlinebreaks(message),
                    QMessageBox::Ok, this);
    execmodal(&box);
}
