#include "composertestutil.h"
#include "messengerdriver.h"

#include <QDirIterator>
#include <QPlainTextEdit>
#include <QRandomGenerator>
#include <csignal>

using namespace contacts;
using namespace composer;

namespace {

const QByteArray chatpwd = "ourchat1";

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
