// The message store on a full disk: msgdir and tempdir lie on a small tmpfs
// whose space runs out at a chosen point of the work. Mounting needs root;
// elsewhere the tests skip.

#include "cipher.h"
#include "fakemainwindow.h"
#include "filecipher.h"
#include "fileutils.h"
#include "freshprogram.h"
#include "msgfile.h"
#include "msgfolders.h"
#include "msgstorefixture.h"
#include "servicesettings.h"
#include "smalldisk.h"
#include "state.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {
const QByteArray contact = "bob";

QStringList filesin(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
}

QString counterpath(const QByteArray &id, bool archive = false)
{
    return (archive ? archivefolder(id) : contactfolder(id)) + QStringLiteral("/index.txt");
}
} // namespace

class TestFullDisk : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        defaultservicesettings();
        SmallDisk::privatemounts();
    }
    void init() { freshprogram(); }

    // A save with an enciphered attachment of 100 blocks: the enciphered copy,
    // the message file and the upload copy take 101 blocks each, the new
    // counter one while the old one still stands. Whatever step runs out of
    // space, a failed save leaves neither message nor enciphered copy, the
    // counter keeps its number, and the next save once there is room gets it.
    void savemsg_data()
    {
        QTest::addColumn<qint64>("free"); // blocks free when the save starts
        QTest::addColumn<int>("result");
        QTest::addColumn<bool>("upload"); // a complete upload copy

        QTest::newRow("no space at all") << qint64(0) << -1 << false;
        QTest::newRow("enciphered copy cut short") << qint64(50) << -1 << false;
        QTest::newRow("message cut short") << qint64(151) << -1 << false;
        QTest::newRow("no room for the new counter") << qint64(202) << -1 << false;
        QTest::newRow("upload copy cut short") << qint64(253) << 0 << false;
        QTest::newRow("room for everything") << qint64(400) << 0 << true;
    }
    void savemsg()
    {
        QFETCH(qint64, free);
        QFETCH(int, result);
        QFETCH(bool, upload);

        SmallDisk disk(2 << 20);
        if (!disk.ready())
            QSKIP(disk.why());
        FakeMainWindow window;
        window.contacts = {{contact, QStringLiteral("chat")}};
        window.selected = 0;
        QVERIFY(makecontactfolders(contact));
        QTemporaryDir outside;
        const QString attachment = outside.filePath(QStringLiteral("a.bin"));
        const QByteArray bytes = patterned(int(100 * disk.blocksize()));
        writefile(attachment, bytes);

        QVERIFY(disk.leave(free));
        QCOMPARE(::savemsg(contact, "text", attachment), result);
        QCOMPARE(busy, 0);
        QCOMPARE(QFileInfo::exists(::msgfilepath(contact, 0)), result == 0);
        QCOMPARE(readfile(counterpath(contact)), result == 0 ? QByteArray("1\r\n") : QByteArray("0\r\n"));
        QStringList stored{QStringLiteral("index.txt")};
        if (result == 0)
            stored.prepend(QStringLiteral("0-bob.kvzmsg"));
        QCOMPARE(filesin(contactfolder(contact)), stored);
        // A successful save keeps its enciphered copy for the wipe at shut-down.
        QStringList temporary;
        if (upload)
            temporary.append(QStringLiteral("0.tmp"));
        if (result == 0)
            temporary.append(QStringLiteral("Coded_a.bin"));
        QCOMPARE(filesin(tempdir), temporary);

        // With room again, the save after a failed one takes its number.
        disk.unfill();
        QCOMPARE(::savemsg(contact, "again", attachment), result + 1);
        const QByteArray saved = readfile(::msgfilepath(contact, result + 1));
        qsizetype at = -1;
        for (int i = 0; i < 3; ++i)
            at = saved.indexOf(marker, at + 1);
        QVERIFY(at > 0);
        const QString cut = outside.filePath(QStringLiteral("cut.bin"));
        writefile(cut, saved.mid(at + marker.size() + 1));
        QCOMPARE(readfile(decodefile(cut, QStringLiteral("chat"), nullptr)), bytes);
    }

    // A counter is written whole or not at all: with no space left, an
    // existing one keeps its number, and a missing one stays missing rather
    // than appearing empty; with room again the same write succeeds.
    void counterWrites_data()
    {
        QTest::addColumn<bool>("newcontact");   // the contact's folders are made on the full disk
        QTest::addColumn<QByteArray>("before"); // the counter's content; null: none
        QTest::addColumn<int>("advanced");      // incindex with room again; -1: not called

        QTest::newRow("new contact") << true << QByteArray() << -1;
        QTest::newRow("counter advanced") << false << QByteArray("7\r\n") << 8;
        QTest::newRow("lost counter recreated") << false << QByteArray() << 5;
    }
    void counterWrites()
    {
        QFETCH(bool, newcontact);
        QFETCH(QByteArray, before);
        QFETCH(int, advanced);

        SmallDisk disk(1 << 20);
        if (!disk.ready())
            QSKIP(disk.why());
        if (!newcontact) {
            QVERIFY(makecontactfolders(contact));
            QVERIFY(QFile::remove(counterpath(contact)));
            if (!before.isNull())
                writefile(counterpath(contact), before);
            writefile(::msgfilepath(contact, 4), "a stored message");
        }

        QVERIFY(disk.leave(0));
        if (newcontact)
            QVERIFY(!makecontactfolders(contact));
        else
            QCOMPARE(incindex(contact), -1);
        for (const bool archive : {false, true}) {
            if (archive && !newcontact)
                continue;
            const QString folder = archive ? archivefolder(contact) : contactfolder(contact);
            QVERIFY(QFileInfo(folder).isDir());
            QCOMPARE(QFileInfo::exists(counterpath(contact, archive)), !before.isNull());
            QCOMPARE(readfile(counterpath(contact, archive)), before);
            QVERIFY(!filesin(folder).contains(QStringLiteral("index.txt.new")));
        }

        disk.unfill();
        if (newcontact) {
            QVERIFY(makecontactfolders(contact));
            QCOMPARE(readfile(counterpath(contact)), QByteArray("0\r\n"));
            QCOMPARE(readfile(counterpath(contact, true)), QByteArray("0\r\n"));
        } else {
            QCOMPARE(incindex(contact), advanced);
            QCOMPARE(readfile(counterpath(contact)), QByteArray::number(advanced) + "\r\n");
        }
    }
};

QTEST_GUILESS_MAIN(TestFullDisk)
#include "tst_fulldisk.moc"
