/*
 * Tests the password dialog TEnterpwd1 in its four modes: 0 sets a message entry's password, 1 a
 * contact's chat password, 2 the send password, 3 the own password kept in OwnPWD. init calls
 * freshprogram before each test, and each test builds its window with startwindow. Some tests go
 * through the window's handlers, and setmodalanswer intercepts the modal dialog the handler opens.
 * Others build the dialog directly and set mode and eintrag by hand. typeandclose then drives the
 * dialog as a user would, and the tests check the globals cursendpwd and OwnPWD, the contacts'
 * fields and the icons.
 */
#include "contactsfixture.h"
#include "widgetsof.h"
#include "passworddialog.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

using namespace contacts;

namespace {

// A message entry as the dialog sees it.
class FakeEntry : public QWidget, public MessagePasswordHolder {
public:
    QString messagepassword() const override { return pwd; }
    void setmessagepassword(const QString &p) override { pwd = p; }
    QAction *messagepassworditem() const override { return item; }
    QString pwd;
    // The action's QObject parent is the entry, so deleting the entry also deletes the action.
    QAction *item = new QAction(const_cast<FakeEntry *>(this));
};

// Opens the dialog as the openers do, types text and presses OK (or Cancel).
int typeandclose(TEnterpwd1 *d, const QString &text, bool ok, QString *shown = nullptr)
{
    // The dialog is shown before Edit1 is read. In messagepassword, eintrag is set after
    // construction, yet the text shown still equals the entry's password.
    d->show();
    if (shown)
        *shown = d->Edit1->text();
    d->Edit1->setText(text);
    // Button1 is OK and Button2 is Cancel, so result() comes back as Accepted or Rejected.
    QTest::mouseClick(ok ? d->Button1 : d->Button2, Qt::LeftButton);
    return d->result();
}

} // namespace

class TestPwd2 : public QObject {
    Q_OBJECT

    QPointer<TForm1> w;

private slots:
    void init() { freshprogram(); }

    void cleanup()
    {
        // The answer lambdas capture test locals by reference, so they must not outlive the test
        // that set them.
        setmodalanswer({});
        // w is a QPointer, so it is null if the window is already gone, and deleting null does
        // nothing.
        delete w;
    }

    void texts()
    {
        w = startwindow({}, false);
        cursendpwd = QStringLiteral("send");
        QPointer<TEnterpwd1> d = new TEnterpwd1(w);
        QCOMPARE(d->mode, 0);
        QCOMPARE(d->Label1->text(), QStringLiteral("Password"));
        QCOMPARE(d->Edit1->placeholderText(), QStringLiteral("Password"));
        QCOMPARE(d->Edit1->echoMode(), QLineEdit::Password);
        QCOMPARE(d->Button3->text(), QStringLiteral("(☼)"));
        QCOMPARE(d->Button3->toolTip(), QStringLiteral("Show password"));
        QCOMPARE(d->Button1->text(), QStringLiteral("OK"));
        QCOMPARE(d->Button2->text(), QStringLiteral("Cancel"));
        // Edit1 is filled from cursendpwd at construction, before any show.
        QCOMPARE(d->Edit1->text(), QStringLiteral("send"));
        QCOMPARE(d->size(), QSize(501, 155));
        delete d;
    }

    // Mode 1 through the contact menu.
    void chatpassword_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QByteArray>("stored");
        QTest::newRow("new password") << "new" << true << QByteArray("new");
        // An empty password stores an empty QByteArray, not "old".
        QTest::newRow("cleared") << "" << true << QByteArray();
        QTest::newRow("cancelled") << "new" << false << QByteArray("old");
    }
    void chatpassword()
    {
        QFETCH(QString, typed);
        QFETCH(bool, ok);
        QFETCH(QByteArray, stored);
        // Bob starts with the chat password "old", which the cancelled row expects to survive.
        w = startwindow(record("Bob", "bob", 1, "old") + record("Anna", "anna"), false);
        ContactItem *bob = w->contactbyid("bob");
        selectcontact(w, "bob");
        // The caption is changed after start-up, so the title check proves the dialog reads the
        // current caption.
        bob->setcaption("Bob (4)");
        QString shown, caption;
        int mode = -1;
        // The first dialog is the menu's; reopening the conversation may ask again.
        setmodalanswer([&](QDialog *d) {
            auto *p = qobject_cast<TEnterpwd1 *>(d);
            // Only the first TEnterpwd1 is answered. Later ones, such as a second prompt when the
            // conversation reopens, are rejected.
            if (!p || mode != -1)
                return int(QDialog::Rejected);
            mode = p->mode;
            caption = p->windowTitle();
            return typeandclose(p, typed, ok, &shown);
        });
        w->PWDEntry1Click();
        QCOMPARE(mode, 1);
        // The title keeps two trailing spaces after the closing quote.
        QCOMPARE(caption, QStringLiteral("Enter password for \"Bob (4)\"  "));
        QCOMPARE(shown, QStringLiteral("old"));
        QCOMPARE(bob->field(ContactItem::chatpwd), stored);
        QCOMPARE(bob->keyimage(), !stored.isEmpty());
        // The menu icon is checked only on OK: "new" gives ImageList4 index 11, while the cleared
        // row gives index 8.
        if (ok)
            QVERIFY(sameicon(widgetsof(*w).PWDEntry1->icon(),
                             widgetsof(*w).ImageList4.icon(stored.isEmpty() ? 8 : 11)));
        // The chat password must reach only the selected contact.
        QCOMPARE(w->contactbyid("anna")->field(ContactItem::chatpwd), QByteArray());
    }

    // A dialog confirmed without being shown (as a test answers it) stores
    // into the contact selected at that moment.
    void confirmedunshown()
    {
        w = startwindow(record("Bob", "bob", 1, "old"), false);
        selectcontact(w, "bob");
        setmodalanswer([](QDialog *d) {
            auto *p = qobject_cast<TEnterpwd1 *>(d);
            if (!p)
                return int(QDialog::Rejected);
            p->Edit1->setText(QStringLiteral("new"));
            // The click reaches the slot even though the dialog was never shown.
            p->Button1->click();
            return p->result();
        });
        w->PWDEntry1Click();
        QCOMPARE(w->contactbyid("bob")->field(ContactItem::chatpwd), QByteArray("new"));
        QVERIFY(w->contactbyid("bob")->keyimage());
    }

    void chatpasswordnothingselected()
    {
        w = startwindow(record("Bob", "bob"), false);
        widgetsof(*w).ListView1->clearSelection();
        int opened = 0;
        // The comma expression counts each opened dialog and accepts it. A count of 0 proves that
        // nothing opens without a selection.
        setmodalanswer([&](QDialog *) { return ++opened, int(QDialog::Accepted); });
        w->PWDEntry1Click();
        QCOMPARE(opened, 0);
    }

    // Mode 2 through the composer's key button.
    void sendpassword_data()
    {
        QTest::addColumn<QByteArray>("selected");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("image");
        // The image depends only on whether text was typed: "send" gives index 4 and "" gives 5,
        // with or without a selected contact.
        QTest::newRow("contact selected") << QByteArray("bob") << "send" << 4;
        QTest::newRow("cleared") << QByteArray("bob") << "" << 5;
        QTest::newRow("no contact") << QByteArray() << "send" << 4;
    }
    void sendpassword()
    {
        QFETCH(QByteArray, selected);
        QFETCH(QString, typed);
        QFETCH(int, image);
        w = startwindow(record("Bob", "bob") + record("Anna", "anna"), false);
        selectcontact(w, selected);
        cursendpwd = QStringLiteral("before");
        QString shown, caption;
        setmodalanswer([&](QDialog *d) {
            auto *p = qobject_cast<TEnterpwd1 *>(d);
            // Only the mode 2 dialog from the key button is answered.
            if (!p || p->mode != 2)
                return int(QDialog::Rejected);
            caption = p->windowTitle();
            return typeandclose(p, typed, true, &shown);
        });
        w->getpwd2Click();
        QCOMPARE(caption, QStringLiteral("Enter password for sent message"));
        QCOMPARE(shown, QStringLiteral("before"));
        QCOMPARE(cursendpwd, typed);
        if (!selected.isEmpty())
            QCOMPARE(w->contactbyid(selected)->field(ContactItem::sendpwd), typed.toUtf8());
        QCOMPARE(w->contactbyid("anna")->field(ContactItem::sendpwd), QByteArray());
        QVERIFY(sameicon(widgetsof(*w).getpwd2->icon(), widgetsof(*w).ImageList3.icon(image)));
    }

    // A contact the poll removes while the dialog is open gets nothing, and
    // the send password stays as it was.
    void contactgone_data()
    {
        QTest::addColumn<int>("mode");
        QTest::newRow("chat password") << 1;
        QTest::newRow("send password") << 2;
    }
    void contactgone()
    {
        QFETCH(int, mode);
        w = startwindow(record("Bob", "bob", 1, "old") + record("Anna", "anna"), false);
        selectcontact(w, "bob");
        // The dialog is built directly rather than through setmodalanswer, so the contact list can
        // change while it is open.
        QPointer<TEnterpwd1> d = new TEnterpwd1(w);
        d->mode = mode;
        d->show();
        delete w->contactbyid("bob");
        // Anna is now selected, and she must not receive the password meant for Bob.
        selectcontact(w, "anna");
        cursendpwd = QStringLiteral("before");
        d->Edit1->setText(QStringLiteral("new"));
        QTest::mouseClick(d->Button1, Qt::LeftButton);
        // Even in mode 2, losing the contact leaves cursendpwd untouched.
        QCOMPARE(cursendpwd, QStringLiteral("before"));
        const ContactItem *anna = w->contactbyid("anna");
        QCOMPARE(anna->field(ContactItem::chatpwd), QByteArray());
        QCOMPARE(anna->field(ContactItem::sendpwd), QByteArray());
    }

    // Mode 0 for a message entry.
    void messagepassword_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("ok");
        QTest::newRow("set") << ""
                             << "msg" << true;
        QTest::newRow("cleared") << "msg"
                                 << "" << true;
        QTest::newRow("cancelled") << "msg"
                                   << "other" << false;
    }
    void messagepassword()
    {
        QFETCH(QString, before);
        QFETCH(QString, typed);
        QFETCH(bool, ok);
        w = startwindow({}, false);
        FakeEntry entry;
        entry.pwd = before;
        // Mode 0 writes through eintrag, and the entry also parents the dialog.
        QPointer<TEnterpwd1> d = new TEnterpwd1(&entry);
        d->mode = 0;
        d->eintrag = &entry;
        QString shown;
        typeandclose(d, typed, ok, &shown);
        QCOMPARE(shown, before);
        // The entry keeps its old password when Cancel is pressed.
        const QString now = ok ? typed : before;
        QCOMPARE(entry.pwd, now);
        // ImageList2 index 12 marks an empty password and 13 a set one. For example, the cleared
        // row ends empty and so shows 12.
        QVERIFY(sameicon(entry.item->icon(), widgetsof(*w).ImageList2.icon(now.isEmpty() ? 12 : 13)));
    }

    void messageentrygone()
    {
        w = startwindow({}, false);
        auto *entry = new FakeEntry;
        QPointer<TEnterpwd1> d = new TEnterpwd1(w);
        d->mode = 0;
        d->eintrag = entry;
        d->show();
        // The dialog outlives its entry, so OK must still close it as Accepted.
        delete entry; // the conversation changed meanwhile
        d->Edit1->setText(QStringLiteral("msg"));
        QTest::mouseClick(d->Button1, Qt::LeftButton);
        QCOMPARE(d->result(), int(QDialog::Accepted));
    }

    void ownpassword()
    {
        w = startwindow({}, false);
        OwnPWD = "old";
        QPointer<TEnterpwd1> d = new TEnterpwd1(w);
        d->mode = 3;
        QString shown;
        QCOMPARE(typeandclose(d, QStringLiteral("login"), true, &shown), int(QDialog::Accepted));
        // Mode 3 still prefills from cursendpwd, and at this point cursendpwd is empty.
        QCOMPARE(shown, QString()); // cursendpwd, empty at start-up
        QCOMPARE(OwnPWD, QByteArray("login"));
        d = new TEnterpwd1(w);
        d->mode = 3;
        // Cancel leaves OwnPWD at the value accepted before.
        QCOMPARE(typeandclose(d, QStringLiteral("other"), false), int(QDialog::Rejected));
        QCOMPARE(OwnPWD, QByteArray("login"));
    }

    void enterkeyandshowbutton()
    {
        w = startwindow({}, false);
        QPointer<TEnterpwd1> d = new TEnterpwd1(w);
        d->mode = 3;
        d->show();
        QVERIFY(QTest::qWaitForWindowExposed(d));
        d->Edit1->setFocus();
        QTest::keyClicks(d->Edit1, QStringLiteral("typed"));
        // Button3 reveals the text only while it is held down.
        QTest::mousePress(d->Button3, Qt::LeftButton);
        QCOMPARE(d->Edit1->echoMode(), QLineEdit::Normal);
        QTest::mouseRelease(d->Button3, Qt::LeftButton);
        QCOMPARE(d->Edit1->echoMode(), QLineEdit::Password);
        d->Edit1->setFocus();
        // Return accepts the dialog like OK and stores the typed text as OwnPWD.
        QTest::keyClick(d->Edit1, Qt::Key_Return);
        QCOMPARE(OwnPWD, QByteArray("typed"));
        QCOMPARE(d->result(), int(QDialog::Accepted));
    }

    // Under VARNHOLM_SCREENSHOT the dialog is saved as that PNG.
    void screenshot()
    {
        const QString target = qEnvironmentVariable("VARNHOLM_SCREENSHOT");
        // Without the variable the test is skipped, so normal runs write no file.
        if (target.isEmpty())
            QSKIP("VARNHOLM_SCREENSHOT not set");
        w = startwindow(record("Bob", "bob", 1, "old"), false);
        selectcontact(w, "bob");
        QPointer<TEnterpwd1> d = new TEnterpwd1(w);
        d->mode = 1;
        d->setWindowTitle(QStringLiteral("Enter password for \"Bob\"  "));
        d->show();
        QVERIFY(QTest::qWaitForWindowExposed(d));
        // The short wait lets pending paint events finish before the grab.
        QTest::qWait(100);
        QVERIFY(d->grab().save(target));
        d->close();
    }
};

CONTACTS_TEST_MAIN(TestPwd2)

#include "tst_passworddialog.moc"
