#include "messagerequests.h"

#include "cipher.h"
#include "exclusivefile.h"
#include "fileutils.h"
#include "keptfailures.h"
#include "mainwindowlink.h"
#include "msgfile.h"
#include "msgfolders.h"
#include "requestframe.h"
#include "state.h"

#include <QFileInfo>

namespace {
constexpr qsizetype writeblock = 1 << 20;
} // namespace

QByteArray idforhash(const QByteArray &md5hex)
{
    return Form1link ? Form1link->contactidforhash(md5hex) : QByteArray();
}

QByteArrayList splitlines(const QByteArray &text)
{
    QByteArrayList lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text.at(i);
        if (c != '\r' && c != '\n')
            continue;
        lines.append(text.mid(start, i - start));
        if (c == '\r' && i + 1 < text.size() && text.at(i + 1) == '\n')
            ++i;
        start = i + 1;
    }
    if (start < text.size())
        lines.append(text.mid(start));
    return lines;
}

qint64 msgcountresult(const QByteArray &reply, bool failed, QByteArrayList &list)
{
    qint64 report = noreply;
    const qsizetype mark = reply.indexOf("+++---");
    if (mark >= 0) {
        removeduser = idforhash(reply.mid(mark + 6));
        if (!parsenumber(reply.left(mark), report, false))
            report = noreply;
    }
    QByteArray text = reply;
    text.replace(';', '\n');
    list = splitlines(text);
    qint64 result = frameresult(reply, failed, list.size());
    if (report == contactgone)
        result = contactgone;
    return result;
}

qint64 getmsgcount(const QByteArray &userid, const QByteArray &password, QByteArrayList &list)
{
    list.clear();
    bool failed = false;
    const QByteArray reply =
        serviceformpost("getmsgcount.php", {{"key", md5hex(userid)}, {"pwd", md5hex(password)}},
                        RequestFrame::WithoutProgress, failed);
    return msgcountresult(reply, failed, list);
}

qint32 getmsg(const QByteArray &userid, const QByteArray &password, const QByteArray &msgname,
              const QString &target, const QByteArray &contact)
{
    RequestFrame frame(RequestFrame::WithProgress);
    // The bytes arrive under a name of their own beside the target; the target
    // itself, a stored message's name, is never written, and its number is
    // held for this download meanwhile.
    UnfinishedMessage message(contact, target);
    if (QFileInfo::exists(target) || !message.open())
        throw RequestError("The received message cannot be stored.");
    ExclusiveFile &file = message.file();

    const QByteArray url = baseurl + "getmsg.php?sign=" + token.toPercentEncoding() +
                           "&key=" + md5hex(userid).toPercentEncoding() +
                           "&pwd=" + md5hex(password).toPercentEncoding() +
                           "&msg=" + msgname.toPercentEncoding();
    // Chunks arrive in TLS-record sizes; they go to the disk in larger blocks.
    QByteArray pending;
    qint64 received = 0;
    bool written = true;
    auto flush = [&file, &pending, &written]() {
        written = written && file.write(pending) == pending.size();
        pending.clear();
        return written;
    };
    bool arrived = frame.get(url, [&](const QByteArray &chunk) {
        // No message is larger: more is a broken or hostile service filling the disk.
        received += chunk.size();
        if (received > maxreplysize())
            return false;
        pending += chunk;
        return pending.size() < writeblock || flush();
    });
    arrived = flush() && arrived;
    // A transfer that broke off is not kept: acknowledging a truncated message
    // would delete the only whole copy at the service. A reply too short to be
    // a message is none either; it waits at the service.
    if (arrived)
        markreceived(file);
    if (!arrived || file.size() < arrivedsize) {
        message.discard();
        if (!written)
            qCWarning(lckept, "Receive: a message could not be written and waits at the service");
        else if (!arrived)
            qCWarning(lckept, "Receive: a message did not arrive whole and waits at the service");
        else
            qCWarning(lckept, "Receive: a reply too short to be a message waits at the service");
        return 0;
    }
    const qint64 size = file.size();
    if (!storemessage(message)) {
        message.discard();
        return 0;
    }
    file.close();
    const qint32 result = qint32(qMin<qint64>(size, 0x7fffffff));
    FormBody ack;
    ack.addfield("sign", token);
    ack.addfield("key", md5hex(userid));
    ack.addfield("pwd", md5hex(password));
    ack.addfield("msg", msgname);
    ack.addfield("del", "1");
    QByteArray reply;
    if (!frame.post("delmsg.php", ack, reply))
        throw UnacknowledgedError("The service did not take the acknowledgement of a received message.",
                                  result);
    return result;
}

qint64 msgsend(const QByteArray &userid, const QByteArray &password, const QByteArray &recipient,
               const QString &file)
{
    RequestFrame frame(RequestFrame::WithProgress);
    FormBody form;
    form.addfield("sign", token);
    form.addfield("key", md5hex(userid));
    form.addfield("pwd", md5hex(password));
    form.addfield("an", md5hex(recipient));
    form.addfield("stemp", randomstemp());
    if (!form.addfile("file1", file))
        return noreply;
    QByteArray reply;
    // A message that has not gone out whole is not taken by the service, so a
    // closing program may cut its upload; it then counts as not delivered.
    if (!frame.post("msgsend.php", form, reply, RequestFrame::CutUnsent))
        return noreply;
    // The upload's reply is taken as it stands: "0" with a line break is no "0".
    qint64 result = noreply;
    if (!parsenumber(reply, result, false))
        result = noreply;
    if (reply == "Not authorised")
        result = notauthorised;
    return result;
}
