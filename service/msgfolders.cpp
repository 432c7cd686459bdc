#include "msgfolders.h"

#include "busyguard.h"
#include "cipher.h"
#include "exclusivefile.h"
#include "filecipher.h"
#include "fileutils.h"
#include "keptfailures.h"
#include "mainwindowlink.h"
#include "msgfile.h"
#include "replacefile.h"
#include "securedelete.h"
#include "state.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <limits>

namespace {
const QByteArray counterline = "\r\n";
const QLatin1String msgextension(".kvzmsg");

QString counterfile(const QByteArray &contact)
{
    return addbackslashw(contactfolder(contact)) + indexname;
}

// The first line of a text split at carriage returns or line feeds, and
// whether there is one at all.
QByteArray firstline(const QByteArray &text, bool &present)
{
    present = !text.isEmpty();
    qsizetype end = 0;
    while (end < text.size() && text[end] != '\r' && text[end] != '\n')
        ++end;
    return text.left(end);
}

// The counter file's content; false when it is missing or held by someone else.
bool readcounter(const QByteArray &contact, QByteArray &content)
{
    ExclusiveFile f(counterfile(contact));
    if (!f.open(ExclusiveFile::ReadExisting))
        return false;
    content = f.readAll();
    return true;
}

// A counter is never rewritten in place: a full disk or a crash would leave
// it empty or cut short, and an empty counter restarts the numbering at 0.
// The new one is written completely under this name beside it first.
QString freshcounter(const QString &counter)
{
    return counter + QStringLiteral(".new");
}

// Writes the counter line completely into a file of its own; on failure
// nothing is left behind.
bool writefresh(const QString &file, qint32 value)
{
    // A leftover of an interrupted replacement holds an old counter.
    if (QFileInfo::exists(file) && securedelete(file, nullptr, false) != 0)
        return false;
    const QByteArray line = QByteArray::number(value) + counterline;
    ExclusiveFile f(file);
    if (!f.open(ExclusiveFile::CreateNew))
        return false;
    const bool written = f.write(line) == line.size() && f.flushToDisk();
    f.close();
    if (!written)
        securedelete(file, nullptr, false);
    return written;
}

// Creates a missing counter; one that appeared meanwhile stays as it is.
bool createcounter(const QString &counter, qint32 value)
{
    const QString fresh = freshcounter(counter);
    if (!writefresh(fresh, value))
        return false;
    if (QFile::rename(fresh, counter))
        return true;
    securedelete(fresh, nullptr, false);
    return false;
}

// The names of a folder's message files of this contact, in the order the
// file system lists them. Matching compares the name's end, so characters of a
// user ID are never taken as wildcards.
QStringList listmsgfiles(const QString &folder, const QByteArray &contact)
{
    const QString tail = QString::fromUtf8(contact) + msgextension;
    QStringList names;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System);
    while (it.hasNext()) {
        it.next();
        const QString name = it.fileName();
        if (name.endsWith(tail))
            names.append(name);
    }
    return names;
}

// The counter holds the next number and stays within 32 bits, so the last
// number a message can get is one below its largest value.
constexpr qint32 lastnumber = std::numeric_limits<qint32>::max() - 1;

// Whether a file lies under the number's name in the folder or its archive:
// a message, or what an older version left there. Nothing is stored over
// either, so a save and a download see the same numbers as free.
bool numbertaken(const QByteArray &contact, qint32 n)
{
    return QFileInfo::exists(msgfilepath(contact, n, true)) ||
           QFileInfo::exists(msgfilepath(contact, n, false));
}

// The least number, at least `least`, above every message of the folder and
// its archive (numbers are unique across both).
qint64 highestabove(const QByteArray &contact, qint64 least)
{
    qint64 next = least;
    for (const QString &folder : {contactfolder(contact), archivefolder(contact)})
        for (const QString &name : listmsgfiles(folder, contact))
            next = std::max<qint64>(next, qint64(namekey(name)) + 1);
    return next;
}

// As highestabove, but -1 when that would pass the last number.
qint32 numberabove(const QByteArray &contact, qint32 least)
{
    const qint64 next = highestabove(contact, least);
    return next <= lastnumber ? qint32(next) : -1;
}

// Whether a counter's value can be given as a message number.
bool usable(qint64 n)
{
    return n >= 0 && n <= lastnumber;
}

// The counter's value once `number` is stored: the number after it, or, when
// a message has that one already, the number above every message. The
// largest 32-bit value still fits the counter and offers no number; beyond it
// nothing can be recorded.
qint64 counterafter(const QByteArray &contact, qint64 number)
{
    const qint64 next = number + 1;
    if (!usable(next) || !numbertaken(contact, qint32(next)))
        return next;
    return highestabove(contact, next);
}

bool recordable(qint64 value)
{
    return value >= 0 && value <= std::numeric_limits<qint32>::max();
}

// Reads a message file from its start in blocks until `wanted` markers are
// found, or to its end: only the head is needed, and the attachment after it
// may be 50 MB. Answers what was read; markers gets where each one begins.
// Each search starts one character after the end of the marker before (the
// head line's carriage return).
QByteArray readhead(ExclusiveFile &file, int wanted, QList<qsizetype> &markers)
{
    constexpr qint64 blocksize = 65536;
    QByteArray data;
    qsizetype from = 0;
    while (markers.size() < wanted) {
        const qsizetype at = data.indexOf(marker, from);
        if (at >= 0) {
            markers.append(at);
            from = at + marker.size() + 1;
            continue;
        }
        // A marker may straddle the end of what was read so far.
        from = std::max(from, data.size() - marker.size() + 1);
        const qsizetype size = data.size();
        data.resize(size + blocksize);
        const qint64 got = file.read(data.data() + size, blocksize);
        data.resize(size + std::max<qint64>(got, 0));
        if (got <= 0)
            break;
    }
    return data;
}

// Copies the rest of a file from its position on, in blocks.
bool copyrest(ExclusiveFile &source, ExclusiveFile &target)
{
    constexpr qint64 blocksize = 1 << 20;
    QByteArray block(blocksize, Qt::Uninitialized);
    for (;;) {
        const qint64 got = source.read(block.data(), blocksize);
        if (got <= 0)
            return got == 0;
        if (target.write(block.constData(), got) != got)
            return false;
    }
}
} // namespace

// The sort key of a message file name: its number, -1 without one.
int namekey(const QString &name)
{
    const int dash = name.indexOf(QLatin1Char('-'));
    if (dash < 0)
        return -1;
    bool ok = false;
    const int key = name.left(dash).toInt(&ok);
    return ok ? key : -1;
}

QString contactfolder(const QByteArray &contact)
{
    return addbackslashw(msgdir) + QString::fromUtf8(contact);
}

QString archivefolder(const QByteArray &contact)
{
    return addbackslashw(contactfolder(contact)) + archivname;
}

bool contactfoldersready(const QByteArray &contact)
{
    if (!isvaliduserid(contact))
        return false;
    return QFileInfo::exists(counterfile(contact)) &&
           QFileInfo::exists(addbackslashw(archivefolder(contact)) + indexname) &&
           !QFileInfo::exists(unfinishedfile(contactfolder(contact)));
}

bool makecontactfolders(const QByteArray &contact)
{
    if (!isvaliduserid(contact))
        return false;
    bool ok = true;
    for (const QString &folder : {contactfolder(contact), archivefolder(contact)}) {
        const QString counter = addbackslashw(folder) + indexname;
        // A counter file stands in its folder: at every start after the first,
        // one look per folder answers for both.
        if (QFileInfo::exists(counter))
            continue;
        if (!QFileInfo(folder).isDir() && !makeprivatedir(folder))
            return false;
        ok = (createcounter(counter, 0) || QFileInfo::exists(counter)) && ok;
    }
    removeunfinished(contactfolder(contact));
    return ok;
}

QString unfinishedfile(const QString &folder)
{
    return addbackslashw(folder) + QStringLiteral("unfinished.part");
}

bool removeunfinished(const QString &folder)
{
    const QString file = unfinishedfile(folder);
    const QFileInfo info(file);
    if (!info.exists() && !info.isSymLink())
        return true;
    // Its bytes may live on under a message's name (a rename that gave the
    // file its second name and was cut off before it dropped the first), or
    // somewhere else entirely: then only this name goes.
    const bool removed = info.isSymLink() || hasothernames(file) ? QFile::remove(file)
                                                                 : securedelete(file, nullptr, false) == 0;
    if (removed)
        qCWarning(lckept, "Store: the remains of a message cut off while it was written were removed");
    else
        qCWarning(lckept, "Store: the remains of a message cut off while it was written cannot be removed");
    return removed;
}

qint32 nextmsgnumber(const QByteArray &contact)
{
    if (!isvaliduserid(contact))
        return -1;
    qint64 n = -1;
    if (QFileInfo::exists(counterfile(contact))) {
        QByteArray content;
        if (!readcounter(contact, content))
            return -1; // held by someone else: no number can be given safely
        bool present = false;
        const QByteArray line = firstline(content, present);
        n = 0;
        if (present) {
            bool ok = false;
            n = line.toInt(&ok);
            if (!ok)
                n = -1;
        }
    }
    // A counter that offers no number, one a file already has, or one whose
    // successor cannot be recorded gives way to the folders themselves: a
    // message file is never replaced, and a message stored is always counted.
    if (usable(n) && !numbertaken(contact, qint32(n)) && recordable(counterafter(contact, n)))
        return qint32(n);
    return numberabove(contact, 1);
}

qint32 incindex(const QByteArray &contact, qint32 stored)
{
    if (!isvaliduserid(contact) || !QFileInfo(contactfolder(contact)).isDir())
        return -1;
    const QString counter = counterfile(contact);
    if (!QFileInfo::exists(counter)) {
        // Recreated from the files themselves, so numbering goes on above every
        // message stored meanwhile, archived ones included.
        const qint64 value = counterafter(contact, std::max<qint64>(highestabove(contact, 1) - 1, stored));
        return recordable(value) && createcounter(counter, qint32(value)) ? qint32(value) : -1;
    }
    // The old counter stays locked until the new one has taken its place.
    ExclusiveFile old(counter);
    if (!old.open(ExclusiveFile::ReadExisting))
        return -1;
    bool present = false;
    const QByteArray line = firstline(old.readAll(), present);
    // The number the counter says was used last; an empty counter gives 0.
    qint64 used = -1;
    if (present) {
        bool ok = false;
        const qint32 number = line.toInt(&ok);
        // A counter that offered no number restarts above the stored messages
        // (at 0 in an empty folder).
        used = ok && usable(number) ? number : highestabove(contact, 0) - 1;
    }
    // The message just stored may have got a number past the counter's.
    const qint64 value = counterafter(contact, std::max<qint64>(used, stored));
    if (!recordable(value))
        return -1;
    const QString fresh = freshcounter(counter);
    if (!writefresh(fresh, qint32(value)))
        return -1;
    const bool replaced = replacefile(fresh, counter);
    old.close();
    // Under the fresh name now: the old counter swapped out, or the new one
    // that did not get in.
    if (QFileInfo::exists(fresh))
        securedelete(fresh, nullptr, false);
    return replaced ? qint32(value) : -1;
}

Stored storemessage(ExclusiveFile &file, const QByteArray &contact, qint32 number, const QString &target)
{
    if (!file.flushToDisk()) {
        qCWarning(lckept, "Store: a message is not stored: it could not be flushed to the disk");
        return Stored::No;
    }
    // Counted before it has its name: a crash in between leaves a gap in the
    // numbers, never a message whose number the next one is given too.
    if (incindex(contact, number) < 0) {
        qCWarning(lckept, "Store: a message is not stored: its number could not be recorded");
        return Stored::No;
    }
    const QString folder = QFileInfo(target).path();
    if (!renamenew(unfinishedfile(folder), target)) {
        qCWarning(lckept, "Store: a message is not stored: its number's name cannot be given to it");
        return Stored::No;
    }
    if (!syncfolder(folder)) {
        qCWarning(lckept, "Store: the folder of a stored message could not be flushed to the disk");
        return Stored::Unflushed;
    }
    return Stored::Yes;
}

void loadmsglist(const QByteArray &contact)
{
    msglist.clear();
    if (!isvaliduserid(contact))
        return;
    QStringList names = listmsgfiles(archivemode ? archivefolder(contact) : contactfolder(contact), contact);
    // Inserting one by one puts a name before those of equal number and every
    // name without a number at the front, so the result is the listing in
    // reverse order, stably sorted by number.
    std::reverse(names.begin(), names.end());
    QList<QPair<int, qsizetype>> keys;
    keys.reserve(names.size());
    for (qsizetype i = 0; i < names.size(); ++i)
        keys.append({namekey(names.at(i)), i});
    std::stable_sort(keys.begin(), keys.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    msglist.reserve(names.size());
    for (const auto &k : keys)
        msglist.append(names.at(k.second));
}

void insertsorted(QStringList &list, const QString &name)
{
    if (list.isEmpty()) {
        list.append(name);
        return;
    }
    const int key = namekey(name);
    int current = -1; // a name without "-" counts with the key before it
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (list.at(i).contains(QLatin1Char('-')))
            current = namekey(list.at(i));
        if (current >= key) {
            list.insert(i, name);
            return;
        }
    }
    list.append(name);
}

QByteArray readmsgtext(const QByteArray &contact, qint32 number, const QString &password)
{
    BusyGuard guard;
    if (!isvaliduserid(contact))
        return {};
    ExclusiveFile file(msgfilepath(contact, number, archivemode));
    if (!file.open(ExclusiveFile::ReadExisting))
        return {};
    QList<qsizetype> markers;
    const QByteArray head = readhead(file, 2, markers);
    file.close();
    if (markers.size() < 2)
        return {};
    const qsizetype start = std::min(markers[0] + marker.size() + 1, head.size());
    QByteArray line = head.mid(start, markers[1] - start);
    QByteArray bytes = base64decode(line);
    if (bytes.isEmpty()) {
        // The line's own end is no part of a text stored without Base64.
        if (line.endsWith('\r'))
            line.chop(1);
        bytes = line;
    }
    return decodetxt(bytes, password);
}

QString extractanhang(const EntryLink &entry)
{
    const QString msgfile = entry.msgfile();
    if (msgfile.isEmpty() || !QFileInfo(msgfile).isFile())
        return {};
    // The name comes from the sender: only its last part, and only inside tempdir.
    if (entry.anhang().isEmpty())
        return {};
    const QString target = uniquefilename(addbackslashw(tempdir) + safefilename(entry.anhang()));
    BusyGuard guard;
    if (!isinsidefolder(target, tempdir))
        return {};

    QString password = entry.msgpwd();
    if (password.isEmpty() && !(Form1link && Form1link->selectedchatpwd(password)))
        return {};

    {
        ExclusiveFile source(msgfile);
        if (!source.open(ExclusiveFile::ReadExisting))
            return {};
        QList<qsizetype> markers;
        readhead(source, 3, markers);
        if (markers.size() < 3)
            return {};
        // The attachment bytes begin one character after the third marker.
        const qint64 start = std::min<qint64>(markers[2] + marker.size() + 1, source.size());
        ExclusiveFile out(target);
        if (!out.open(ExclusiveFile::CreateReplace) || !source.seek(start) || !copyrest(source, out))
            return {};
    }

    const QString usable =
        password.isEmpty() ? target
                           : decodefile(target, password, Form1link ? Form1link->ECProgressBar1() : nullptr);
    if (!usable.isEmpty() && QFileInfo::exists(usable))
        return usable;
    return {};
}
