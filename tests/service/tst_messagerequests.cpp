// The message exchange requests: the waiting-message list, the download with
// its acknowledgement and the upload, through the local chat server and, for
// the replies a real server does not give, a scripted one.

#include "accountrequests.h"
#include "chatserverfixture.h"
#include "cipher.h"
#include "datafolder.h"
#include "fakemainwindow.h"
#include "filecipher.h"
#include "freshprogram.h"
#include "messagerequests.h"
#include "msgfile.h"
#include "msgfolders.h"
#include "requestframe.h"
#include "scriptedserver.h"
#include "state.h"

#include <QDir>
#include <QFile>
#include <QtTest>

namespace {
// Returns the marker text (unreadable) when the file cannot be opened. A missing file then fails a
// content comparison visibly instead of comparing as empty.
QByteArray readfile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(unreadable)");
}

// A message file as a sender's upload copy holds it, with a date line of the
// given length.
QByteArray messagefile(int datelength, const QByteArray &attachment = {})
{
    // Every line ends in a carriage return: the date line of '1' characters, direction 0, marker,
    // a Base64 text line, marker, the name file.bin, marker, then the attachment bytes. With
    // datelength 19, the direction byte sits at offset 20.
    return QByteArray(datelength, '1') + "\r0\r" + marker + "\r" + QByteArray("SGVsbG8=") + "\r" + marker +
           "\rfile.bin\r" + marker + "\r" + attachment;
}
} // namespace

class TestMessageRequests : public QObject {
    Q_OBJECT

private:
    // One certificate is shared by every slot, while init builds a fresh window and scripted
    // server around it.
    ScriptedCertificate certificate;
    std::unique_ptr<FakeMainWindow> window;
    std::unique_ptr<ScriptedServer> server;

private slots:
    void init()
    {
        freshprogram();
        window = std::make_unique<FakeMainWindow>();
        server = std::make_unique<ScriptedServer>(certificate);
        // Points requests at the scripted server and makes them trust its certificate file.
        baseurl = server->baseurl();
        cafile = certificate.certfile();
        OwnID = "alice";
        OwnPWD = "alice pw";
        // Starts as unchanged, so a slot can tell whether getmsgcount wrote to it.
        removeduser = "unchanged";
    }
    void cleanup()
    {
        // The server goes before the window, and busy must be back at 0 after every slot, so no
        // request leaves the busy count raised.
        server.reset();
        window.reset();
        QCOMPARE(busy, 0);
    }

    void messagecount_data()
    {
        // Each row gives the reply body, the return value, the list getmsgcount fills and the
        // value removeduser holds afterwards.
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<qint64>("result");
        QTest::addColumn<QByteArrayList>("lines");
        QTest::addColumn<QByteArray>("removed");
        const QByteArray bob = md5hex("bob"), stranger = md5hex("stranger");
        QTest::newRow("two entries") << QByteArray("m1|10|" + bob + ";m2|20|" + stranger) << qint64(2)
                                     << QByteArrayList{"m1|10|" + bob, "m2|20|" + stranger}
                                     << QByteArray("unchanged");
        QTest::newRow("trailing separator") << QByteArray("m1|10|" + bob + ";") << qint64(1)
                                            << QByteArrayList{"m1|10|" + bob} << QByteArray("unchanged");
        // Entries split on semicolons and on line breaks alike. An empty entry between two
        // separators is kept, while a trailing separator adds nothing.
        QTest::newRow("line breaks split too") << QByteArray("a\r\nb;c") << qint64(3)
                                               << QByteArrayList{"a", "b", "c"} << QByteArray("unchanged");
        QTest::newRow("empty entry") << QByteArray("a;;b") << qint64(3) << QByteArrayList{"a", "", "b"}
                                     << QByteArray("unchanged");
        // An empty reply counts as no connection and leaves the list empty.
        QTest::newRow("empty reply") << QByteArray() << noconnection << QByteArrayList{}
                                     << QByteArray("unchanged");
        // The reply fills the list with its trailing blank trimmed and yields notauthorised.
        QTest::newRow("Not authorised") << QByteArray("Not authorised ") << notauthorised
                                        << QByteArrayList{"Not authorised"} << QByteArray("unchanged");
        // A number+++---hash entry reports a removed account. If the hash matches a known
        // contact's md5, removeduser takes that contact's ID; otherwise removeduser is emptied.
        QTest::newRow("removed contact") << QByteArray("1000000000+++---" + bob) << contactgone
                                         << QByteArrayList{"1000000000+++---" + bob} << QByteArray("bob");
        QTest::newRow("removed stranger") << QByteArray("1000000000+++---" + stranger) << contactgone
                                          << QByteArrayList{"1000000000+++---" + stranger} << QByteArray();
        // The result is contactgone only for a sole entry carrying 1000000000. After other
        // entries, or with 999, the result is the entry count, but removeduser is still set.
        QTest::newRow("entries before a report")
            << QByteArray("m1|10|" + bob + ";1000000000+++---" + bob) << qint64(2)
            << QByteArrayList{"m1|10|" + bob, "1000000000+++---" + bob} << QByteArray("bob");
        QTest::newRow("other report value") << QByteArray("999+++---" + bob) << qint64(1)
                                            << QByteArrayList{"999+++---" + bob} << QByteArray("bob");
    }
    void messagecount()
    {
        QFETCH(QByteArray, reply);
        QFETCH(qint64, result);
        QFETCH(QByteArrayList, lines);
        QFETCH(QByteArray, removed);
        window->contacts = {{"carol", {}}, {"bob", {}}};
        server->otherwise = ScriptedServer::answer(reply);
        // The list starts non-empty, to show that getmsgcount clears it before filling.
        QByteArrayList list{"left over"};
        QCOMPARE(getmsgcount("alice", "alice pw", list), result);
        QCOMPARE(list, lines);
        QCOMPARE(removeduser, removed);
        const QByteArray request = server->requests.first();
        QVERIFY(request.startsWith("POST /chat/getmsgcount.php "));
        // The key and password travel in the POST form as md5 hex digests.
        QCOMPARE(formfield(request, "key"), md5hex("alice"));
        QCOMPARE(formfield(request, "pwd"), md5hex("alice pw"));
    }

    void messagecountwithoutconnection()
    {
        // A dropped connection gives noconnection and still clears the list.
        server->otherwise = ScriptedServer::drop();
        QByteArrayList list{"left over"};
        QCOMPARE(getmsgcount("alice", "alice pw", list), noconnection);
        QVERIFY(list.isEmpty());
    }

    // The download as it reaches the store: what arrives, what is marked, when
    // the counter moves and the service hears of it.
    void download_data()
    {
        // Each row gives the server's action, getmsg's return value, whether a delete request
        // follows, and whether the target file remains.
        QTest::addColumn<ScriptedServer::Action>("action");
        QTest::addColumn<qint32>("size");
        QTest::addColumn<bool>("acknowledged");
        QTest::addColumn<bool>("kept");
        using S = ScriptedServer;
        const QByteArray full = messagefile(19, "attached bytes");
        QTest::newRow("message") << S::answer(full) << qint32(full.size()) << true << true;
        // A 19-byte date line, CR, 0, CR and 15 bytes make 37 bytes, which is refused. With 16
        // bytes the reply is 38 bytes, the shortest one kept.
        QTest::newRow("37 bytes") << S::answer(QByteArray(19, 'x') + "\r0\r" + QByteArray(15, 'y'))
                                  << qint32(0) << false << false;
        QTest::newRow("38 bytes") << S::answer(QByteArray(19, 'x') + "\r0\r" + QByteArray(16, 'y'))
                                  << qint32(38) << true << true;
        // An HTTP error status, a body broken off, a dropped connection and an empty body each
        // return 0 and keep nothing.
        QTest::newRow("HTTP 404") << S::answer(full, 404) << qint32(0) << false << false;
        QTest::newRow("breaks off") << S::breakoff(full) << qint32(0) << false << false;
        QTest::newRow("dropped") << S::drop() << qint32(0) << false << false;
        QTest::newRow("empty") << S::answer("") << qint32(0) << false << false;
        // The largest message the service carries, and one byte more.
        const QByteArray largest = messagefile(19, QByteArray(maxreplysize() - messagefile(19).size(), 'a'));
        QTest::newRow("largest message") << S::answer(largest) << qint32(largest.size()) << true << true;
        QTest::newRow("one byte more") << S::answer(largest + 'a') << qint32(0) << false << false;
    }
    void download()
    {
        QFETCH(ScriptedServer::Action, action);
        QFETCH(qint32, size);
        QFETCH(bool, acknowledged);
        QFETCH(bool, kept);
        TestDataFolder data;
        QVERIFY(makecontactfolders("bob"));
        // The counter moves past n only when the download is acknowledged.
        const qint32 n = nextmsgnumber("bob");
        const QString target = msgfilepath("bob", n);
        server->script = {action};
        // A connection dropped unanswered may be tried again by the HTTP client.
        server->otherwise = action.kind == ScriptedServer::Action::Drop ? action : ScriptedServer::answer("");

        QCOMPARE(getmsg("alice", "alice pw", "a&b c=d/e", target, "bob"), size);
        QCOMPARE(nextmsgnumber("bob"), acknowledged ? n + 1 : n);
        // Only a message is kept, and only under its number's name: nothing of
        // a failed transfer or of a reply too short to be a message.
        QCOMPARE(QFileInfo::exists(target), kept);
        // Only the message and index.txt may remain in the folder, so no partial or temporary file
        // is left beside them.
        QCOMPARE(QDir(contactfolder("bob")).entryList(QDir::Files),
                 (kept ? QStringList{QFileInfo(target).fileName(), "index.txt"} : QStringList{"index.txt"}));
        if (kept) {
            QCOMPARE(QFileInfo(target).size(), qint64(size));
            // Offset 20 is the direction byte after a 19-character date line and its CR. The
            // stored copy has it set to 0.
            QCOMPARE(readfile(target).at(20), '\0');
        }
        const QByteArray get = server->requests.first();
        // The message ID is percent-encoded in the query: &, space, = and / become %26, %20, %3D
        // and %2F.
        QVERIFY2(get.startsWith("GET /chat/getmsg.php?sign=" + token + "&key=" + md5hex("alice") +
                                "&pwd=" + md5hex("alice pw") + "&msg=a%26b%20c%3Dd%2Fe HTTP/1.1\r\n"),
                 get.left(200).constData());
        QCOMPARE(headervalue(get, "User-Agent"), QByteArray("Kalvendrix"));
        // Every request other than the GET is taken as an acknowledgement, and a successful
        // download sends exactly one.
        QList<QByteArray> acks;
        for (const QByteArray &r : server->requests)
            if (!r.startsWith("GET "))
                acks.append(r);
        QCOMPARE(acks.size(), acknowledged ? 1 : 0);
        if (acknowledged) {
            QVERIFY(acks.first().startsWith("POST /chat/delmsg.php "));
            QCOMPARE(formfield(acks.first(), "sign"), token);
            QCOMPARE(formfield(acks.first(), "key"), md5hex("alice"));
            QCOMPARE(formfield(acks.first(), "pwd"), md5hex("alice pw"));
            // In the form, the message ID arrives exactly as passed to getmsg, together with
            // del=1.
            QCOMPARE(formfield(acks.first(), "msg"), QByteArray("a&b c=d/e"));
            QCOMPARE(formfield(acks.first(), "del"), QByteArray("1"));
        }
    }

    void receivedmarkfollowsthedateline_data()
    {
        QTest::addColumn<int>("datelength");
        QTest::newRow("19") << 19;
        QTest::newRow("shorter") << 10;
        QTest::newRow("longer") << 24;
    }
    void receivedmarkfollowsthedateline()
    {
        QFETCH(int, datelength);
        TestDataFolder data;
        QVERIFY(makecontactfolders("bob"));
        const QString target = msgfilepath("bob", nextmsgnumber("bob"));
        const QByteArray sent = messagefile(datelength, "xyz");
        server->script = {ScriptedServer::answer(sent)};
        QCOMPARE(getmsg("alice", "alice pw", "m", target, "bob"), qint32(sent.size()));
        QByteArray expected = sent;
        // The mark lands on the byte after the first carriage return, wherever that is. Datelength
        // 10 puts it at offset 11 and 24 at offset 25; every other byte is stored as sent.
        expected[datelength + 1] = '\0';
        QCOMPARE(readfile(target), expected);
    }

    void failedacknowledgementreachesthecaller()
    {
        TestDataFolder data;
        QVERIFY(makecontactfolders("bob"));
        const qint32 n = nextmsgnumber("bob");
        // The download succeeds, but the acknowledgement gets HTTP 500, which getmsg raises as
        // RequestError.
        server->script = {ScriptedServer::answer(messagefile(19)), ScriptedServer::answer("", 500)};
        QVERIFY_THROWS_EXCEPTION(RequestError,
                                 getmsg("alice", "alice pw", "m", msgfilepath("bob", n), "bob"));
        QCOMPARE(busy, 0);
        // The message is stored and counted; the service lists it again.
        QCOMPARE(nextmsgnumber("bob"), n + 1);
        QVERIFY(QFileInfo::exists(msgfilepath("bob", n)));
    }

    void uncreatabletargetreachesthecaller()
    {
        TestDataFolder data;
        // A target inside a folder that does not exist throws before any request is sent, and busy
        // is released.
        QVERIFY_THROWS_EXCEPTION(
            RequestError, getmsg("alice", "alice pw", "m", data.path() + "/no/such/folder/1-x.kvzmsg", "x"));
        QVERIFY(server->requests.isEmpty());
        QCOMPARE(busy, 0);
    }

    // One account saves and uploads a message with an enciphered attachment;
    // the other lists, downloads and acknowledges it, and keeps the upload copy
    // but for the received mark.
    void roundtrip()
    {
        ChatServerFixture chat;
        QVERIFY(chat.isrunning());
        chat.applytoservice();
        TestDataFolder data;
        // Registers both accounts on the local chat server; 0 means success.
        QCOMPARE(newuser("alice", "alice pw", "alice@example.org", false), 0);
        QCOMPARE(newuser("bob", "bob pw", "bob@example.org", false), 0);

        // Alice writes to Bob.
        QVERIFY(makecontactfolders("bob"));
        window->contacts = {{"bob", QStringLiteral("chat password")}};
        window->selected = 0;
        // With no send password, savemsg enciphers with the selected contact's chat password.
        cursendpwd.clear();
        const QString attachment = data.path() + "/photo.jpg";
        {
            QFile f(attachment);
            QVERIFY(f.open(QIODevice::WriteOnly));
            QByteArray bytes;
            // Bytes cycle through 0 to 250, so a shifted or truncated copy does not match.
            for (int i = 0; i < 300000; ++i)
                bytes += char(i % 251);
            f.write(bytes);
        }
        QCOMPARE(savemsg("bob", "Hello Bob", attachment), 0);
        // sendfile names the upload copy that savemsg wrote and msgsend then uploads.
        const QByteArray uploadcopy = readfile(sendfile);
        QVERIFY(uploadcopy.contains("photo.jpg"));
        QCOMPARE(msgsend("alice", "alice pw", "bob", sendfile), 0);

        // Bob polls: the message is listed from Alice.
        window->contacts = {{"alice", QStringLiteral("chat password")}};
        QByteArrayList list;
        // Each entry splits into three fields on |. The third is the sender's hash, which
        // idforhash maps back to a contact ID.
        QCOMPARE(getmsgcount("bob", "bob pw", list), 1);
        const QByteArrayList fields = list.first().split('|');
        QCOMPARE(fields.size(), 3);
        QCOMPARE(idforhash(fields.at(2)), QByteArray("alice"));

        QVERIFY(makecontactfolders("alice"));
        const qint32 n = nextmsgnumber("alice");
        const QString target = msgfilepath("alice", n);
        // The size returned is the upload copy's size, because the stored file differs from it
        // only in the received mark.
        QCOMPARE(getmsg("bob", "bob pw", fields.at(0), target, "alice"), qint32(uploadcopy.size()));
        QCOMPARE(nextmsgnumber("alice"), n + 1);
        QByteArray expected = uploadcopy;
        expected[uploadcopy.indexOf('\r') + 1] = '\0';
        QCOMPARE(readfile(target), expected);
        // The progress bar reached the full size during the transfer and was reset to 0
        // afterwards.
        QVERIFY(window->bar.positions.contains(double(uploadcopy.size())));
        QCOMPARE(window->bar.position(), 0.0);

        // Acknowledged: nothing waits any more (the service answers nothing).
        QCOMPARE(getmsgcount("bob", "bob pw", list), noconnection);
        QVERIFY(list.isEmpty());

        // A refusal of the upload.
        QCOMPARE(msgsend("alice", "wrong pw", "bob", sendfile), notauthorised);
        // An unknown recipient makes msgsend return 6.
        QCOMPARE(msgsend("alice", "alice pw", "nobody", sendfile), 6);
    }
};

QTEST_GUILESS_MAIN(TestMessageRequests)
#include "tst_messagerequests.moc"
