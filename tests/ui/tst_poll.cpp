#include "composertestutil.h"
#include "widgetsof.h"

#include "../service/scriptedserver.h"

#include "messageentry.h"
#include "exclusivefile.h"
#include "msgfolders.h"
#include "poll.h"
#include "tlssettings.h"
#include "whenfileappears.h"

#include <QDir>
#include <QLabel>
#include <QRegularExpression>
#include <QTimer>
#include <QToolButton>

#include <cerrno>

using namespace contacts;
using namespace composer;

class TestPoll : public QObject {
    Q_OBJECT

    std::unique_ptr<ChatServerFixture> server;
    QPointer<TForm1> w;

    // The main window with Bob and Carol; the timers are stopped so that the
    // test decides when a poll runs.
    void start()
    {
        w = startwindow(record("Bob", "bob") + record("Carol", "carol"));
        QVERIFY(w);
        QVERIFY(loggedin);
        for (QTimer *t : {widgetsof(*w).Timer1, widgetsof(*w).Timer2, widgetsof(*w).Timer4})
            t->stop();
        PWDatEntry = false;
        setmodalanswer([](QDialog *) { return int(QDialog::Rejected); });
    }
    QStringList shown() const { return showntexts(w); }

private slots:
    void initTestCase()
    {
        server = startserver({"bob", "carol", "dave"});
        QVERIFY(server->isrunning());
    }

    void init()
    {
        freshprogram();
        server->applytoservice();
    }

    void cleanup()
    {
        setmodalanswer({});
        if (w)
            delete w;
        FakeMainWindow fake;
        clearwaiting();
    }

    void loggedout()
    {
        start();
        QCOMPARE(sendas("bob", uploadcopy("hello")), 0);
        loggedin = false;
        BeepCounter beeps;
        w->checknewmessages();
        QCOMPARE(waiting().size(), 1);
        QVERIFY(folder("bob").isEmpty());
        QCOMPARE(beeps.beeps, 0);
        QCOMPARE(widgetsof(*w).StatusBar1Panels[1]->text(), QString::fromUtf8(ownid));
    }

    // Two messages for the open conversation are stored under the folder's
    // next numbers (above every stored one, however far the counter lags),
    // shown at once as new in that order, and beep once. Where only one of
    // them can be counted, the other waits at the service.
    void opencontact_data()
    {
        QTest::addColumn<QList<qint32>>("stored"); // one message "earlier" each
        QTest::addColumn<QList<qint32>>("archived");
        QTest::addColumn<QByteArray>("index");
        QTest::addColumn<QList<qint32>>("numbers"); // what the new ones get, in order
        QTest::addColumn<qint32>("after");          // the number the message after them gets
        using L = QList<qint32>;
        constexpr qint32 largest = std::numeric_limits<qint32>::max();
        QTest::newRow("counter at the next number") << L{0} << L{} << QByteArray("1") << L{1, 2} << 3;
        QTest::newRow("counter behind at a gap") << L{0, 1, 2, 4} << L{} << QByteArray("2") << L{5, 6} << 7;
        QTest::newRow("the number after the counter's archived, at the top")
            << L{0} << L{largest - 1} << QByteArray::number(largest - 2) << L{largest - 2} << -1;
    }
    void opencontact()
    {
        QFETCH(QList<qint32>, stored);
        QFETCH(QList<qint32>, archived);
        QFETCH(QByteArray, index);
        QFETCH(QList<qint32>, numbers);
        QFETCH(qint32, after);
        start();
        selectcontact(w, "bob");
        for (const qint32 n : stored)
            QVERIFY(writeall(msgfilepath("bob", n), uploadcopy("earlier")));
        for (const qint32 n : archived)
            QVERIFY(writeall(msgfilepath("bob", n, true), uploadcopy("archived")));
        QVERIFY(writeall(contactfolder("bob") + "/index.txt", index));
        w->ListView1SelectItem();
        const QStringList earlier(stored.size(), QStringLiteral("earlier"));
        QCOMPARE(shown(), earlier);
        QCOMPARE(sendas("bob", uploadcopy("first")), 0);
        QCOMPARE(sendas("bob", uploadcopy("second")), 0);
        BeepCounter beeps;
        if (numbers.size() < 2)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Poll: .* no number$"));
        w->checknewmessages();
        QCOMPARE(shown(), earlier + (QStringList{"first", "second"}.mid(0, numbers.size())));
        const QList<TEintrag *> entries = w->view()->eintraege();
        for (qsizetype i = 0; i < numbers.size(); ++i) {
            const TEintrag *entry = entries.at(stored.size() + i);
            QCOMPARE(entry->msgnumber, numbers.at(i));
            QCOMPARE(entry->Color(), NewColor);
            QVERIFY(entries.at(stored.size() + i - 1)->y() < entry->y());
            QVERIFY(QFileInfo::exists(msgfilepath("bob", numbers.at(i))));
        }
        QCOMPARE(folder("bob").size(), stored.size() + numbers.size());
        QCOMPARE(nextmsgnumber("bob"), after);
        QCOMPARE(beeps.beeps, 1);
        QCOMPARE(waiting().size(), 2 - numbers.size());
        QCOMPARE(busy, 0);
        QCOMPARE(w->contactbyid("bob")->caption(), QByteArray("Bob"));
    }

    // A message for a contact whose conversation is not shown (another one
    // open, or its own archive) is counted in its caption.
    void counted_data()
    {
        QTest::addColumn<QByteArray>("open");
        QTest::addColumn<bool>("archive");
        QTest::addColumn<bool>("sound");
        QTest::newRow("other contact open") << QByteArray("bob") << false << true;
        QTest::newRow("nothing open, sounds off") << QByteArray() << false << false;
        QTest::newRow("archive of the sender open") << QByteArray("carol") << true << true;
    }
    void counted()
    {
        QFETCH(QByteArray, open);
        QFETCH(bool, archive);
        QFETCH(bool, sound);
        start();
        PlaySND = sound;
        if (!open.isEmpty())
            selectcontact(w, open);
        if (archive)
            w->Archiv1Click();
        BeepCounter beeps;
        for (int n = 1; n <= 2; ++n) {
            QCOMPARE(sendas("carol", uploadcopy("for carol")), 0);
            w->checknewmessages();
            ContactItem *carol = w->contactbyid("carol");
            QCOMPARE(carol->caption(), "Carol (" + QByteArray::number(n) + ")");
            QCOMPARE(carol->field(ContactItem::newcount), QByteArray::number(n));
            QCOMPARE(nextmsgnumber("carol"), n);
        }
        QVERIFY(shown().isEmpty());
        QCOMPARE(beeps.beeps, sound ? 2 : 0);
        // Opening the conversation shows both as new and clears the count.
        selectcontact(w, "carol");
        QCOMPARE(shown(), (QStringList{"for carol", "for carol"}));
        QCOMPARE(w->contactbyid("carol")->caption(), QByteArray("Carol"));
    }

    void unknownsender()
    {
        start();
        selectcontact(w, "bob");
        QCOMPARE(sendas("dave", uploadcopy("from a stranger")), 0);
        BeepCounter beeps;
        w->checknewmessages();
        w->checknewmessages();
        QCOMPARE(waiting().size(), 1);
        QCOMPARE(beeps.beeps, 0);
        QVERIFY(shown().isEmpty());
        QVERIFY(!QFileInfo::exists(contactfolder("dave")));
    }

    // A message too short to be one is not acknowledged: it is neither shown
    // (nor is the previous message shown again) nor counted, and it is fetched
    // again at the next poll.
    void faileddownload_data()
    {
        QTest::addColumn<QByteArray>("open");
        QTest::newRow("open conversation") << QByteArray("bob");
        QTest::newRow("closed conversation") << QByteArray("carol");
    }
    void faileddownload()
    {
        QFETCH(QByteArray, open);
        start();
        QVERIFY(writeall(msgfilepath("bob", 0), uploadcopy("earlier")));
        QVERIFY(writeall(contactfolder("bob") + "/index.txt", "1"));
        selectcontact(w, open);
        const QStringList before = shown();
        QCOMPARE(sendas("bob", "too short"), 0);
        BeepCounter beeps;
        w->checknewmessages();
        w->checknewmessages();
        QCOMPARE(shown(), before);
        QCOMPARE(w->contactbyid("bob")->caption(), QByteArray("Bob"));
        QVERIFY(w->contactbyid("bob")->field(ContactItem::newcount).isEmpty());
        QCOMPARE(nextmsgnumber("bob"), 1);
        QCOMPARE(QDir(contactfolder("bob")).entryList(QDir::Files),
                 (QStringList{"0-bob.kvzmsg", "index.txt"}));
        QCOMPARE(waiting().size(), 1);
        QCOMPARE(beeps.beeps, 0);
        // Sending to the contact goes on under the next number.
        selectcontact(w, "bob");
        widgetsof(*w).MsgTxt->setPlainText(QStringLiteral("an answer"));
        QTest::mouseClick(widgetsof(*w).Sendbtn, Qt::LeftButton);
        QCOMPARE(folder("bob"), (QStringList{"0-bob.kvzmsg", "1-bob.kvzmsg"}));
        QCOMPARE(shown().constLast(), QStringLiteral("an answer"));
    }

    // The user sends to a contact while a large message from that contact
    // downloads, the click handled in the download's event processing: both
    // are stored under numbers of their own and shown, the message sent is
    // delivered and the one received acknowledged.
    void sendwhiledownloading()
    {
        start();
        selectcontact(w, "bob");
        QCOMPARE(sendas("bob", uploadcopy("a large one", "big.bin", QByteArray(8 << 20, 'b'))), 0);
        int warnings = 0;
        setmodalanswer([&warnings](QDialog *) {
            ++warnings;
            return int(QDialog::Rejected);
        });
        widgetsof(*w).MsgTxt->setPlainText(QStringLiteral("sent meanwhile"));
        QToolButton *send = widgetsof(*w).Sendbtn;
        QVERIFY(send->isEnabled());
        const qsizetype forbob = waiting("bob", peerpwd).size();
        WhenFileAppears downloading(contactfolder("bob"), QStringLiteral("unfinished*"),
                                    [send] { QTest::mouseClick(send, Qt::LeftButton); });
        BeepCounter beeps;
        w->checknewmessages();
        QVERIFY(downloading.done());
        QCOMPARE(warnings, 0);
        QCOMPARE(folder("bob"), (QStringList{"0-bob.kvzmsg", "1-bob.kvzmsg"}));
        QCOMPARE(nextmsgnumber("bob"), 2);
        QStringList texts = shown();
        texts.sort();
        QCOMPARE(texts, (QStringList{"a large one", "sent meanwhile"}));
        QCOMPARE(beeps.beeps, 1);
        QVERIFY(waiting().isEmpty());
        QCOMPARE(waiting("bob", peerpwd).size(), forbob + 1);
    }

    // Where the folder of a received message cannot be flushed, the message
    // is still stored once and acknowledged: no later poll stores or shows it
    // again. A flush the file system does not offer leaves no kept line.
    void unflushablefolder_data()
    {
        QTest::addColumn<int>("error"); // errno of fsync on the folder
        QTest::addColumn<bool>("kept");
        QTest::newRow("EINVAL") << EINVAL << false;
        QTest::newRow("EOPNOTSUPP") << EOPNOTSUPP << false;
        QTest::newRow("EROFS") << EROFS << false;
        QTest::newRow("EIO") << EIO << true;
        QTest::newRow("ENOSPC") << ENOSPC << true;
    }
    void unflushablefolder()
    {
        QFETCH(int, error);
        QFETCH(bool, kept);
        start();
        selectcontact(w, "bob");
        QCOMPARE(sendas("bob", uploadcopy("first")), 0);
        QCOMPARE(sendas("bob", uploadcopy("second")), 0);
        testseams().folderflusherror = error;
        const QRegularExpression unflushed("^Store: the folder of a stored message could not be flushed");
        if (kept) {
            QTest::ignoreMessage(QtWarningMsg, unflushed);
            QTest::ignoreMessage(QtWarningMsg, unflushed);
        } else {
            QTest::failOnWarning(unflushed);
        }
        BeepCounter beeps;
        for (int poll = 0; poll < 4; ++poll)
            w->checknewmessages();
        QCOMPARE(folder("bob"), (QStringList{"0-bob.kvzmsg", "1-bob.kvzmsg"}));
        QCOMPARE(shown(), (QStringList{"first", "second"}));
        QCOMPARE(beeps.beeps, 1);
        QVERIFY(waiting().isEmpty());
        QCOMPARE(nextmsgnumber("bob"), 2);
    }

    // A folder whose numbers are used up gives no number: the message waits at
    // the service, nothing is stored under a made-up name, and the poll leaves
    // one kept line.
    void nonumberleft()
    {
        start();
        QVERIFY(writeall(msgfilepath("bob", 0), uploadcopy("earlier")));
        QVERIFY(writeall(msgfilepath("bob", 2147483647), uploadcopy("last")));
        QVERIFY(writeall(contactfolder("bob") + "/index.txt", "0"));
        const QStringList before = QDir(contactfolder("bob")).entryList(QDir::Files);
        QCOMPARE(sendas("bob", uploadcopy("waits")), 0);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Poll: .* no number$"));
        w->checknewmessages();
        QCOMPARE(QDir(contactfolder("bob")).entryList(QDir::Files), before);
        QCOMPARE(waiting().size(), 1);
        QCOMPARE(busy, 0);
    }

    // A message that cannot be written in its folder (another program holds
    // every name a download could write under) ends the poll with the error in
    // the last status panel; the poll timer runs again and the message waits.
    void storingfails()
    {
        start();
        widgetsof(*w).Timer2->start();
        QCOMPARE(sendas("bob", uploadcopy("locked out")), 0);
        std::vector<std::unique_ptr<ExclusiveFile>> locks;
        for (const QString &name : unfinishedfiles(contactfolder("bob"))) {
            locks.push_back(std::make_unique<ExclusiveFile>(name));
            QVERIFY(locks.back()->open(ExclusiveFile::CreateReplace));
        }
        BeepCounter beeps;
        w->Timer2Timer();
        QVERIFY(widgetsof(*w).Timer2->isActive());
        QVERIFY(!widgetsof(*w).StatusBar1Panels[4]->text().isEmpty());
        QCOMPARE(busy, 0);
        QCOMPARE(beeps.beeps, 0);
        QCOMPARE(waiting().size(), 1);
        locks.clear();
        // The status refresh clears the error when nothing is busy.
        w->Timer4Timer();
        QVERIFY(widgetsof(*w).StatusBar1Panels[4]->text().isEmpty());
        QVERIFY(widgetsof(*w).Timer4->isActive());
        widgetsof(*w).Timer2->stop();
        w->checknewmessages();
        QVERIFY(waiting().isEmpty());
        QCOMPARE(nextmsgnumber("bob"), 1);
        QCOMPARE(QDir(contactfolder("bob")).entryList(QDir::Files),
                 (QStringList{"0-bob.kvzmsg", "index.txt"}));
    }

    // The acknowledgement fails after the message was stored and counted in
    // the folder: the message is shown, the error reaches the status bar, and
    // the poll ends there.
    void acknowledgementfails()
    {
        start();
        selectcontact(w, "bob");
        ScriptedCertificate certificate;
        ScriptedServer scripted(certificate);
        const QByteArray sender = md5hex("bob");
        scripted.script.append(ScriptedServer::answer("m1|50|" + sender + ";m2|50|" + sender));
        scripted.script.append(ScriptedServer::answer(uploadcopy("stored, not acknowledged")));
        scripted.otherwise = ScriptedServer::drop();
        const QByteArray oldbase = baseurl;
        const QString oldca = cafile;
        baseurl = scripted.baseurl();
        cafile = certificate.certfile();
        widgetsof(*w).IdSSLIOHandlerSocketOpenSSL1 = servicesslconfiguration();
        BeepCounter beeps;
        widgetsof(*w).Timer2->start();
        w->Timer2Timer();
        baseurl = oldbase;
        cafile = oldca;
        widgetsof(*w).IdSSLIOHandlerSocketOpenSSL1 = servicesslconfiguration();
        // The second message is not asked for.
        const auto downloads =
            std::count_if(scripted.requests.cbegin(), scripted.requests.cend(),
                          [](const QByteArray &r) { return r.startsWith("GET /chat/getmsg.php"); });
        QCOMPARE(downloads, 1);
        QVERIFY(scripted.requests.constLast().startsWith("POST /chat/delmsg.php"));
        QCOMPARE(shown(), QStringList{"stored, not acknowledged"});
        QCOMPARE(nextmsgnumber("bob"), 1);
        QVERIFY(!widgetsof(*w).StatusBar1Panels[4]->text().isEmpty());
        QCOMPARE(beeps.beeps, 1);
        QVERIFY(widgetsof(*w).Timer2->isActive());
        QCOMPARE(busy, 0);
    }

    // The service reports that Bob removed alice: his folder is wiped, his
    // item removed, user.ini rewritten and the login check comes next.
    void removalreport()
    {
        start();
        QVERIFY(writeall(msgfilepath("bob", 0), uploadcopy("to be wiped")));
        QCOMPARE(aspeer("bob", [] { return userred(ownid); }), 0);
        QVERIFY(!widgetsof(*w).Timer1->isActive());
        w->checknewmessages();
        QCOMPARE(removeduser, QByteArray("bob"));
        QCOMPARE(userids(w), QStringList{"carol"});
        QVERIFY(!QFileInfo::exists(contactfolder("bob")));
        QVERIFY(!readall(userini).contains("bob"));
        QVERIFY(readall(userini).contains("carol"));
        QVERIFY(widgetsof(*w).Timer1->isActive());
        // The login check finds the account still valid and stops the retry.
        w->Timer1Timer();
        QVERIFY(loggedin);
        QVERIFY(!widgetsof(*w).Timer1->isActive());
    }

    // Only the re-logins after the first successful retry beep.
    void loginretry()
    {
        start();
        firstlogin = true;
        BeepCounter beeps;
        w->Timer1Timer();
        QVERIFY(loggedin);
        QCOMPARE(beeps.beeps, 0);
        QVERIFY(!firstlogin);
        w->Timer1Timer();
        QCOMPARE(beeps.beeps, 1);
        PlaySND = false;
        w->Timer1Timer();
        QCOMPARE(beeps.beeps, 1);
        // A refused login keeps the retry running and enables no composer.
        OwnPWD = "wrongpassword";
        w->Timer1Timer();
        QVERIFY(!loggedin);
        QVERIFY(widgetsof(*w).Timer1->isActive());
        QVERIFY(!widgetsof(*w).Sendbtn->isEnabled());
        OwnPWD = ownpwd;
    }

    // The status refresh leaves everything alone while an operation runs.
    void statusrefresh()
    {
        start();
        w->CatchErr(w, QStringLiteral("Something failed"));
        QCOMPARE(widgetsof(*w).StatusBar1Panels[4]->text(), QStringLiteral("Something failed"));
        {
            BusyGuard guard;
            w->Timer4Timer();
            QCOMPARE(widgetsof(*w).StatusBar1Panels[4]->text(), QStringLiteral("Something failed"));
        }
        QVERIFY(widgetsof(*w).Timer4->isActive());
        widgetsof(*w).Sound1->setEnabled(true);
        widgetsof(*w).ListView1->clearSelection();
        w->Timer4Timer();
        QVERIFY(widgetsof(*w).StatusBar1Panels[4]->text().isEmpty());
        QVERIFY(!widgetsof(*w).Sound1->isEnabled());
    }
};

CONTACTS_TEST_MAIN(TestPoll)
#include "tst_poll.moc"
