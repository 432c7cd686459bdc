// The message file readers on arbitrary bytes: the input is stored as a
// received message file, its text and attachment are read, and it is marked
// as received. A marked file must never read as the user's own, and the
// cut-out attachment must lie inside tempdir.

#include "datafolder.h"
#include "fakemainwindow.h"
#include "fileutils.h"
#include "mainwindowlink.h"
#include "msgfile.h"
#include "msgfolders.h"
#include "servicesettings.h"
#include "state.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cstdint>
#include <cstdlib>

namespace {
const QByteArray contact = "fuzzcontact";

class Entry : public EntryLink {
public:
    QString msgfile() const override { return file; }
    QString anhang() const override { return name; }
    QString msgpwd() const override { return pwd; }
    QString file, name, pwd;
};

struct Setup {
    Setup()
    {
        defaultservicesettings();
        makecontactfolders(contact);
        window.contacts = {{contact, QStringLiteral("chat")}};
        window.selected = 0;
    }
    TestDataFolder data;
    FakeMainWindow window;
};

// Line 2 as the conversation view takes it: a whole number, 0 when it is not one.
int directionflag(const QByteArray &file)
{
    qsizetype start = 0;
    while (start < file.size() && file[start] != '\r' && file[start] != '\n')
        ++start;
    if (start < file.size() && file[start] == '\r' && start + 1 < file.size() && file[start + 1] == '\n')
        ++start;
    ++start;
    qsizetype end = start;
    while (end < file.size() && file[end] != '\r' && file[end] != '\n')
        ++end;
    return start < file.size() ? file.mid(start, end - start).toInt() : 0;
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Setup setup;
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString path = msgfilepath(contact, 0);
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            abort();
        f.write(input);
    }

    readmsgtext(contact, 0, QStringLiteral("pw"));
    readmsgtext(contact, 0, QString());

    // The attachment name as the conversation view reads it: the first line
    // after the second marker.
    Entry entry;
    entry.file = path;
    const qsizetype first = input.indexOf(marker);
    const qsizetype second = first < 0 ? -1 : input.indexOf(marker, first + marker.size() + 1);
    if (second >= 0) {
        const QByteArray rest = input.mid(second + marker.size() + 1);
        qsizetype end = 0;
        while (end < rest.size() && rest[end] != '\r' && rest[end] != '\n')
            ++end;
        entry.name = QString::fromUtf8(rest.left(end));
    }
    entry.pwd = size % 2 ? QStringLiteral("pw") : QString();
    const QString usable = extractanhang(entry);
    if (!usable.isEmpty() && !isinsidefolder(usable, tempdir))
        abort();

    const bool marked = markreceived(path);
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        abort();
    const QByteArray after = f.readAll();
    if (marked && directionflag(after) != 0)
        abort();
    if (busy != 0)
        abort();

    for (const QString &name : QDir(tempdir).entryList(QDir::Files | QDir::Hidden))
        QFile::remove(tempdir + QLatin1Char('/') + name);
    return 0;
}
