#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

class EntryLink;
class ExclusiveFile;

// msgdir/contact, and its archive sub-folder.
QString contactfolder(const QByteArray &contact);
QString archivefolder(const QByteArray &contact);
// Creates the contact folder and its archive, each with an "index.txt" of "0"
// where missing; existing files stay. Removes what a save or download cut off
// by a crash left behind. False for an invalid user ID.
bool makecontactfolders(const QByteArray &contact);
// Whether both counters of the contact are there and nothing cut off lies in
// its folder, by looking only, so it may run on any thread;
// makecontactfolders sets right what is not.
bool contactfoldersready(const QByteArray &contact);

// A message is written under this name in its folder, flushed to the disk,
// and only then given its number: no listing takes it for a message, so a
// message file under its number is always whole.
QString unfinishedfile(const QString &folder);
// Removes a file left under that name, securely unless its bytes are reachable
// under another name; true when none is left.
bool removeunfinished(const QString &folder);

// The number the contact's next message gets: the counter's, unless it offers
// none, a file has it already or the counter could not be moved past it; then
// one above every message of the folder and its archive. -1 when no number can
// be given (counter held elsewhere, numbers used up to the end of the 32-bit
// range).
qint32 nextmsgnumber(const QByteArray &contact);
// Advances the counter past the message stored under `stored` (past the
// counter's own number when none is given) and past any file already under
// the number after it; answers its new value, -1 when it could not be written,
// the counter then unchanged.
qint32 incindex(const QByteArray &contact, qint32 stored = -1);
// How storemessage ended.
enum class Stored {
    No,       // no message under the number's name; the file is still unfinished
    Yes,      // whole under its name, counted, and on the disk
    Unflushed // under its name and counted, but its name may not survive a power cut
};
// Gives a message written under unfinishedfile of target's folder, open in
// file, its number: the bytes are flushed to the disk, the counter moved past
// the number, and only then does the file take target's name, which it never
// replaces; the folder is flushed last. Leaves a kept line when it stops.
Stored storemessage(ExclusiveFile &file, const QByteArray &contact, qint32 number, const QString &target);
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
