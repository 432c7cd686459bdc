#include "msgfolders.h"

#include "busyguard.h"
#include "cipher.h"
#include "exclusivefile.h"
#include "filecipher.h"
#include "fileutils.h"
#include "mainwindowlink.h"
#include "msgfile.h"
#include "state.h"

#include <QDirIterator>
#include <QFileInfo>

#include <algorithm>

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

bool writecounter(const QByteArray &contact, qint32 value, ExclusiveFile::Mode mode)
{
    const QByteArray line = QByteArray::number(value) + counterline;
    ExclusiveFile f(counterfile(contact));
    return f.open(mode) && f.write(line) == line.size();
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

// 1 + the highest number among the message files of the given folders.
qint32 scannext(const QByteArray &contact, const QStringList &folders)
{
    qint32 highest = 0;
    for (const QString &folder : folders)
        for (const QString &name : listmsgfiles(folder, contact)) {
            const int dash = name.indexOf(QLatin1Char('-'));
            if (dash < 0)
                continue;
            highest = std::max(highest, qint32(name.left(dash).toInt()));
        }
    return highest + 1;
}

// The three marker-separated parts after the head's first two lines: the
// offsets where the text line, the attachment name and the attachment bytes
// begin (one character after each marker). Fewer markers give fewer offsets.
QList<qsizetype> partoffsets(const QByteArray &data, int wanted)
{
    QList<qsizetype> offsets;
    qsizetype from = 0;
    while (offsets.size() < wanted) {
        const qsizetype at = data.indexOf(marker, from);
        if (at < 0)
            break;
        from = std::min(at + marker.size() + 1, data.size());
        offsets.append(from);
    }
    return offsets;
}

bool readwhole(const QString &path, QByteArray &data)
{
    ExclusiveFile f(path);
    if (!f.open(ExclusiveFile::ReadExisting))
        return false;
    data = f.readAll();
    return true;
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
        const QByteArray line = QByteArray("0") + counterline;
        ExclusiveFile f(counter);
        ok = f.open(ExclusiveFile::CreateNew) && f.write(line) == line.size() && ok;
    }
    return ok;
}

qint32 nextmsgnumber(const QByteArray &contact)
{
    if (!isvaliduserid(contact))
        return -1;
    qint32 n = -1;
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
    if (n != -1)
        return n;
    // Numbers are unique across the folder and its archive, so both count.
    return scannext(contact, {contactfolder(contact), archivefolder(contact)});
}

qint32 incindex(const QByteArray &contact)
{
    if (!isvaliduserid(contact) || !QFileInfo(contactfolder(contact)).isDir())
        return -1;
    if (!QFileInfo::exists(counterfile(contact))) {
        // Recreated from the files themselves, so numbering goes on above every
        // message stored meanwhile, archived ones included.
        const qint32 value = scannext(contact, {contactfolder(contact), archivefolder(contact)});
        return writecounter(contact, value, ExclusiveFile::CreateNew) ? value : -1;
    }
    QByteArray content;
    if (!readcounter(contact, content))
        return -1;
    bool present = false;
    const QByteArray line = firstline(content, present);
    qint32 value = 0;
    if (present) {
        bool ok = false;
        const qint32 old = line.toInt(&ok);
        value = (ok ? old : -1) + 1;
    }
    return writecounter(contact, value, ExclusiveFile::CreateReplace) ? value : -1;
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
    QByteArray data;
    if (!readwhole(msgfilepath(contact, number, archivemode), data))
        return {};
    const QList<qsizetype> at = partoffsets(data, 1);
    if (at.isEmpty())
        return {};
    const qsizetype end = data.indexOf(marker, at[0]);
    if (end < 0)
        return {};
    QByteArray line = data.mid(at[0], end - at[0]);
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

    QByteArray data;
    if (!readwhole(msgfile, data))
        return {};
    const QList<qsizetype> at = partoffsets(data, 3);
    if (at.size() < 3)
        return {};
    {
        ExclusiveFile out(target);
        if (!out.open(ExclusiveFile::CreateReplace))
            return {};
        const qsizetype count = data.size() - at[2];
        if (out.write(data.constData() + at[2], count) != count)
            return {};
    }
    data.clear();

    const QString usable =
        password.isEmpty() ? target
                           : decodefile(target, password, Form1link ? Form1link->ECProgressBar1() : nullptr);
    if (!usable.isEmpty() && QFileInfo::exists(usable))
        return usable;
    return {};
}
