#pragma once

// What the composer and poll tests share: the accounts at the local chat
// server, messages sent to the own account by other users, and the counting
// beeper.

#include "contactsfixture.h"

#include "accountrequests.h"
#include "chatserverfixture.h"
#include "messageentry.h"
#include "fakemainwindow.h"
#include "messagerequests.h"
#include "msgfile.h"
#include "msgfolders.h"
#include "poll.h"
#include "requestframe.h"

#include <QDateTime>
#include <QTemporaryDir>

namespace composer {

inline const QByteArray peerpwd = "peerpass1";

// The server with the own account alice and the peers; the service settings
// point at it.
inline std::unique_ptr<ChatServerFixture> startserver(const QByteArrayList &peers)
{
    auto server = std::make_unique<ChatServerFixture>();
    if (!server->isrunning())
        return server;
    server->applytoservice();
    FakeMainWindow fake;
    if (newuser(contacts::ownid, contacts::ownpwd, "alice@example.org", false) != 0)
        qWarning("The own account could not be created");
    for (const QByteArray &peer : peers)
        if (newuser(peer, peerpwd, peer + "@example.org", false) != 0)
            qWarning("A peer account could not be created");
    return server;
}

// A message file as a peer's client uploads it: plain text, optional attachment.
inline QByteArray uploadcopy(const QByteArray &text, const QByteArray &name = {},
                             const QByteArray &bytes = {})
{
    return msgdateline(QDateTime::currentDateTimeUtc()) + "\r0\r" + marker + "\r" + text.toBase64() + "\r" +
           marker + "\r" + name + "\r" + marker + "\r" + bytes;
}

// The peer leaves this file for alice at the service; the upload's result code.
inline qint64 sendas(const QByteArray &peer, const QByteArray &content)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("0.tmp"));
    writeall(file, content);
    return msgsend(peer, peerpwd, contacts::ownid, file);
}

// Runs fn as the peer logged in (the account requests take the own account).
template <typename F> auto aspeer(const QByteArray &peer, F fn)
{
    const QByteArray id = OwnID, pwd = OwnPWD;
    OwnID = peer;
    OwnPWD = peerpwd;
    struct Restore {
        QByteArray id, pwd;
        ~Restore()
        {
            OwnID = id;
            OwnPWD = pwd;
        }
    } restore{id, pwd};
    return fn();
}

// The messages waiting for a user (alice unless named) at the service.
inline QByteArrayList waiting(const QByteArray &id = contacts::ownid,
                              const QByteArray &pwd = contacts::ownpwd)
{
    QByteArrayList list;
    if (getmsgcount(id, pwd, list) < 0)
        list.clear();
    return list;
}

// Acknowledges everything waiting for a user, so that no case leaves messages
// for the next one. Needs a main window link (a window or a fake).
inline void clearwaiting(const QByteArray &id = contacts::ownid, const QByteArray &pwd = contacts::ownpwd)
{
    for (const QByteArray &line : waiting(id, pwd)) {
        bool failed = false;
        serviceformpost(
            "delmsg.php",
            {{"key", md5hex(id)}, {"pwd", md5hex(pwd)}, {"msg", line.left(line.indexOf('|'))}, {"del", "1"}},
            RequestFrame::WithoutProgress, failed);
    }
}

// The texts of the conversation's entries, in child order.
inline QStringList showntexts(const TForm1 *w)
{
    QStringList texts;
    for (TEintrag *e : w->view()->eintraege())
        texts.append(e->TXT->toPlainText());
    return texts;
}

// The message files of a contact folder.
inline QStringList folder(const QByteArray &id)
{
    return QDir(contactfolder(id)).entryList({QStringLiteral("*.kvzmsg")}, QDir::Files, QDir::Name);
}

// Counts the message beeps while it lives.
class BeepCounter {
public:
    BeepCounter()
    {
        setbeeper([this] { ++beeps; });
    }
    ~BeepCounter() { setbeeper({}); }
    int beeps = 0;
};

} // namespace composer
