#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QString>
#include <stdexcept>

// An error reading or writing one of the program's text files; its message
// names the file.
class FileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The lines of a text: lines end in CR LF, LF or CR; a line break at the very
// end starts no further line; a UTF-8 byte order mark is dropped.
QByteArrayList splitbytelines(const QByteArray &text);
// A text as it is to be shown: every line break, whether CR LF, LF CR, LF or
// CR, becomes one LF, so that no break leaves a blank or an empty line.
QString shownlinebreaks(const QString &text);
// The lines of a file; a missing file has none. Throws FileError when the file
// exists but cannot be read.
QByteArrayList readtextlines(const QString &file);
// Replaces the file by the lines, each ended by CR LF. The old file stays
// until the new one is complete. Throws FileError on failure.
void writetextlines(const QString &file, const QByteArrayList &lines, bool owneronly);
