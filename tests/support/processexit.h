#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <csignal>

// How a process a test started ended, in words; empty when it ended cleanly:
// of itself with `expectedstatus` (or, when `expectedsignal` is not 0, by that
// signal, which the test sent on purpose) and with no sanitizer report in
// `output`. A sanitizer report fails even the expected status: a leak found at
// exit, or a report that does not halt, leaves the status as it was, and one
// that halts exits with status 1, which a program may use for a refusal too.
QString processExitProblem(const QProcess &process, const QByteArray &output, int expectedsignal = 0,
                           int expectedstatus = 0);

// The first line of a sanitizer's report in `output`; empty when there is none.
QString sanitizerReport(const QByteArray &output);

// Ends a running process as the system would, with `signal`, waits for its end
// and answers processExitProblem over what it wrote to the channels nobody has
// read yet. After SIGKILL, death by SIGKILL is the clean end; after another
// signal only a normal exit with status 0 is. A process that has not ended
// within three minutes is killed, and that is the problem answered.
QString endProcessChecked(QProcess &process, int signal = SIGTERM);

// Waits up to `patience` ms for a process that ends by itself and answers
// processExitProblem, with `expectedstatus`, over what it wrote to the channels
// nobody has read yet, which `output` receives. One that is still running then
// is ended by endProcessChecked, and its lateness is the problem answered.
QString waitForEndChecked(QProcess &process, int patience, int expectedstatus = 0,
                          QByteArray *output = nullptr);
