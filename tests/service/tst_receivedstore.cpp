// Received messages and saves where the contact folder's counter cannot be
// advanced or trusted: a disk with room for the message but not for the new
// counter (space or inodes, on a small tmpfs), a counter that holds garbage,
// lags behind the stored messages or stands at the end of the 32-bit range. A
// message is acknowledged only when its file and its number are both stored,
// and no stored message file is ever replaced.

#include "accountrequests.h"
#include "chatserverfixture.h"
#include "datafolder.h"
#include "fakemainwindow.h"
#include "freshprogram.h"
#include "messagerequests.h"
#include "msgfile.h"
#include "msgfolders.h"
#include "msgstorefixture.h"
#include "smalldisk.h"
#include "state.h"

#include <QDir>
#include <QMap>
#include <QTemporaryDir>
#include <QTest>

#include <limits>
#include <memory>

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
} // namespace

class TestReceivedStore : public QObject {
    Q_OBJECT

    std::unique_ptr<SmallDisk> smalldisk;
    std::unique_ptr<TestDataFolder> data;
    std::unique_ptr<FakeMainWindow> window;
    QMap<QString, QByteArray> before;

    // The folder as the row gives it, on a small disk for the disk rows;
    // false when the row cannot run here.
    bool prepare()
    {
        QFETCH(int, disk);
        QFETCH(QByteArray, index);
        QFETCH(QList<qint32>, stored);
        QFETCH(QList<qint32>, archived);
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
        QTest::addColumn<qint32>("fresh");  // the number the next message gets; -1: none can be given
        QTest::addColumn<bool>("recorded"); // whether its number can be recorded at once

        using L = QList<qint32>;
        QTest::newRow("no space for the counter")
            << int(NoSpace) << counterline(1) << L{0} << L{} << 1 << false;
        QTest::newRow("no inode for the counter")
            << int(NoInode) << counterline(1) << L{0} << L{} << 1 << false;
        QTest::newRow("counter holds garbage")
            << int(Roomy) << QByteArray("x7\r\n") << L{0, 1, 2} << L{} << 3 << true;
        QTest::newRow("counter below the stored messages")
            << int(Roomy) << counterline(1) << L{0, 1} << L{2} << 3 << true;
        QTest::newRow("counter at 2147483647")
            << int(Roomy) << counterline(largest) << L{0, 1} << L{} << 2 << true;
        QTest::newRow("a message numbered 2147483647")
            << int(Roomy) << counterline(0) << L{0, largest} << L{} << -1 << false;
    }
    // Bob polls as the program does: the waiting message goes under the
    // folder's next number, and is acknowledged once it is stored and counted.
    void receive()
    {
        QFETCH(qint32, fresh);
        QFETCH(bool, recorded);
        ChatServerFixture chat;
        QVERIFY(chat.isrunning());
        chat.applytoservice();
        QCOMPARE(newuser("alice", "alice pw", "alice@example.org", false), 0);
        QCOMPARE(newuser("bob", "bob pw", "bob@example.org", false), 0);
        if (!prepare())
            QSKIP(smalldisk->why());
        if (QTest::currentTestFailed())
            return;

        QTemporaryDir outside;
        const QString upload = outside.filePath(QStringLiteral("0.tmp"));
        const QByteArray message = "13.12.2026 21:00:00\r0\r" + marker + "\rSGVsbG8gQm9i\r" + marker +
                                   "\rx.bin\r" + marker + "\r" + patterned(1000);
        writefile(upload, message);
        QCOMPARE(msgsend("alice", "alice pw", "bob", upload), 0);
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
        const auto waiting = [] {
            QByteArrayList list;
            return getmsgcount("bob", "bob pw", list) == 1;
        };

        fill();
        if (QTest::currentTestFailed())
            return;
        {
            KeptLines kept;
            QCOMPARE(poll(), fresh);
            QCOMPARE(kept.count(), fresh >= 0 && !recorded ? 1 : 0);
        }
        keptall();
        QCOMPARE(waiting(), !recorded);
        if (fresh >= 0)
            QCOMPARE(readfile(msgfilepath(contactid, fresh)), received);
        if (recorded) {
            QCOMPARE(counter(), counterline(fresh + 1));
            return;
        }

        // With room again, the next poll stores it under a fresh number; the
        // file kept before stays.
        unfill();
        QCOMPARE(poll(), fresh < 0 ? -1 : fresh + 1);
        keptall();
        if (fresh < 0) {
            QVERIFY(waiting());
            QCOMPARE(storedfiles(), before);
            return;
        }
        QVERIFY(!waiting());
        QCOMPARE(readfile(msgfilepath(contactid, fresh)), received);
        QCOMPARE(readfile(msgfilepath(contactid, fresh + 1)), received);
        QCOMPARE(counter(), counterline(fresh + 2));
    }

    // A save meets the same folders: it never replaces a file either, and a
    // save whose number cannot be recorded leaves nothing behind.
    void save_data() { receive_data(); }
    void save()
    {
        QFETCH(QByteArray, index);
        QFETCH(qint32, fresh);
        QFETCH(bool, recorded);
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
            QCOMPARE(kept.count(), fresh < 0 ? 1 : 0);
        }
        QCOMPARE(busy, 0);
        keptall();
        if (!recorded) {
            QCOMPARE(storedfiles(), before);
            QCOMPARE(counter(), index);
            unfill();
            QCOMPARE(savemsg(contactid, "text", QString()), fresh);
            keptall();
        }
        if (fresh >= 0)
            QCOMPARE(counter(), counterline(fresh + 1));
    }
};

QTEST_GUILESS_MAIN(TestReceivedStore)
#include "tst_receivedstore.moc"
