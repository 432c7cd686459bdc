/*
 * Tests the contact dialog (TEditUser1) against two services: a local chat server that keeps new
 * accounts inactive until confirmed, and a scripted TLS server whose single reply is chosen per
 * test. initTestCase registers alice, bob, carol and dave on the local server and confirms only
 * alice and bob, so carol and dave stay unconfirmed for the refusal rows. Each test opens a
 * window, prepares a dialog (often through newdialog) and clicks OK (Button1). It then checks the
 * refusal text in Label5, the contact list, the user file, the message folders and how many
 * requests reached the scripted server. init applies the local server again after each test,
 * because usescripted points baseurl, cafile and the window's TLS setup at the scripted one.
 */
#include "../service/scriptedserver.h"
#include "widgetsof.h"
#include "contactdialog.h"
#include "accountrequests.h"
#include "chatserverfixture.h"
#include "contactsfixture.h"
#include "fakemainwindow.h"
#include "requestframe.h"
#include "tlssettings.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

using namespace contacts;

namespace {

// Folder that holds a contact's messages. An accepted contact gets one containing
// archiv/index.txt; a refusal must leave it absent.
QString msgfolder(const QByteArray &id)
{
    return msgdir + QLatin1Char('/') + QString::fromUtf8(id);
}

// A dialog prepared as the add action prepares it.
TEditUser1 *newdialog(TForm1 *w, const QString &nickname, const QString &userid)
{
    // The dialog is parented to the window, so cleanup's delete of the window also removes any
    // dialog a test left open.
    auto *d = new TEditUser1(w);
    d->newcontact = true;
    d->setsymbolindex(0);
    d->CheckBox1->setChecked(true);
    d->Nickname1->setText(nickname);
    d->UserID1->setText(userid);
    // Every dialog built here carries the chat password "chat", which the accepted row of
    // checknewresults expects to find stored on the new contact.
    d->UserPWD1->setText(QStringLiteral("chat"));
    return d;
}

} // namespace

class TestEditUser : public QObject {
    Q_OBJECT

    std::unique_ptr<ChatServerFixture> server; // accounts need confirming
    // Declared before scripted, which is built from *certificate; members are destroyed in reverse
    // order, so the server goes before the certificate it uses.
    std::unique_ptr<ScriptedCertificate> certificate;
    std::unique_ptr<ScriptedServer> scripted;
    QPointer<TForm1> w;

    // Replaces the whole script with this one action and clears the recorded requests, so a test's
    // request counts cover only its own clicks. Call it after startwindow, since it writes the
    // window's TLS configuration.
    void usescripted(TForm1 *window, const ScriptedServer::Action &action)
    {
        scripted->script = {action};
        scripted->requests.clear();
        baseurl = scripted->baseurl();
        cafile = certificate->certfile();
        widgetsof(*window).IdSSLIOHandlerSocketOpenSSL1 = servicesslconfiguration();
    }

private slots:
    void initTestCase()
    {
        // With this option a newly registered account stays inactive until the confirm command
        // runs.
        server = std::make_unique<ChatServerFixture>(QStringList{"--require-confirmation"});
        QVERIFY(server->isrunning());
        server->applytoservice();
        FakeMainWindow fake;
        // Each registration must return 0 and uses the own password plus an address built from the
        // ID.
        for (const QByteArray id : {"alice", "bob", "carol", "dave"})
            QCOMPARE(newuser(id, ownpwd, id + "@example.org", false), 0);
        // An empty answer from confirm means success. Carol and dave stay unconfirmed: carol is
        // the "not confirmed" contact, dave the "own account inactive" owner.
        for (const QString id : {"alice", "bob"})
            QCOMPARE(server->command({"confirm", id}), QString());
        certificate = std::make_unique<ScriptedCertificate>();
        scripted = std::make_unique<ScriptedServer>(*certificate);
        QVERIFY(scripted->isListening());
    }

    void init()
    {
        freshprogram();
        server->applytoservice();
    }

    void cleanup()
    {
        setmodalanswer({});
        // A QPointer turns null once the window is gone, and deleting null does nothing, so this
        // also holds after a test that closed the window.
        delete w;
    }

    void texts()
    {
        w = startwindow({}, false);
        QPointer<TEditUser1> d = new TEditUser1(w);
        QCOMPARE(d->size(), QSize(628, 377));
        QCOMPARE(d->Label4->text(), QStringLiteral("Any nickname"));
        QCOMPARE(d->Label1->text(), QStringLiteral("Nick name"));
        QCOMPARE(d->Nickname1->placeholderText(), QStringLiteral("Nick name"));
        QCOMPARE(d->UserID1->placeholderText(), QStringLiteral("User ID"));
        QCOMPARE(d->UserPWD1->placeholderText(), QStringLiteral("Password for this user"));
        QCOMPARE(d->CheckBox1->text(), QStringLiteral("Save user password"));
        QCOMPARE(d->CheckBox2->text(), QStringLiteral("No symbol"));
        QCOMPARE(d->Label6->text(), QStringLiteral("Symbol for this user"));
        QCOMPARE(d->Button3->toolTip(), QStringLiteral("Show password"));
        // The symbol chooser lists exactly as many entries as the window's ImageList1 holds.
        QCOMPARE(d->ECImageMenu1->count(), widgetsof(*w).ImageList1.Count());
        QCOMPARE(d->Label5->text(), QString());
        // OK is offered until the first change.
        QVERIFY(d->Button1->isEnabled());
        delete d;
    }

    // checknew's answers: acceptance adds the contact, each refusal shows its
    // text and changes nothing.
    void checknewresults_data()
    {
        QTest::addColumn<QString>("service"); // "local", "scripted" or "closed"
        QTest::addColumn<QByteArray>("own");  // own ID at the local server
        QTest::addColumn<QByteArray>("contact");
        QTest::addColumn<QByteArray>("reply"); // the scripted server's reply
        QTest::addColumn<QString>("shown");    // empty: accepted
        // Row names that start with a number pair that number with the scripted reply; the "local"
        // rows are decided by the real accounts. For example, reply "2" must show "Error", while
        // "1", "5" and "-3" all fall to "Unknown error", and a blank reply counts as no
        // connection.
        QTest::newRow("accepted") << "local" << QByteArray("alice") << QByteArray("bob") << QByteArray()
                                  << "";
        QTest::newRow("6 no account") << "local" << QByteArray("alice") << QByteArray("nobody")
                                      << QByteArray() << "User does not exist or is not active";
        QTest::newRow("7 not confirmed") << "local" << QByteArray("alice") << QByteArray("carol")
                                         << QByteArray() << "User does not exist or is not active";
        QTest::newRow("4 own account inactive") << "local" << QByteArray("dave") << QByteArray("bob")
                                                << QByteArray() << "Your account is inactive";
        QTest::newRow("not authorised")
            << "local" << QByteArray("nobody") << QByteArray("bob") << QByteArray() << "Unknown error";
        QTest::newRow("no connection") << "closed" << QByteArray("alice") << QByteArray("bob") << QByteArray()
                                       << "No internet connection";
        QTest::newRow("2 error") << "scripted" << QByteArray() << QByteArray("bob") << QByteArray("2")
                                 << "Error";
        QTest::newRow("3 database") << "scripted" << QByteArray() << QByteArray("bob") << QByteArray("3")
                                    << "Database error";
        QTest::newRow("1") << "scripted" << QByteArray() << QByteArray("bob") << QByteArray("1")
                           << "Unknown error";
        QTest::newRow("5") << "scripted" << QByteArray() << QByteArray("bob") << QByteArray("5")
                           << "Unknown error";
        QTest::newRow("negative") << "scripted" << QByteArray() << QByteArray("bob") << QByteArray("-3")
                                  << "Unknown error";
        QTest::newRow("empty reply") << "scripted" << QByteArray() << QByteArray("bob") << QByteArray(" ")
                                     << "No internet connection";
    }
    void checknewresults()
    {
        QFETCH(QString, service);
        QFETCH(QByteArray, own);
        QFETCH(QByteArray, contact);
        QFETCH(QByteArray, reply);
        QFETCH(QString, shown);
        w = startwindow({}, false);
        // Scripted rows leave own empty and so use ownid; local rows log in as the named account,
        // and "nobody" has no account at all.
        OwnID = own.isEmpty() ? ownid : own;
        OwnPWD = ownpwd;
        if (service == "scripted")
            usescripted(w, ScriptedServer::answer(reply));
        else if (service == "closed")
            baseurl = "https://127.0.0.1:1/chat/";
        QPointer<TEditUser1> d = newdialog(w, QStringLiteral("Nick"), QString::fromUtf8(contact));
        // A leftover text, so each refusal row proves that Label5 is overwritten rather than left
        // over.
        d->Label5->setText(QStringLiteral("earlier refusal"));
        d->show();
        QTest::mouseClick(d->Button1, Qt::LeftButton);
        if (shown.isEmpty()) {
            QCOMPARE(d->result(), int(QDialog::Accepted));
            QCOMPARE(userids(w), QStringList{QString::fromUtf8(contact)});
            QCOMPARE(w->contactbyid(contact)->field(ContactItem::chatpwd), QByteArray("chat"));
            QVERIFY(w->contactbyid(contact)->keyimage());
            // The user file must hold the ID on its own CRLF line, followed by a line "0".
            QVERIFY(readall(userini).contains("\r\n" + contact + "\r\n0\r\n"));
            QVERIFY(QFileInfo::exists(msgfolder(contact) + "/archiv/index.txt"));
        } else {
            QVERIFY(d->isVisible());
            QCOMPARE(d->Label5->text(), shown);
            // A refusal keeps the dialog open and leaves no contact, no folder and an empty user
            // file.
            QCOMPARE(w->contacts().size(), 0);
            QVERIFY(!QFileInfo::exists(msgfolder(contact)));
            QCOMPARE(readall(userini), QByteArray());
            d->close();
        }
        // The busy count must be back at zero whether the check was accepted or refused.
        QCOMPARE(busy, 0);
    }

    // The ID goes to the service exactly as typed: the user field is md5hex(" bob\t"), blanks and
    // tab included. The list stores the trimmed "bob".
    void sentastypedstoredtrimmed()
    {
        w = startwindow({}, false);
        OwnID = ownid;
        OwnPWD = ownpwd;
        usescripted(w, ScriptedServer::answer("0"));
        QPointer<TEditUser1> d = newdialog(w, QStringLiteral("Bob"), QStringLiteral(" bob\t"));
        d->Button1->click();
        QCOMPARE(scripted->requests.size(), 1);
        QCOMPARE(formfield(scripted->requests.first(), "user"), md5hex(" bob\t"));
        QCOMPARE(userids(w), QStringList{"bob"});
    }

    // IDs that cannot name a contact folder, or that another contact has, are
    // refused before anything is asked of the service.
    void refusedids_data()
    {
        QTest::addColumn<QString>("userid");
        QTest::addColumn<QString>("shown");
        const QString invalid = QStringLiteral("This user ID is not allowed");
        // Every row here must be refused with no request to the scripted server, which answers "0"
        // for acceptance.
        QTest::newRow("parent folder") << ".." << invalid;
        QTest::newRow("path") << "../../outside" << invalid;
        QTest::newRow("separator") << "x/y" << invalid;
        QTest::newRow("colon") << "x:y" << invalid;
        // 300 characters is long enough to be refused.
        QTest::newRow("too long") << QString(300, QLatin1Char('x')) << invalid;
        QTest::newRow("blanks only") << "   " << invalid;
        QTest::newRow("listed") << "anna"
                                << "This user ID is already in the list";
        // " anna " trims to the listed "anna", so it counts as a duplicate.
        QTest::newRow("listed, with blanks") << " anna "
                                             << "This user ID is already in the list";
    }
    void refusedids()
    {
        QFETCH(QString, userid);
        QFETCH(QString, shown);
        w = startwindow(record("Anna", "anna"), false);
        usescripted(w, ScriptedServer::answer("0"));
        QPointer<TEditUser1> d = newdialog(w, QStringLiteral("Nick"), userid);
        d->show();
        d->Button1->click();
        QVERIFY(d->isVisible());
        QCOMPARE(d->Label5->text(), shown);
        QCOMPARE(scripted->requests.size(), 0);
        QCOMPARE(userids(w), QStringList{"anna"});
        // The path-like rows must not create a folder outside the data folder.
        QVERIFY(!QFileInfo::exists(datafolder() + "/outside"));
        d->close();
    }

    // In edit mode, the ID of a different contact is refused and the list stays "anna", "bob".
    // Setting the edited contact's own ID back is accepted, and the new nickname "Robert" becomes
    // its caption.
    void editrefusesanotherscontactid()
    {
        w = startwindow(record("Anna", "anna") + record("Bob", "bob"), false);
        usescripted(w, ScriptedServer::answer("0"));
        QPointer<TEditUser1> d = new TEditUser1(w);
        d->edituserid = "bob";
        d->Nickname1->setText(QStringLiteral("Bob"));
        d->UserID1->setText(QStringLiteral("anna"));
        d->Button1->click();
        QCOMPARE(d->Label5->text(), QStringLiteral("This user ID is already in the list"));
        QCOMPARE(userids(w), (QStringList{"anna", "bob"}));
        // Its own ID is no conflict.
        d->UserID1->setText(QStringLiteral("bob"));
        d->Nickname1->setText(QStringLiteral("Robert"));
        d->Button1->click();
        QCOMPARE(d->result(), int(QDialog::Accepted));
        QCOMPARE(w->contactbyid("bob")->caption(), QByteArray("Robert"));
    }

    void symbolchoice_data()
    {
        // The stored index comes from the preset, then an optional row choice, with "No symbol"
        // overriding both. For example, preset 0, chosen 7 and the box ticked store -1; preset -1
        // with no choice stays -1.
        QTest::addColumn<int>("preset");
        QTest::addColumn<int>("chosen"); // -2: no choice
        QTest::addColumn<bool>("nosymbol");
        QTest::addColumn<int>("stored");
        QTest::newRow("first picture kept") << 0 << -2 << false << 0;
        QTest::newRow("another chosen") << 0 << 7 << false << 7;
        QTest::newRow("no symbol ticked") << 0 << 7 << true << -1;
        QTest::newRow("none selected kept") << -1 << -2 << false << -1;
    }
    void symbolchoice()
    {
        QFETCH(int, preset);
        QFETCH(int, chosen);
        QFETCH(bool, nosymbol);
        QFETCH(int, stored);
        w = startwindow({}, false);
        usescripted(w, ScriptedServer::answer("0"));
        QPointer<TEditUser1> d = newdialog(w, QStringLiteral("Bob"), QStringLiteral("bob"));
        d->setsymbolindex(preset);
        QCOMPARE(d->symbolindex(), preset);
        if (chosen != -2)
            d->ECImageMenu1->setCurrentRow(chosen);
        d->CheckBox2->setChecked(nosymbol);
        d->Button1->click();
        QCOMPARE(w->contactbyid("bob")->imageindex(), stored);
    }

    // OK starts enabled, but after the first change it needs both nickname and user ID. Nickname
    // only turns it off, both turn it on, clearing the ID turns it off, and an ID with an empty
    // nickname keeps it off.
    void okenabled()
    {
        w = startwindow({}, false);
        QPointer<TEditUser1> d = new TEditUser1(w);
        QVERIFY(d->Button1->isEnabled());
        d->Nickname1->setText(QStringLiteral("Bob"));
        QVERIFY(!d->Button1->isEnabled());
        d->UserID1->setText(QStringLiteral("bob"));
        QVERIFY(d->Button1->isEnabled());
        d->UserID1->clear();
        QVERIFY(!d->Button1->isEnabled());
        d->UserID1->setText(QStringLiteral("b"));
        d->Nickname1->clear();
        QVERIFY(!d->Button1->isEnabled());
        delete d;
    }

    void enterkeyandshowbutton()
    {
        w = startwindow({}, false);
        OwnID = ownid;
        OwnPWD = ownpwd;
        usescripted(w, ScriptedServer::answer("0"));
        QPointer<TEditUser1> d = new TEditUser1(w);
        d->newcontact = true;
        d->show();
        QVERIFY(QTest::qWaitForWindowExposed(d));
        // Return moves focus one step along this chain. Enter on the symbol chooser at the end
        // submits the dialog, sending exactly one request.
        const QList<QWidget *> chain = {d->Nickname1, d->UserID1, d->UserPWD1, d->CheckBox1, d->ECImageMenu1};
        d->Nickname1->setFocus();
        QTest::keyClicks(d->Nickname1, QStringLiteral("Bob"));
        for (int i = 0; i + 1 < chain.size(); ++i) {
            // Focus changes are awaited for up to patience rather than checked at once.
            QTRY_VERIFY_WITH_TIMEOUT(chain.at(i)->hasFocus(), patience);
            if (chain.at(i) == d->UserID1)
                QTest::keyClicks(d->UserID1, QStringLiteral("bob"));
            if (chain.at(i) == d->UserPWD1) {
                QTest::keyClicks(d->UserPWD1, QStringLiteral("pw"));
                // The password shows in clear only while Button3 is held, and is masked again on
                // release. Focus is then put back on the password field so the following Return
                // leaves from it.
                QTest::mousePress(d->Button3, Qt::LeftButton);
                QCOMPARE(d->UserPWD1->echoMode(), QLineEdit::Normal);
                QTest::mouseRelease(d->Button3, Qt::LeftButton);
                QCOMPARE(d->UserPWD1->echoMode(), QLineEdit::Password);
                d->UserPWD1->setFocus();
            }
            QTest::keyClick(chain.at(i), Qt::Key_Return);
        }
        QTRY_VERIFY_WITH_TIMEOUT(d->ECImageMenu1->hasFocus(), patience);
        QTest::keyClick(d->ECImageMenu1, Qt::Key_Enter);
        QCOMPARE(scripted->requests.size(), 1);
        // The password typed along the way, "pw", becomes the contact's chat password.
        QCOMPARE(w->contactbyid("bob")->field(ContactItem::chatpwd), QByteArray("pw"));
    }

    // With only a nickname, OK stays off, and Return on the symbol chooser must then send nothing.
    void enteronchooserwithoutok()
    {
        w = startwindow({}, false);
        usescripted(w, ScriptedServer::answer("0"));
        QPointer<TEditUser1> d = new TEditUser1(w);
        d->Nickname1->setText(QStringLiteral("Bob"));
        d->show();
        QVERIFY(QTest::qWaitForWindowExposed(d));
        QVERIFY(!d->Button1->isEnabled());
        d->ECImageMenu1->setFocus();
        QTest::keyClick(d->ECImageMenu1, Qt::Key_Return);
        QCOMPARE(scripted->requests.size(), 0);
        d->close();
    }

    // Under VARNHOLM_SCREENSHOT the dialog is saved as that PNG.
    void screenshot()
    {
        const QString target = qEnvironmentVariable("VARNHOLM_SCREENSHOT");
        if (target.isEmpty())
            QSKIP("VARNHOLM_SCREENSHOT not set");
        w = startwindow(record("Bob", "bob", 3, "pw"));
        QPointer<TEditUser1> d = new TEditUser1(w);
        d->setWindowTitle(QStringLiteral("Edit user \"bob\""));
        d->Nickname1->setText(QStringLiteral("Bob"));
        d->UserID1->setText(QStringLiteral("bob"));
        d->UserPWD1->setText(QStringLiteral("pw"));
        d->setsymbolindex(3);
        d->CheckBox1->setChecked(true);
        d->Label5->setText(QStringLiteral("User does not exist or is not active"));
        d->show();
        QVERIFY(QTest::qWaitForWindowExposed(d));
        QTest::qWait(100);
        QVERIFY(d->grab().save(target));
        // The main window is saved next to the dialog's picture, with ".window.png" appended to
        // the target path.
        QVERIFY(w->grab().save(target + ".window.png"));
        d->close();
    }
};

CONTACTS_TEST_MAIN(TestEditUser)

#include "tst_contactdialog.moc"
