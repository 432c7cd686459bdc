#include "replacefile.h"
#include "testseams.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <unistd.h>

namespace {
QByteArray contentof(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(missing)");
}

bool put(const QString &path, const QByteArray &data)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}
} // namespace

// A finished file takes a name only when nothing has it: a file already there
// keeps its bytes and the finished one stays where it was. Where the file
// system cannot refuse to replace (renameat2 without RENAME_NOREPLACE) it is
// linked and unlinked; where it has no hard links either, renamed onto the
// name once that is seen free.
class TestReplaceFile : public QObject {
    Q_OBJECT
private slots:
    void cleanup() { resettestseams(); }

    void renamenew_data()
    {
        QTest::addColumn<int>("norename"); // errno of renameat2, 0: the system's answer
        QTest::addColumn<int>("link");     // errno of link, 0: the system's answer
        QTest::addColumn<bool>("taken");
        QTest::addColumn<bool>("moved");
        QTest::newRow("free name") << 0 << 0 << false << true;
        QTest::newRow("name taken") << 0 << 0 << true << false;
        QTest::newRow("no flag: linked, free name") << EINVAL << 0 << false << true;
        QTest::newRow("no flag: linked, name taken") << EINVAL << 0 << true << false;
        QTest::newRow("no flag, no links: free name") << EINVAL << EPERM << false << true;
        QTest::newRow("no flag, no links: name taken") << EINVAL << EPERM << true << false;
        QTest::newRow("no call, links unsupported") << ENOSYS << EOPNOTSUPP << false << true;
        QTest::newRow("rename fails otherwise") << EIO << 0 << false << false;
        QTest::newRow("no flag, link fails otherwise") << EINVAL << EIO << false << false;
    }
    void renamenew()
    {
        QFETCH(int, norename);
        QFETCH(int, link);
        QFETCH(bool, taken);
        QFETCH(bool, moved);
        QTemporaryDir dir;
        const QString from = dir.filePath(QStringLiteral("unfinished")),
                      to = dir.filePath(QStringLiteral("7"));
        QVERIFY(put(from, "new"));
        if (taken)
            QVERIFY(put(to, "stored"));
        testseams().norenameerror = norename;
        testseams().linkerror = link;
        QCOMPARE(::renamenew(from, to), moved);
        QCOMPARE(contentof(to), QByteArray(moved ? "new" : taken ? "stored" : "(missing)"));
        QCOMPARE(contentof(from), QByteArray(moved ? "(missing)" : "new"));
        QVERIFY(!hasothernames(to));
    }

    // A folder flush that the file system does not offer counts as done; any
    // other failure is one.
    void syncfolder_data()
    {
        QTest::addColumn<int>("error"); // errno of fsync, 0: the system's answer
        QTest::addColumn<bool>("synced");
        QTest::newRow("flushed") << 0 << true;
        QTest::newRow("EINVAL") << EINVAL << true;
        QTest::newRow("EOPNOTSUPP") << EOPNOTSUPP << true;
        QTest::newRow("EROFS") << EROFS << true;
        QTest::newRow("EBADF") << EBADF << true;
        QTest::newRow("EIO") << EIO << false;
        QTest::newRow("ENOSPC") << ENOSPC << false;
    }
    void syncfolder()
    {
        QFETCH(int, error);
        QFETCH(bool, synced);
        QTemporaryDir dir;
        testseams().folderflusherror = error;
        QCOMPARE(::syncfolder(dir.path()), synced);
        QVERIFY(!::syncfolder(dir.filePath(QStringLiteral("missing"))));
    }

    // A second name of a file is seen from either name, and never through a
    // symbolic link, which is a name of its own.
    void othernames()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("a")), second = dir.filePath(QStringLiteral("b")),
                      symlink = dir.filePath(QStringLiteral("c"));
        QVERIFY(put(file, "bytes"));
        QVERIFY(QFile::link(file, symlink));
        QVERIFY(!hasothernames(file));
        QCOMPARE(::link(QFile::encodeName(file).constData(), QFile::encodeName(second).constData()), 0);
        QVERIFY(hasothernames(file));
        QVERIFY(hasothernames(second));
        QVERIFY(!hasothernames(symlink));
        QVERIFY(QFile::remove(second));
        QVERIFY(!hasothernames(file));
    }
};

QTEST_GUILESS_MAIN(TestReplaceFile)
#include "tst_replacefile.moc"
