/*
 * Builds and runs the dialog that adds a contact or edits one. The constructor creates the fields
 * and lays them out in a grid beside the symbol chooser, wires the signals and key filters, and
 * ends with FormCreate, which fills the chooser and the texts. Button1Click checks the ID against
 * the contact list and then with checknew. It then adds a contact or rewrites the one named by
 * edituserid, saves the list and accepts. The caller sets newcontact and edituserid before OK is
 * pressed; any refusal is shown in Label5 and the dialog stays open.
 */
#include "contactdialog.h"

#include "accountrequests.h"
#include "contactitem.h"
#include "imagelists.h"
#include "msgfolders.h"
#include "requestframe.h"
#include "state.h"
#include "windowinstances.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

// Turns a nonzero result of checknew into a text from langtext; any result not listed, including
// unexpected ones, falls to the general text, and 6 and 7 share one text.
QString checknewrefusal(qint64 result)
{
    switch (result) {
    case noconnection:
        return langtext.value(83);
    case 2:
        return langtext.value(84);
    case 3:
        return langtext.value(54);
    case 4:
        return langtext.value(85);
    case 6:
    case 7:
        return langtext.value(82);
    default:
        return langtext.value(86);
    }
}

TEditUser1::TEditUser1(QWidget *owner) : QDialog(owner)
{
    // Qt deletes the dialog once it closes, so whatever the caller needs from it, such as
    // edituserid, must be read before then.
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("EditUser1"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setFixedSize(628, 377);

    // Each line edit gets its object name and the same fixed width of 240, so the three fields
    // line up in column 1.
    auto edit = [this](const char *name) {
        auto *e = new QLineEdit(this);
        e->setObjectName(QLatin1String(name));
        e->setFixedWidth(240);
        return e;
    };
    auto button = [this](const char *name, int width) {
        auto *b = new QPushButton(this);
        b->setObjectName(QLatin1String(name));
        b->setFixedSize(width, 25);
        // Enter is handled by the dialog's own key handler, not by a default button.
        b->setAutoDefault(false);
        b->setDefault(false);
        return b;
    };
    Label4 = new QLabel(this);
    Label1 = new QLabel(this);
    Nickname1 = edit("Nickname1");
    Label2 = new QLabel(this);
    UserID1 = edit("UserID1");
    Label3 = new QLabel(this);
    Label3->setWordWrap(true);
    // Its height grows when a language needs a third line.
    Label3->setFixedWidth(110);
    Label3->setMinimumHeight(40);
    UserPWD1 = edit("UserPWD1");
    UserPWD1->setEchoMode(QLineEdit::Password);
    UserPWD1->setStyleSheet(QStringLiteral("lineedit-password-character: 42"));
    Button3 = button("Button3", 25);
    Button3->setText(QStringLiteral("(☼)"));
    CheckBox1 = new QCheckBox(this);
    CheckBox1->setObjectName(QStringLiteral("CheckBox1"));
    Label5 = new QLabel(this);
    Label5->setObjectName(QStringLiteral("Label5"));
    Label5->setWordWrap(true);
    Label5->setFixedSize(234, 52);
    QFont bold = Label5->font();
    bold.setBold(true);
    bold.setPixelSize(16);
    Label5->setFont(bold);
    Button1 = button("Button1", 75);
    Button2 = button("Button2", 75);
    Label6 = new QLabel(this);
    ECImageMenu1 = new QListWidget(this);
    ECImageMenu1->setObjectName(QStringLiteral("ECImageMenu1"));
    ECImageMenu1->setViewMode(QListView::IconMode);
    ECImageMenu1->setMovement(QListView::Static);
    ECImageMenu1->setResizeMode(QListView::Adjust);
    ECImageMenu1->setUniformItemSizes(true);
    ECImageMenu1->setSelectionMode(QAbstractItemView::SingleSelection);
    ECImageMenu1->setIconSize(QSize(32, 32));
    ECImageMenu1->setGridSize(QSize(40, 40));
    // The chosen picture stays marked while the chooser has no focus.
    ECImageMenu1->setStyleSheet(QStringLiteral(
        "QListWidget::item:selected { border: 2px solid palette(highlight); border-radius: 3px; }"));
    ECImageMenu1->setFixedSize(100, 258);
    CheckBox2 = new QCheckBox(this);
    CheckBox2->setObjectName(QStringLiteral("CheckBox2"));

    auto *form = new QGridLayout;
    form->setHorizontalSpacing(24);
    form->setVerticalSpacing(12);
    form->addWidget(Label4, 0, 1);
    form->addWidget(Label1, 1, 0);
    form->addWidget(Nickname1, 1, 1);
    form->addWidget(Label2, 2, 0);
    form->addWidget(UserID1, 2, 1);
    form->addWidget(Label3, 3, 0);
    form->addWidget(UserPWD1, 3, 1, Qt::AlignTop);
    form->addWidget(Button3, 3, 2, Qt::AlignTop);
    // The checkbox spans columns 1 and 2, under both the password field and the show button.
    form->addWidget(CheckBox1, 4, 1, 1, 2);
    form->addWidget(Label5, 5, 0, 1, 3, Qt::AlignHCenter);
    // Row 6 takes the spare height so the buttons sit low, and row 8 keeps a fixed gap of 76 below
    // them.
    form->setRowStretch(6, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addSpacing(150);
    buttons->addWidget(Button1);
    buttons->addSpacing(85);
    buttons->addWidget(Button2);
    buttons->addStretch();
    form->addLayout(buttons, 7, 0, 1, 3);
    form->setRowMinimumHeight(8, 76);

    auto *chooser = new QVBoxLayout;
    chooser->addWidget(Label6);
    chooser->addWidget(ECImageMenu1);
    chooser->addWidget(CheckBox2);
    chooser->addStretch();

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(24, 8, 24, 8);
    layout->addLayout(form);
    // The stretch pushes the chooser column to the right edge of the fixed-size dialog.
    layout->addStretch();
    layout->addLayout(chooser);

    setTabOrder(Nickname1, UserID1);
    setTabOrder(UserID1, UserPWD1);
    setTabOrder(UserPWD1, CheckBox1);
    setTabOrder(CheckBox1, ECImageMenu1);
    setTabOrder(ECImageMenu1, Button1);
    // The show-password button comes after OK, so Tab goes from the password straight to
    // CheckBox1.
    setTabOrder(Button1, Button3);
    setTabOrder(Button3, Button2);
    setTabOrder(Button2, CheckBox2);

    // A change in any of the three fields reruns Nickname1Change, which enables OK only while both
    // nickname and user ID are non-empty; the password never decides it.
    for (QLineEdit *e : {Nickname1, UserID1, UserPWD1})
        connect(e, &QLineEdit::textChanged, this, &TEditUser1::Nickname1Change);
    connect(ECImageMenu1, &QListWidget::itemSelectionChanged, this, &TEditUser1::ECImageMenu1SelectionChange);
    connect(Button1, &QPushButton::clicked, this, &TEditUser1::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &QDialog::reject);
    // The password is shown only while the button is held; releasing it hides the password again.
    connect(Button3, &QPushButton::pressed, this, [this] { UserPWD1->setEchoMode(QLineEdit::Normal); });
    connect(Button3, &QPushButton::released, this, [this] { UserPWD1->setEchoMode(QLineEdit::Password); });
    // These are the five fields whose Enter key eventFilter turns into a step forward.
    for (QWidget *w : std::initializer_list<QWidget *>{Nickname1, UserID1, UserPWD1, CheckBox1, ECImageMenu1})
        w->installEventFilter(this);

    // Called last because it fills ECImageMenu1 and sets texts on widgets that must already exist.
    FormCreate();
}

void TEditUser1::FormCreate()
{
    const MainWindowContacts *list = mainwindow<MainWindowContacts>();
    // Uses the open main window's symbol list when there is one, else contactsymbols(); row i of
    // the chooser shows picture i, which is the index symbolindex returns.
    const ImageList symbols = list ? list->symbolimages() : contactsymbols();
    for (int i = 0; i < symbols.Count(); ++i)
        ECImageMenu1->addItem(new QListWidgetItem(symbols.icon(i), QString()));
    Label4->setText(langtext.value(76));
    Label1->setText(langtext.value(77));
    Nickname1->setPlaceholderText(langtext.value(77));
    Label2->setText(langtext.value(78));
    UserID1->setPlaceholderText(langtext.value(78));
    Label3->setText(langtext.value(79));
    UserPWD1->setPlaceholderText(langtext.value(79));
    CheckBox1->setText(langtext.value(80));
    CheckBox2->setText(langtext.value(111));
    Label6->setText(langtext.value(81));
    Button1->setText(langtext.value(46));
    Button2->setText(langtext.value(47));
    Button3->setToolTip(langtext.value(49));
}

int TEditUser1::symbolindex() const
{
    const QList<QListWidgetItem *> selected = ECImageMenu1->selectedItems();
    // Under single selection at most one entry is selected, so the first one is the choice.
    return selected.isEmpty() ? -1 : ECImageMenu1->row(selected.first());
}

void TEditUser1::setsymbolindex(int index)
{
    // An index out of range, such as -1 for no symbol, leaves the chooser with nothing selected.
    if (index < 0 || index >= ECImageMenu1->count()) {
        ECImageMenu1->clearSelection();
        return;
    }
    // Under single selection, making the row current also selects it, which fires
    // itemSelectionChanged and reruns the OK check.
    ECImageMenu1->setCurrentRow(index);
    ECImageMenu1->scrollToItem(ECImageMenu1->item(index));
}

void TEditUser1::Nickname1Change()
{
    Button1->setEnabled(!Nickname1->text().isEmpty() && !UserID1->text().isEmpty());
}

void TEditUser1::Button1Click()
{
    MainWindowContacts *list = mainwindow<MainWindowContacts>();
    if (!list)
        return;
    // checknew receives the ID as typed, while the list check and the stored field use the trimmed
    // id: " abc " is checked as " abc " and stored as "abc".
    const QByteArray typed = UserID1->text().toUtf8();
    const QByteArray id = trimreply(typed); // blanks and control characters off both ends
    // For an edit, the contact is looked up first; if it is gone, the dialog closes without any
    // checks.
    const ContactItem *edited = newcontact ? nullptr : list->contactbyid(edituserid);
    if (!newcontact && !edited) {
        reject(); // the contact has left the list meanwhile
        return;
    }
    // The list's own check runs before checknew, so a refusal here needs no request.
    if (const QString refusal = list->contactrefusal(id, edited); !refusal.isEmpty()) {
        Label5->setText(refusal);
        return;
    }
    const qint64 result = checknew(typed);
    if (result != 0) {
        Label5->setText(checknewrefusal(result));
        return;
    }
    const QByteArray nick = Nickname1->text().toUtf8();
    const QByteArray pwd = UserPWD1->text().toUtf8();
    // When CheckBox2 is checked the result is -1 whatever is selected; otherwise it is the
    // chooser's row, which is also -1 when nothing is selected.
    const qint32 symbol = CheckBox2->isChecked() ? -1 : symbolindex();
    if (newcontact) {
        if (!list->adduser(nick, id, {}, {}, pwd, CheckBox1->isChecked(), symbol)) {
            // A failed add shows the list's refusal for the ID, asked again after the attempt.
            Label5->setText(list->contactrefusal(id));
            return;
        }
    } else {
        // The request let the timers run: the poll may have removed the contact.
        ContactItem *c = list->contactbyid(edituserid);
        if (!c) {
            reject();
            return;
        }
        const QByteArray count = c->field(ContactItem::newcount);
        // The caption keeps the unread count as a suffix, for example nick "Ann" with count "3"
        // gives "Ann (3)", the ending the list's delegate looks for.
        c->setcaption(count.isEmpty() ? nick : nick + " (" + count + ")");
        c->setfield(ContactItem::nickname, nick);
        // Setting the ID through setfield also moves the list's ID count and updates column 1.
        c->setfield(ContactItem::userid, id);
        c->setimageindex(symbol, list->symbolimages());
        c->setfield(ContactItem::chatpwd, pwd);
        c->setfield(ContactItem::savechatpwd, CheckBox1->isChecked() ? "true" : "false");
        // Folders are made only when the ID changed, and edituserid then carries the new ID for
        // the caller.
        if (id != edituserid)
            makecontactfolders(id);
        edituserid = id;
    }
    // Both paths save the list and refresh the password icons before accept closes and deletes the
    // dialog.
    list->saveuserlist();
    list->setpwdicon();
    accept();
}

bool TEditUser1::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress)
        return QDialog::eventFilter(watched, event);
    const int key = static_cast<QKeyEvent *>(event)->key();
    if (key != Qt::Key_Return && key != Qt::Key_Enter)
        return QDialog::eventFilter(watched, event);
    // Enter moves the focus from Nickname1 to UserID1, then UserPWD1, CheckBox1 and ECImageMenu1;
    // returning true keeps the key from the field itself.
    QWidget *next = nullptr;
    if (watched == Nickname1)
        next = UserID1;
    else if (watched == UserID1)
        next = UserPWD1;
    else if (watched == UserPWD1)
        next = CheckBox1;
    else if (watched == CheckBox1)
        next = ECImageMenu1;
    if (next) {
        next->setFocus();
        return true;
    }
    // On the chooser, Enter presses OK only while it is enabled; otherwise the key goes on to the
    // base filter.
    if (watched == ECImageMenu1 && Button1->isEnabled()) {
        Button1->click();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}
