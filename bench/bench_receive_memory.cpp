// The resident memory of a messenger that receives 100 messages of 5 MB
// through the local chat server while their conversation is open, after the
// first message against after the last, in one run. Bob, who sends them, is a
// messenger in a process of his own. Beside the resident memory it prints what
// the allocator has handed out and not taken back, so a growth shows whether
// it is held by the program or kept by the allocator.

#include "benchutil.h"
#include "twomessengers.h"

#include <cstdio>
#include <malloc.h>

namespace {

const QByteArray chatpwd = "benchchat1";
constexpr int messages = 100;
constexpr qint64 attachmentsize = 5000000;
constexpr double limitmb = 20;

struct Memory {
    double residentmb;
    double allocatedmb; // handed out by malloc and not freed
};

Memory memorynow()
{
    // Objects deleted later and pending events belong to the message before.
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
    const struct mallinfo2 m = mallinfo2();
    return {double(residentkb()) / 1024, double(m.uordblks + m.hblkhd) / (1024 * 1024)};
}

// Bob sends one message with the attachment; Alice polls until it is shown.
bool receiveone(TForm1 *w, messenger::Peer &bob, int i, const QString &attachment)
{
    const QByteArray text = "five megabytes " + QByteArray::number(i);
    if (bob.command("send " + text.toBase64() + " " + attachment.toUtf8().toBase64(), 120000) != "OK 1")
        return false;
    for (int attempt = 0; attempt < 5; ++attempt) {
        w->checknewmessages();
        const QList<TEintrag *> shown = w->view()->eintraege();
        if (!shown.isEmpty() && shown.last()->TXT->toPlainText().toUtf8() == text)
            return true;
    }
    return false;
}

int measure(TForm1 *w, messenger::Peer &bob)
{

    QTemporaryDir files;
    const QString attachment = files.filePath(QStringLiteral("five.bin"));
    writerandomfile(attachment, attachmentsize);

    if (!receiveone(w, bob, 0, attachment)) {
        std::fprintf(stderr, "the first message was not shown\n");
        return 1;
    }
    const Memory first = memorynow();
    for (int i = 1; i < messages; ++i)
        if (!receiveone(w, bob, i, attachment)) {
            std::fprintf(stderr, "message %d was not shown\n", i + 1);
            return 1;
        }
    const Memory last = memorynow();

    const double grown = last.residentmb - first.residentmb;
    std::printf("%-48s %10.1f MB\n", "resident after the first message", first.residentmb);
    std::printf("%-48s %10.1f MB\n", "resident after the last message", last.residentmb);
    std::printf("%-48s %10.1f MB   (limit %.0f MB: %s)\n", "grown over the other messages", grown, limitmb,
                grown <= limitmb ? "ok" : "OVER");
    std::printf("%-48s %10.1f kB   %-20s %10.1f kB   ratio %6.4f\n", "per message received",
                grown * 1024 / (messages - 1), "message size", double(attachmentsize) / 1024,
                grown * 1024 * 1024 / (messages - 1) / double(attachmentsize));
    std::printf("%-48s %10.1f MB   -> %.1f MB\n", "allocated and not freed (first -> last)",
                first.allocatedmb, last.allocatedmb);
    std::fflush(stdout);

    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    return twomessengers::run<TForm1>(argc, argv, {"bob"}, chatpwd, measure);
}
