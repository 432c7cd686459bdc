#pragma once

#include <QByteArray>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>
#include <memory>

// A helper process started by a test ends with the test process: one that
// outlived a crashed test would hold the test's output open, and ctest would
// wait for it until its time limit.
void endwithtest(QProcess &process);

// Runs the local chat server program on 127.0.0.1 with an ephemeral port, a
// fresh data folder and a certificate made for this test process. Tests talk
// real HTTPS to it. The server's time rules (head deadline, pause, minimum
// rate) are off unless a test sets them among its own options. When the
// fixture goes, the server is stopped as the system stops it (SIGTERM) and the
// running test fails unless it ended cleanly: status 0 and no sanitizer report.
class ChatServerFixture {
public:
    // Where the server's stderr goes: to the test's own once the server has
    // ended, or only to the file that log() reads. It is kept either way, so
    // that a sanitizer's report in it fails the test.
    enum class Log { forwarded, kept };
    // extraargs go to the server after the fixture's own options
    // (e.g. {"--require-confirmation"} or {"--version", "1.2.3.4"}); a "--data"
    // among them puts the server on that folder instead of a fresh one.
    // inchild runs in the server's process before the program (e.g. to set a limit).
    explicit ChatServerFixture(const QStringList &extraargs = {}, Log log = Log::forwarded,
                               std::function<void()> inchild = {});
    ~ChatServerFixture();
    ChatServerFixture(const ChatServerFixture &) = delete;
    ChatServerFixture &operator=(const ChatServerFixture &) = delete;

    bool isrunning() const;
    // Stops the server with SIGTERM, waits until it is gone and answers what
    // was wrong with its end (empty: nothing). The fixture then checks no more.
    QString stop();
    // Ends the server at once with SIGKILL, as a crash or power loss would,
    // waits until it is gone and fails the test unless SIGKILL ended it.
    void kill();
    quint16 port() const { return port_; }
    QByteArray baseurl() const; // "https://127.0.0.1:PORT/chat/"
    QString cafile() const;     // the certificate to trust
    QString datadir() const;
    // Points the service settings (baseurl, cafile) at this server; the token stays the default.
    void applytoservice() const;
    // Runs the server program with these arguments against this server's data
    // folder (e.g. {"confirm", "alice"}) and answers what was wrong with its end
    // (empty: nothing): a crash, a sanitizer report or a status other than
    // `status`. A refusal (a status other than 0) must also say `refusal` on
    // stderr: a failure of another kind may exit with the same status.
    QString command(const QStringList &args, int status = 0, const QByteArray &refusal = {}) const;

    // What the server has written to stderr so far, when it is kept.
    QByteArray log() const;

    // The server program's path: VARNHOLM_CHATSERVER, else beside the build tree.
    static QString programpath();

private:
    QString logfile() const;
    // Ends the server with `signal` and answers the problem; the log goes to
    // the test's stderr when it is forwarded.
    QString end(int signal);

    QTemporaryDir dir_;
    QString datadir_;
    std::unique_ptr<QProcess> process_;
    quint16 port_ = 0;
    Log log_ = Log::forwarded;
    bool checked_ = false;
};
