#include "replacefile.h"

#include "testseams.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// The file system does not offer the flag asked for (some network and FUSE
// ones).
bool unsupported()
{
    return errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP;
}

bool renamewith(const QByteArray &from, const QByteArray &to, unsigned flags)
{
    return ::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), flags) == 0;
}

// A call of the file system, or the failure a test puts in its place.
bool made(int seam, const std::function<bool()> &call)
{
    if (seam == 0)
        return call();
    errno = seam;
    return false;
}
} // namespace

bool replacefile(const QString &replacement, const QString &target)
{
    const QByteArray from = QFile::encodeName(replacement), to = QFile::encodeName(target);
    if (renamewith(from, to, RENAME_EXCHANGE))
        return true;
    // Without the swap the file system still replaces in one step; only the
    // old file cannot be wiped there.
    if (!unsupported())
        return false;
    return ::rename(from.constData(), to.constData()) == 0;
}

bool renamenew(const QString &from, const QString &to)
{
    const QByteArray source = QFile::encodeName(from), target = QFile::encodeName(to);
    if (made(testseams().norenameerror, [&] { return renamewith(source, target, RENAME_NOREPLACE); }))
        return true;
    if (!unsupported())
        return false;
    // A link is never made over an existing name either.
    if (made(testseams().linkerror, [&] { return ::link(source.constData(), target.constData()) == 0; })) {
        ::unlink(source.constData());
        return true;
    }
    // No hard links either (some shared folders of virtual machines, FUSE):
    // the caller holds off its own store, so a name found free here stays
    // free for the rename.
    if (errno != EPERM && !unsupported())
        return false;
    struct stat st {};
    if (::lstat(target.constData(), &st) == 0 || errno != ENOENT)
        return false;
    return ::rename(source.constData(), target.constData()) == 0;
}

bool syncfolder(const QString &folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = made(testseams().folderflusherror, [fd] { return ::fsync(fd) == 0; });
    const int error = errno;
    ::close(fd);
    // A file system that cannot flush a folder keeps its entries as it keeps
    // them; there is nothing more to wait for (as databases treat it).
    return synced || error == EINVAL || error == EOPNOTSUPP /* ENOTSUP too */ || error == EROFS ||
           error == EBADF || error == ENOSYS;
}

bool hasothernames(const QString &file)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(file).constData(), &st) == 0 && st.st_nlink > 1;
}
