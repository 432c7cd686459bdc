#include "replacefile.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>

bool replacefile(const QString &replacement, const QString &target)
{
    const QByteArray from = QFile::encodeName(replacement), to = QFile::encodeName(target);
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_EXCHANGE) == 0)
        return true;
    // File systems without the swap (some network and FUSE ones) still replace
    // in one step; only the old file cannot be wiped there.
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return false;
    return ::rename(from.constData(), to.constData()) == 0;
}
