/*
 * Helpers for the program's paths and file names. They build folder paths that end in a slash,
 * find a free numbered name for a file, read a file's size, and check user ids, attachment names
 * and whether a path stays inside a folder. The functions are independent of each other;
 * addbackslashw is the one the others reuse to join a folder and a name.
 */
#include "fileutils.h"

#include "appinfo.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

QString getprogname()
{
    const QString name = QFileInfo(programfilepath()).fileName();
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    // A leading dot is kept, so ".hidden" stays whole and does not become an empty name.
    return dot > 0 ? name.left(dot) : name;
}

QString getfolders(QString &folder)
{
    folder = addbackslashw(localappdatafolder());
    return folder;
}

QString shortpath(const QString &path)
{
    // There are no short path names here.
    return path;
}

QString uniquefilename(const QString &file)
{
    const QFileInfo fi(file);
    const QString folder = fi.path();
    const QString name = fi.fileName();
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    QString base = dot >= 0 ? name.left(dot) : name;
    const QString ext = dot >= 0 ? name.mid(dot) : QString();

    // A numbered base name loses its number: "report(3)" starts again at "report".
    const int open = base.lastIndexOf(QLatin1Char('('));
    // "report(3).txt" gives the base "report", so the candidates run "report.txt",
    // "report(1).txt", "report(2).txt" and so on.
    if (open >= 0) {
        const int close = base.indexOf(QLatin1Char(')'), open + 1);
        if (close >= 0) {
            bool ok = false;
            const int n = base.mid(open + 1, close - open - 1).toInt(&ok);
            if (ok && n != -1)
                base = base.left(open);
        }
    }

    const QString stem = addbackslashw(folder) + base;
    QString candidate = stem + ext;
    // The search stops at the first candidate that does not exist or is a folder, and it tries at
    // most 10000 numbers.
    for (int n = 1; n <= 10000; ++n) {
        const QFileInfo c(candidate);
        if (!c.exists() || c.isDir())
            break;
        candidate = stem + QLatin1Char('(') + QString::number(n) + QLatin1Char(')') + ext;
    }
    return candidate;
}

QString addbackslashw(const QString &path)
{
    if (!path.isEmpty() && !path.endsWith(QLatin1Char('/')))
        return path + QLatin1Char('/');
    return path;
}

QByteArray addbackslash(const QByteArray &path)
{
    if (!path.isEmpty() && !path.endsWith('/'))
        return path + '/';
    return path;
}

qint64 getfilesize(const QString &file)
{
    struct stat st;
    if (::stat(QFile::encodeName(file).constData(), &st) != 0)
        return -1;
    // A path that stat cannot read gives -1, and a folder gives 0.
    return S_ISDIR(st.st_mode) ? 0 : qint64(st.st_size);
}

bool isvoicemsg(const QString &name)
{
    const QString lower = name.toLower();
    const int dot = lower.lastIndexOf(QLatin1Char('.'));
    // The test ignores case, so "VoiceMsg_1.OGG" counts.
    return lower.startsWith(QLatin1String("voicemsg_")) && dot >= 0 &&
           lower.mid(dot) == QLatin1String(".ogg");
}

bool isvaliduserid(const QByteArray &userid)
{
    if (userid.isEmpty() || userid.size() > maxuseridlength)
        return false;
    if (userid == "." || userid == "..")
        return false;
    for (char c : userid) {
        const quint8 u = quint8(c);
        if (u < 0x20 || u == 0x7f || c == '/' || c == '\\' || c == ':')
            return false;
    }
    return true;
}

bool isinsidefolder(const QString &path, const QString &folder)
{
    const QString root = QFileInfo(folder).absoluteFilePath();
    QString resolved = QFileInfo(path).canonicalFilePath();
    QString rootresolved = QFileInfo(root).canonicalFilePath();
    if (resolved.isEmpty()) // not there yet: judge the cleaned path
        resolved = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    if (rootresolved.isEmpty())
        rootresolved = QDir::cleanPath(root);
    // For the root "/data/x", "/data/x/a" passes, but "/data/xy" fails on the slash and "/data/x"
    // itself fails on the size test.
    return resolved.startsWith(addbackslashw(rootresolved)) && resolved.size() > rootresolved.size() + 1;
}

QString safefilename(const QString &name)
{
    QString s = name;
    // Everything up to the last slash or backslash is dropped, so "../../a.txt" becomes "a.txt".
    const int cut = qMax(s.lastIndexOf(QLatin1Char('/')), s.lastIndexOf(QLatin1Char('\\')));
    if (cut >= 0)
        s = s.mid(cut + 1);
    QString clean;
    clean.reserve(s.size());
    for (QChar c : s)
        if (c.unicode() >= 0x20 && c.unicode() != 0x7f)
            clean += c;
    if (clean.isEmpty() || clean == QLatin1String(".") || clean == QLatin1String(".."))
        return QStringLiteral("attachment");
    return clean;
}

bool makeprivatedir(const QString &path)
{
    QDir d;
    if (!d.mkpath(path))
        return false;
    // mkpath also succeeds when the folder already exists; only the last folder is then limited to
    // its owner.
    return QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}
