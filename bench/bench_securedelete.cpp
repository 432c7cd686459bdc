// securedelete of a 50 MB file against three sequential writes of the same size
// with an fsync after each, measured in the same run.
#include "benchutil.h"
#include "securedelete.h"
#include "state.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <fcntl.h>
#include <unistd.h>

namespace {
// Decimal megabytes: 50,000,000 bytes, the size written by writerandomfile and by each pass below.
constexpr qint64 filesize = 50 * 1000 * 1000;

// The reference: three overwrites in place with zeros, each synced to disk, then removal of the
// file.
void threewrites(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY);
    QByteArray block(32768, '\0');
    for (int pass = 0; pass < 3; ++pass) {
        ::lseek(fd, 0, SEEK_SET);
        // With 32768-byte blocks a pass takes 1526 writes and ends at 50,003,968 bytes, slightly
        // past the file's size.
        for (qint64 done = 0; done < filesize; done += block.size())
            if (::write(fd, block.constData(), block.size()) < 0)
                break;
        ::fsync(fd);
    }
    ::close(fd);
    ::unlink(QFile::encodeName(path).constData());
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir(QDir::currentPath() + "/bench-XXXXXX");
    // The shared tempdir is pointed into the benchmark's own folder before securedelete runs.
    tempdir = dir.path();
    const QString file = dir.path() + "/victim.bin";
    const int rounds = 3;

    double ref = 1e100, ours = 1e100;
    // Both are taken in turns so that a change in the machine's other work meets both alike; each
    // deletes the file, so it is written afresh before each.
    for (int i = 0; i < rounds; ++i) {
        writerandomfile(file, filesize);
        ref = std::min(ref, besttime(1, [&] { threewrites(file); }));
        writerandomfile(file, filesize);
        ours = std::min(ours, besttime(1, [&] { securedelete(file, nullptr, false); }));
    }
    report("securedelete 50 MB", ours, "3 writes + fsync each", ref, 1.2);
    return 0;
}
