/*
 * Tests the deletion code against a temporary data folder. securedelete overwrites a file in three
 * passes of whole 32 KB blocks and then removes it, while it moves a progress bar, fills status
 * panel 3 and returns 0 on success or 2 when the file is missing or locked. wipedir removes a
 * contact folder only inside msgdir. wipetree empties a folder inside tempdir but keeps the folder
 * itself. A hard link to the file keeps its blocks readable after deletion, so the bar subclass
 * can capture the file after each write.
 */
#include "datafolder.h"
#include "exclusivefile.h"
#include "fakemainwindow.h"
#include "securedelete.h"
#include "state.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <unistd.h>

namespace {
// A failing QVERIFY in this helper returns only from the helper, not from the test that called it.
void writefile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(data);
}

// Sees each block as it reaches the disk: a second name (hard link) of the file
// survives its deletion and is read after every write that moves the bar.
class WatchingBar : public FakeProgressBar {
public:
    // A hard link to the file under deletion; it keeps the data readable after the file's own name
    // is removed.
    QString link;
    QByteArrayList seen;
    void setPosition(double v) override
    {
        FakeProgressBar::setPosition(v);
        // A position of 0 is a reset, not a write, so it takes no snapshot.
        if (v == 0)
            return;
        // Each snapshot holds the whole file as it stands after the write that moved the bar.
        QFile f(link);
        if (f.open(QIODevice::ReadOnly))
            seen.append(f.readAll());
    }
};
} // namespace

class TestSecureDelete : public QObject {
    Q_OBJECT
private slots:
    // Three passes of whole 32 KB blocks: 0x00, 0xFF, 0x00, then deletion.
    void passesWriteWholeBlocks_data()
    {
        // Blocks per pass are the size rounded up to 32768 bytes: 100 gives 1, 65536 gives 2 and
        // 65537 gives 3.
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("blocksPerPass");
        QTest::newRow("100 bytes") << 100 << 1;
        QTest::newRow("exactly 65536") << 65536 << 2;
        QTest::newRow("65537") << 65537 << 3;
    }
    void passesWriteWholeBlocks()
    {
        QFETCH(int, size);
        QFETCH(int, blocksPerPass);
        TestDataFolder data;
        FakeMainWindow win;
        const QString file = tempdir + "/secret.txt";
        writefile(file, QByteArray(size, 'S'));
        WatchingBar bar;
        bar.link = data.path() + "/link";
        // The hard link must exist before deletion, or there is nothing left to read afterwards.
        QCOMPARE(::link(QFile::encodeName(file).constData(), QFile::encodeName(bar.link).constData()), 0);

        QCOMPARE(securedelete(file, &bar, true), 0);
        QVERIFY(!QFile::exists(file));
        // One snapshot per block per pass: with 65537 bytes that is 3 × 3 = 9.
        QCOMPARE(bar.seen.size(), 3 * blocksPerPass);
        const char passes[3] = {'\x00', '\xFF', '\x00'};
        for (int pass = 0; pass < 3; ++pass) {
            for (int b = 0; b < blocksPerPass; ++b) {
                const QByteArray &content = bar.seen.at(pass * blocksPerPass + b);
                // The block just written holds the pass's byte.
                QCOMPARE(content.mid(b * 32768, 32768), QByteArray(32768, passes[pass]));
            }
        }
        QFile left(bar.link);
        QVERIFY(left.open(QIODevice::ReadOnly));
        // The file is left grown to whole blocks of zero bytes: 65537 bytes become 3 × 32768
        // zeros.
        QCOMPARE(left.readAll(), QByteArray(blocksPerPass * 32768, '\0'));
        // The bar's range counts the file's bytes once per pass, not the block-rounded size: 100
        // bytes give 300.
        QCOMPARE(bar.maximum(), 3.0 * size);
        QCOMPARE(bar.position(), 0.0);
        QVERIFY(!bar.positions.isEmpty());
        for (double p : bar.positions)
            QVERIFY(p <= bar.maximum());
        // The status line named the file and is empty again.
        QCOMPARE(win.panelhistory[3].first(), QStringLiteral("Lösche \"secret.txt\""));
        QCOMPARE(win.panels[3], QString());
        QCOMPARE(busy, 0);
    }

    void emptyFileIsDeletedWithoutWriting()
    {
        TestDataFolder data;
        const QString file = tempdir + "/empty";
        writefile(file, QByteArray());
        FakeProgressBar bar;
        QCOMPARE(securedelete(file, &bar, false), 0);
        QVERIFY(!QFile::exists(file));
    }

    void missingFile()
    {
        TestDataFolder data;
        FakeMainWindow win;
        // A missing file returns 2 and still leaves panel 3 empty and the busy count at 0.
        QCOMPARE(securedelete(tempdir + "/nothing", nullptr, true), 2);
        QCOMPARE(win.panels[3], QString());
        QCOMPARE(busy, 0);
    }

    void fileLockedElsewhereStaysUnchanged()
    {
        TestDataFolder data;
        const QString file = tempdir + "/held";
        writefile(file, "still here");
        // Another handle holds the file exclusively, so securedelete must fail with 2 and write
        // nothing.
        ExclusiveFile other(file);
        QVERIFY(other.open(ExclusiveFile::ReadExisting));
        QCOMPARE(securedelete(file, nullptr, false), 2);
        other.close();
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("still here"));
    }

    // Without the status line panel 3 is still emptied; the wait window's second
    // line names the file whenever a wait window is open.
    void statusAndWaitLine()
    {
        TestDataFolder data;
        FakeMainWindow win;
        win.waitwindowopen = true;
        const QString file = tempdir + "/a.bin";
        writefile(file, "x");
        QCOMPARE(securedelete(file, nullptr, false), 0);
        QCOMPARE(win.panelhistory[3], QStringList{QString()});
        QCOMPARE(win.waitlines, QStringList{QStringLiteral("a.bin")});
    }

    // The contact folder is removed with its archive subfolder and a hidden file, while msgdir
    // itself stays.
    void wipedirRemovesContactFolderAndArchive()
    {
        TestDataFolder data;
        const QString folder = msgdir + "/alice";
        QVERIFY(QDir().mkpath(folder + "/archiv"));
        writefile(folder + "/0-alice.kvzmsg", "one");
        writefile(folder + "/index.txt", "1\r\n");
        writefile(folder + "/archiv/index.txt", "0\r\n");
        writefile(folder + "/archiv/.hidden", "two");
        wipedir(folder);
        QVERIFY(!QFileInfo::exists(folder));
        QVERIFY(QFileInfo::exists(msgdir));
        wipedir(msgdir + "/nobody"); // a missing folder: nothing happens
        QVERIFY(QFileInfo::exists(msgdir));
    }

    // A folder outside msgdir, msgdir itself, or one reached through ".." or a
    // link is never wiped by the contact wipe.
    void wipedirStaysInsideMsgdir_data()
    {
        QTest::addColumn<QString>("relative");
        QTest::newRow("msgdir itself") << QStringLiteral("msg");
        QTest::newRow("outside") << QStringLiteral("other");
        QTest::newRow("dot-dot") << QStringLiteral("msg/../other");
        QTest::newRow("link out") << QStringLiteral("msg/link");
    }
    void wipedirStaysInsideMsgdir()
    {
        QFETCH(QString, relative);
        TestDataFolder data;
        QVERIFY(QDir().mkpath(data.path() + "/other"));
        writefile(data.path() + "/other/keep.txt", "keep");
        writefile(msgdir + "/keep.txt", "keep");
        // The link inside msgdir points to the outside folder, so following it would reach
        // keep.txt there.
        QVERIFY(QFile::link(data.path() + "/other", msgdir + "/link"));
        wipedir(data.path() + "/" + relative);
        QVERIFY(QFile::exists(data.path() + "/other/keep.txt"));
        QVERIFY(QFile::exists(msgdir + "/keep.txt"));
    }

    void wipetreeKeepsTempdirAndEmptiesIt()
    {
        TestDataFolder data;
        FakeMainWindow win;
        QVERIFY(QDir().mkpath(tempdir + "/a/b"));
        writefile(tempdir + "/1.tmp", "1");
        writefile(tempdir + "/a/2.tmp", "2");
        writefile(tempdir + "/a/b/3.tmp", "3");
        wipetree(tempdir);
        QVERIFY(QFileInfo(tempdir).isDir());
        QVERIFY(QDir(tempdir).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
        QCOMPARE(win.panels[3], QString());
        // The history names the deepest file, so wipetree goes down into subfolders.
        QVERIFY(win.panelhistory[3].contains(QStringLiteral("Lösche \"3.tmp\"")));
        QCOMPARE(win.bar.position(), 0.0);
        QCOMPARE(busy, 0);
        wipetree(tempdir + "/missing"); // nothing happens
    }

    void wipetreeRefusesFoldersOutsideTempdir()
    {
        TestDataFolder data;
        writefile(msgdir + "/keep.txt", "keep");
        // msgdir is not under tempdir, so it is left as it is.
        wipetree(msgdir);
        QVERIFY(QFile::exists(msgdir + "/keep.txt"));
    }
};

QTEST_GUILESS_MAIN(TestSecureDelete)
#include "tst_securedelete.moc"
