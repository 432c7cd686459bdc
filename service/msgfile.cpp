#include "msgfile.h"

#include "busyguard.h"
#include "cipher.h"
#include "exclusivefile.h"
#include "filecipher.h"
#include "fileutils.h"
#include "keptfailures.h"
#include "mainwindowlink.h"
#include "msgfolders.h"
#include "securedelete.h"
#include "state.h"

#include <QFile>
#include <QFileInfo>
#include <QLocale>

namespace {
QByteArray headlines(const QByteArray &direction, const QByteArray &textline, const QByteArray &anhang)
{
    QByteArray head;
    for (const QByteArray &line : {msgdateline(QDateTime::currentDateTimeUtc()), direction, marker, textline,
                                   marker, anhang, marker}) {
        head += line;
        head += '\r';
    }
    return head;
}

// Appends the whole source in blocks: one buffer, however large the
// attachment, so a 50 MB message does not take two fresh 50 MB buffers.
bool appendfile(ExclusiveFile &target, const QString &source)
{
    ExclusiveFile f(source);
    if (!f.open(ExclusiveFile::ReadExisting))
        return false;
    constexpr qint64 blocksize = 1 << 20;
    QByteArray block(blocksize, Qt::Uninitialized);
    for (;;) {
        const qint64 got = f.read(block.data(), blocksize);
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        if (target.write(block.constData(), got) != got)
            return false;
    }
}
} // namespace

QByteArray msgdateline(const QDateTime &when)
{
    return QLocale::c().toString(when.toUTC(), QStringLiteral("dd.MM.yyyy hh:mm:ss")).toLatin1();
}

QString msgfilepath(const QByteArray &contact, qint32 number, bool archive)
{
    const QString folder = archive ? archivefolder(contact) : contactfolder(contact);
    return addbackslashw(folder) + QString::number(number) + QLatin1Char('-') + QString::fromUtf8(contact) +
           QStringLiteral(".kvzmsg");
}

qint32 savemsg(const QByteArray &contact, const QByteArray &text, const QString &attachment)
{
    BusyGuard guard;
    if (!isvaliduserid(contact)) {
        qCWarning(lckept, "Save: the contact's user ID cannot name a folder");
        return -1;
    }
    const qint32 n = nextmsgnumber(contact);
    if (n < 0) {
        qCWarning(lckept, "Save: the contact folder gives no message number");
        return -1;
    }

    QString password = cursendpwd;
    if (password.isEmpty() && !(Form1link && Form1link->selectedchatpwd(password))) {
        qCWarning(lckept, "Save: no contact is selected whose chat password could be taken");
        return -1;
    }

    UnfinishedMessage own(contact, msgfilepath(contact, n, false));
    if (!own.open()) {
        qCWarning(lckept, "Save: the message file cannot be created");
        return -1;
    }
    QString coded; // the enciphered copy of the attachment, once this save makes one
    // A save that stops leaves nothing behind: no file that is not a whole
    // message, and no enciphered copy, whole or cut short, on a disk that may
    // be full.
    const auto fail = [&](const char *why) {
        own.discard();
        if (!coded.isEmpty() && QFileInfo::exists(coded))
            securedelete(coded, nullptr, false);
        if (why)
            qCWarning(lckept, "Save: %s", why);
        return -1;
    };

    const QByteArray textline = password.isEmpty() ? text.toBase64() : encodetxt(text, password).toBase64();
    const QByteArray anhang = attachment.isEmpty() ? QByteArray() : QFileInfo(attachment).fileName().toUtf8();
    const QByteArray ownhead = headlines("1", textline, anhang);
    if (own.file().write(ownhead) != ownhead.size())
        return fail("the message could not be written");

    QString source;
    if (!attachment.isEmpty() && QFileInfo(attachment).isFile()) {
        if (password.isEmpty()) {
            source = attachment;
        } else {
            // A copy left from an earlier message of the same name must never
            // stand in for this one. It moves aside, to be wiped with the rest
            // of the temporary folder at shut-down: wiping 50 MB here would
            // hold up the send.
            const QString stale =
                addbackslashw(tempdir) + QStringLiteral("Coded_") + QFileInfo(attachment).fileName();
            if (QFileInfo::exists(stale) && !QFile::rename(stale, uniquefilename(stale)))
                securedelete(stale, nullptr, false);
            if (QFileInfo::exists(stale))
                return fail("an earlier enciphered copy of the attachment is held by another program");
            source = coded =
                encodefile(attachment, password, Form1link ? Form1link->ECProgressBar1() : nullptr);
            if (getfilesize(source) != codedheadsize + getfilesize(attachment))
                return fail("the attachment could not be enciphered");
        }
        if (!appendfile(own.file(), source))
            return fail("the attachment could not be read or written");
    }
    if (!storemessage(own))
        return fail(nullptr);
    own.file().close();

    sendfile = addbackslashw(tempdir) + QString::number(n) + QStringLiteral(".tmp");
    ExclusiveFile upload(sendfile);
    if (!upload.open(ExclusiveFile::CreateReplace)) {
        qCWarning(lckept, "Save: the upload copy cannot be created");
        return n;
    }
    const QByteArray uploadhead = headlines("0", textline, anhang);
    bool complete = upload.write(uploadhead) == uploadhead.size();
    if (complete && !source.isEmpty() && QFileInfo::exists(source))
        complete = appendfile(upload, source);
    upload.close();
    // A broken upload copy is removed, so the upload that follows fails
    // instead of sending half a message.
    if (!complete) {
        qCWarning(lckept, "Save: the upload copy could not be written");
        securedelete(sendfile, nullptr, false);
    }
    return n;
}

bool markreceived(const QString &file)
{
    ExclusiveFile f(file);
    return f.open(ExclusiveFile::ReadWriteExisting) && markreceived(f) && f.flushToDisk();
}

bool markreceived(ExclusiveFile &f)
{
    if (!f.seek(0))
        return false;
    // Line 2 begins after the first line break (CR, LF or CR LF), wherever
    // that falls.
    constexpr qint64 chunk = 65536;
    QByteArray buffer(chunk, Qt::Uninitialized);
    qint64 base = 0;
    qint64 flag = -1;
    bool aftercr = false;
    while (flag < 0) {
        const qint64 got = f.read(buffer.data(), chunk);
        if (got <= 0)
            break;
        for (qint64 i = 0; i < got; ++i) {
            const char c = buffer[i];
            if (aftercr) {
                flag = c == '\n' ? base + i + 1 : base + i;
                break;
            }
            if (c == '\r') {
                aftercr = true;
            } else if (c == '\n') {
                flag = base + i + 1;
                break;
            }
        }
        base += got;
    }
    if (flag < 0 || flag >= f.size())
        return false;
    const char zero = 0;
    return f.seek(flag) && f.write(&zero, 1) == 1;
}
