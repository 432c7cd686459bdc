#include "chatserverfixture.h"

#include "state.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTcpSocket>
#include <QtDebug>
#include <csignal>
#include <sys/prctl.h>

void endwithtest(QProcess &process)
{
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
}

namespace {

struct Certificate {
    QTemporaryDir dir;
    bool made = false;
    QString cert() const { return dir.filePath(QStringLiteral("cert.pem")); }
    QString key() const { return dir.filePath(QStringLiteral("key.pem")); }
};

// One certificate per test process: making an RSA key takes a noticeable time.
const Certificate &certificate()
{
    static Certificate c;
    if (!c.made && c.dir.isValid()) {
        QProcess openssl;
        openssl.setProcessChannelMode(QProcess::MergedChannels);
        openssl.start(QStringLiteral("openssl"),
                      {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                       QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-keyout"),
                       c.key(), QStringLiteral("-out"), c.cert(), QStringLiteral("-days"),
                       QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=localhost"),
                       QStringLiteral("-addext"),
                       QStringLiteral("subjectAltName=IP:127.0.0.1,DNS:localhost")});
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
    const QString frombench = here.absoluteFilePath(QStringLiteral("../chatserver/chatserver"));
    if (QFileInfo(frombench).isExecutable())
        return frombench;
    return here.absoluteFilePath(QStringLiteral("../../chatserver/chatserver"));
}

ChatServerFixture::ChatServerFixture(const QStringList &extraargs, Log log)
{
    const Certificate &cert = certificate();
    if (!cert.made || !dir_.isValid())
        return;
    datadir_ = dir_.filePath(QStringLiteral("data"));
    const qsizetype dataopt = extraargs.lastIndexOf(QStringLiteral("--data"));
    if (dataopt >= 0 && dataopt + 1 < extraargs.size())
        datadir_ = extraargs[dataopt + 1];
    QDir().mkpath(datadir_);

    process_ = std::make_unique<QProcess>();
    // The server's complaints belong in the test's log, unless the test reads them.
    if (log == Log::kept)
        process_->setStandardErrorFile(logfile());
    else
        process_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_->setReadChannel(QProcess::StandardOutput);
    endwithtest(*process_);
    QStringList args{QStringLiteral("--host"), QStringLiteral("127.0.0.1"),
                     QStringLiteral("--port"), QStringLiteral("0"),
                     QStringLiteral("--data"), datadir(),
                     QStringLiteral("--cert"), cert.cert(),
                     QStringLiteral("--key"),  cert.key()};
    args += extraargs;
    process_->start(programpath(), args);
    if (!process_->waitForStarted(60000)) {
        qWarning() << "ChatServerFixture: cannot start" << programpath();
        return;
    }

    // The server prints "listening on 127.0.0.1:PORT" once its socket listens.
    const QByteArray prefix = "listening on 127.0.0.1:";
    QDeadlineTimer deadline(60000);
    while (port_ == 0 && !deadline.hasExpired() && process_->state() == QProcess::Running) {
        if (!process_->canReadLine() && !process_->waitForReadyRead(int(deadline.remainingTime())))
            continue;
        while (process_->canReadLine()) {
            const QByteArray line = process_->readLine().trimmed();
            if (line.startsWith(prefix)) {
                bool ok = false;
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
    probe.abort();
}

ChatServerFixture::~ChatServerFixture()
{
    if (!process_)
        return;
    if (process_->state() != QProcess::NotRunning) {
        process_->terminate();
        if (!process_->waitForFinished(10000)) {
            process_->kill();
            process_->waitForFinished(5000);
        }
    }
}

void ChatServerFixture::kill()
{
    if (!process_ || process_->state() == QProcess::NotRunning)
        return;
    process_->kill();
    process_->waitForFinished(30000);
}

bool ChatServerFixture::isrunning() const
{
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
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void ChatServerFixture::applytoservice() const
{
    ::baseurl = baseurl();
    ::cafile = cafile();
}

int ChatServerFixture::command(const QStringList &args) const
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.setStandardOutputFile(QProcess::nullDevice());
    p.start(programpath(), QStringList{QStringLiteral("--data"), datadir()} + args);
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit)
        return -1;
    return p.exitCode();
}
