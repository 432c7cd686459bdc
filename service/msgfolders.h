#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>

class EntryLink;
class ExclusiveFile;

// msgdir/contact, and its archive sub-folder.
QString contactfolder(const QByteArray &contact);
QString archivefolder(const QByteArray &contact);
// Creates the contact folder and its archive, each with an "index.txt" of "0"
// where missing; existing files stay. Removes what a save or download cut off
// by a crash left behind. False for an invalid user ID.
bool makecontactfolders(const QByteArray &contact);
// Whether both counters of the contact are there and nothing cut off lies
// under the first of the unfinished names, by looking only, so it may run on
// any thread; makecontactfolders sets right what is not.
bool contactfoldersready(const QByteArray &contact);

// The names under which messages are written in a folder until they are
// whole, flushed and counted, one for each operation in progress, so that a
// save beside a download never shares one with it. No listing or numbering
// takes them for messages, so a message file under its number is always
// whole.
QStringList unfinishedfiles(const QString &folder);
// Removes what operations cut off by a crash left under those names, securely
// unless the bytes are reachable under another name; what this process is
// writing or wiping there stays.
void removeunfinished(const QString &folder);

// A message being written in its contact's folder, to take target's name
// once stored (storemessage). Until it is stored or gone, its number is held:
// no other save or download of this process is offered it. What is not
// stored is wiped when it goes. Runs on the user-interface thread only.
class UnfinishedMessage {
public:
    UnfinishedMessage(const QByteArray &contact, const QString &target);
    ~UnfinishedMessage();
    UnfinishedMessage(const UnfinishedMessage &) = delete;
    UnfinishedMessage &operator=(const UnfinishedMessage &) = delete;

    // Removes what cut-off operations left in the folder (runs the event
    // loop), then creates the file under a name of its own; false when no
    // name is free.
    bool open();
    ExclusiveFile &file() { return *file_; }
    // Closes the file and wipes it unless it was stored.
    void discard();

    const QByteArray &contact() const { return contact_; }
    const QString &target() const { return target_; }
    qint32 number() const { return number_; }
    const QString &path() const { return path_; }
    bool stored() const { return stored_; }

private:
    friend bool storemessage(UnfinishedMessage &message);
    QByteArray contact_;
    QString target_, path_;
    qint32 number_;
    std::unique_ptr<ExclusiveFile> file_;
    bool stored_ = false;
};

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
// Gives a message that is written whole its number: its bytes are flushed to
// the disk, the counter is moved past the number, and then, the counter still
// held, the file takes the target's name, which it never replaces; when that
// fails the counter is put back. The folder is flushed last: where that
// fails the message stays stored, with a kept line. False, with a kept line,
// when it is not stored.
bool storemessage(UnfinishedMessage &message);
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
