#pragma once

#include <QString>
#include <functional>

// Runs fn `rounds` times and answers the best wall time in seconds: the best of
// several runs is the least disturbed by the other work on the machine.
double besttime(int rounds, const std::function<void()> &fn);
// Prints "name: seconds" and, with a reference, the ratio to it.
void report(const QString &name, double seconds, const QString &refname = {}, double refseconds = 0,
            double limit = 0);
// Writes size bytes of pseudo-random data to path.
void writerandomfile(const QString &path, qint64 size);
// Resident memory of this process in kB.
long residentkb();
// Peak resident memory of this process in kB.
long peakresidentkb();
// The newest child process of this one, 0 when there is none: a server the
// benchmark's fixture started (any helper that made its certificate has ended).
qint64 newestchildpid();
