/*
 * Sends account and contact requests to the service as form posts and turns each reply into one
 * number. Each public request builds its field list, hashing ids, passwords and contact ids with
 * md5hex, and hands it to one of two helpers. Both helpers post with a progress frame, parse the
 * reply and pass the reply, the failure flag and the value to frameresult. They differ only in
 * whether a negative number is kept. isvalidemail and asciilower are plain byte checks used beside
 * them.
 */
#include "accountrequests.h"

#include "cipher.h"
#include "requestframe.h"
#include "state.h"

namespace {
using Fields = QList<QPair<QByteArray, QByteArray>>;

// Number rule: any 32-bit number in the reply.
qint64 numberrequest(const QByteArray &endpoint, const Fields &fields)
{
    // failed goes to serviceformpost by reference and is then read by frameresult, so it must
    // start out false.
    bool failed = false;
    const QByteArray reply = serviceformpost(endpoint, fields, RequestFrame::WithProgress, failed);
    qint64 value = noreply;
    // A reply that does not parse gets noreply as its value, whatever parsenumber left in it.
    if (!parsenumber(reply, value, true))
        value = noreply;
    return frameresult(reply, failed, value);
}

// Non-negative rule: only a number of 0 or more counts.
qint64 nonnegativerequest(const QByteArray &endpoint, const Fields &fields)
{
    bool failed = false;
    const QByteArray reply = serviceformpost(endpoint, fields, RequestFrame::WithProgress, failed);
    qint64 value = noreply;
    // A parsed negative number counts the same as an unparsable reply, so only the service's own
    // codes of 0 and above get through.
    if (!parsenumber(reply, value, true) || value < 0)
        value = noreply;
    return frameresult(reply, failed, value);
}
} // namespace

QByteArray asciilower(const QByteArray &text)
{
    // Bytes above 0x7f pass unchanged, so letters written in multibyte UTF-8 are not lowered.
    QByteArray out = text;
    for (char &c : out)
        if (c >= 'A' && c <= 'Z')
            c = char(c + ('a' - 'A'));
    return out;
}

qint64 newuser(const QByteArray &id, const QByteArray &password, const QByteArray &email, bool checkonly)
{
    return numberrequest("new.php", {{"key", md5hex(id)},
                                     {"pwd", md5hex(password)},
                                     {"email", email},
                                     {"lang", langcode},
                                     {"checkonly", checkonly ? "1" : "0"}});
}

qint64 chpwd(const QByteArray &id, const QByteArray &password, const QByteArray &newpassword,
             const QByteArray &email)
{
    return numberrequest("chpwd.php", {{"key", md5hex(id)},
                                       {"pwd", md5hex(password)},
                                       {"newpwd", md5hex(newpassword)},
                                       {"email", email},
                                       {"lang", langcode}});
}

qint32 remuser()
{
    return qint32(nonnegativerequest(
        "remuser.php",
        {{"key", md5hex(OwnID)}, {"pwd", md5hex(OwnPWD)}, {"email", md5hex(asciilower(OwnEmail))}}));
}

qint64 userred(const QByteArray &contactid)
{
    return nonnegativerequest("userred.php",
                              {{"key", md5hex(OwnID)}, {"pwd", md5hex(OwnPWD)}, {"user", md5hex(contactid)}});
}

qint64 checknew(const QByteArray &contactid)
{
    return nonnegativerequest("checknew.php",
                              {{"key", md5hex(OwnID)}, {"pwd", md5hex(OwnPWD)}, {"user", md5hex(contactid)}});
}

bool isvalidemail(const QByteArray &text)
{
    const qsizetype at = text.indexOf('@');
    if (at < 0)
        return false;
    const QByteArray local = text.left(at);
    const QByteArray rest = text.mid(at + 1);
    const qsizetype dot = rest.indexOf('.');
    if (dot < 0)
        return false;
    const QByteArray label = rest.left(dot);
    const QByteArray tail = rest.mid(dot + 1);
    return at != 0 && !local.isEmpty() && !label.isEmpty() && tail.size() >= 2;
}
