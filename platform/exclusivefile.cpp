#include "exclusivefile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

ExclusiveFile::ExclusiveFile(const QString &path) : file_(path) {}

ExclusiveFile::~ExclusiveFile()
{
    close();
}

bool ExclusiveFile::open(Mode mode)
{
    // Unbuffered: the store reads and writes whole files or large blocks at once.
    // Permissions follow the umask; the folders of the store are owner-only.
    QIODevice::OpenMode qmode;
    switch (mode) {
    case ReadExisting:
        qmode = QIODevice::ReadOnly | QIODevice::ExistingOnly | QIODevice::Unbuffered;
        break;
    case ReadWriteExisting:
        qmode = QIODevice::ReadWrite | QIODevice::ExistingOnly | QIODevice::Unbuffered;
        break;
    case CreateReplace:
        qmode = QIODevice::ReadWrite | QIODevice::Unbuffered;
        break;
    case CreateNew:
        qmode = QIODevice::ReadWrite | QIODevice::NewOnly | QIODevice::Unbuffered;
        break;
    }
    // Lock before truncating, so a file held by someone else keeps its content.
    if (mode == CreateReplace) {
        if (!file_.open(qmode))
            return false;
        if (::flock(file_.handle(), LOCK_EX | LOCK_NB) != 0 || !file_.resize(0)) {
            file_.close();
            return false;
        }
        return true;
    }
    if (!file_.open(qmode))
        return false;
    if (::flock(file_.handle(), LOCK_EX | LOCK_NB) != 0) {
        file_.close();
        return false;
    }
    return true;
}

void ExclusiveFile::close()
{
    if (!file_.isOpen())
        return;
    file_.flush();
    ::flock(file_.handle(), LOCK_UN);
    file_.close();
}

bool ExclusiveFile::flushToDisk()
{
    if (!file_.flush())
        return false;
    return ::fsync(file_.handle()) == 0;
}
