/*
 * Builds and runs the password dialog that edits one of four passwords chosen by mode: one
 * message's, the selected contact's chat or send password, or the login password. The constructor
 * lays out the widgets and fills their texts. FormShow runs on a show the program itself caused
 * and loads the current value. Button1Click writes the edited text back to the place mode names
 * and closes the dialog as accepted. The contact is kept by user ID and looked up again on
 * confirm, since events run while the dialog is open and can remove it.
 */
#include "passworddialog.h"

#include "contactitem.h"
#include "state.h"
#include "windowinstances.h"

#include <QAction>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

TEnterpwd1::TEnterpwd1(QWidget *owner) : QDialog(owner)
{
    // With this attribute the dialog deletes itself when it closes, done() included.
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("Enterpwd1"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setFixedSize(501, 155);

    Label1 = new QLabel(this);
    Edit1 = new QLineEdit(this);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    Edit1->setEchoMode(QLineEdit::Password);
    // The stylesheet sets, by its code point, the character drawn for each hidden one.
    Edit1->setStyleSheet(QStringLiteral("lineedit-password-character: 42"));
    Edit1->setFixedWidth(328);
    Button3 = new QPushButton(QStringLiteral("(☼)"), this);
    Button3->setObjectName(QStringLiteral("Button3"));
    Button3->setFixedSize(27, 25);
    Button1 = new QPushButton(this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setFixedSize(75, 25);
    Button2 = new QPushButton(this);
    Button2->setObjectName(QStringLiteral("Button2"));
    Button2->setFixedSize(75, 25);
    // Enter is handled by the dialog's own key handler, not by a default button.
    for (QPushButton *b : {Button1, Button2, Button3}) {
        b->setAutoDefault(false);
        b->setDefault(false);
    }

    auto *fieldrow = new QHBoxLayout;
    fieldrow->addWidget(Label1);
    fieldrow->addStretch();
    fieldrow->addWidget(Edit1);
    fieldrow->addWidget(Button3);
    auto *buttonrow = new QHBoxLayout;
    buttonrow->addStretch();
    buttonrow->addWidget(Button1);
    buttonrow->addSpacing(53);
    buttonrow->addWidget(Button2);
    buttonrow->addStretch();
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(23, 16, 34, 42);
    layout->addLayout(fieldrow);
    layout->addStretch();
    layout->addLayout(buttonrow);

    setTabOrder(Edit1, Button1);
    setTabOrder(Button1, Button2);
    setTabOrder(Button2, Button3);

    connect(Button1, &QPushButton::clicked, this, &TEnterpwd1::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TEnterpwd1::Button2Click);
    // Pressing the button shows the text in clear and releasing it hides it again, so the password
    // is visible only while the button is held.
    connect(Button3, &QPushButton::pressed, this, [this] { Edit1->setEchoMode(QLineEdit::Normal); });
    connect(Button3, &QPushButton::released, this, [this] { Edit1->setEchoMode(QLineEdit::Password); });
    Edit1->installEventFilter(this);

    FormCreate();
}

void TEnterpwd1::FormCreate()
{
    Label1->setText(langtext.value(48));
    Edit1->setPlaceholderText(langtext.value(48));
    Button3->setToolTip(langtext.value(49));
    Button1->setText(langtext.value(46));
    Button2->setText(langtext.value(47));
    // Starts with the current send password; FormShow replaces it in mode 0 when the entry is
    // still a holder, and in mode 1 when the contact is found.
    Edit1->setText(cursendpwd);
}

MessagePasswordHolder *TEnterpwd1::holder() const
{
    // Null when the entry widget was destroyed or does not implement MessagePasswordHolder.
    return dynamic_cast<MessagePasswordHolder *>(eintrag.data());
}

void TEnterpwd1::showpwdimage(MessagePasswordHolder *entry, const QString &pwd) const
{
    const MainWindowEntries *window = mainwindow<MainWindowEntries>();
    // Nothing changes when the entry has no menu item or no main window offers entry icons; the
    // icon tells an empty password from a set one.
    if (QAction *item = entry->messagepassworditem(); item && window)
        item->setIcon(window->entryicon(pwd.isEmpty() ? 12 : 13));
}

void TEnterpwd1::takecontact()
{
    const MainWindowContacts *list = mainwindow<MainWindowContacts>();
    const ContactItem *c = list ? list->selectedcontact() : nullptr;
    // Keeps the ID and not the pointer, because the contact may be removed while the dialog runs.
    hadcontact_ = c != nullptr;
    contactid_ = c ? c->field(ContactItem::userid) : QByteArray();
    // Marks the snapshot as taken, so the contact chosen at the first show or confirm stays the
    // one used for the dialog's life.
    shown_ = true;
}

void TEnterpwd1::FormShow()
{
    if (!shown_)
        takecontact();
    const ContactItem *c = hadcontact_ ? mainwindow<MainWindowContacts>()->contactbyid(contactid_) : nullptr;
    if (mode == 0) {
        if (MessagePasswordHolder *entry = holder()) {
            Edit1->setText(entry->messagepassword());
            showpwdimage(entry, entry->messagepassword());
        }
    } else if (mode == 1) {
        if (c)
            Edit1->setText(QString::fromUtf8(c->field(ContactItem::chatpwd)));
    }
}

void TEnterpwd1::Button1Click()
{
    const QString pwd = Edit1->text();
    if (!shown_) // confirmed without being shown: the selection of this moment
        takecontact();
    // Events ran while the dialog was open: the entry or the contact may be gone,
    // and then nothing is stored.
    MainWindowContacts *list = mainwindow<MainWindowContacts>();
    ContactItem *c = hadcontact_ && list ? list->contactbyid(contactid_) : nullptr;
    switch (mode) {
    case 0:
        if (MessagePasswordHolder *entry = holder()) {
            entry->setmessagepassword(pwd);
            showpwdimage(entry, pwd);
        }
        break;
    case 1:
        if (c) {
            c->setfield(ContactItem::chatpwd, pwd.toUtf8());
            list->setpwdicon();
        }
        break;
    case 2:
        // Mode 2: a contact selected at show that has since gone stores nothing; with no contact
        // selected at all, only the current send password changes.
        if (hadcontact_ && !c)
            break;
        cursendpwd = pwd;
        if (c)
            c->setfield(ContactItem::sendpwd, pwd.toUtf8());
        if (list)
            list->setsendpwdicon(!pwd.isEmpty());
        break;
    case 3:
        OwnPWD = pwd.toUtf8();
        break;
    }
    done(QDialog::Accepted);
}

void TEnterpwd1::Button2Click()
{
    done(QDialog::Rejected);
}

void TEnterpwd1::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Spontaneous show events come from the window system, such as restoring a minimised window;
    // only the program's own show reloads the fields, so typed text is not overwritten.
    if (!event->spontaneous())
        FormShow();
}

bool TEnterpwd1::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == Edit1 && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        // With no default button, Enter in the field confirms as a click on Button1 would; while
        // Button1 is disabled the key goes on to the field as usual.
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) && Button1->isEnabled()) {
            Button1->setFocus();
            Button1->click();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}
