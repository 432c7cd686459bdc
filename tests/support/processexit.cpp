/*
 * Judges how a child process ended. processExitProblem turns an unexpected start failure, a
 * still-running process, a wrong signal or status, and a sanitizer line into one message, which is
 * empty when all is as expected. endProcessChecked signals a running process, kills it after a
 * long wait, and adds that lateness to the judgement. waitForEndChecked waits for a process to end
 * by itself and falls back to endProcessChecked when it does not.
 */
#include "processexit.h"

#include <QRegularExpression>
#include <cstring>
#include <sys/types.h>

namespace {

// A sanitized program on a loaded machine may take long to end: a leak check
// at exit walks the whole heap.
constexpr int endpatience = 180000;

// sigabbrev_np gives the name without "SIG", e.g. "TERM" for SIGTERM; an unknown signal gives null
// and falls back to the bare number.
QString signalname(int signal)
{
    const char *name = ::sigabbrev_np(signal);
    return name ? QStringLiteral("SIG") + QString::fromLatin1(name) : QString::number(signal);
}

} // namespace

QString sanitizerReport(const QByteArray &output)
{
    // ASan, LSan, TSan, MSan and UBSan begin a report with one of these.
    static const QRegularExpression report(
        QStringLiteral("^.*(?:(?:ERROR|WARNING): \\w*Sanitizer|: runtime error: ).*$"),
        QRegularExpression::MultilineOption);
    // MultilineOption makes ^ and $ match at each line, so the capture is the whole first matching
    // line; with no match it is empty.
    return report.match(QString::fromLocal8Bit(output)).captured(0).trimmed();
}

// Checks run in order and stop at the first that applies. A crash by `expectedsignal` is no
// problem, and a sanitizer report is appended to whichever message was found.
QString processExitProblem(const QProcess &process, const QByteArray &output, int expectedsignal,
                           int expectedstatus)
{
    QString problem;
    if (process.error() == QProcess::FailedToStart)
        problem = QStringLiteral("it did not start");
    else if (process.state() != QProcess::NotRunning)
        problem = QStringLiteral("it is still running");
    else if (process.exitStatus() == QProcess::CrashExit && process.exitCode() != expectedsignal)
        // A crashed process's exit code is the signal that ended it.
        problem = QStringLiteral("it was ended by %1").arg(signalname(process.exitCode()));
    else if (process.exitStatus() == QProcess::NormalExit && expectedsignal != 0)
        problem = QStringLiteral("it exited with status %1 where %2 should have ended it")
                      .arg(process.exitCode())
                      .arg(signalname(expectedsignal));
    else if (process.exitStatus() == QProcess::NormalExit && process.exitCode() != expectedstatus)
        problem = expectedstatus == 0 ? QStringLiteral("it exited with status %1").arg(process.exitCode())
                                      : QStringLiteral("it exited with status %1 where %2 was expected")
                                            .arg(process.exitCode())
                                            .arg(expectedstatus);

    if (const QString report = sanitizerReport(output); !report.isEmpty()) {
        if (!problem.isEmpty())
            problem += QStringLiteral("; ");
        problem += QStringLiteral("a sanitizer reported: ") + report;
    }
    return problem;
}

// Only SIGKILL is passed on as an expected ending; for any other signal the process must exit
// normally, and being ended by that signal itself is reported.
QString endProcessChecked(QProcess &process, int signal)
{
    QString late;
    if (process.state() != QProcess::NotRunning) {
        ::kill(pid_t(process.processId()), signal);
        if (!process.waitForFinished(endpatience)) {
            late = QStringLiteral("it had not ended %1 s after %2; killed")
                       .arg(endpatience / 1000)
                       .arg(signalname(signal));
            // The process ignored `signal` for 180 s, so it is killed and waited for again before
            // its exit is judged.
            process.kill();
            process.waitForFinished(endpatience);
        }
    }
    // Whatever is still buffered on both channels is read so that a sanitizer report written at
    // exit is found.
    const QByteArray output = process.readAllStandardOutput() + process.readAllStandardError();
    const QString problem = processExitProblem(process, output, signal == SIGKILL ? SIGKILL : 0);
    if (late.isEmpty())
        return problem;
    return problem.isEmpty() ? late : late + QStringLiteral("; ") + problem;
}

QString waitForEndChecked(QProcess &process, int patience, int expectedstatus, QByteArray *output)
{
    // waitForFinished also answers false for a process that already ended, so the state check
    // picks out a real timeout.
    if (!process.waitForFinished(patience) && process.state() != QProcess::NotRunning) {
        // On a timeout the process is ended and judged here, and `output` is left untouched.
        const QString end = endProcessChecked(process);
        return QStringLiteral("it had not ended within %1 s").arg(patience / 1000) +
               (end.isEmpty() ? QString() : QStringLiteral("; ") + end);
    }
    const QByteArray written = process.readAllStandardOutput() + process.readAllStandardError();
    if (output)
        *output = written;
    return processExitProblem(process, written, 0, expectedstatus);
}
