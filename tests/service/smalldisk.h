#pragma once

// A small disk for the message store: a tmpfs of its own with msgdir and
// tempdir on it, whose space or inodes run out at a chosen point of the work.
// Mounting needs root and a mount namespace of the test's own; elsewhere the
// disk is not ready and says why.

#include "fileutils.h"
#include "state.h"

#include <QFile>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>

class SmallDisk {
public:
    // Puts this process's mounts into a namespace of its own, so they vanish
    // with the process even when it dies. Call it before any thread starts;
    // without the right to do so, the mounts fail too and the disk says why.
    static void privatemounts()
    {
        if (::unshare(CLONE_NEWNS) == 0)
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
    }

    // inodes: how many files and folders the disk holds; 0 for tmpfs's default.
    explicit SmallDisk(qint64 bytes, qint64 inodes = 0) : oldmsgdir_(msgdir), oldtempdir_(tempdir)
    {
        if (!dir_.isValid()) {
            why_ = "no temporary folder";
            return;
        }
        QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0700";
        if (inodes > 0)
            options += ",nr_inodes=" + QByteArray::number(inodes);
        if (::mount("tmpfs", QFile::encodeName(dir_.path()).constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                    options.constData()) != 0) {
            why_ = QByteArray("cannot mount a tmpfs here: ") + std::strerror(errno);
            return;
        }
        mounted_ = true;
        msgdir = dir_.path() + QStringLiteral("/msg");
        tempdir = dir_.path() + QStringLiteral("/temp");
        ready_ = makeprivatedir(msgdir) && makeprivatedir(tempdir);
        if (!ready_)
            why_ = "cannot make the store's folders on the tmpfs";
    }
    ~SmallDisk()
    {
        msgdir = oldmsgdir_;
        tempdir = oldtempdir_;
        if (mounted_)
            ::umount2(QFile::encodeName(dir_.path()).constData(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk &) = delete;
    SmallDisk &operator=(const SmallDisk &) = delete;

    bool ready() const { return ready_; }
    const char *why() const { return why_.constData(); }

    qint64 blocksize() const { return stat().f_bsize; }
    qint64 freeblocks() const { return stat().f_bavail; }
    qint64 freeinodes() const { return stat().f_favail; }

    // Fills the disk until exactly `blocks` blocks are free.
    bool leave(qint64 blocks)
    {
        const qint64 take = freeblocks() - blocks;
        if (take < 0)
            return false;
        QFile f(filler());
        if (!f.open(QIODevice::WriteOnly | QIODevice::Append))
            return false;
        const QByteArray block(blocksize(), 'f');
        for (qint64 i = 0; i < take; ++i)
            if (f.write(block) != block.size())
                return false;
        f.close();
        return freeblocks() == blocks;
    }
    // Takes inodes with empty files until exactly `inodes` are free.
    bool leaveinodes(qint64 inodes)
    {
        while (freeinodes() > inodes) {
            QFile f(filler() + QString::number(emptyfiles_));
            if (!f.open(QIODevice::WriteOnly))
                return false;
            ++emptyfiles_;
        }
        return freeinodes() == inodes;
    }
    // The fillers are the test's own, not part of the store.
    void unfill()
    {
        QFile::remove(filler());
        for (; emptyfiles_ > 0; --emptyfiles_)
            QFile::remove(filler() + QString::number(emptyfiles_ - 1));
    }

private:
    struct statvfs stat() const
    {
        struct statvfs st {};
        ::statvfs(QFile::encodeName(dir_.path()).constData(), &st);
        return st;
    }
    QString filler() const { return dir_.path() + QStringLiteral("/filler"); }

    QTemporaryDir dir_;
    QString oldmsgdir_, oldtempdir_;
    QByteArray why_;
    bool mounted_ = false, ready_ = false;
    qint64 emptyfiles_ = 0;
};
