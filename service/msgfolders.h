#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

class EntryLink;

// msgdir/contact, and its archive sub-folder.
QString contactfolder(const QByteArray &contact);
QString archivefolder(const QByteArray &contact);
// Creates the contact folder and its archive, each with an "index.txt" of "0"
// where missing; existing files stay. False for an invalid user ID.
bool makecontactfolders(const QByteArray &contact);
// Whether both counters of the contact are there, by looking only, so it may
// run on any thread; makecontactfolders makes what is missing.
bool contactfoldersready(const QByteArray &contact);

// The number the contact's next message gets: the counter's, unless it offers
// none or a message has it already; then one above every message of the
// folder and its archive. -1 when no number can be given (counter held
// elsewhere, numbers used up to the end of the 32-bit range).
qint32 nextmsgnumber(const QByteArray &contact);
// Advances the counter past the message just stored and answers its new
// value; -1 when it could not be written, the counter then unchanged.
qint32 incindex(const QByteArray &contact);
// Fills msglist with the contact's message file names in ascending number
// order (from the archive while archivemode is set).
void loadmsglist(const QByteArray &contact);
void insertsorted(QStringList &list, const QString &name);
// The number before the first "-" of a message file name; -1 without one.
int namekey(const QString &name);
QByteArray readmsgtext(const QByteArray &contact, qint32 number, const QString &password);
// Cuts the entry's attachment out into tempdir, deciphered; the usable file's
// path, or empty when there is none.
QString extractanhang(const EntryLink &entry);
