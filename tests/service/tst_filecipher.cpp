/*
 * Checks the attachment cipher. encodefile writes tempdir/Coded_<name> as the 90-byte key phrase,
 * a 255-byte header and the body enciphered by the recurrence in referenceencode. decodefile reads
 * the mixing byte back from the header and writes the plain copy in the same folder. isencodedfile
 * decides whether a file has that layout, and both operations hand back the input path when a file
 * is held open elsewhere, as decodefile also does for a file that is not enciphered.
 * BusyWatchingBar follows the busy count and progress steps during the work, and the last tests
 * pin datetimetounix, whose stamp opens the header.
 */
#include "busyguard.h"
#include "cipher.h"
#include "datafolder.h"
#include "exclusivefile.h"
#include "fakemainwindow.h"
#include "filecipher.h"
#include "fileutils.h"
#include "msgstorefixture.h"
#include "servicesettings.h"
#include "state.h"

#include <QDir>
#include <QFile>
#include <QTest>
#include <QTimeZone>

namespace {
// The attachment recurrence as written down: 1-based key position, the key's
// code sum and the mixing byte in the start value.
QByteArray referenceencode(const QByteArray &data, const QString &pwd, int h)
{
    // Key characters are summed as UTF-16 code units here.
    const QString key = makekey(pwd);
    const int length = int(key.size());
    int sum = 0;
    for (QChar ch : key)
        sum += ch.unicode();
    // start = (sum + length + h) mod 256, where h is the mixing byte kept in the header.
    const int start = mod256(sum + length + h);
    int running = start, previous = 0, j = 1;
    QByteArray out;
    for (char ch : data) {
        const int plain = quint8(ch);
        const int coded = mod256(key.at(j - 1).unicode() + plain + running + previous);
        out.append(char(coded));
        previous = plain;
        running = mod256(coded - start);
        // j runs from 1 to length and then back to 1, so the byte after the last key character
        // uses the first one again.
        j = j == length ? 1 : j + 1;
    }
    return out;
}

void restorezone(const QByteArray &old)
{
    // A null value marks TZ as having been unset, so it is removed again rather than set to an
    // empty value.
    if (old.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", old);
}

// Records the busy count whenever the bar moves, to see that the operation
// holds it while it works.
class BusyWatchingBar : public FakeProgressBar {
public:
    void setPosition(double v) override
    {
        FakeProgressBar::setPosition(v);
        // Recorded on every move, so a test can check the busy count while the operation is still
        // running.
        busyseen.append(busy);
    }
    QList<int> busyseen;
};
} // namespace

class TestFileCipher : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { defaultservicesettings(); }

    void layoutAndRoundTrip_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<QString>("password");
        QTest::newRow("1 byte") << 1 << QStringLiteral("geheim");
        QTest::newRow("one full block") << 32768 << QStringLiteral("geheim");
        QTest::newRow("block and one byte") << 32769 << QStringLiteral("pässwörd");
        QTest::newRow("several blocks") << 100000 << QStringLiteral("x");
        QTest::newRow("empty password") << 5000 << QString();
    }
    // Key phrase, header with the mixing byte as uppercase hex at header
    // offset 65, and a body that is the recurrence running on across blocks.
    void layoutAndRoundTrip()
    {
        QFETCH(int, length);
        QFETCH(QString, password);
        TestDataFolder data;
        const QString src = data.path() + QStringLiteral("/report.pdf");
        const QByteArray plain = patterned(length);
        writefile(src, plain);

        // These two readings bracket the stamp the header must start with; both use the zone flag
        // true.
        const qint32 before = datetimetounix(QDateTime::currentDateTime(), true);
        const QString coded = encodefile(src, password, nullptr);
        const qint32 after = datetimetounix(QDateTime::currentDateTime(), true);
        QCOMPARE(coded, tempdir + QStringLiteral("/Coded_report.pdf"));
        const QByteArray bytes = readfile(coded);
        // codedheadsize is 345 (90 key phrase bytes plus the 255-byte header), then one body byte
        // per source byte.
        QCOMPARE(bytes.size(), codedheadsize + length);
        QCOMPARE(bytes.left(90), keyphrase);

        const QByteArray header = bytes.mid(90, 255);
        // The header opens with 1 to 10 decimal digits of the stamp.
        int digits = 0;
        while (digits < header.size() && header[digits] >= '0' && header[digits] <= '9')
            ++digits;
        QVERIFY(digits >= 1 && digits <= 10);
        const qint64 stamp = header.left(digits).toLongLong();
        QVERIFY(stamp >= before && stamp <= after);

        // Header offset 65 is file offset 155; the two hex digits there must be upper case.
        const QByteArray hex = header.mid(65, 2);
        QCOMPARE(hex, hex.toUpper());
        bool ok = false;
        const int mixing = hex.toInt(&ok, 16);
        QVERIFY(ok);
        // The body from file offset 345 on equals the reference recurrence run with that mixing
        // byte, running on across all 32768-byte blocks.
        QCOMPARE(bytes.mid(345), referenceencode(plain, password, mixing));

        const QString decoded = decodefile(coded, password, nullptr);
        // Same folder but a different name, so the coded file stays in place.
        QCOMPARE(QFileInfo(decoded).path(), QFileInfo(coded).path());
        QVERIFY(decoded != coded);
        QCOMPARE(readfile(decoded), plain);
        QCOMPARE(busy, 0);
    }

    // An empty source gives exactly the 345-byte head, which does not count as
    // enciphered, so deciphering hands back that file itself.
    void emptySource()
    {
        TestDataFolder data;
        const QString src = data.path() + QStringLiteral("/empty.txt");
        writefile(src, QByteArray());
        const QString coded = encodefile(src, QStringLiteral("pw"), nullptr);
        QCOMPARE(getfilesize(coded), codedheadsize);
        QVERIFY(!::isencodedfile(coded));
        QCOMPARE(decodefile(coded, QStringLiteral("pw"), nullptr), coded);
        // Only the coded file is left in tempdir: deciphering wrote no copy.
        QCOMPARE(QDir(tempdir).entryList(QDir::Files).size(), 1);
    }

    void wrongPasswordGivesSameLength()
    {
        TestDataFolder data;
        const QString src = data.path() + QStringLiteral("/a.bin");
        const QByteArray plain = patterned(1000);
        writefile(src, plain);
        const QString coded = encodefile(src, QStringLiteral("right"), nullptr);
        const QByteArray wrong = readfile(decodefile(coded, QStringLiteral("wrong"), nullptr));
        QCOMPARE(wrong.size(), plain.size());
        // A wrong password is not detected; it only yields other bytes of the same length.
        QVERIFY(wrong != plain);
    }

    void copiesDifferInHeader()
    {
        TestDataFolder data;
        const QString src = data.path() + QStringLiteral("/a.bin");
        writefile(src, patterned(4000));
        const QByteArray first = readfile(encodefile(src, QStringLiteral("pw"), nullptr));
        const QByteArray second = readfile(encodefile(src, QStringLiteral("pw"), nullptr));
        QCOMPARE(first.size(), second.size());
        // Two runs over the same source must write different headers.
        QVERIFY(first.mid(90, 255) != second.mid(90, 255));
        // The body has to differ only when the mixing bytes at file offset 155 differ, since the
        // same mixing byte gives the same body.
        if (first.mid(155, 2) != second.mid(155, 2))
            QVERIFY(first.mid(345) != second.mid(345));
    }

    // The mixing byte is read as hex in either case; anything else counts as 0.
    void mixingByteParsing_data()
    {
        QTest::addColumn<QByteArray>("digits");
        QTest::addColumn<int>("mixing");
        QTest::newRow("uppercase") << QByteArray("A7") << 0xA7;
        QTest::newRow("lowercase") << QByteArray("a7") << 0xA7;
        QTest::newRow("zero") << QByteArray("00") << 0;
        QTest::newRow("not hex") << QByteArray("G1") << 0;
        QTest::newRow("blank") << QByteArray(" 1") << 0;
        QTest::newRow("sign") << QByteArray("-1") << 0;
    }
    void mixingByteParsing()
    {
        QFETCH(QByteArray, digits);
        QFETCH(int, mixing);
        TestDataFolder data;
        const QByteArray plain = patterned(777);
        QByteArray header(255, 'x');
        // Apart from the two characters at offset 65 the header is filler. The body is enciphered
        // with the mixing byte the row names, so the round trip succeeds only if the parser reads
        // exactly that value.
        header.replace(65, 2, digits);
        const QString coded = tempdir + QStringLiteral("/F.pdf");
        writefile(coded, keyphrase + header + referenceencode(plain, QStringLiteral("pw"), mixing));
        QCOMPARE(readfile(decodefile(coded, QStringLiteral("pw"), nullptr)), plain);
    }

    // The file itself occupies its own name, so the copy is numbered.
    void decodedCopyIsNumbered()
    {
        TestDataFolder data;
        const QString src = data.path() + QStringLiteral("/F.pdf");
        writefile(src, patterned(500));
        const QString coded = tempdir + QStringLiteral("/F.pdf");
        // The coded file is renamed so that it holds the name F.pdf in tempdir.
        QVERIFY(QFile::rename(encodefile(src, QStringLiteral("pw"), nullptr), coded));
        // Each call finds the earlier names taken and counts up, first F(1).pdf, then F(2).pdf.
        QCOMPARE(decodefile(coded, QStringLiteral("pw"), nullptr), tempdir + QStringLiteral("/F(1).pdf"));
        QCOMPARE(decodefile(coded, QStringLiteral("pw"), nullptr), tempdir + QStringLiteral("/F(2).pdf"));
        QCOMPARE(readfile(tempdir + QStringLiteral("/F(2).pdf")), patterned(500));
    }

    void plainFileIsReturnedUntouched()
    {
        TestDataFolder data;
        const QString plain = tempdir + QStringLiteral("/plain.txt");
        writefile(plain, QByteArray(1000, 'p'));
        // A plain file is handed back by its path; no copy is written and its bytes stay as they
        // were.
        QCOMPARE(decodefile(plain, QStringLiteral("pw"), nullptr), plain);
        QCOMPARE(QDir(tempdir).entryList(QDir::Files), QStringList{QStringLiteral("plain.txt")});
        QCOMPARE(readfile(plain), QByteArray(1000, 'p'));
    }

    void isencodedfile_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("expected");
        QTest::newRow("head only") << keyphrase + QByteArray(255, 'h') << false;
        // 346 bytes, the 345-byte head plus one body byte, is the least that counts as enciphered.
        QTest::newRow("one body byte") << keyphrase + QByteArray(256, 'h') << true;
        // 90 leading bytes other than the key phrase fail the check whatever follows.
        QTest::newRow("other head") << QByteArray(90, 'k') + QByteArray(1000, 'h') << false;
        QTest::newRow("short") << keyphrase.left(50) << false;
        QTest::newRow("empty") << QByteArray() << false;
    }
    void isencodedfile()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, expected);
        TestDataFolder data;
        const QString path = data.path() + QStringLiteral("/f");
        writefile(path, content);
        QCOMPARE(::isencodedfile(path), expected);
    }

    // A file someone else holds open is neither recognised nor deciphered.
    void lockedFiles()
    {
        TestDataFolder data;
        const QString src = data.path() + QStringLiteral("/a.bin");
        writefile(src, patterned(3000));
        const QString coded = encodefile(src, QStringLiteral("pw"), nullptr);
        QVERIFY(::isencodedfile(coded));
        {
            ExclusiveFile holder(coded);
            QVERIFY(holder.open(ExclusiveFile::ReadExisting));
            QVERIFY(!::isencodedfile(coded));
            // decodefile hands back its input path when it cannot read the file.
            QCOMPARE(decodefile(coded, QStringLiteral("pw"), nullptr), coded);
        }
        // A locked source creates no new output: an older copy stays as it was.
        writefile(coded, "older copy");
        ExclusiveFile holder(src);
        QVERIFY(holder.open(ExclusiveFile::ReadExisting));
        // encodefile still returns the Coded_ name, but the file keeps its older content.
        QCOMPARE(encodefile(src, QStringLiteral("pw"), nullptr), coded);
        QCOMPARE(readfile(coded), QByteArray("older copy"));
        QCOMPARE(busy, 0);
    }

    // The source is only read, so a read-only attachment is enciphered too.
    void readOnlySource()
    {
        TestDataFolder data;
        const QString src = data.path() + QStringLiteral("/ro.bin");
        writefile(src, patterned(2000));
        // Only the owner read bit is left, so the source cannot be opened for writing.
        QVERIFY(QFile::setPermissions(src, QFile::ReadOwner));
        const QString coded = encodefile(src, QStringLiteral("pw"), nullptr);
        QCOMPARE(getfilesize(coded), codedheadsize + 2000);
        QCOMPARE(readfile(decodefile(coded, QStringLiteral("pw"), nullptr)), patterned(2000));
    }

    // The bar runs up to the size, never beyond, while busy is held; it ends at
    // 0 and busy is released, also for a caller that holds busy itself.
    void progressAndBusy()
    {
        TestDataFolder data;
        const QString src = data.path() + QStringLiteral("/a.bin");
        writefile(src, patterned(70000));
        BusyWatchingBar bar;
        // A maximum of 1 and a position of 99 are set first so the test shows that encodefile sets
        // its own values; the 99 entry is skipped below and its busy reading is cleared.
        bar.setMaximum(1);
        bar.setPosition(99);
        bar.busyseen.clear();
        // outer holds busy at 1, so the operation must read 2 while it works and return to 1
        // afterwards.
        BusyGuard outer;
        const QString coded = encodefile(src, QStringLiteral("pw"), &bar);
        QCOMPARE(bar.max, 70000.0);
        // mid(1) skips the 99 recorded above. After 0 the bar steps once per 32768-byte block,
        // reaches 70000 and is then reset to 0.
        QCOMPARE(bar.positions.mid(1), (QList<double>{0, 32768, 65536, 70000, 0}));
        QVERIFY(std::all_of(bar.busyseen.begin(), bar.busyseen.end(), [](int b) { return b == 2; }));
        QCOMPARE(busy, 1);

        bar.positions.clear();
        bar.busyseen.clear();
        decodefile(coded, QStringLiteral("pw"), &bar);
        QCOMPARE(bar.max, double(codedheadsize + 70000));
        // Decoding counts the 345-byte head first, so the steps are 345, 33113, 65881 and 70345
        // against a maximum of 70345.
        QCOMPARE(bar.positions, (QList<double>{0, 345, 345 + 32768, 345 + 65536, 70345, 0}));
        QVERIFY(std::all_of(bar.busyseen.begin(), bar.busyseen.end(), [](int b) { return b == 2; }));
        QCOMPARE(busy, 1);
    }

    void datetimetounixWithoutZone_data()
    {
        QTest::addColumn<QDateTime>("when");
        QTest::addColumn<qint32>("expected");
        QTest::newRow("epoch") << QDateTime(QDate(1970, 1, 1), QTime(0, 0)) << 0;
        // Times before the epoch clamp to 0, however far back they lie.
        QTest::newRow("before epoch") << QDateTime(QDate(1969, 12, 31), QTime(23, 0)) << 0;
        QTest::newRow("long before") << QDateTime(QDate(1900, 1, 1), QTime(12, 0)) << 0;
        // Times past the 32-bit range clamp to 2147483647, the largest qint32.
        QTest::newRow("far future") << QDateTime(QDate(2200, 1, 1), QTime(0, 0)) << 2147483647;
        // The .999 milliseconds are dropped, so only the whole second counts.
        QTest::newRow("billennium") << QDateTime(QDate(2001, 9, 9), QTime(1, 46, 40, 999)) << 1000000000;
    }
    void datetimetounixWithoutZone()
    {
        QFETCH(QDateTime, when);
        QFETCH(qint32, expected);
        QCOMPARE(datetimetounix(when, false), expected);
    }

    // The zone's standard bias and its daylight bias are both added, the latter
    // also outside daylight saving time.
    void datetimetounixWithZone_data()
    {
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<qint32>("shift");
        QTest::newRow("UTC") << QByteArray("UTC") << 0;
        // Berlin has one hour of standard bias plus one of daylight bias, giving -7200 in both
        // seasons. Tokyo has no daylight bias, and New York adds 18000 for its standard bias and
        // -3600 for daylight.
        QTest::newRow("Berlin") << QByteArray("Europe/Berlin") << -7200;
        QTest::newRow("Tokyo") << QByteArray("Asia/Tokyo") << -32400;
        QTest::newRow("New York") << QByteArray("America/New_York") << 18000 - 3600;
    }
    void datetimetounixWithZone()
    {
        QFETCH(QByteArray, zone);
        QFETCH(qint32, shift);
        const QByteArray old = qgetenv("TZ");
        qputenv("TZ", zone);
        // Where the system ignores TZ, the old value is restored before QSKIP, because QSKIP
        // leaves the function at once.
        if (QTimeZone::systemTimeZoneId() != zone) {
            restorezone(old);
            QSKIP("the system zone does not follow TZ here");
        }
        const QDateTime winter(QDate(2024, 1, 10), QTime(12, 0));
        const QDateTime summer(QDate(2024, 7, 10), QTime(12, 0));
        QCOMPARE(datetimetounix(winter, true), datetimetounix(winter, false) + shift);
        QCOMPARE(datetimetounix(summer, true), datetimetounix(summer, false) + shift);
        restorezone(old);
    }
};

QTEST_GUILESS_MAIN(TestFileCipher)
#include "tst_filecipher.moc"
