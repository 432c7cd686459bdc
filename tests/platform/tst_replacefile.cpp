#include "replacefile.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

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
// keeps its bytes and the finished one stays where it was.
class TestReplaceFile : public QObject {
    Q_OBJECT
private slots:
    void renamenew_data()
    {
        QTest::addColumn<bool>("taken");
        QTest::newRow("free name") << false;
        QTest::newRow("name taken") << true;
    }
    void renamenew()
    {
        QFETCH(bool, taken);
        QTemporaryDir dir;
        const QString from = dir.filePath(QStringLiteral("unfinished")),
                      to = dir.filePath(QStringLiteral("7"));
        QVERIFY(put(from, "new"));
        if (taken)
            QVERIFY(put(to, "stored"));
        QCOMPARE(::renamenew(from, to), !taken);
        QCOMPARE(contentof(to), QByteArray(taken ? "stored" : "new"));
        QCOMPARE(contentof(from), QByteArray(taken ? "new" : "(missing)"));
        QVERIFY(syncfolder(dir.path()));
        QVERIFY(!hasothernames(to));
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
        QVERIFY(!syncfolder(dir.filePath(QStringLiteral("missing"))));
    }
};

QTEST_GUILESS_MAIN(TestReplaceFile)
#include "tst_replacefile.moc"
