#include "composertestutil.h"
#include "messengerdriver.h"
#include "tcprelay.h"

#include <QDirIterator>
#include <QPlainTextEdit>
#include <QRandomGenerator>
#include <csignal>

using namespace contacts;
using namespace composer;

namespace {

const QByteArray chatpwd = "ourchat1";
// A message large enough that its transfer has a middle.
constexpr qint64 bigsize = 4 * 1024 * 1024;

QByteArray b64(const QByteArray &text)
{
    return text.toBase64();
}

// The entries a peer reports: message number, side and text.
QStringList peerentries(messenger::Peer &peer)
{
    const QByteArray reply = peer.command("entries");
    QStringList out;
    if (!reply.startsWith("OK"))
        return {"<" + QString::fromUtf8(reply) + ">"};
    for (const QByteArray &e : reply.mid(2).split(';')) {
        const QByteArrayList f = e.split(',');
        if (f.size() == 4)
            out.append(QString::fromUtf8(f[0] + " " + f[1] + " " + QByteArray::fromBase64(f[2])));
    }
    return out;
}

// Files under folder that hold any of the patterns.
QStringList traces(const QString &folder, const QByteArrayList &patterns)
{
    QStringList found;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        const QByteArray content = readall(file);
        for (const QByteArray &p : patterns)
            if (content.contains(p))
                found.append(file);
    }
    return found;
}

} // namespace

// Two messengers, alice here and bob in a process of his own, both against one
// local chat server.
class TestTwoMessengers : public QObject {
    Q_OBJECT

    std::unique_ptr<ChatServerFixture> server;
    QTemporaryDir files;

private slots:
    void initTestCase()
    {
        server = startserver({"bob"});
        QVERIFY(server->isrunning());
    }

    void conversation()
    {
        QPointer<TForm1> w = startwindow({});
        QVERIFY(w && loggedin);
        PWDatEntry = false;
        messenger::Peer bob("bob", peerpwd, server->baseurl(), server->cafile());
        QVERIFY(bob.ready);

        // Each adds the other with their common chat password.
        QVERIFY(messenger::addcontact(w, "Bob", "bob", chatpwd));
        QCOMPARE(bob.command("add Alice alice " + chatpwd), QByteArray("OK"));
        QCOMPARE(bob.command("select alice"), QByteArray("OK"));

        // Alice sends a text with a 5 MB attachment, enciphered with the chat password.
        QByteArray bytes(5 * 1024 * 1024, Qt::Uninitialized);
        QRandomGenerator(7).fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
        const QString file = files.filePath(QStringLiteral("holiday.bin"));
        QVERIFY(writeall(file, bytes));
        messenger::selectcontact(w, "bob");
        QVERIFY(messenger::compose(w, QStringLiteral("Hello Bob, the pictures"), file));
        QCOMPARE(showntexts(w), QStringList{"Hello Bob, the pictures"});
        const QByteArray owncopy = readall(msgfilepath("bob", 0));
        const QByteArray textline = owncopy.split('\r').value(3);
        const QByteArray cipherchunk = owncopy.right(4096).left(64);
        QVERIFY(!owncopy.contains(bytes.mid(1000, 64)));

        // Bob's next poll shows it; his opener gets exactly Alice's bytes.
        QVERIFY(bob.command("wait " + b64("Hello Bob, the pictures") + " 120000").startsWith("OK "));
        QCOMPARE(peerentries(bob), QStringList{"0 0 Hello Bob, the pictures"});
        const QByteArray opened = bob.command("open 0");
        QVERIFY2(opened.startsWith("OK "), opened.constData());
        QCOMPARE(opened.split(' ').value(2), messenger::md5file(file));
        const QString openedname =
            QFileInfo(QString::fromUtf8(QByteArray::fromBase64(opened.split(' ').value(1)))).fileName();
        QVERIFY2(openedname.startsWith(QStringLiteral("holiday")) &&
                     openedname.endsWith(QStringLiteral(".bin")),
                 qPrintable(openedname));

        // Bob answers; Alice's poll shows the answer.
        QCOMPARE(bob.command("send " + b64("Thanks, they arrived")), QByteArray("OK 1"));
        QTRY_VERIFY_WITH_TIMEOUT(showntexts(w).contains(QStringLiteral("Thanks, they arrived")), 120000);
        QCOMPARE(w->view()->eintraege().constLast()->direction, 0);
        QCOMPARE(peerentries(bob), (QStringList{"0 0 Hello Bob, the pictures", "1 1 Thanks, they arrived"}));

        const QString shots = qEnvironmentVariable("VARNHOLM_SCREENSHOT_DIR");
        if (!shots.isEmpty()) {
            w->grab().save(shots + QStringLiteral("/alice.png"));
            QCOMPARE(bob.command("grab " + shots.toUtf8() + "/bob.png"), QByteArray("OK"));
        }

        // Bob moves the message to the archive and deletes it there.
        QCOMPARE(bob.command("toarchive 0"), QByteArray("OK"));
        QCOMPARE(peerentries(bob), QStringList{"1 1 Thanks, they arrived"});
        QCOMPARE(bob.command("archiveview"), QByteArray("OK"));
        QCOMPARE(peerentries(bob), QStringList{"0 0 Hello Bob, the pictures"});
        QCOMPARE(bob.command("delete 0"), QByteArray("OK"));
        QVERIFY(peerentries(bob).isEmpty());
        const QString bobdata = bob.data();
        QCOMPARE(bob.quit(), QString());

        // Nothing of the message is left in Bob's folder: neither its text (plain
        // or as sent), nor the attachment's bytes (plain or enciphered).
        QVERIFY(QFileInfo::exists(bobdata + QStringLiteral("/msg/alice/1-alice.kvzmsg")));
        QCOMPARE(traces(bobdata, {"Hello Bob", textline, bytes.mid(1000, 64), bytes.right(64), cipherchunk}),
                 QStringList());
        QVERIFY(!QFileInfo::exists(bobdata + QStringLiteral("/msg/alice/0-alice.kvzmsg")));
        QVERIFY(!QFileInfo::exists(bobdata + QStringLiteral("/msg/alice/archiv/0-alice.kvzmsg")));
        setmodalanswer({});
        delete w;
    }

    // A stop by signal closes the window as the user's close does: the draft
    // typed for a contact, the settings and the window's place are saved, and
    // the temporary folder is wiped. A second signal while that runs does not
    // cut it short.
    void stopbysignal_data()
    {
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("second"); // sent once the shut-down has begun; 0 for none
        QTest::newRow("SIGTERM") << int(SIGTERM) << 0;
        QTest::newRow("SIGINT") << int(SIGINT) << 0;
        QTest::newRow("SIGHUP") << int(SIGHUP) << 0;
        QTest::newRow("SIGTERM during its shut-down") << int(SIGTERM) << int(SIGTERM);
        QTest::newRow("SIGINT during the shut-down of SIGHUP") << int(SIGHUP) << int(SIGINT);
    }
    void stopbysignal()
    {
        QFETCH(int, first);
        QFETCH(int, second);
        messenger::Peer bob("bob", peerpwd, server->baseurl(), server->cafile());
        QVERIFY(bob.ready);
        QCOMPARE(bob.command("add Alice alice " + chatpwd), QByteArray("OK"));
        QCOMPARE(bob.command("select alice"), QByteArray("OK"));
        const QString attachment = files.filePath(QStringLiteral("draft.bin"));
        QVERIFY(writeall(attachment, "attached"));
        QCOMPARE(bob.command("draft " + b64("Not sent yet") + " " + b64(attachment.toUtf8())),
                 QByteArray("OK"));
        const QString temp = bob.data() + QStringLiteral("/temp");
        QVERIFY(writeall(temp + QStringLiteral("/upload.kvzmsg"), "upload copy"));
        const QString settings = bob.data() + QLatin1Char('/') +
                                 QFileInfo(QCoreApplication::applicationFilePath()).fileName() +
                                 QStringLiteral(".ini");
        QVERIFY(!QFileInfo::exists(settings));

        QString problem;
        if (second != 0) {
            QCOMPARE(bob.command("announceclose"), QByteArray("OK"));
            QCOMPARE(::kill(pid_t(bob.program().processId()), first), 0);
            QCOMPARE(bob.reply(messenger::Peer::answerpatience), QByteArray("OK closing"));
            problem = bob.end(second);
        } else {
            problem = bob.end(first);
        }
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        const QByteArray users = readall(bob.data() + QStringLiteral("/user.ini"));
        QVERIFY2(users.contains("\r\nalice\r\n") &&
                     users.contains(attachment.toUtf8() + "\r\n" + b64("Not sent yet") + "\r\n"),
                 users.constData());
        QVERIFY(readall(settings).startsWith("Top="));
        QCOMPARE(QDir(temp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    }

    // Bob's messenger is closed, by a signal or by its window's close button,
    // while a large message moves between it and the service: a relay holds
    // the bytes at the moment the row names until the close has begun. The
    // program ends cleanly after its shut-down. A message it received is
    // stored whole and acknowledged, or not at all and waits at the service;
    // a send cut short is not delivered and its text stays as the draft.
    void closeduringtransfer_data()
    {
        QTest::addColumn<bool>("bysignal");
        QTest::addColumn<bool>("sending"); // Bob sends the message; else he receives it
        QTest::addColumn<int>("watched");
        QTest::addColumn<qint64>("after");
        QTest::addColumn<int>("held");
        QTest::addColumn<bool>("stored"); // the received message ends stored and acknowledged
        const int toserver = TcpRelay::ToServer, toclient = TcpRelay::ToClient;
        for (const bool bysignal : {true, false}) {
            const char *how = bysignal ? "SIGTERM" : "window closed";
            QTest::addRow("%s at the download's start", how)
                << bysignal << false << toclient << qint64(64 * 1024) << toclient << false;
            QTest::addRow("%s mid-body", how)
                << bysignal << false << toclient << bigsize / 2 << toclient << false;
            QTest::addRow("%s at the acknowledgement", how)
                << bysignal << false << toclient << bigsize << toserver << true;
            QTest::addRow("%s during a send's upload", how)
                << bysignal << true << toserver << bigsize / 2 << toserver << false;
        }
    }
    void closeduringtransfer()
    {
        QFETCH(bool, bysignal);
        QFETCH(bool, sending);
        QFETCH(int, watched);
        QFETCH(qint64, after);
        QFETCH(int, held);
        QFETCH(bool, stored);
        // A server of this row's own: a message a row leaves waiting stays out of the next.
        const std::unique_ptr<ChatServerFixture> service = startserver({"bob"});
        QVERIFY(service->isrunning());
        FakeMainWindow alice;
        TcpRelay relay(service->port());
        QVERIFY(relay.port() != 0);
        messenger::Peer bob("bob", peerpwd,
                            "https://127.0.0.1:" + QByteArray::number(relay.port()) + "/chat/",
                            service->cafile());
        QVERIFY(bob.ready);
        QCOMPARE(bob.command("add Alice alice " + chatpwd), QByteArray("OK"));
        QCOMPARE(bob.command("select alice"), QByteArray("OK"));
        QCOMPARE(bob.command("announceclose"), QByteArray("OK"));

        QByteArray bytes(int(bigsize), Qt::Uninitialized);
        QRandomGenerator(11).fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
        const QString file = files.filePath(QStringLiteral("large.bin"));
        const QByteArray text = "Between us while closing";
        relay.holdafter(TcpRelay::Direction(watched), after, TcpRelay::Direction(held));
        if (sending) {
            QVERIFY(writeall(file, bytes));
            bob.post("send " + b64(text) + " " + b64(file.toUtf8()));
        } else {
            QVERIFY(writeall(file, uploadcopy(text, "large.bin", bytes)));
            QCOMPARE(msgsend(contacts::ownid, contacts::ownpwd, "bob", file), 0);
            bob.post("poll");
        }
        QVERIFY2(relay.waitheld(messenger::Peer::answerpatience), "the transfer did not reach its moment");

        if (bysignal)
            QCOMPARE(::kill(pid_t(bob.program().processId()), SIGTERM), 0);
        else
            bob.post("closewindow");
        QByteArray answer;
        do
            answer = bob.reply(messenger::Peer::answerpatience);
        while (answer.startsWith("OK") && answer != "OK closing");
        QCOMPARE(answer, QByteArray("OK closing"));
        relay.release();
        const QString problem = bob.ended();
        QVERIFY2(problem.isEmpty(), qPrintable(problem));

        const QStringList kept =
            QDir(bob.data() + QStringLiteral("/msg/alice"))
                .entryList({QStringLiteral("*.kvzmsg"), QStringLiteral("*.part")}, QDir::Files);
        if (sending) {
            QCOMPARE(kept, QStringList());
            QCOMPARE(waiting(), QByteArrayList());
            QVERIFY(readall(bob.data() + QStringLiteral("/user.ini")).contains(b64(text)));
        } else if (stored) {
            QCOMPARE(kept, QStringList{"0-alice.kvzmsg"});
            QCOMPARE(QFileInfo(bob.data() + QStringLiteral("/msg/alice/0-alice.kvzmsg")).size(),
                     QFileInfo(file).size());
            QCOMPARE(waiting("bob", peerpwd), QByteArrayList());
        } else {
            QCOMPARE(kept, QStringList());
            QCOMPARE(waiting("bob", peerpwd).size(), 1);
        }
    }
};

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsSet("VARNHOLM_PEER"))
        return messenger::runpeer(argc, argv);
    QTemporaryDir home;
    messenger::usehome(home.path());
    TApplication app(argc, argv);
    messenger::holdaudio();
    defaultservicesettings();
    TestTwoMessengers test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_twomessengers.moc"
