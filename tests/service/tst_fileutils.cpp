/*
 * Checks the file helpers against a temporary data folder. Each slot creates the files or folders
 * its case needs, calls one helper and compares the answer. The `_data` slots feed rows to their
 * matching slot through QFETCH. The cases cover numbering of colliding names, trailing separators,
 * file sizes, checks on voice message names and user IDs, cleaning of received file names, folder
 * containment including a symbolic link, and owner-only folder permissions.
 */
#include "datafolder.h"
#include "fileutils.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <sys/stat.h>

namespace {
// Creates an empty file, or truncates an existing one, by opening it for writing. On failure
// QVERIFY returns only from this helper, but the failure is still recorded against the calling
// slot.
void touch(const QString &path)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
}
} // namespace

class TestFileUtils : public QObject {
    Q_OBJECT
private slots:
    // Which names exist decides the answer; numbered base names start over.
    void uniquefilename_data()
    {
        // Each row gives the requested name, the names already present in the folder, and the name
        // uniquefilename must return inside that folder.
        QTest::addColumn<QString>("file");
        QTest::addColumn<QStringList>("existing");
        QTest::addColumn<QString>("expected");
        QTest::newRow("free") << "report.txt" << QStringList{} << "report.txt";
        QTest::newRow("taken") << "report.txt" << QStringList{"report.txt"} << "report(1).txt";
        QTest::newRow("two taken") << "report.txt" << QStringList{"report.txt", "report(1).txt"}
                                   << "report(2).txt";
        // A name already ending in a bracketed number is cut back to its base name first. So
        // report(3).txt with nothing present gives report.txt, not report(4).txt.
        QTest::newRow("numbered starts over") << "report(3).txt" << QStringList{} << "report.txt";
        QTest::newRow("not a number") << "a(b).txt" << QStringList{"a(b).txt"} << "a(b)(1).txt";
        // A negative bracketed number is not treated as a counter, so x(-1).txt comes back whole.
        QTest::newRow("minus one stays") << "x(-1).txt" << QStringList{} << "x(-1).txt";
        // Text after the bracketed number goes too: plan(2)final.txt becomes plan.txt.
        QTest::newRow("text after the number") << "plan(2)final.txt" << QStringList{} << "plan.txt";
        QTest::newRow("no extension") << "README" << QStringList{"README"} << "README(1)";
        // The requested name counts as taken when a file of that name exists, so F.pdf gives
        // F(1).pdf.
        QTest::newRow("self occupies its name") << "F.pdf" << QStringList{"F.pdf"} << "F(1).pdf";
    }
    void uniquefilename()
    {
        QFETCH(QString, file);
        QFETCH(QStringList, existing);
        QFETCH(QString, expected);
        TestDataFolder data;
        for (const QString &e : existing)
            touch(data.path() + "/" + e);
        // Both sides carry the same folder prefix, so only the file name part is really compared.
        QCOMPARE(::uniquefilename(data.path() + "/" + file), data.path() + "/" + expected);
    }

    void uniquefilenameIgnoresFolders()
    {
        TestDataFolder data;
        // A folder holds the name, yet the name comes back unchanged, so only files count as
        // taken.
        QVERIFY(QDir().mkpath(data.path() + "/name.txt"));
        QCOMPARE(::uniquefilename(data.path() + "/name.txt"), data.path() + "/name.txt");
    }

    void addbackslash()
    {
        // Empty input stays empty rather than becoming a lone slash, and a path already ending in
        // a slash gets no second one. This holds for both the QString form and the QByteArray
        // form.
        QCOMPARE(addbackslashw(QString()), QString());
        QCOMPARE(addbackslashw("/a/b"), QStringLiteral("/a/b/"));
        QCOMPARE(addbackslashw("/a/b/"), QStringLiteral("/a/b/"));
        QCOMPARE(::addbackslash(QByteArray()), QByteArray());
        QCOMPARE(::addbackslash("/a"), QByteArray("/a/"));
        QCOMPARE(::addbackslash("/a/"), QByteArray("/a/"));
    }

    void getfilesize()
    {
        TestDataFolder data;
        // A missing file gives -1 and an empty file gives 0.
        QCOMPARE(::getfilesize(data.path() + "/missing"), qint64(-1));
        touch(data.path() + "/empty");
        QCOMPARE(::getfilesize(data.path() + "/empty"), qint64(0));
        QFile f(data.path() + "/five");
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("12345");
        f.close();
        QCOMPARE(::getfilesize(data.path() + "/five"), qint64(5));
        // A folder also gives 0, so 0 alone does not tell a folder from an empty file.
        QCOMPARE(::getfilesize(data.path()), qint64(0));
    }

    void shortpathIsUnchanged() { QCOMPARE(shortpath("/tmp/äöü/x"), QStringLiteral("/tmp/äöü/x")); }

    void isvoicemsg_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("expected");
        // The name must start with voicemsg_ in any letter case and end in .ogg. A leading folder
        // path makes it fail, so callers pass the bare file name.
        QTest::newRow("plain") << "voicemsg_25_01_31_12_00_00.ogg" << true;
        QTest::newRow("capitals") << "VoiceMsg_25_01_31_12_00_00.OGG" << true;
        QTest::newRow("other extension") << "voicemsg_x.ogg.txt" << false;
        QTest::newRow("full path") << "/tmp/voicemsg_x.ogg" << false;
        QTest::newRow("other name") << "voice_x.ogg" << false;
    }
    void isvoicemsg()
    {
        QFETCH(QString, name);
        QFETCH(bool, expected);
        QCOMPARE(::isvoicemsg(name), expected);
    }

    void isvaliduserid_data()
    {
        QTest::addColumn<QByteArray>("id");
        QTest::addColumn<bool>("expected");
        // UTF-8 letters, blanks and an inner dot are accepted. Empty, . and .., slash, backslash,
        // colon and control characters are refused.
        QTest::newRow("plain") << QByteArray("alice") << true;
        QTest::newRow("utf-8 and blanks") << QByteArray("Jürgen M.") << true;
        QTest::newRow("empty") << QByteArray() << false;
        QTest::newRow("dot") << QByteArray(".") << false;
        QTest::newRow("dot-dot") << QByteArray("..") << false;
        QTest::newRow("slash") << QByteArray("a/b") << false;
        QTest::newRow("backslash") << QByteArray("a\\b") << false;
        QTest::newRow("colon") << QByteArray("c:x") << false;
        QTest::newRow("control") << QByteArray("a\nb") << false;
        // An ID of exactly maxuseridlength bytes is accepted; one byte more is refused.
        QTest::newRow("longest") << QByteArray(maxuseridlength, 'x') << true;
        QTest::newRow("too long") << QByteArray(maxuseridlength + 1, 'x') << false;
    }
    void isvaliduserid()
    {
        QFETCH(QByteArray, id);
        QFETCH(bool, expected);
        QCOMPARE(::isvaliduserid(id), expected);
    }

    void safefilename_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << "photo.jpg"
                               << "photo.jpg";
        // Only the last path component survives, whether split by slashes or backslashes, so a
        // received name cannot reach outside its target folder.
        QTest::newRow("unix path") << "../../etc/passwd"
                                   << "passwd";
        QTest::newRow("windows path") << "C:\\Users\\x\\bericht.pdf"
                                      << "bericht.pdf";
        // Control characters such as tab and byte 0x01 are dropped, not replaced.
        QTest::newRow("controls removed") << "a\tb\x01.txt"
                                          << "ab.txt";
        // When nothing usable remains, the fallback name attachment is returned. That covers an
        // empty name, a lone dot, a final .. and a name ending in a separator.
        QTest::newRow("empty") << ""
                               << "attachment";
        QTest::newRow("dot") << "."
                             << "attachment";
        QTest::newRow("dot-dot after slash") << "x/.."
                                             << "attachment";
        QTest::newRow("trailing slash") << "dir/"
                                        << "attachment";
    }
    void safefilename()
    {
        QFETCH(QString, name);
        QFETCH(QString, expected);
        QCOMPARE(::safefilename(name), expected);
    }

    void isinsidefolder()
    {
        TestDataFolder data;
        const QString root = data.path() + "/root";
        QVERIFY(QDir().mkpath(root + "/sub"));
        // Only paths below root count. A path that does not exist yet counts, root itself does
        // not, and a .. that climbs out of root does not.
        QVERIFY(::isinsidefolder(root + "/sub", root));
        QVERIFY(::isinsidefolder(root + "/not-yet-there", root));
        QVERIFY(!::isinsidefolder(root, root));
        QVERIFY(!::isinsidefolder(root + "/../root2", root));
        QVERIFY(!::isinsidefolder(data.path(), root));
        // A symbolic link inside root that points at its parent is judged by where it leads, so
        // root/up is outside.
        QVERIFY(QFile::link(data.path(), root + "/up"));
        QVERIFY(!::isinsidefolder(root + "/up", root));
    }

    void makeprivatedirIsOwnerOnly()
    {
        TestDataFolder data;
        const QString dir = data.path() + "/a/b";
        // Missing parents are created too, since a/b is made from nothing.
        QVERIFY(makeprivatedir(dir));
        struct stat st;
        // stat takes the path in the local 8-bit file name encoding. Masking with 0777 drops type
        // and special bits, so only the read, write and execute bits are compared.
        QCOMPARE(::stat(QFile::encodeName(dir).constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, mode_t(0700));
    }
};

QTEST_GUILESS_MAIN(TestFileUtils)
#include "tst_fileutils.moc"
