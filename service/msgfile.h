#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

class ExclusiveFile;

// The message file: seven head lines each ending in a carriage return (date
// line, direction flag, marker, Base64 text, marker, attachment name, marker),
// then the attachment bytes.

// The date line: "dd.MM.yyyy hh:mm:ss" in UTC, always 19 characters, so the
// direction flag of every message file sits at offset 20.
QByteArray msgdateline(const QDateTime &when);
// A received file shorter than this is a download that did not arrive, not a
// message: it is neither stored nor acknowledged. Every saved message is
// longer.
constexpr qint64 arrivedsize = 38;

// msgdir/contact/N-contact.kvzmsg (or its archive folder).
QString msgfilepath(const QByteArray &contact, qint32 number, bool archive = false);

// Saves a message to contact: the own copy in the contact folder and the
// upload copy in tempdir (its path in sendfile). The message number, or -1.
qint32 savemsg(const QByteArray &contact, const QByteArray &text, const QString &attachment);

// Marks a downloaded message file as received: its direction line (line 2)
// becomes a single zero byte, whatever the length of the date line. False
// when the file is not a message file or cannot be written.
bool markreceived(const QString &file);
// The same on a file open for reading and writing, without flushing it.
bool markreceived(ExclusiveFile &file);
