/*
 * Timing, reporting and process-reading helpers for the benchmarks: best-of-N wall time, one
 * report line with an optional reference ratio and limit check, a seeded random file, and Linux
 * readings of resident memory and the newest child.
 */
#include "benchutil.h"

#include <QElapsedTimer>
#include <QFile>

#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

double besttime(int rounds, const std::function<void()> &fn)
{
    // Starts above any real time, so the first round always replaces it; with zero rounds the
    // answer stays 1e100.
    double best = 1e100;
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer t;
        t.start();
        fn();
        best = std::min(best, double(t.nsecsElapsed()) / 1e9);
    }
    return best;
}

void report(const QString &name, double seconds, const QString &refname, double refseconds, double limit)
{
    if (refname.isEmpty()) {
        std::printf("%-48s %10.4f s\n", qPrintable(name), seconds);
        return;
    }
    const double ratio = refseconds > 0 ? seconds / refseconds : 0;
    std::printf("%-48s %10.4f s   %-32s %10.4f s   ratio %6.2f", qPrintable(name), seconds,
                qPrintable(refname), refseconds, ratio);
    if (limit > 0)
        std::printf("  (limit %.2f: %s)", limit, ratio <= limit ? "ok" : "OVER");
    std::printf("\n");
    std::fflush(stdout);
}

void writerandomfile(const QString &path, qint64 size)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return;
    // A fixed seed means every run writes the same bytes.
    std::mt19937_64 gen(42);
    QByteArray block(1 << 20, Qt::Uninitialized);
    while (size > 0) {
        auto *w = reinterpret_cast<quint64 *>(block.data());
        for (int i = 0; i < block.size() / 8; ++i)
            w[i] = gen();
        // The last block is cut short: 2.5 MiB writes two full 1 MiB blocks, then half of one.
        const qint64 n = std::min<qint64>(size, block.size());
        f.write(block.constData(), n);
        size -= n;
    }
}

long residentkb()
{
    QFile f(QStringLiteral("/proc/self/statm"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> parts = f.readAll().split(' ');
    // The second field of statm counts resident pages, taken as 4 kB each: "1000 250 ..." gives
    // 1000 kB.
    return parts.size() > 1 ? parts[1].toLong() * 4 : 0;
}

long peakresidentkb()
{
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

qint64 newestchildpid()
{
    std::ifstream in("/proc/self/task/" + std::to_string(getpid()) + "/children");
    qint64 child = 0, last = 0;
    // The last id listed in the file is the one answered.
    while (in >> child)
        last = child;
    return last;
}
