/*
 * Splits file bytes into lines, turns line breaks into single LFs for display, and reads and
 * writes the program's text files as CR LF lines. Failures are reported as FileError. Writing goes
 * through QSaveFile, so the old file is replaced only after the new content is fully written.
 */
#include "textlines.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

QByteArrayList splitbytelines(const QByteArray &text)
{
    QByteArrayList lines;
    const qsizetype n = text.size();
    // These three bytes are the UTF-8 byte order mark. Starting after them keeps the mark out of
    // the first line.
    qsizetype start = text.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    for (qsizetype i = start; i < n; ++i) {
        const char c = text[i];
        if (c != '\r' && c != '\n')
            continue;
        lines.append(text.mid(start, i - start));
        // A CR directly followed by LF is one break: "a\r\n\r\nb" gives "a", "" and "b".
        if (c == '\r' && i + 1 < n && text[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    // Text after the last break becomes a final line. A text ending in a break adds no line, and
    // an empty text gives no lines.
    if (start < n)
        lines.append(text.mid(start));
    return lines;
}

QString shownlinebreaks(const QString &text)
{
    QString out;
    out.reserve(text.size());
    const qsizetype n = text.size();
    // For example, "\r\n\r\n" gives two LFs, and "\n\n" also gives two, because equal characters
    // never pair.
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        if (c != u'\r' && c != u'\n') {
            out += c;
            continue;
        }
        out += u'\n';
        // The other character of a pair belongs to the same break.
        if (i + 1 < n && (text[i + 1] == u'\r' || text[i + 1] == u'\n') && text[i + 1] != c)
            ++i;
    }
    return out;
}

QByteArrayList readtextlines(const QString &file)
{
    // A missing file reads as no lines rather than as an error.
    if (!QFileInfo::exists(file))
        return {};
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        throw FileError(
            QStringLiteral("Cannot open file \"%1\": %2").arg(file, f.errorString()).toStdString());
    const QByteArray content = f.readAll();
    if (f.error() != QFileDevice::NoError)
        throw FileError(
            QStringLiteral("Cannot read file \"%1\": %2").arg(file, f.errorString()).toStdString());
    return splitbytelines(content);
}

void writetextlines(const QString &file, const QByteArrayList &lines, bool owneronly)
{
    QByteArray content;
    for (const QByteArray &line : lines) {
        content += line;
        content += "\r\n";
    }
    QSaveFile f(file);
    bool ok = f.open(QIODevice::WriteOnly);
    // Owner-only permissions are set on the temporary file before any content is written.
    if (ok && owneronly)
        ok = f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (ok)
        ok = f.write(content) == content.size();
    // QSaveFile commits even after a failed flush, which would replace the file
    // by a cut-off one: the flush is checked first.
    if (ok)
        ok = f.flush() && f.error() == QFileDevice::NoError;
    if (ok)
        ok = f.commit();
    else
        f.cancelWriting();
    if (!ok)
        throw FileError(
            QStringLiteral("Cannot write file \"%1\": %2").arg(file, f.errorString()).toStdString());
}
