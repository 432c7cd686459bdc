#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QString>

#include "requestframe.h"

// The requests on the road of a message. Result codes as in requestframe.h.

// The messages waiting at the service, one entry per line of list ("name|x|md5
// of the sender"); the number of lines, noconnection, notauthorised, or
// contactgone when the service reports a removed contact (its ID, found among
// the contacts, goes to `removeduser`).
qint64 getmsgcount(const QByteArray &userid, const QByteArray &password, QByteArrayList &list);

// The message count's result from its trimmed reply (failed: the request
// failed): fills list and, for a removal report, `removeduser`.
qint64 msgcountresult(const QByteArray &reply, bool failed, QByteArrayList &list);

// Raised by getmsg when the message is stored and counted but the service did
// not take its acknowledgement: it holds the stored message's size.
class UnacknowledgedError : public RequestError {
public:
    UnacknowledgedError(const char *what, qint32 size) : RequestError(what), size_(size) {}
    qint32 size() const { return size_; }

private:
    qint32 size_;
};

// Downloads the waiting message msgname and stores it under target (a free
// message name of the contact's folder), marked received, and answers its
// size. It is written under a name of unfinishedfiles first and takes
// target's name, counted, only once it is whole on the disk; only then is it
// acknowledged. Meanwhile no save of this process is given target's number. A
// failed or broken-off transfer, a reply under arrivedsize bytes or over
// maxreplysize(), or one that cannot be stored stores nothing (0) and waits at
// the service. Raises RequestError, having stored nothing, when target exists
// or nothing can be written in its folder; UnacknowledgedError when the
// acknowledgement fails.
qint32 getmsg(const QByteArray &userid, const QByteArray &password, const QByteArray &msgname,
              const QString &target, const QByteArray &contact);

// Uploads the message file for recipient; 0 when the service kept it, noreply
// for any failure, notauthorised for a refusal.
qint64 msgsend(const QByteArray &userid, const QByteArray &password, const QByteArray &recipient,
               const QString &file);

// The user ID of the first contact whose ID has this MD5 hex, or empty.
QByteArray idforhash(const QByteArray &md5hex);

// The lines of text as a string list takes them: broken at CR, LF or CR LF; a
// final line break adds no empty line.
QByteArrayList splitlines(const QByteArray &text);
