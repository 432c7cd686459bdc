#pragma once

#include <QDateTime>
#include <QString>

class ProgressBar;

// Enciphered attachment file: the 90-byte key phrase, a 255-byte header that
// carries the mixing byte as two hex digits at header offset 65, then the body.
constexpr qint64 codedheadsize = 90 + 255;

// Writes an enciphered copy into tempdir ("Coded_" + the file's name) and
// returns its path, also when it stopped early.
QString encodefile(const QString &file, const QString &password, ProgressBar *bar);
// The file itself when it is not enciphered; else a deciphered copy under a
// free name in the file's folder.
QString decodefile(const QString &file, const QString &password, ProgressBar *bar);
bool isencodedfile(const QString &file);
// Seconds since 1970-01-01 of a local date and time; never negative.
qint32 datetimetounix(const QDateTime &localtime, bool withtimezone);
