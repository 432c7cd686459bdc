#include "replacefile.h"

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
    if (renamewith(source, target, RENAME_NOREPLACE))
        return true;
    if (!unsupported())
        return false;
    // A link is never made over an existing name either.
    if (::link(source.constData(), target.constData()) != 0)
        return false;
    ::unlink(source.constData());
    return true;
}

bool syncfolder(const QString &folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

bool hasothernames(const QString &file)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(file).constData(), &st) == 0 && st.st_nlink > 1;
}
