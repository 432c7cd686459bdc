// From Alice's Send to the entry on Bob's screen, through the local chat
// server on loopback; Bob is a messenger in a process of his own. A text is
// measured against Bob's poll interval plus 200 ms (it waits for his next
// poll); a 50 MB attachment against uploading and downloading the same
// message file alone, with Bob's poll started as soon as the upload has ended.

#include "benchutil.h"
#include "../tests/ui/widgetsof.h"
#include "twomessengers.h"

#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <unistd.h>
#include <utility>

namespace {

// The main window, telling when an upload has ended (its reply begins).
class TimedForm : public TForm1 {
public:
    std::function<void()> onuploadend;
    void IdHTTP1WorkEnd() override
    {
        TForm1::IdHTTP1WorkEnd();
        if (auto f = std::exchange(onuploadend, nullptr))
            f();
    }
};

const QByteArray chatpwd = "benchchat1";
const int textrounds = 4;
const int bigrounds = 5;

QByteArray b64(const QByteArray &text)
{
    return text.toBase64();
}

// Bob's answer to "wait": the monotonic time the entry appeared, or -1.
qint64 shownat(messenger::Peer &bob, const QByteArray &text)
{
    const QByteArray reply = bob.command("wait " + b64(text) + " 60000", 70000);
    return reply.startsWith("OK ") ? reply.mid(3).toLongLong() : -1;
}

// The upload of file from one account and its download by the other, alone:
// the two times in seconds, or negative ones when a transfer failed.
QPair<double, double> transferalone(const QString &file)
{
    const QString target = QFileInfo(file).path() + QStringLiteral("/received.kvzmsg");
    makecontactfolders("carol");
    const qint64 t0 = messenger::now();
    if (msgsend("carol", composer::peerpwd, "dave", file) != 0)
        return {-1, -1};
    const qint64 t1 = messenger::now();
    const QByteArrayList list = composer::waiting("dave", composer::peerpwd);
    if (list.isEmpty())
        return {-1, -1};
    const qint64 t2 = messenger::now();
    getmsg("dave", composer::peerpwd, list.first().left(list.first().indexOf('|')), target, "carol");
    const qint64 t3 = messenger::now();
    QFile::remove(target);
    return {double(t1 - t0) / 1000, double(t3 - t2) / 1000};
}

int measure(TimedForm *w, messenger::Peer &bob)
{
    const double pollinterval = double(widgetsof(*w).Timer2->interval()) / 1000;

    // Texts: each waits for Bob's next poll, so the worst of the rounds counts.
    double worst = 0;
    for (int i = 0; i < textrounds; ++i) {
        const QByteArray text = "text message " + QByteArray::number(i);
        const qint64 t0 = messenger::now();
        if (!messenger::compose(w, QString::fromUtf8(text), {})) {
            std::fprintf(stderr, "sending failed\n");
            return 1;
        }
        const qint64 shown = shownat(bob, text);
        if (shown < 0) {
            std::fprintf(stderr, "the text did not reach Bob's screen\n");
            return 1;
        }
        worst = std::max(worst, double(shown - t0) / 1000);
        // The next round starts at another point of Bob's poll cycle.
        QThread::msleep(1300);
    }
    report(QStringLiteral("text, Send to Bob's screen (worst of %1)").arg(textrounds), worst,
           QStringLiteral("poll interval + 200 ms"), pollinterval + 0.2, 1.0);

    // 50 MB: the whole road against the transfer of the same message file alone.
    QTemporaryDir files;
    const QString big = files.filePath(QStringLiteral("big.bin"));
    writerandomfile(big, maxfilesize);
    // Bob polls as soon as the message is at the service, as his timer would
    // at best, while Alice's window still shows her own copy. The rounds
    // alternate with transfers of the same message file alone, each after a
    // sync, so that both meet the same write-back of the rounds before; the
    // best of each counts.
    double whole = 1e100;
    QPair<double, double> alone(1e100, 1e100);
    const QString copy = files.filePath(QStringLiteral("0.tmp"));
    for (int round = 0; round < bigrounds; ++round) {
        const QByteArray text = "fifty megabytes " + QByteArray::number(round);
        w->onuploadend = [&bob] { bob.post("poll"); };
        ::sync();
        const qint64 t0 = messenger::now();
        if (!messenger::compose(w, QString::fromUtf8(text), big)) {
            std::fprintf(stderr, "sending the attachment failed\n");
            return 1;
        }
        bob.reply(600000);
        const qint64 shown = shownat(bob, text);
        if (shown < 0) {
            std::fprintf(stderr, "the attachment did not reach Bob's screen\n");
            return 1;
        }
        whole = std::min(whole, double(shown - t0) / 1000);
        if (round == 0)
            QFile::copy(msgfilepath("bob", nextmsgnumber("bob") - 1), copy);
        ::sync();
        const QPair<double, double> t = transferalone(copy);
        alone = {std::min(alone.first, t.first), std::min(alone.second, t.second)};
    }
    report(QStringLiteral("50 MB attachment, Send to Bob's screen"), whole,
           QStringLiteral("upload + download alone"), alone.first + alone.second, 2.0);
    // Where the time goes: saving (enciphering, own copy and upload copy) and
    // each transfer alone.
    const qint64 s0 = messenger::now();
    savemsg("bob", "saved only", big);
    report(QStringLiteral("  of it: saving the message"), double(messenger::now() - s0) / 1000);
    report(QStringLiteral("  upload alone"), alone.first);
    report(QStringLiteral("  download alone"), alone.second);

    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    return twomessengers::run<TimedForm>(argc, argv, {"bob", "carol", "dave"}, chatpwd, measure);
}
