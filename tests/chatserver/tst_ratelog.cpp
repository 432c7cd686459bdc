// The chat server's log: however many addresses a crowd comes from, the lines
// clients cause grow it by a bounded number in any minute, the count of the
// lines left out (never written) is written when their minute is over, and the
// server's own failures are written whatever clients do, each event in a line
// or in the count of those held back. Time is given by the test.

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

QString leftout(int lines, int seconds)
{
    return QStringLiteral("chatserver: %1 lines left out over the log's limit in the last %2 s")
        .arg(lines)
        .arg(seconds);
}

struct Logged {
    Logged() : out(std::tmpfile()), log(out.get(), RateLog::ManualTime{}) {}
    // The lines written since the last call.
    QStringList fresh()
    {
        const QStringList all = linesof(out.get());
        const QStringList news = all.mid(seen);
        seen = int(all.size());
        return news;
    }
    std::unique_ptr<std::FILE, FileCloser> out;
    RateLog log;
    int seen = 0;
};

} // namespace

class TestRateLog : public QObject {
    Q_OBJECT

private slots:
    void crowdisbounded_data()
    {
        QTest::addColumn<int>("addresses");
        QTest::addColumn<int>("perAddress");
        QTest::addColumn<int>("repeats"); // of each line within the minute
        QTest::newRow("one line from each of 4000 addresses") << 4000 << 1 << 1;
        QTest::newRow("three kinds from each of 500 addresses") << 500 << 3 << 1;
        QTest::newRow("each line of 200 addresses five times") << 200 << 1 << 5;
        QTest::newRow("a few addresses, under the limit") << 10 << 3 << 4;
    }
    // Up to the limit every line is written; the count of the lines left out
    // (not of their events) is written when the minute of the first is over,
    // without waiting for a later line; a line left out comes again once the
    // log has room, with the count of its events.
    void crowdisbounded()
    {
        QFETCH(int, addresses);
        QFETCH(int, perAddress);
        QFETCH(int, repeats);
        Logged l;
        const Clock::time_point start = Clock::now();
        for (int r = 0; r < repeats; ++r)
            for (int i = 0; i < addresses; ++i)
                for (int k = 0; k < perAddress; ++k)
                    l.log.note(crowdaddress(i), "refused kind " + std::to_string(k) + ", from",
                               start + std::chrono::seconds(r));
        const int offered = addresses * perAddress;
        QCOMPARE(l.fresh().size(), qMin(offered, 120));

        l.log.due(start + std::chrono::seconds(59));
        QCOMPARE(l.fresh(), QStringList());
        l.log.due(start + std::chrono::seconds(60));
        const int held = offered - qMin(offered, 120);
        QCOMPARE(l.fresh(), held > 0 ? QStringList{leftout(held, 60)} : QStringList());

        l.log.note(crowdaddress(addresses - 1), "refused kind 0, from", start + std::chrono::seconds(61));
        const QStringList after = l.fresh();
        QCOMPARE(after.size(), 1);
        // Its events left out, whether by its own minute or by the overall limit.
        const int count = held > 0 ? repeats : repeats - 1;
        QCOMPARE(after.last(), QStringLiteral("chatserver: refused kind 0, from %1 (%2 more since the last "
                                              "such line)")
                                   .arg(QString::fromStdString(crowdaddress(addresses - 1).to_string()))
                                   .arg(count));
    }

    // No minute, however it is placed, holds more than the limit: a line
    // written makes room again exactly a minute later.
    void limitHoldsInEveryMinute()
    {
        Logged l;
        const Clock::time_point start = Clock::now();
        int address = 0;
        const auto burst = [&](int lines, int second) {
            for (int i = 0; i < lines; ++i)
                l.log.note(crowdaddress(address++), "unknown path -> 404, from",
                           start + std::chrono::seconds(second));
            return l.fresh();
        };
        QCOMPARE(burst(1, 0).size(), 1);
        QCOMPARE(burst(200, 59).size(), 119);
        QCOMPARE(burst(200, 60).size(), 1);
        QCOMPARE(burst(200, 118).size(), 0);
        // The count of the minute since the first line left out, then the
        // room the lines of second 59 leave.
        const QStringList last = burst(200, 119);
        QCOMPARE(last.size(), 1 + 119);
        QCOMPARE(last.first(), leftout(81 + 199 + 200, 60));
        // Lines left out again in the next minute are counted again.
        address -= 400;
        QCOMPARE(burst(200, 120).size(), 1);
        l.log.due(start + std::chrono::seconds(179));
        QCOMPARE(l.fresh(), QStringList{leftout(81 + 199, 60)});
    }

    void sameLineFromOneAddress()
    {
        Logged l;
        const Clock::time_point start = Clock::now();
        for (int i = 0; i < 50; ++i)
            l.log.note(crowdaddress(7), "unknown path, from", start + std::chrono::seconds(i));
        l.log.note(crowdaddress(7), "unknown path, from", start + std::chrono::seconds(60));
        QCOMPARE(l.fresh(),
                 QStringList(
                     {QStringLiteral("chatserver: unknown path, from 127.1.0.7 (0 more since the last such "
                                     "line)"),
                      QStringLiteral("chatserver: unknown path, from 127.1.0.7 (49 more since the last such "
                                     "line)")}));
    }

    // A failure of the server's own is written beside any crowd, once a
    // minute for each distinct line; the events held back are counted when
    // their minute is over.
    void faultsPassTheCrowd()
    {
        Logged l;
        const Clock::time_point start = Clock::now();
        const std::string locked = "POST /chat/msgsend.php -> 500 Database error: database is locked";
        const std::string disk =
            "POST /chat/msgsend.php -> 500 Cannot store the upload: No space left on device";
        for (int i = 0; i < 2000; ++i) {
            l.log.note(crowdaddress(i), "unknown path -> 404, from", start + std::chrono::milliseconds(i));
            if (i % 500 == 0)
                l.log.fault(locked, start + std::chrono::milliseconds(i));
        }
        l.log.fault(disk, start + std::chrono::seconds(2));
        l.log.due(start + std::chrono::seconds(61));
        const QStringList lines = l.fresh();
        QCOMPARE(lines.filter(QStringLiteral("unknown path")).size(), 120);
        QCOMPARE(lines.filter(QStringLiteral(" -> 500 ")),
                 QStringList({QStringLiteral("chatserver: %1 (0 more since the last such line)")
                                  .arg(QString::fromStdString(locked)),
                              QStringLiteral("chatserver: %1 (0 more since the last such line)")
                                  .arg(QString::fromStdString(disk)),
                              QStringLiteral("chatserver: %1: 3 more in the 61 s since the last such line")
                                  .arg(QString::fromStdString(locked))}));
        // Both counts are written when their minute is over.
        QCOMPARE(lines.at(lines.size() - 2), leftout(1880, 61));
    }

    void heldfaults_data()
    {
        QTest::addColumn<QList<int>>("events"); // seconds at which the fault happens
        QTest::addColumn<int>("stop");          // the second the log ends
        QTest::addColumn<QStringList>("written");
        const QString line = QStringLiteral(" (0 more since the last such line)");
        const auto held = [](int n, int s) {
            return QStringLiteral(": %1 more in the %2 s since the last such line").arg(n).arg(s);
        };
        QTest::newRow("a minute apart, none held")
            << QList<int>{0, 60, 120} << 150 << QStringList{line, line, line};
        QTest::newRow("held, counted when its minute is over")
            << QList<int>{0, 10, 20, 59} << 150 << QStringList{line, held(3, 60)};
        QTest::newRow("held, counted at the stop")
            << QList<int>{0, 10, 20} << 30 << QStringList{line, held(2, 30)};
        // A write lock held 81 s, a request refused every 5 s.
        QList<int> everyfive;
        for (int s = 5; s <= 80; s += 5)
            everyfive << s;
        QTest::newRow("held on into the next minute")
            << everyfive << 90 << QStringList{line, held(11, 60), held(4, 25)};
    }
    // Every event of a fault line is written, or counted in a line when its
    // minute is over or the log ends; a count begins the next minute.
    void heldfaults()
    {
        QFETCH(QList<int>, events);
        QFETCH(int, stop);
        QFETCH(QStringList, written);
        const std::string locked = "POST /chat/msgsend.php -> 500 Database error: database is locked";
        std::unique_ptr<std::FILE, FileCloser> out(std::tmpfile());
        {
            RateLog log(out.get(), RateLog::ManualTime{});
            const Clock::time_point start = Clock::now();
            for (int s = 0; s <= stop; ++s) {
                log.due(start + std::chrono::seconds(s));
                if (events.contains(s))
                    log.fault(locked, start + std::chrono::seconds(s));
            }
        }
        for (QString &w : written)
            w.prepend(QStringLiteral("chatserver: ") + QString::fromStdString(locked));
        QCOMPARE(linesof(out.get()), written);
    }

    void delayedlines_data()
    {
        QTest::addColumn<int>("again"); // of the lines held back, those that come again once there is room
        QTest::addColumn<QStringList>("count");
        QTest::newRow("none again") << 0 << QStringList{leftout(80, 60)};
        QTest::newRow("some again") << 50 << QStringList{leftout(30, 60)};
        QTest::newRow("all again") << 80 << QStringList();
    }
    // A line held back over the limit and written once the log has room again
    // is not counted among the lines left out.
    void delayedlines()
    {
        QFETCH(int, again);
        QFETCH(QStringList, count);
        Logged l;
        const Clock::time_point start = Clock::now();
        const auto lines = [&](int from, int n, int second) {
            for (int i = from; i < from + n; ++i)
                l.log.note(crowdaddress(i), "unknown path -> 404, from",
                           start + std::chrono::seconds(second));
            return l.fresh().size();
        };
        QCOMPARE(lines(0, 100, 0), 100);
        QCOMPARE(lines(100, 100, 30), 20);
        // The lines of second 0 have left the minute.
        QCOMPARE(lines(120, again, 61), again);
        l.log.due(start + std::chrono::seconds(89));
        QCOMPARE(l.fresh(), QStringList());
        l.log.due(start + std::chrono::seconds(90));
        QCOMPARE(l.fresh(), count);
    }
};

QTEST_GUILESS_MAIN(TestRateLog)
#include "tst_ratelog.moc"
