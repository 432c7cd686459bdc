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
#include <functional>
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

// Wipes a file of a few bytes as securedelete does (three passes, each
// flushed, then the name removed), without letting events run: the counter's
// files are wiped while a store holds the counter, where no other operation
// may come in between.
bool wipesmall(const QString &file)
{
    if (QFileInfo(file).isSymLink())
        return QFile::remove(file);
    {
        ExclusiveFile f(file);
        if (!f.open(ExclusiveFile::ReadWriteExisting))
            return false;
        const qint64 size = f.size();
        for (const char value : {'\x00', '\xff', '\x00'}) {
            const QByteArray pass(size, value);
            // The next pass and the removal are still tried.
            if (f.seek(0) && f.write(pass) == size)
                f.flushToDisk();
        }
    }
    return QFile::remove(file);
}

// Writes content completely into file, which then stays open and held; on
// failure nothing is left behind.
bool writefresh(ExclusiveFile &f, const QString &file, const QByteArray &content)
{
    // A leftover of an interrupted replacement holds an old counter.
    if ((QFileInfo::exists(file) || QFileInfo(file).isSymLink()) && !wipesmall(file))
        return false;
    if (!f.open(ExclusiveFile::CreateNew))
        return false;
    if (f.write(content) == content.size() && f.flushToDisk())
        return true;
    f.close();
    wipesmall(file);
    return false;
}

QByteArray counterbytes(qint32 value)
{
    return QByteArray::number(value) + counterline;
}

// Creates a missing counter; one that appeared meanwhile stays as it is.
bool createcounter(const QString &counter, qint32 value)
{
    const QString fresh = freshcounter(counter);
    {
        ExclusiveFile f(fresh);
        if (!writefresh(f, fresh, counterbytes(value)))
            return false;
    }
    if (QFile::rename(fresh, counter))
        return true;
    wipesmall(fresh);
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

// The messages this process is writing: their files are no leftovers and
// their numbers are given to no other message.
QList<const UnfinishedMessage *> &inprogress()
{
    static QList<const UnfinishedMessage *> list;
    return list;
}

// The leftovers this process is wiping.
QStringList &beingwiped()
{
    static QStringList list;
    return list;
}

bool beingwritten(const QString &file)
{
    return std::any_of(inprogress().cbegin(), inprogress().cend(),
                       [&file](const UnfinishedMessage *m) { return m->path() == file; });
}

// One above the highest number held for a message of the contact in
// progress, at least `least`.
qint64 heldabove(const QByteArray &contact, qint64 least)
{
    for (const UnfinishedMessage *m : inprogress())
        if (m->contact() == contact && !m->stored())
            least = std::max<qint64>(least, qint64(m->number()) + 1);
    return least;
}

bool numberheld(const QByteArray &contact, qint32 n)
{
    return std::any_of(inprogress().cbegin(), inprogress().cend(), [&](const UnfinishedMessage *m) {
        return m->contact() == contact && m->number() == n && !m->stored();
    });
}

// The counter holds the next number and stays within 32 bits, so the last
// number a message can get is one below its largest value.
constexpr qint32 lastnumber = std::numeric_limits<qint32>::max() - 1;

// Whether a file lies under the number's name in the folder or its archive
// (a message, or what an older version left there), or a message in progress
// is to take it. Nothing is stored over either, so a save and a download see
// the same numbers as free.
bool numbertaken(const QByteArray &contact, qint32 n)
{
    return numberheld(contact, n) || QFileInfo::exists(msgfilepath(contact, n, true)) ||
           QFileInfo::exists(msgfilepath(contact, n, false));
}

// The least number, at least `least`, above every message of the folder and
// its archive (numbers are unique across both) and every one in progress.
qint64 highestabove(const QByteArray &contact, qint64 least)
{
    qint64 next = heldabove(contact, least);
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
    if (!QFileInfo::exists(counterfile(contact)) ||
        !QFileInfo::exists(addbackslashw(archivefolder(contact)) + indexname))
        return false;
    // One look at every start: a later name is taken only while the first
    // is held, so a crash leaves one without the first only after the
    // operation under the first had ended, and the next save or download
    // for the contact wipes it.
    return !QFileInfo::exists(unfinishedfiles(contactfolder(contact)).first());
}

bool makecontactfolders(const QByteArray &contact)
{
    if (!isvaliduserid(contact))
        return false;
    const QString own = contactfolder(contact);
    bool ok = true, made = false;
    for (const QString &folder : {own, archivefolder(contact)}) {
        const QString counter = addbackslashw(folder) + indexname;
        // A counter file stands in its folder: at every start after the first,
        // one look per folder answers for both.
        if (QFileInfo::exists(counter))
            continue;
        if (!QFileInfo(folder).isDir()) {
            if (!makeprivatedir(folder))
                return false;
            made = made || folder == own;
        }
        ok = (createcounter(counter, 0) || QFileInfo::exists(counter)) && ok;
    }
    // A folder made just now holds nothing a crash left.
    if (!made)
        removeunfinished(own);
    return ok;
}

QStringList unfinishedfiles(const QString &folder)
{
    // A save beside a download needs two; the others are for what another
    // program holds. The first is the one name older versions used.
    constexpr int names = 4;
    QStringList files{addbackslashw(folder) + QStringLiteral("unfinished.part")};
    for (int i = 1; i < names; ++i)
        files.append(addbackslashw(folder) + QStringLiteral("unfinished-%1.part").arg(i));
    return files;
}

void removeunfinished(const QString &folder)
{
    for (const QString &file : unfinishedfiles(folder)) {
        const QFileInfo info(file);
        if ((!info.exists() && !info.isSymLink()) || beingwritten(file) || beingwiped().contains(file))
            continue;
        // Its bytes may live on under a message's name (a rename that gave the
        // file its second name and was cut off before it dropped the first),
        // or somewhere else entirely: then only this name goes.
        beingwiped().append(file);
        const bool removed = info.isSymLink() || hasothernames(file)
                                 ? QFile::remove(file)
                                 : securedelete(file, nullptr, false) == 0;
        beingwiped().removeOne(file);
        if (removed)
            qCWarning(lckept, "Store: the remains of a message cut off while it was written were removed");
        // One gone all the same was removed meanwhile by another operation
        // of this process, which said so.
        else if (QFileInfo::exists(file) || QFileInfo(file).isSymLink())
            qCWarning(lckept,
                      "Store: the remains of a message cut off while it was written cannot be removed");
    }
}

UnfinishedMessage::UnfinishedMessage(const QByteArray &contact, const QString &target)
    : contact_(contact), target_(target), number_(namekey(QFileInfo(target).fileName()))
{
    inprogress().append(this);
}

UnfinishedMessage::~UnfinishedMessage()
{
    discard();
    inprogress().removeOne(this);
}

bool UnfinishedMessage::open()
{
    // Another operation may run while leftovers are wiped: it finds this
    // number taken, and this one then takes a name that it left free.
    const QString folder = QFileInfo(target_).path();
    removeunfinished(folder);
    for (const QString &name : unfinishedfiles(folder)) {
        if (beingwritten(name) || beingwiped().contains(name))
            continue;
        auto file = std::make_unique<ExclusiveFile>(name);
        if (file->open(ExclusiveFile::CreateNew)) {
            file_ = std::move(file);
            path_ = name;
            break;
        }
    }
    return file_ != nullptr;
}

void UnfinishedMessage::discard()
{
    if (file_)
        file_->close();
    if (!stored_ && !path_.isEmpty() && QFileInfo::exists(path_))
        securedelete(path_, nullptr, false);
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

namespace {
// Advances the counter past `stored` (past the counter's own number when none
// is given) and answers its new value, -1 when it could not be written. With
// `name`, the message then takes its name while the counter is still held,
// without letting events run; when that fails, the counter is put back as it
// was and the answer is -1.
qint32 advancecounter(const QByteArray &contact, qint32 stored, const std::function<bool()> &name)
{
    if (!isvaliduserid(contact) || !QFileInfo(contactfolder(contact)).isDir())
        return -1;
    const QString counter = counterfile(contact);
    if (!QFileInfo::exists(counter)) {
        // Recreated from the files themselves, so numbering goes on above every
        // message stored meanwhile, archived ones included.
        const qint64 value = counterafter(contact, std::max<qint64>(highestabove(contact, 1) - 1, stored));
        if (!recordable(value) || !createcounter(counter, qint32(value)))
            return -1;
        if (name && !name()) {
            wipesmall(counter);
            return -1;
        }
        return qint32(value);
    }
    ExclusiveFile old(counter);
    if (!old.open(ExclusiveFile::ReadExisting))
        return -1;
    const QByteArray content = old.readAll();
    bool present = false;
    const QByteArray line = firstline(content, present);
    bool ok = false;
    const qint32 number = present ? line.toInt(&ok) : 0;
    // The number the counter offers, when it offers one.
    const bool offered = ok && usable(number);
    // The highest number the counter accounts for; an empty counter gives 0
    // next, and one that offered no number restarts above the stored
    // messages (at 0 in an empty folder).
    qint64 used = -1;
    if (present)
        used = offered ? number : highestabove(contact, 0) - 1;
    // A message stored under another number leaves the counter's own free.
    if (stored >= 0 && offered && stored != number)
        used = number - 1;
    const qint64 value = counterafter(contact, std::max<qint64>(used, stored));
    if (!recordable(value))
        return -1;
    if (offered && value == number) // a message below the counter's number
        return !name || name() ? qint32(value) : -1;

    const QString fresh = freshcounter(counter);
    bool done = false;
    {
        // Both counters stay held until the message has its name.
        ExclusiveFile next(fresh);
        if (!writefresh(next, fresh, counterbytes(qint32(value))))
            return -1;
        if (replacefile(fresh, counter)) {
            done = !name || name();
            if (!done) {
                // Put back: swapped again where the old counter lies under the
                // fresh name, written anew where the replacement dropped it.
                bool back = QFileInfo::exists(fresh) && replacefile(fresh, counter);
                if (!back) {
                    next.close();
                    ExclusiveFile again(fresh);
                    back = writefresh(again, fresh, content) && replacefile(fresh, counter);
                }
                if (!back)
                    qCWarning(lckept, "Store: the counter moved past a number that no message took");
            }
        }
    }
    old.close();
    // Under the fresh name now: a counter swapped out, or one that did not
    // get in.
    if (QFileInfo::exists(fresh))
        wipesmall(fresh);
    return done ? qint32(value) : -1;
}
} // namespace

qint32 incindex(const QByteArray &contact, qint32 stored)
{
    return advancecounter(contact, stored, {});
}

bool storemessage(UnfinishedMessage &message)
{
    if (!message.file().flushToDisk()) {
        qCWarning(lckept, "Store: a message is not stored: it could not be flushed to the disk");
        return false;
    }
    // Counted before it has its name: a crash in between leaves a gap in the
    // numbers, never a message whose number the next one is given too.
    bool tried = false;
    const qint32 counted = advancecounter(message.contact(), message.number(), [&message, &tried] {
        tried = true;
        return renamenew(message.path(), message.target());
    });
    if (counted < 0) {
        if (tried)
            qCWarning(lckept, "Store: a message is not stored: its number's name cannot be given to it");
        else
            qCWarning(lckept, "Store: a message is not stored: its number could not be recorded");
        return false;
    }
    message.stored_ = true;
    // Its own bytes are on the disk and it is counted: it stays stored, and a
    // download is acknowledged, rather than stored again at every poll.
    if (!syncfolder(QFileInfo(message.target()).path()))
        qCWarning(lckept, "Store: the folder of a stored message could not be flushed to the disk; the "
                          "message is kept");
    return true;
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
