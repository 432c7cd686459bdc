/*
 * Logs the own account in by posting the MD5 hex of the own ID and password, with the language
 * code, and judging the reply. It then records the outcome in `loggedin` and shows it in the main
 * window, when one is linked.
 */
#include "loginrequest.h"

#include "cipher.h"
#include "mainwindowlink.h"
#include "requestframe.h"
#include "state.h"

namespace {
constexpr int textnoconnection = 89;
constexpr int textnotauthorised = 90;
} // namespace

qint64 usercheck()
{
    qint64 result = noreply;
    bool failed = false;
    const QByteArray ownkey = md5hex(OwnID);
    const QByteArray reply =
        serviceformpost("usercheck.php", {{"key", ownkey}, {"pwd", md5hex(OwnPWD)}, {"lang", langcode}},
                        RequestFrame::WithoutProgress, failed);
    // Only the text before the first bar must equal the own key; a reply without a bar stays
    // noreply.
    const qsizetype bar = reply.indexOf('|');
    if (bar >= 0 && reply.left(bar) == ownkey)
        result = 0;
    result = frameresult(reply, failed, result);

    loggedin = result >= 0;
    if (Form1link) {
        Form1link->setloginretry(!loggedin);
        // Stays empty for a good login or noreply, so panel 2 is cleared.
        QString status;
        if (result == noconnection)
            status = langtext.value(textnoconnection);
        else if (result == notauthorised)
            status = langtext.value(textnotauthorised);
        Form1link->setstatuspanel(2, status);
        Form1link->redrawlogin();
    }
    return result;
}
