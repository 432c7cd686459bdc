// CPU load of the local chat server while 200 logged-in clients poll the
// message count every 5 seconds. The figure is the server process's CPU time
// (from /proc) as a share of one core; the reference is the same request
// pattern against checkversion.php, which costs TLS and HTTP but no store work,
// measured in the same run. Every request goes on a fresh TLS connection, as
// the client makes them (the server serves one request per connection). Once
// with the tests' RSA 2048 certificate, once with a P-256 one.
//
// usage: bench_chatserver_poll [seconds per measurement, default 30]

#include "benchutil.h"
#include "chatserverfixture.h"

#include "../tests/chatserver/chatwire.h"

#include <httplib.h>

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int accounts = 200;
constexpr double pollinterval = 5.0;
constexpr int clientthreads = 4;

// User plus system CPU seconds of a process so far.
double cpuseconds(qint64 pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The fields after the command name, which is in parentheses and may hold blanks.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream rest(stat.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14)
            utime = std::stoull(field);
        if (i == 15)
            stime = std::stoull(field);
    }
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

struct Load {
    double cpu = 0;  // server CPU seconds
    double wall = 0; // seconds
    int requests = 0;
    int failures = 0;
    double percent() const { return wall > 0 ? 100.0 * cpu / wall : 0; }
};

// A running server as the load sees it.
struct Target {
    quint16 port;
    std::string cafile;
    qint64 pid;
};

// One POST on a fresh verified TLS connection; answers the reply text, or
// nothing when the request failed.
std::optional<std::string> post(const Target &target, const std::string &endpoint, const std::string &body)
{
    httplib::SSLClient client("127.0.0.1", target.port);
    client.set_ca_cert_path(target.cafile.c_str());
    client.enable_server_certificate_verification(true);
    client.set_keep_alive(false);
    const auto res = client.Post(endpoint.c_str(), body, formtype().toStdString().c_str());
    if (!res || res->status != 200)
        return std::nullopt;
    return res->body;
}

// Every account sends one request per poll interval, the accounts spread evenly
// over the interval; `body` gives account i's form.
Load run(const Target &target, const std::string &endpoint, double seconds,
         const std::function<std::string(int)> &body)
{
    const auto step = std::chrono::duration<double>(pollinterval / accounts);
    const long total = long(seconds / pollinterval) * accounts;
    std::atomic<int> ok{0}, failed{0};

    const double cpubefore = cpuseconds(target.pid);
    const auto start = std::chrono::steady_clock::now();
    auto at = [&](long n) { return start + std::chrono::duration_cast<std::chrono::nanoseconds>(step * n); };
    std::vector<std::thread> threads;
    for (int t = 0; t < clientthreads; ++t) {
        threads.emplace_back([&, t] {
            for (long n = t; n < total; n += clientthreads) {
                std::this_thread::sleep_until(at(n));
                const auto reply = post(target, endpoint, body(int(n % accounts)));
                if (reply && *reply != "Not authorised")
                    ++ok;
                else
                    ++failed;
            }
        });
    }
    for (auto &th : threads)
        th.join();
    // The period ends one step after the last request was due.
    std::this_thread::sleep_until(at(total));
    Load l;
    l.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    l.cpu = cpuseconds(target.pid) - cpubefore;
    l.requests = ok;
    l.failures = failed;
    return l;
}

Account user(int i)
{
    const QByteArray n = QByteArray::number(i);
    return {"benchuser" + n, "benchpassword" + n, "bench" + n + "@mail.example"};
}

std::string form(const FormParts &parts)
{
    return formbody(parts).toStdString();
}

// Sets up 200 accounts, each with one message waiting from the next one, and
// measures idle, reference and polling load. Answers the number of failed requests.
int measure(const Target &target, const char *title, double seconds)
{
    for (int i = 0; i < accounts; ++i) {
        if (post(target, "/chat/new.php", form(user(i).create(false))) != "0") {
            std::fprintf(stderr, "account %d not created\n", i);
            return 1;
        }
    }
    for (int i = 0; i < accounts; ++i)
        post(target, "/chat/msgsend.php",
             form(user((i + 1) % accounts).send(user(i), QByteArray(2000, 'm'))));

    auto pollform = [](int i) { return form(user(i).count()); };
    auto versionform = [](int) { return form({{"sign", defaulttoken, {}}}); };
    // One round first: the first login of each account pays the slow password hash.
    run(target, "/chat/getmsgcount.php", pollinterval, pollform);

    const double idlebefore = cpuseconds(target.pid);
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const double idle = 100.0 * (cpuseconds(target.pid) - idlebefore) / 3.0;
    const Load ref = run(target, "/chat/checkversion.php", seconds, versionform);
    const Load poll = run(target, "/chat/getmsgcount.php", seconds, pollform);

    std::printf("%s\n", title);
    std::printf("  idle server                            %6.2f %% of one core\n", idle);
    std::printf("  checkversion.php (reference)           %6.2f %% of one core  (%d requests, %d failed)\n",
                ref.percent(), ref.requests, ref.failures);
    std::printf("  getmsgcount.php                        %6.2f %% of one core  (%d requests, %d failed)\n",
                poll.percent(), poll.requests, poll.failures);
    report(QStringLiteral("  server CPU seconds, getmsgcount"), poll.cpu, QStringLiteral("checkversion"),
           ref.cpu);
    std::printf("  target: polling under 5 %% of one core: %s\n", poll.percent() < 5.0 ? "ok" : "OVER");
    return ref.failures + poll.failures;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const double seconds = argc > 1 ? std::max(pollinterval, std::atof(argv[1])) : 30.0;
    std::printf(
        "chat server, %d accounts polling every %.0f s, fresh TLS connection per request, %.0f s each\n",
        accounts, pollinterval, seconds);
    int failures = 0;
    {
        ChatServerFixture server;
        const qint64 pid = newestchildpid();
        if (!server.isrunning() || pid == 0) {
            std::fprintf(stderr, "cannot start the chat server (%s)\n",
                         qPrintable(ChatServerFixture::programpath()));
            return 1;
        }
        failures +=
            measure({server.port(), server.cafile().toStdString(), pid}, "RSA 2048 certificate", seconds);
    }
    {
        QTemporaryDir dir;
        const QString cert = dir.filePath(QStringLiteral("cert.pem")),
                      key = dir.filePath(QStringLiteral("key.pem"));
        QProcess openssl;
        openssl.setProcessChannelMode(QProcess::MergedChannels);
        openssl.start(QStringLiteral("openssl"),
                      {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                       QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                       QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                       QStringLiteral("-keyout"), key, QStringLiteral("-out"), cert, QStringLiteral("-days"),
                       QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=localhost"),
                       QStringLiteral("-addext"),
                       QStringLiteral("subjectAltName=IP:127.0.0.1,DNS:localhost")});
        const bool made = openssl.waitForFinished(60000) && openssl.exitCode() == 0;
        // The later --cert and --key take the place of the fixture's.
        ChatServerFixture server({QStringLiteral("--cert"), cert, QStringLiteral("--key"), key});
        const qint64 pid = newestchildpid();
        if (!made || !server.isrunning() || pid == 0) {
            std::fprintf(stderr, "cannot start the chat server with a P-256 certificate\n");
            return 1;
        }
        failures += measure({server.port(), cert.toStdString(), pid}, "P-256 certificate", seconds);
    }
    return failures == 0 ? 0 : 1;
}
