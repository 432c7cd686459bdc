// Upload and download of a message with a 50 MB attachment through the local
// chat server on loopback, each beside curl doing the same multipart POST and
// GET against the same server in the same run.

#include "accountrequests.h"
#include "benchutil.h"
#include "chatserverfixture.h"
#include "cipher.h"
#include "datafolder.h"
#include "fakemainwindow.h"
#include "messagerequests.h"
#include "msgfile.h"
#include "msgfolders.h"
#include "requestframe.h"
#include "servicesettings.h"
#include "state.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>

#include <algorithm>
#include <cstdio>
#include <utility>

namespace {
// The best wall times of a and b over `rounds` rounds taken in turns, so that
// a change in the machine's other work meets both alike.
std::pair<double, double> besttimes(int rounds, const std::function<void()> &a,
                                    const std::function<void()> &b)
{
    double besta = 1e100, bestb = 1e100;
    for (int i = 0; i < rounds; ++i) {
        besta = std::min(besta, besttime(1, a));
        bestb = std::min(bestb, besttime(1, b));
    }
    return {besta, bestb};
}

bool runcurl(const QStringList &args)
{
    QProcess curl;
    curl.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    curl.setStandardOutputFile(QProcess::nullDevice());
    curl.start(QStringLiteral("curl"), args);
    return curl.waitForFinished(300000) && curl.exitStatus() == QProcess::NormalExit && curl.exitCode() == 0;
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    constexpr int rounds = 5;
    // The server program lies in <build>/chatserver, beside this <build>/bench.
    if (qEnvironmentVariableIsEmpty("VARNHOLM_CHATSERVER"))
        qputenv("VARNHOLM_CHATSERVER", QFile::encodeName(QCoreApplication::applicationDirPath() +
                                                         QStringLiteral("/../chatserver/chatserver")));
    ChatServerFixture server;
    if (!server.isrunning()) {
        std::fprintf(stderr, "bench_transfer: the chat server did not start\n");
        return 1;
    }
    defaultservicesettings();
    server.applytoservice();
    FakeMainWindow window;
    TestDataFolder data;
    if (newuser("alice", "alice pw", "alice@example.org", false) != 0 ||
        newuser("bob", "bob pw", "bob@example.org", false) != 0) {
        std::fprintf(stderr, "bench_transfer: cannot create the accounts\n");
        return 1;
    }

    // Alice's message to Bob with a 50 MB attachment, stored without a password
    // so that only the transfer is measured.
    makecontactfolders("bob");
    window.contacts = {{"bob", QString()}};
    window.selected = 0;
    const QString attachment = data.path() + QStringLiteral("/attachment.bin");
    writerandomfile(attachment, maxfilesize);
    if (savemsg("bob", "fifty megabytes", attachment) < 0) {
        std::fprintf(stderr, "bench_transfer: cannot save the message\n");
        return 1;
    }
    const QString upload = sendfile;
    const qint64 size = QFile(upload).size();
    std::printf("message file: %lld bytes\n", qlonglong(size));

    bool ok = true;
    const QString ca = server.cafile();
    const auto [qtup, curlup] = besttimes(
        rounds, [&]() { ok = ok && msgsend("alice", "alice pw", "bob", upload) == 0; },
        [&]() {
            ok = ok && runcurl({"-sS",
                                "--fail",
                                "--cacert",
                                ca,
                                "-H",
                                "Expect:",
                                "-A",
                                "Kalvendrix",
                                "-F",
                                "sign=" + QString::fromLatin1(token),
                                "-F",
                                "key=" + QString::fromLatin1(md5hex("alice")),
                                "-F",
                                "pwd=" + QString::fromLatin1(md5hex("alice pw")),
                                "-F",
                                "an=" + QString::fromLatin1(md5hex("bob")),
                                "-F",
                                "stemp=" + QString::fromLatin1(randomstemp()),
                                "-F",
                                "file1=@" + upload,
                                "-o",
                                "/dev/null",
                                QString::fromLatin1(baseurl + "msgsend.php")});
        });
    report(QStringLiteral("upload 50 MB (msgsend)"), qtup, QStringLiteral("curl multipart POST"), curlup,
           2.0);

    // Bob downloads: each getmsg takes (and acknowledges) one of the waiting
    // messages; curl fetches the last one, which stays listed.
    QByteArrayList list;
    getmsgcount("bob", "bob pw", list);
    if (list.size() < rounds + 1) {
        std::fprintf(stderr, "bench_transfer: %d messages waiting, %d expected\n", int(list.size()),
                     2 * rounds);
        return 1;
    }
    makecontactfolders("alice");
    int next = 0;
    const QByteArray kept = list.last().split('|').first();
    const QString curltarget = data.path() + QStringLiteral("/curl.kvzmsg");
    const QByteArray url = baseurl + "getmsg.php?sign=" + token + "&key=" + md5hex("bob") +
                           "&pwd=" + md5hex("bob pw") + "&msg=" + kept;
    const auto [qtdown, curldown] = besttimes(
        rounds,
        [&]() {
            const QByteArray name = list.at(next++).split('|').first();
            const QString target = msgfilepath("alice", nextmsgnumber("alice"));
            ok = ok && getmsg("bob", "bob pw", name, target, "alice") == size;
            QFile::remove(target);
        },
        [&]() {
            ok = ok && runcurl({"-sS", "--fail", "--cacert", ca, "-o", curltarget, QString::fromLatin1(url)});
            ok = ok && QFile(curltarget).size() == size;
        });
    report(QStringLiteral("download 50 MB (getmsg)"), qtdown, QStringLiteral("curl GET"), curldown, 2.0);
    if (!ok) {
        std::fprintf(stderr, "bench_transfer: a transfer failed\n");
        return 1;
    }
    return 0;
}
