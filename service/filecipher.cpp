#include "filecipher.h"

#include "busyguard.h"
#include "cipher.h"
#include "events.h"
#include "exclusivefile.h"
#include "fileutils.h"
#include "mainwindowlink.h"
#include "random.h"
#include "state.h"

#include <QFileInfo>
#include <QTimeZone>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>
#include <limits>

namespace {
constexpr qint64 keyphraselength = 90;
constexpr qint64 headersize = 255;
constexpr qint64 mixingoffset = 65; // in the header
constexpr qint64 blocksize = 32768;
constexpr qint64 alignment = 64;
// A block, room for the head (or a block's tail) in front of it, and alignment.
constexpr qint64 buffersize = blocksize + codedheadsize + alignment;

void resetbar(ProgressBar *bar)
{
    if (!bar)
        return;
    bar->setMinimum(0);
    bar->setPosition(0);
}

void advancebar(ProgressBar *bar, qint64 count)
{
    if (!bar)
        return;
    const double next = bar->position() + double(count);
    bar->setPosition(next > bar->maximum() ? bar->maximum() : next);
}

QByteArray randombytes(qint64 count)
{
    QByteArray out(count, Qt::Uninitialized);
    for (char &c : out)
        c = char(randomint(256));
    return out;
}

// Runs the cipher over count bytes from source into target, block by block
// with one buffer; the cipher state runs on from block to block. The bytes of
// head go out first. Both sides of each copy the kernel makes stay aligned:
// every read lands at the same aligned place in the buffer, and every write
// ends on a 32 KB boundary of the output; what lies beyond that boundary waits
// just in front of the block for the next write. A failed read or write ends
// the work quietly.
void cipherblocks(ExclusiveFile &source, ExclusiveFile &target, qint64 count, const QByteArray &head,
                  QByteArray &buffer, ProgressBar *bar, const std::function<void(char *, qint64)> &transform)
{
    const auto room = reinterpret_cast<quintptr>(buffer.data()) + quintptr(codedheadsize);
    char *const block = reinterpret_cast<char *>((room + alignment - 1) & ~quintptr(alignment - 1));
    qint64 waiting = head.size();
    std::memcpy(block - waiting, head.constData(), size_t(waiting));
    qint64 done = 0;
    while (done < count) {
        letevents();
        const qint64 got = source.read(block, blocksize);
        if (got <= 0)
            break;
        done += got;
        letevents();
        transform(block, got);
        const qint64 ready = waiting + got;
        const qint64 now = ready >= blocksize ? blocksize : ready;
        if (target.write(block - waiting, now) != now)
            return;
        const qint64 left = ready - now;
        std::memmove(block - left, block + got - left, size_t(left));
        waiting = left;
        advancebar(bar, got);
        letevents();
    }
    if (waiting > 0)
        target.write(block - waiting, waiting);
}

// The zone's bias and daylight bias in seconds, as the time-zone information
// reports them: the daylight shift counts whether or not it is in force.
qint64 zonebiasseconds(const QDateTime &at, bool &valid)
{
    const QTimeZone zone = QTimeZone::systemTimeZone();
    valid = zone.isValid();
    if (!valid)
        return 0;
    qint64 bias = -qint64(zone.standardTimeOffset(at));
    if (zone.hasDaylightTime()) {
        for (int month : {1, 7}) {
            const QDateTime probe(QDate(at.date().year(), month, 15), QTime(12, 0), zone);
            const int shift = zone.daylightTimeOffset(probe);
            if (shift != 0) {
                bias -= shift;
                break;
            }
        }
    }
    return bias;
}
} // namespace

qint32 datetimetounix(const QDateTime &localtime, bool withtimezone)
{
    qint64 bias = 0;
    if (withtimezone) {
        bool valid = false;
        bias = zonebiasseconds(localtime, valid);
        if (!valid)
            withtimezone = false;
    }
    const QTime t = localtime.time();
    const qint64 days = QDate(1970, 1, 1).daysTo(localtime.date());
    qint64 u = days * 86400 + t.hour() * 3600 + t.minute() * 60 + t.second();
    if (withtimezone)
        u += bias;
    return qint32(std::clamp<qint64>(u, 0, std::numeric_limits<qint32>::max()));
}

namespace {
// One run of the file cipher: holds busy, resets the bar and takes the size
// when it starts; closes both files and returns the bar to 0 on every path.
struct CipherRun {
    CipherRun(const QString &from, const QString &to, ProgressBar *progress, bool eventsatend)
        : source(from), target(to), bar(progress), buffer(buffersize, Qt::Uninitialized),
          finalevents(eventsatend)
    {
        resetbar(bar);
        letevents();
        size = getfilesize(from);
    }
    ~CipherRun()
    {
        source.close();
        target.close();
        if (bar)
            bar->setPosition(0);
        if (finalevents)
            letevents();
    }
    CipherRun(const CipherRun &) = delete;
    CipherRun &operator=(const CipherRun &) = delete;

    BusyGuard guard;
    ExclusiveFile source;
    ExclusiveFile target;
    ProgressBar *bar;
    QByteArray buffer;
    bool finalevents;
    qint64 size = 0;
};

void encoderun(CipherRun &run, const QString &password)
{
    // The source is only read; a read-only attachment is as good as any.
    if (!run.source.open(ExclusiveFile::ReadExisting))
        return;
    if (run.bar)
        run.bar->setMaximum(double(run.size));
    letevents();
    if (!run.target.open(ExclusiveFile::CreateReplace))
        return;
    QByteArray header = QByteArray::number(datetimetounix(QDateTime::currentDateTime(), true));
    header += randombytes(mixingoffset - header.size());
    const int mixing = int(randomint(256));
    header += QByteArray::number(mixing, 16).toUpper().rightJustified(2, '0');
    header += randombytes(headersize - header.size());
    const QByteArray head = keyphrase.left(keyphraselength) + header;

    CipherState cipher(password, mixing);
    cipherblocks(run.source, run.target, run.size, head, run.buffer, run.bar,
                 [&](char *d, qint64 n) { cipher.encode(d, n); });
}

void decoderun(CipherRun &run, const QString &password)
{
    if (!run.source.open(ExclusiveFile::ReadExisting))
        return;
    if (run.size < codedheadsize)
        return;
    if (run.bar)
        run.bar->setMaximum(double(run.size));
    if (!run.target.open(ExclusiveFile::CreateReplace))
        return;
    if (!run.source.seek(keyphraselength) || run.source.pos() != keyphraselength)
        return;
    run.buffer.fill(0);
    if (run.source.read(run.buffer.data(), headersize) <= 0)
        return;
    const QByteArray digits(run.buffer.constData() + mixingoffset, 2);
    const bool hex = std::isxdigit(quint8(digits[0])) && std::isxdigit(quint8(digits[1]));
    const int mixing = hex ? digits.toInt(nullptr, 16) : 0;
    if (run.bar)
        run.bar->setPosition(double(codedheadsize));
    letevents();
    if (!run.source.seek(codedheadsize) || run.source.pos() != codedheadsize)
        return;

    CipherState cipher(password, mixing);
    cipherblocks(run.source, run.target, run.size - codedheadsize, QByteArray(), run.buffer, run.bar,
                 [&](char *d, qint64 n) { cipher.decode(d, n); });
}
} // namespace

QString encodefile(const QString &file, const QString &password, ProgressBar *bar)
{
    const QString out = addbackslashw(tempdir) + QStringLiteral("Coded_") + QFileInfo(file).fileName();
    CipherRun run(file, out, bar, false);
    encoderun(run, password);
    return out;
}

QString decodefile(const QString &file, const QString &password, ProgressBar *bar)
{
    if (!isencodedfile(file))
        return file;
    const QString out = uniquefilename(file);
    CipherRun run(file, out, bar, true);
    decoderun(run, password);
    return out;
}

bool isencodedfile(const QString &file)
{
    ExclusiveFile f(file);
    if (!f.open(ExclusiveFile::ReadExisting))
        return false;
    QByteArray head(keyphraselength, Qt::Uninitialized);
    if (f.read(head.data(), keyphraselength) != keyphraselength)
        return false;
    return head == keyphrase && getfilesize(file) > codedheadsize;
}
