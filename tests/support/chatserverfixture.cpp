/*
 * Runs the real chat server as a child process for one test, over HTTPS on 127.0.0.1. The
 * constructor makes or reuses a certificate created once per test process by openssl, starts the
 * server with stderr going to a log file, reads the port the server prints and then probes it with
 * one connection. Exactly one of the destructor, stop() or kill() ends the server, and `checked_`
 * keeps a second end from running. Each of them signals the process and judges its exit and the
 * log's sanitizer lines with the processexit helpers. A problem fails the current test, or aborts
 * the process when no test function is running.
 */
#include "chatserverfixture.h"

#include "processexit.h"
#include "state.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTcpSocket>
#include <QTest>
#include <QtDebug>
#include <csignal>
#include <cstdio>
#include <sys/prctl.h>

// The modifier runs in the child after fork and before exec; PR_SET_PDEATHSIG asks the Linux
// kernel to send SIGKILL to the child when its parent dies.
void endwithtest(QProcess &process)
{
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
}

namespace {

// `dir` owns both files for the life of the process; `made` turns true only once openssl has
// produced both of them.
struct Certificate {
    QTemporaryDir dir;
    bool made = false;
    QString cert() const { return dir.filePath(QStringLiteral("cert.pem")); }
    QString key() const { return dir.filePath(QStringLiteral("key.pem")); }
};

// One certificate per test process: making an RSA key takes a noticeable time.
const Certificate &certificate()
{
    // Static, so every fixture in the process shares one key pair. If openssl failed, `made` stays
    // false and the next call tries again.
    static Certificate c;
    if (!c.made && c.dir.isValid()) {
        QProcess openssl;
        // Merged, so the readAll() in the warning below also carries openssl's error messages.
        openssl.setProcessChannelMode(QProcess::MergedChannels);
        openssl.start(QStringLiteral("openssl"),
                      {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                       QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-keyout"),
                       c.key(), QStringLiteral("-out"), c.cert(), QStringLiteral("-days"),
                       QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=localhost"),
                       QStringLiteral("-addext"),
                       QStringLiteral("subjectAltName=IP:127.0.0.1,DNS:localhost")});
        // All five conditions must hold: finished within 60 s, a normal exit, status 0, and both
        // files present.
        c.made = openssl.waitForFinished(60000) && openssl.exitStatus() == QProcess::NormalExit &&
                 openssl.exitCode() == 0 && QFileInfo::exists(c.cert()) && QFileInfo::exists(c.key());
        if (!c.made)
            qWarning() << "ChatServerFixture: openssl could not make a certificate:" << openssl.readAll();
    }
    return c;
}

} // namespace

QString ChatServerFixture::programpath()
{
    const QString env = qEnvironmentVariable("VARNHOLM_CHATSERVER");
    if (!env.isEmpty())
        return env;
    // Tests live in <build>/tests/<folder>/, benchmarks in <build>/bench/, the
    // server in <build>/chatserver/.
    const QDir here(QCoreApplication::applicationDirPath());
    // Tried first because the benchmark layout is one folder shallower. The deeper test path is
    // returned unchecked, so a missing server shows up as the start warning in the constructor.
    const QString frombench = here.absoluteFilePath(QStringLiteral("../chatserver/chatserver"));
    if (QFileInfo(frombench).isExecutable())
        return frombench;
    return here.absoluteFilePath(QStringLiteral("../../chatserver/chatserver"));
}

// On any early return `process_` stays null or `port_` stays 0, so isrunning() answers false and
// the destructor ends nothing.
ChatServerFixture::ChatServerFixture(const QStringList &extraargs, Log log, std::function<void()> inchild)
    : log_(log)
{
    const Certificate &cert = certificate();
    if (!cert.made || !dir_.isValid())
        return;
    datadir_ = dir_.filePath(QStringLiteral("data"));
    // The last "--data" wins, and one with no value after it is ignored, so datadir() and
    // command() use the folder the test named.
    const qsizetype dataopt = extraargs.lastIndexOf(QStringLiteral("--data"));
    if (dataopt >= 0 && dataopt + 1 < extraargs.size())
        datadir_ = extraargs[dataopt + 1];
    QDir().mkpath(datadir_);

    process_ = std::make_unique<QProcess>();
    // Stderr goes to a file in the fixture's own temporary folder, so log() and the sanitizer
    // check in end() can read it after the server is gone.
    process_->setStandardErrorFile(logfile());
    process_->setReadChannel(QProcess::StandardOutput);
    // `inchild` is captured by value and runs in the forked child after the death signal is set,
    // before the server program replaces it.
    process_->setChildProcessModifier([inchild] {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (inchild)
            inchild();
    });
    // Port 0 leaves the choice of a free port to the server, which reports it on stdout.
    QStringList args{QStringLiteral("--host"), QStringLiteral("127.0.0.1"),
                     QStringLiteral("--port"), QStringLiteral("0"),
                     QStringLiteral("--data"), datadir(),
                     QStringLiteral("--cert"), cert.cert(),
                     QStringLiteral("--key"),  cert.key()};
    // The server's time rules hold only where a test sets them among its own
    // options: no load on the machine may close a connection a test holds.
    args += QStringLiteral("--head-deadline 86400 --max-pause 86400 --min-rate 0").split(QLatin1Char(' '));
    args += extraargs;
    process_->start(programpath(), args);
    if (!process_->waitForStarted(60000)) {
        qWarning() << "ChatServerFixture: cannot start" << programpath();
        return;
    }

    // The server prints "listening on 127.0.0.1:PORT" once its socket listens.
    const QByteArray prefix = "listening on 127.0.0.1:";
    QDeadlineTimer deadline(60000);
    // The loop stops at the first valid port, when the shared 60 s deadline runs out, or when the
    // server exits.
    while (port_ == 0 && !deadline.hasExpired() && process_->state() == QProcess::Running) {
        // With no whole line buffered and nothing new before the deadline, `continue` only
        // re-tests the loop condition, which then ends the wait.
        if (!process_->canReadLine() && !process_->waitForReadyRead(int(deadline.remainingTime())))
            continue;
        while (process_->canReadLine()) {
            const QByteArray line = process_->readLine().trimmed();
            if (line.startsWith(prefix)) {
                bool ok = false;
                // Values that do not parse, 0, and anything from 65536 up are rejected, so `port_`
                // stays 0 and the warning below fires.
                const uint p = line.mid(prefix.size()).toUInt(&ok);
                if (ok && p > 0 && p < 65536)
                    port_ = quint16(p);
            }
        }
    }
    if (port_ == 0) {
        qWarning("ChatServerFixture: the server did not report its port");
        return;
    }

    // Make sure a connection gets through before the test starts talking.
    QTcpSocket probe;
    probe.connectToHost(QStringLiteral("127.0.0.1"), port_);
    if (!probe.waitForConnected(60000))
        qWarning("ChatServerFixture: the server does not accept connections");
    // The probe only proves the server accepts connections; abort() drops it without sending
    // anything.
    probe.abort();
}

namespace {

void failtest(const QString &problem)
{
    const QByteArray message = "the chat server did not end cleanly: " + problem.toLocal8Bit();
    // qFail records the failure against the running test function.
    if (QTest::currentTestFunction())
        QTest::qFail(message.constData(), __FILE__, __LINE__);
    else
        // After the last test function only the exit status can still tell.
        qFatal("%s", message.constData());
}

} // namespace

ChatServerFixture::~ChatServerFixture()
{
    // Nothing to end if the server never started, or if stop() or kill() already ended it.
    if (!process_ || checked_)
        return;
    if (const QString problem = end(SIGTERM); !problem.isEmpty())
        failtest(problem);
}

QString ChatServerFixture::stop()
{
    // Unlike the destructor, stop() hands the problem to the caller instead of failing the test; a
    // second call answers empty.
    return process_ && !checked_ ? end(SIGTERM) : QString();
}

void ChatServerFixture::kill()
{
    if (!process_ || checked_)
        return;
    // SIGKILL is the expected end here, so only another signal, a normal exit or a sanitizer
    // report counts as a problem.
    if (const QString problem = end(SIGKILL); !problem.isEmpty())
        failtest(problem);
}

QString ChatServerFixture::end(int signal)
{
    // Set first, so that the destructor after stop() or kill() does not signal a process that has
    // already been waited for.
    checked_ = true;
    QString problem = endProcessChecked(*process_, signal);
    const QByteArray output = log();
    if (log_ == Log::forwarded && !output.isEmpty())
        std::fwrite(output.constData(), 1, size_t(output.size()), stderr);
    // Stderr went to the log file, not the pipe, so sanitizer reports must be looked for here as
    // well as in what endProcessChecked saw.
    if (const QString report = sanitizerReport(output); !report.isEmpty())
        problem += (problem.isEmpty() ? QString() : QStringLiteral("; ")) +
                   QStringLiteral("a sanitizer reported: ") + report;
    return problem;
}

bool ChatServerFixture::isrunning() const
{
    // Running alone is not enough: without a reported port, baseurl() would name port 0.
    return process_ && process_->state() == QProcess::Running && port_ != 0;
}

QByteArray ChatServerFixture::baseurl() const
{
    return "https://127.0.0.1:" + QByteArray::number(port_) + "/chat/";
}

QString ChatServerFixture::cafile() const
{
    return certificate().cert();
}

QString ChatServerFixture::datadir() const
{
    return datadir_;
}

QString ChatServerFixture::logfile() const
{
    return dir_.filePath(QStringLiteral("server.log"));
}

QByteArray ChatServerFixture::log() const
{
    QFile file(logfile());
    // Answers empty when the log file cannot be opened, for example when the server never started.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void ChatServerFixture::applytoservice() const
{
    ::baseurl = baseurl();
    ::cafile = cafile();
}

// Starts a separate run of the server program with the fixture's "--data" first, discards stdout,
// and gives it 60 s to end.
QString ChatServerFixture::command(const QStringList &args, int status, const QByteArray &refusal) const
{
    QProcess p;
    p.setStandardOutputFile(QProcess::nullDevice());
    p.start(programpath(), QStringList{QStringLiteral("--data"), datadir()} + args);
    QByteArray errors;
    QString problem = waitForEndChecked(p, 60000, status, &errors);
    // Passed on, so that the command's messages stay in the test's output.
    std::fwrite(errors.constData(), 1, size_t(errors.size()), stderr);
    // Only a nonzero expected status needs the refusal text, since a crash or a different failure
    // may exit with the same status.
    if (status != 0 && !errors.contains(refusal))
        problem += (problem.isEmpty() ? QString() : QStringLiteral("; ")) +
                   QStringLiteral("its stderr lacks \"%1\"").arg(QString::fromLocal8Bit(refusal));
    return problem;
}
