// Received messages and saves where the contact folder's counter cannot be
// advanced or trusted: a disk with room for the message but not for the new
// counter (space or inodes, on a small tmpfs), a counter that holds garbage,
// lags behind the stored messages or stands near the end of the 32-bit range,
// a short file that an older version left under a message's name. A message
// is acknowledged only when its file and its number are both stored, no stored
// file is ever replaced, and a download or save cut off by a kill leaves no
// file under a message's name.

#include "accountrequests.h"
#include "chatserverfixture.h"
#include "datafolder.h"
#include "fakemainwindow.h"
#include "fileutils.h"
#include "freshprogram.h"
#include "messagerequests.h"
#include "msgfile.h"
#include "msgfolders.h"
#include "msgstorefixture.h"
#include "processexit.h"
#include "requestframe.h"
#include "scriptedserver.h"
#include "servicesettings.h"
#include "smalldisk.h"
#include "state.h"
#include "testseams.h"
#include "whenfileappears.h"

#include <QDir>
#include <QFileSystemWatcher>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <functional>
#include <limits>
#include <memory>
#include <optional>

namespace {
// Bob receives from Alice, whose folder holds the cases.
const QByteArray contactid = "alice";
constexpr qint32 largest = std::numeric_limits<qint32>::max();

enum Disk { Roomy, NoSpace, NoInode };

// Counts the lines of the category for failures met by going on; every
// message still reaches the test's output.
class KeptLines {
public:
    KeptLines()
    {
        lines() = 0;
        previous() = qInstallMessageHandler(&KeptLines::handle);
    }
    ~KeptLines() { qInstallMessageHandler(previous()); }
    KeptLines(const KeptLines &) = delete;
    KeptLines &operator=(const KeptLines &) = delete;
    int count() const { return lines(); }

private:
    static int &lines()
    {
        static int n = 0;
        return n;
    }
    static QtMessageHandler &previous()
    {
        static QtMessageHandler h = nullptr;
        return h;
    }
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        if (context.category && QByteArray(context.category) == "varnholm.kept")
            ++lines();
        if (previous())
            previous()(type, context, text);
    }
};

// Every file of the contact folder and its archive, with its bytes.
QMap<QString, QByteArray> storedfiles()
{
    QMap<QString, QByteArray> files;
    for (const QString &folder : {contactfolder(contactid), archivefolder(contactid)})
        for (const QString &name : QDir(folder).entryList({QStringLiteral("*.kvzmsg")}, QDir::Files))
            files.insert(folder + QLatin1Char('/') + name, readfile(folder + QLatin1Char('/') + name));
    return files;
}

QByteArray counterline(qint32 value)
{
    return QByteArray::number(value) + "\r\n";
}

QByteArray counter()
{
    return readfile(contactfolder(contactid) + QStringLiteral("/index.txt"));
}

// What lies in the contact folder under the names of messages being written.
QStringList unfinishednames()
{
    return QDir(contactfolder(contactid))
        .entryList({QStringLiteral("unfinished*")}, QDir::Files | QDir::Hidden);
}

// The message waiting for Bob at the service: its name, empty when none.
QByteArray waitingforbob()
{
    QByteArrayList list;
    return getmsgcount("bob", "bob pw", list) == 1 ? list.first().split('|').first() : QByteArray();
}

// A message file as Alice's client uploads it, with an attachment of the
// given size; the service then has it for Bob.
QByteArray sendtobob(qint64 attachment)
{
    const QByteArray message = "13.12.2026 21:00:00\r0\r" + marker + "\rSGVsbG8gQm9i\r" + marker +
                               "\rx.bin\r" + marker + "\r" + patterned(int(attachment));
    QTemporaryDir outside;
    const QString upload = outside.filePath(QStringLiteral("0.tmp"));
    writefile(upload, message);
    return msgsend("alice", "alice pw", "bob", upload) == 0 ? message : QByteArray();
}

// The main window whose progress bar and wait line tell where a download
// stands.
class WatchedWindow : public FakeMainWindow {
public:
    void setwaitline(const QString &text) override
    {
        FakeMainWindow::setwaitline(text);
        if (onwaitline)
            onwaitline(text);
    }
    std::function<void(const QString &)> onwaitline;
};
} // namespace

class TestReceivedStore : public QObject {
    Q_OBJECT

    std::unique_ptr<SmallDisk> smalldisk;
    std::unique_ptr<TestDataFolder> data;
    std::unique_ptr<FakeMainWindow> window;
    std::unique_ptr<ChatServerFixture> chat;
    QMap<QString, QByteArray> before;

    // The chat server with the accounts of Alice and Bob, the service
    // settings pointing at it.
    void startchat()
    {
        chat = std::make_unique<ChatServerFixture>();
        QVERIFY(chat->isrunning());
        chat->applytoservice();
        QCOMPARE(newuser("alice", "alice pw", "alice@example.org", false), 0);
        QCOMPARE(newuser("bob", "bob pw", "bob@example.org", false), 0);
    }

    // The folder as the row gives it, on a small disk for the disk rows;
    // false when the row cannot run here.
    bool prepare()
    {
        QFETCH(int, disk);
        QFETCH(QByteArray, index);
        QFETCH(QList<qint32>, stored);
        QFETCH(QList<qint32>, archived);
        QFETCH(QList<qint32>, older);
        if (disk == Roomy) {
            data = std::make_unique<TestDataFolder>();
        } else {
            smalldisk = std::make_unique<SmallDisk>(1 << 20, 64);
            if (!smalldisk->ready())
                return false;
        }
        [] { QVERIFY(makecontactfolders(contactid)); }();
        writefile(contactfolder(contactid) + QStringLiteral("/index.txt"), index);
        // Stored messages of 91 bytes, each its own.
        for (const qint32 n : stored)
            writefile(msgfilepath(contactid, n), QByteArray(91, char('a' + n % 26)));
        for (const qint32 n : archived)
            writefile(msgfilepath(contactid, n, true), QByteArray(91, char('A' + n % 26)));
        // What an older version kept of a reply too short to be a message.
        for (const qint32 n : older)
            writefile(msgfilepath(contactid, n), "4 b.");
        before = storedfiles();
        return true;
    }
    // Leaves room for a small message file but not for the counter's new file.
    void fill()
    {
        QFETCH(int, disk);
        if (disk == NoSpace)
            QVERIFY(smalldisk->leave(1));
        if (disk == NoInode)
            QVERIFY(smalldisk->leaveinodes(1));
    }
    void unfill()
    {
        if (smalldisk)
            smalldisk->unfill();
    }
    // Every file the row began with is still there, unchanged.
    void keptall()
    {
        const QMap<QString, QByteArray> now = storedfiles();
        for (auto it = before.cbegin(); it != before.cend(); ++it)
            QCOMPARE(now.value(it.key(), "(gone)"), it.value());
    }

private slots:
    void initTestCase() { SmallDisk::privatemounts(); }
    void init()
    {
        freshprogram();
        window = std::make_unique<FakeMainWindow>();
        window->contacts = {{contactid, QString()}};
        window->selected = 0;
    }
    void cleanup()
    {
        window.reset();
        chat.reset();
        smalldisk.reset();
        data.reset();
        before.clear();
    }

    void receive_data()
    {
        QTest::addColumn<int>("disk");
        QTest::addColumn<QByteArray>("index");
        QTest::addColumn<QList<qint32>>("stored");
        QTest::addColumn<QList<qint32>>("archived");
        QTest::addColumn<QList<qint32>>("older");
        QTest::addColumn<qint32>("fresh");   // the number the next message gets; -1: none can be given
        QTest::addColumn<bool>("recorded");  // whether its number can be recorded at once
        QTest::addColumn<qint32>("counted"); // the counter once it is stored
        QTest::addColumn<qint32>("after");   // the number the message after it gets

        using L = QList<qint32>;
        QTest::newRow("no space for the counter")
            << int(NoSpace) << counterline(1) << L{0} << L{} << L{} << 1 << false << 2 << 2;
        QTest::newRow("no inode for the counter")
            << int(NoInode) << counterline(1) << L{0} << L{} << L{} << 1 << false << 2 << 2;
        QTest::newRow("counter holds garbage")
            << int(Roomy) << QByteArray("x7\r\n") << L{0, 1, 2} << L{} << L{} << 3 << true << 4 << 4;
        QTest::newRow("counter below the stored messages")
            << int(Roomy) << counterline(1) << L{0, 1} << L{2} << L{} << 3 << true << 4 << 4;
        QTest::newRow("counter behind at a gap")
            << int(Roomy) << counterline(2) << L{0, 1, 2, 4} << L{} << L{} << 5 << true << 6 << 6;
        QTest::newRow("a 4-byte file of an older version at the counter")
            << int(Roomy) << counterline(2) << L{0, 1} << L{} << L{2} << 3 << true << 4 << 4;
        QTest::newRow("counter at 2147483647")
            << int(Roomy) << counterline(largest) << L{0, 1} << L{} << L{} << 2 << true << 3 << 3;
        QTest::newRow("the number after the counter's archived, at the top")
            << int(Roomy) << counterline(largest - 2) << L{0} << L{largest - 1} << L{} << largest - 2 << true
            << largest << -1;
        QTest::newRow("a message numbered 2147483647")
            << int(Roomy) << counterline(0) << L{0, largest} << L{} << L{} << -1 << false << -1 << -1;
    }
    // Bob polls as the program does: the waiting message goes under the
    // folder's next number, and is acknowledged once it is stored and counted.
    void receive()
    {
        QFETCH(qint32, fresh);
        QFETCH(bool, recorded);
        QFETCH(qint32, counted);
        QFETCH(qint32, after);
        startchat();
        if (QTest::currentTestFailed())
            return;
        if (!prepare())
            QSKIP(smalldisk->why());
        if (QTest::currentTestFailed())
            return;

        const QByteArray message = sendtobob(1000);
        QVERIFY(!message.isEmpty());
        QByteArray received = message;
        received[20] = '\0';

        // One poll: the number it stored the message under, -1 for none.
        const auto poll = [] {
            QByteArrayList list;
            if (getmsgcount("bob", "bob pw", list) != 1)
                return -2;
            const qint32 n = nextmsgnumber(contactid);
            if (n < 0)
                return -1;
            getmsg("bob", "bob pw", list.first().split('|').first(), msgfilepath(contactid, n), contactid);
            return n;
        };
        const auto waiting = [] { return !waitingforbob().isEmpty(); };

        fill();
        if (QTest::currentTestFailed())
            return;
        {
            KeptLines kept;
            QCOMPARE(poll(), fresh);
            QCOMPARE(kept.count(), fresh >= 0 && !recorded ? 1 : 0);
        }
        keptall();
        QVERIFY(unfinishednames().isEmpty());
        QCOMPARE(waiting(), !recorded);
        if (!recorded) {
            // Nothing is kept of a message that was not counted, so it is
            // stored once, when there is room again.
            QCOMPARE(storedfiles(), before);
            unfill();
            QCOMPARE(poll(), fresh);
            keptall();
            QCOMPARE(waiting(), fresh < 0);
        }
        if (fresh < 0) {
            QCOMPARE(storedfiles(), before);
            return;
        }
        QCOMPARE(readfile(msgfilepath(contactid, fresh)), received);
        QCOMPARE(storedfiles().size(), before.size() + 1);
        QCOMPARE(counter(), counterline(counted));
        QCOMPARE(nextmsgnumber(contactid), after);
    }

    // A save meets the same folders: it never replaces a file either, and a
    // save whose number cannot be recorded leaves nothing behind.
    void save_data() { receive_data(); }
    void save()
    {
        QFETCH(QByteArray, index);
        QFETCH(qint32, fresh);
        QFETCH(bool, recorded);
        QFETCH(qint32, counted);
        QFETCH(qint32, after);
        cursendpwd = QStringLiteral("pw");
        if (!prepare())
            QSKIP(smalldisk->why());
        if (QTest::currentTestFailed())
            return;

        fill();
        if (QTest::currentTestFailed())
            return;
        {
            KeptLines kept;
            QCOMPARE(savemsg(contactid, "text", QString()), recorded ? fresh : -1);
            QCOMPARE(kept.count(), recorded ? 0 : 1);
        }
        QCOMPARE(busy, 0);
        keptall();
        QVERIFY(unfinishednames().isEmpty());
        if (!recorded) {
            QCOMPARE(storedfiles(), before);
            QCOMPARE(counter(), index);
            unfill();
            QCOMPARE(savemsg(contactid, "text", QString()), fresh);
            keptall();
        }
        if (fresh < 0)
            return;
        QCOMPARE(storedfiles().size(), before.size() + 1);
        QCOMPARE(counter(), counterline(counted));
        QCOMPARE(nextmsgnumber(contactid), after);
    }

    // A save in the contact's folder while a large message from the contact
    // arrives there: as its bytes come in, or while what a cut-off download
    // left is wiped before them. The save runs as a click would, in the
    // download's event processing. Each is stored once under a number of its
    // own, the download is acknowledged, and only the leftover is wiped.
    void besidedownload_data()
    {
        QTest::addColumn<bool>("leftover");
        QTest::newRow("save as the message arrives") << false;
        QTest::newRow("save while a leftover is wiped") << true;
    }
    void besidedownload()
    {
        QFETCH(bool, leftover);
        startchat();
        if (QTest::currentTestFailed())
            return;
        window.reset();
        WatchedWindow watched;
        watched.contacts = {{contactid, QString()}};
        watched.selected = 0;
        data = std::make_unique<TestDataFolder>();
        QVERIFY(makecontactfolders(contactid));
        writefile(msgfilepath(contactid, 0), QByteArray(91, 'a'));
        writefile(contactfolder(contactid) + QStringLiteral("/index.txt"), counterline(1));
        if (leftover)
            writefile(contactfolder(contactid) + QStringLiteral("/unfinished.part"), QByteArray(4096, 'x'));
        before = storedfiles();
        const QByteArray message = sendtobob(8 << 20);
        QVERIFY(!message.isEmpty());
        const QByteArray name = waitingforbob();
        QVERIFY(!name.isEmpty());

        cursendpwd = QStringLiteral("pw");
        bool posted = false, beside = false;
        qint32 saved = -2;
        const auto save = [&] {
            beside = !unfinishednames().isEmpty();
            saved = savemsg(contactid, "sent beside", QString());
        };
        std::optional<WhenFileAppears> downloading;
        if (leftover)
            watched.onwaitline = [&](const QString &text) {
                if (text != QLatin1String("unfinished.part") || posted)
                    return;
                posted = true;
                QMetaObject::invokeMethod(QCoreApplication::instance(), save, Qt::QueuedConnection);
            };
        else
            downloading.emplace(contactfolder(contactid), QStringLiteral("unfinished*"), [&] {
                posted = true;
                save();
            });
        qint64 size = -1;
        {
            KeptLines kept;
            QCOMPARE(nextmsgnumber(contactid), 1);
            try {
                size = getmsg("bob", "bob pw", name, msgfilepath(contactid, 1), contactid);
            } catch (const RequestError &) {
                size = -2; // raised: the download stored nothing
            }
            watched.onwaitline = {};
            QVERIFY(posted);
            QVERIFY(beside);
            QCOMPARE(saved, 2);
            QCOMPARE(size, message.size());
            QCOMPARE(kept.count(), leftover ? 1 : 0); // the leftover's removal
        }
        QByteArray received = message;
        received[20] = '\0';
        QCOMPARE(readfile(msgfilepath(contactid, 1)), received);
        QCOMPARE(readfile(msgfilepath(contactid, 2)).mid(20, 1), QByteArray("1"));
        keptall();
        QCOMPARE(storedfiles().size(), before.size() + 2);
        QCOMPARE(counter(), counterline(3));
        QVERIFY(unfinishednames().isEmpty());
        QVERIFY(waitingforbob().isEmpty());
    }

    // Where a rename cannot refuse to replace a name (renameat2 without
    // RENAME_NOREPLACE) and hard links are missing too, saves and downloads
    // still store; where the name cannot be given at all, nothing is stored,
    // the counter stays as it was and the message waits at the service.
    void norenameorlink_data()
    {
        QTest::addColumn<int>("norename"); // errno of renameat2
        QTest::addColumn<int>("link");     // errno of link, 0: the system's answer
        QTest::addColumn<bool>("stores");
        QTest::newRow("no flag: linked") << EINVAL << 0 << true;
        QTest::newRow("no flag, no links") << EINVAL << EPERM << true;
        QTest::newRow("no call, links unsupported") << ENOSYS << EOPNOTSUPP << true;
        QTest::newRow("rename fails otherwise") << EIO << 0 << false;
        QTest::newRow("no flag, link fails otherwise") << EINVAL << EIO << false;
    }
    void norenameorlink()
    {
        QFETCH(int, norename);
        QFETCH(int, link);
        QFETCH(bool, stores);
        startchat();
        if (QTest::currentTestFailed())
            return;
        data = std::make_unique<TestDataFolder>();
        QVERIFY(makecontactfolders(contactid));
        const QByteArray message = sendtobob(1000);
        QVERIFY(!message.isEmpty());
        cursendpwd = QStringLiteral("pw");
        testseams().norenameerror = norename;
        testseams().linkerror = link;

        QCOMPARE(savemsg(contactid, "first", QString()), stores ? 0 : -1);
        QCOMPARE(savemsg(contactid, "second", QString()), stores ? 1 : -1);
        const qint32 number = nextmsgnumber(contactid);
        QCOMPARE(number, stores ? 2 : 0);
        QCOMPARE(getmsg("bob", "bob pw", waitingforbob(), msgfilepath(contactid, number), contactid),
                 stores ? qint32(message.size()) : 0);
        QCOMPARE(storedfiles().size(), stores ? 3 : 0);
        QCOMPARE(counter(), counterline(stores ? 3 : 0));
        QCOMPARE(waitingforbob().isEmpty(), stores);
        QVERIFY(unfinishednames().isEmpty());
        if (stores) {
            QByteArray received = message;
            received[20] = '\0';
            QCOMPARE(readfile(msgfilepath(contactid, 2)), received);
        }
    }

    // A receiving program killed while a large message arrives, and what its
    // next start, poll or save makes of what it left. Under a later name it is
    // what a save beside the download left, the save having ended first: the
    // start does not look there, the next poll or save wipes it.
    void killedmidtransfer_data()
    {
        QTest::addColumn<QByteArray>("next");
        QTest::addColumn<bool>("later");
        QTest::newRow("next start") << QByteArray("start") << false;
        QTest::newRow("next poll") << QByteArray("poll") << false;
        QTest::newRow("next save") << QByteArray("save") << false;
        QTest::newRow("next poll, under a later name") << QByteArray("poll") << true;
    }
    void killedmidtransfer()
    {
        QFETCH(QByteArray, next);
        QFETCH(bool, later);
        data = std::make_unique<TestDataFolder>();
        QVERIFY(makecontactfolders(contactid));
        writefile(msgfilepath(contactid, 0), QByteArray(91, 'a'));
        writefile(contactfolder(contactid) + QStringLiteral("/index.txt"), counterline(1));
        before = storedfiles();
        const QString unfinished = unfinishedfiles(contactfolder(contactid)).first();

        ScriptedCertificate certificate;
        ScriptedServer server(certificate);
        baseurl = server.baseurl();
        cafile = certificate.certfile();
        const QByteArray message = "13.12.2026 21:00:00\r0\r" + marker + "\rSGVsbG8gQm9i\r" + marker +
                                   "\rbig.bin\r" + marker + "\r" + patterned(4 << 20);
        // The service sends half of it and then nothing more.
        server.script = {ScriptedServer::hold(message.left(message.size() / 2))};

        QFileSystemWatcher watcher({contactfolder(contactid)});
        // Its output is kept for the check of its end.
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--receive"), msgdir, tempdir, QString::fromUtf8(baseurl), cafile});
        // Until a megabyte of it lies in the folder, or it ended by itself,
        // which the check of its end reports.
        constexpr qint64 megabyte = 1 << 20;
        while (getfilesize(unfinished) < megabyte && child.state() != QProcess::NotRunning) {
            if (QFileInfo::exists(unfinished) && !watcher.files().contains(unfinished)) {
                watcher.addPath(unfinished);
                continue;
            }
            QEventLoop loop;
            connect(&watcher, &QFileSystemWatcher::directoryChanged, &loop, &QEventLoop::quit);
            connect(&watcher, &QFileSystemWatcher::fileChanged, &loop, &QEventLoop::quit);
            connect(&child, &QProcess::finished, &loop, &QEventLoop::quit);
            loop.exec();
        }
        QCOMPARE(endProcessChecked(child, SIGKILL), QString());
        // Nothing of it under a message's name, and its number not counted.
        QCOMPARE(storedfiles(), before);
        QCOMPARE(counter(), counterline(1));
        QVERIFY(getfilesize(unfinished) >= megabyte);
        if (later)
            QVERIFY(QFile::rename(unfinished, unfinishedfiles(contactfolder(contactid)).at(1)));

        server.script = {ScriptedServer::answer(message)};
        qint32 first = 1;
        {
            KeptLines kept;
            if (next == "start") {
                QVERIFY(!contactfoldersready(contactid));
                QVERIFY(makecontactfolders(contactid));
                QVERIFY(contactfoldersready(contactid));
                QVERIFY(!QFileInfo::exists(unfinished));
            } else if (next == "save") {
                cursendpwd = QStringLiteral("pw");
                QCOMPARE(savemsg(contactid, "text", QString()), first++);
            }
            const QString target = msgfilepath(contactid, nextmsgnumber(contactid));
            QCOMPARE(getmsg("bob", "bob pw", "m", target, contactid), qint32(message.size()));
            QCOMPARE(kept.count(), 1); // the leftover's removal
            QByteArray received = message;
            received[20] = '\0';
            QCOMPARE(readfile(target), received);
        }
        QVERIFY(server.requests.constLast().startsWith("POST /chat/delmsg.php "));
        keptall();
        QVERIFY(unfinishednames().isEmpty());
        QCOMPARE(storedfiles().size(), before.size() + first);
        QCOMPARE(counter(), counterline(first + 1));
    }
};

// The receiving program of killedmidtransfer: it polls as the program does,
// with a request timeout long enough that only the kill ends it.
int receiveuntilkilled(const QStringList &args)
{
    freshprogram();
    msgdir = args.value(2);
    tempdir = args.value(3);
    baseurl = args.value(4).toUtf8();
    cafile = args.value(5);
    requesttimeout = maxrequesttimeout;
    FakeMainWindow window;
    getmsg("bob", "bob pw", "m", msgfilepath(contactid, nextmsgnumber(contactid)), contactid);
    return 0;
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (app.arguments().value(1) == QLatin1String("--receive"))
        return receiveuntilkilled(app.arguments());
    TestReceivedStore test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_receivedstore.moc"
