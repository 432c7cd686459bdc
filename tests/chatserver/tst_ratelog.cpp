// The chat server's log of what clients caused: however many addresses a
// crowd comes from, the log grows by a bounded number of lines a minute, and
// what was left out is counted once the log has room again.

#include "../../chatserver/ratelog.h"

#include <QtTest>

#include <cstdio>
#include <memory>

namespace {

using Clock = RateLog::Clock;

struct FileCloser {
    void operator()(std::FILE *f) const { std::fclose(f); }
};

QStringList linesof(std::FILE *f)
{
    std::fflush(f);
    std::rewind(f);
    QByteArray all;
    char buffer[4096];
    while (const size_t n = std::fread(buffer, 1, sizeof buffer, f))
        all.append(buffer, qsizetype(n));
    return QString::fromLatin1(all).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

boost::asio::ip::address crowdaddress(int i)
{
    return boost::asio::ip::make_address_v4(0x7f010000u + quint32(i)); // 127.1.x.y
}

} // namespace

class TestRateLog : public QObject {
    Q_OBJECT

private slots:
    void crowdisbounded_data()
    {
        QTest::addColumn<int>("addresses");
        QTest::addColumn<int>("perAddress");
        QTest::newRow("one line from each of 4200 addresses") << 4200 << 1;
        QTest::newRow("three kinds from each of 500 addresses") << 500 << 3;
        QTest::newRow("a few addresses, under the limit") << 10 << 3;
    }
    void crowdisbounded()
    {
        QFETCH(int, addresses);
        QFETCH(int, perAddress);
        std::unique_ptr<std::FILE, FileCloser> out(std::tmpfile());
        QVERIFY(out);
        RateLog log(out.get());
        const Clock::time_point start = Clock::now();
        for (int i = 0; i < addresses; ++i)
            for (int k = 0; k < perAddress; ++k)
                log.note(crowdaddress(i), "refused kind " + std::to_string(k) + ", from", start);
        const int offered = addresses * perAddress;
        const QStringList first = linesof(out.get());
        // Up to the limit every line is written.
        QCOMPARE(first.size(), qMin(offered, 120));

        // A minute later the log has room again: it first says how many
        // lines it left out, then writes the new one.
        log.note(crowdaddress(0), "refused kind 0, from", start + std::chrono::seconds(61));
        const QStringList after = linesof(out.get()).mid(first.size());
        const int leftout = offered - int(first.size());
        if (leftout > 0) {
            QCOMPARE(after.size(), 2);
            QCOMPARE(after.at(0), QStringLiteral("chatserver: %1 lines left out in the last minute, over the "
                                                 "log's limit")
                                      .arg(leftout));
        } else {
            QCOMPARE(after.size(), 1);
        }
        QVERIFY2(after.last().startsWith(QLatin1String("chatserver: refused kind 0, from 127.1.0.0")),
                 qPrintable(after.last()));
    }

    void sameLineFromOneAddress()
    {
        std::unique_ptr<std::FILE, FileCloser> out(std::tmpfile());
        QVERIFY(out);
        RateLog log(out.get());
        const Clock::time_point start = Clock::now();
        for (int i = 0; i < 50; ++i)
            log.note(crowdaddress(7), "unknown path, from", start + std::chrono::seconds(i));
        log.note(crowdaddress(7), "unknown path, from", start + std::chrono::seconds(60));
        QCOMPARE(linesof(out.get()),
                 QStringList(
                     {QStringLiteral("chatserver: unknown path, from 127.1.0.7 (0 more since the last such "
                                     "line)"),
                      QStringLiteral("chatserver: unknown path, from 127.1.0.7 (49 more since the last such "
                                     "line)")}));
    }
};

QTEST_GUILESS_MAIN(TestRateLog)
#include "tst_ratelog.moc"
