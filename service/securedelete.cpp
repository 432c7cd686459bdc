/*
 * Overwrites files in place and then deletes them, one at a time or across a folder tree.
 * securedelete runs the passes over a single file, keeping the event loop turning and a progress
 * bar moving. wipedir and wipetree walk a folder, remove links without following them, recurse
 * into sub-folders and pass each file to securedelete. Each walker first checks that the folder is
 * msgdir's or tempdir's own.
 */
#include "securedelete.h"

#include "busyguard.h"
#include "events.h"
#include "exclusivefile.h"
#include "fileutils.h"
#include "mainwindowlink.h"
#include "state.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {
// Every write is a whole block of this size, so a pass covers the file rounded up to a multiple of
// 32768 bytes.
constexpr qint64 blocksize = 32768;
const unsigned char passbytes[3] = {0x00, 0xFF, 0x00};

void setstatus(const QString &text)
{
    if (Form1link)
        Form1link->setstatuspanel(3, text);
}

// Advances the bar by count, never beyond its maximum.
void advance(ProgressBar *bar, qint64 count)
{
    if (!bar)
        return;
    const double next = bar->position() + double(count);
    bar->setPosition(next > bar->maximum() ? bar->maximum() : next);
}

// Lists a folder's entries (hidden ones included) without "." and "..".
QFileInfoList entries(const QString &folder)
{
    return QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                      QDir::Name);
}

// Empties the folder depth-first without progress or status. Each sub-folder is removed once it is
// empty; QDir::rmdir leaves one in place that still holds a file which could not be deleted.
void wipedirinside(const QString &folder)
{
    for (const QFileInfo &e : entries(folder)) {
        // A link is removed, never followed: wiping must stay inside the folder.
        if (e.isSymLink())
            QFile::remove(e.filePath());
        else if (e.isDir()) {
            wipedirinside(e.filePath());
            QDir().rmdir(e.filePath());
        } else
            securedelete(e.filePath(), nullptr, false);
    }
}
} // namespace

qint32 securedelete(const QString &file, ProgressBar *bar, bool showstatus)
{
    BusyGuard guard;
    // Stays 2 unless the file was opened and its removal succeeded.
    qint32 result = 2;
    const QString name = QFileInfo(file).fileName();
    if (showstatus)
        setstatus(QStringLiteral("Lösche \"") + name + QLatin1Char('"'));
    if (Form1link)
        Form1link->setwaitline(name);
    letevents();
    if (bar)
        bar->setPosition(0);

    {
        QByteArray buffer(blocksize, Qt::Uninitialized);
        ExclusiveFile f(file);
        if (f.open(ExclusiveFile::ReadWriteExisting)) {
            const qint64 size = getfilesize(file);
            // One unit per byte for each of the three passes.
            if (bar)
                bar->setMaximum(double(3 * size));
            for (unsigned char value : passbytes) {
                letevents();
                buffer.fill(char(value));
                f.seek(0);
                qint64 written = 0;
                while (written < size) {
                    letevents();
                    // Always a full block, even at the end. A 40000-byte file gets two blocks per
                    // pass and grows to 65536 bytes, so 196608 bytes are written in all. Through
                    // advance, the bar stops at its maximum of 120000.
                    const qint64 n = f.write(buffer.constData(), blocksize);
                    if (n <= 0)
                        break; // the next pass and the deletion are still tried
                    written += n;
                    letevents();
                    letevents();
                    advance(bar, n);
                    letevents();
                }
                f.flushToDisk();
            }
            // The handle is closed before removal is tried.
            f.close();
            if (QFile::remove(file))
                result = 0;
        }
    }

    setstatus(QString());
    if (bar)
        bar->setPosition(0);
    return result;
}

void wipedir(const QString &folder)
{
    // A contact folder lies inside msgdir; anything else is never wiped.
    const QFileInfo fi(folder);
    if (!fi.isDir() || fi.isSymLink() || !isinsidefolder(folder, msgdir))
        return;
    wipedirinside(folder);
    QDir().rmdir(folder);
}

void wipetree(const QString &folder)
{
    BusyGuard guard;
    const QFileInfo fi(folder);
    if (!fi.isDir() || fi.isSymLink())
        return;
    // Compared by cleaned absolute path, ignoring case, so a trailing slash or a relative spelling
    // of tempdir still counts as tempdir itself.
    const bool istemp =
        QDir::cleanPath(fi.absoluteFilePath())
            .compare(QDir::cleanPath(QFileInfo(tempdir).absoluteFilePath()), Qt::CaseInsensitive) == 0;
    // Only tempdir and folders inside it are wiped this way.
    if (!istemp && !isinsidefolder(folder, tempdir))
        return;
    ProgressBar *bar = Form1link ? Form1link->ECProgressBar1() : nullptr;
    for (const QFileInfo &e : entries(folder)) {
        if (e.isSymLink())
            QFile::remove(e.filePath());
        else if (e.isDir())
            wipetree(e.filePath());
        else
            securedelete(e.filePath(), bar, true);
    }
    // tempdir itself stays, emptied; a folder below it is removed once its contents are gone.
    if (!istemp)
        QDir().rmdir(folder);
}
