#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// The program shows interface texts 0 to langtextcount - 1.
constexpr int langtextcount = 131;

// Sets deflangtext from the built-in table when it is still empty.
void loaddeflangtext();
// The lines of a UTF-8 text: lines end in CR LF, LF or CR; a line break at the
// very end starts no further line; no line is trimmed or skipped.
QStringList splittextlines(const QByteArray &text);
// The language ID given on the command line (the first argument after the
// program), or 0 when there is none or it is no positive decimal integer.
qint32 commandlinelangid(const QStringList &arguments);
// Whether one of the four languages' texts is meant for a system language ID
// (the groups chooselangid picks from).
bool hastexts(quint16 systemlangid);
// The language of the interface: the command-line ID when above 0, else the
// group of the system language, else 1033.
qint32 chooselangid(qint32 commandline, quint16 systemlangid);
// "de", "ru" or "en", as the service takes it.
QByteArray langcodefor(qint32 langid);
// langfolder/ID.txt
QString langfilepath(const QString &langfolder, qint32 langid);
// The folder "Lang" beside the program.
QString programlangfolder();
// The texts of a language file; a file shorter than the program needs gets
// the built-in texts for the missing lines. Empty when the file is unreadable.
QStringList loadlangfile(const QString &file);
// Puts Qt's own texts (the buttons of message boxes, the file dialog) into
// the language of the ID, in place of any loaded before; 0 leaves them English.
void loadqttranslation(qint32 langid);
// Chooses the language, sets langcode and fills langtext (from the language
// file when it exists, else from the built-in table), and gives Qt's own
// texts the same language. Answers the file used, or empty for the built-in
// table.
QString chooselanguage(const QStringList &arguments, quint16 systemlangid, const QString &langfolder);
