// Malformed and hostile requests to the local chat server: each gets an error
// reply, leaves the store as it was and the server running.

#include "chatserverfixture.h"
#include "chatwire.h"

#include <QtTest>

namespace {

const Account ghost{"ghost", "ghostpassword", "ghost@mail.example"};

// Largest upload size the uploadlimit rows expect to be accepted. One byte more must be refused
// with 413, so the two rows pin the limit from both sides.
constexpr qsizetype maxmessagefile = 50000000 + 1048576;

// Closing delimiter of a multipart body. Rows that test cut-short bodies leave it off on purpose.
QByteArray closing()
{
    return "--" + boundary + "--\r\n";
}

// Credential parts without a closing delimiter, so callers can append more parts before closing().
// The key is the account's ID digest, which the server checks as lower-case MD5 hex.
QByteArray credparts(const Account &a)
{
    return textpart("sign", defaulttoken) + textpart("key", a.key()) + textpart("pwd", a.pwd());
}

// Builds a full send from alice to bob with the given bytes as file1, but unclosed. uploadlimit
// and brokenconnection append closing(); the "upload cut short" row deliberately does not.
QByteArray sendparts(const QByteArray &file)
{
    return credparts(alice) + textpart("an", bob.key()) + textpart("stemp", "ABCDEFGH") +
           filepart("file1", "x.tmp", file);
}

} // namespace

// Every case shares one server and the accounts made in initTestCase. init records a snapshot
// before each data row, and each case ends by comparing against it, so a row that changes anything
// fails there.
class TestBadInput : public QObject {
    Q_OBJECT

private slots:
    // Runs once for all rows: starts the server, creates alice and bob, and leaves exactly one
    // message waiting for bob.
    void initTestCase();
    void cleanupTestCase();
    void init();
    // Rows are endpoint, content type, raw body, expected status and the expected start of the
    // reply. An empty reply column means only the status and a non-empty body are checked.
    void badpost_data();
    void badpost();
    void baddownload_data();
    void baddownload();
    void uploadlimit_data();
    void uploadlimit();
    void brokenconnection_data();
    void brokenconnection();

private:
    // What a client can see of the store, and the files behind it.
    QByteArray snapshot() const;
    std::unique_ptr<ChatServerFixture> server_;
    std::unique_ptr<ChatWire> wire_;
    QByteArray waitingname_; // the one message waiting for bob
    // Snapshot taken by init before each row; every case compares a fresh snapshot to it after its
    // request.
    QByteArray before_;
};

void TestBadInput::initTestCase()
{
    server_ = std::make_unique<ChatServerFixture>();
    QVERIFY(server_->isrunning());
    wire_ = std::make_unique<ChatWire>(*server_);
    // "0" is the success reply of new.php and msgsend.php throughout these tests.
    QCOMPARE(answer(*wire_, "new.php", alice.create(false)), QByteArray("0"));
    QCOMPARE(answer(*wire_, "new.php", bob.create(false)), QByteArray("0"));
    QCOMPARE(answer(*wire_, "msgsend.php", alice.send(bob, "the waiting message")), QByteArray("0"));
    // value(0).value(0) yields an empty name rather than failing when the list is empty, so the
    // check below catches a missing message.
    waitingname_ = listentries(answer(*wire_, "getmsgcount.php", bob.count())).value(0).value(0);
    QVERIFY(!waitingname_.isEmpty());
}

void TestBadInput::cleanupTestCase()
{
    // Tears down in the reverse order of construction in initTestCase.
    wire_.reset();
    server_.reset();
}

void TestBadInput::init()
{
    // Taken before every data row, so it reflects whatever the previous rows left.
    before_ = snapshot();
}

// Joins everything a client can observe: both logins, whether ghost's name is free, both waiting
// lists and the waiting message's body. It adds the file counts in messages and incoming, so
// leftover or lost files also change the result. Its own requests are read-only or check-only.
QByteArray TestBadInput::snapshot() const
{
    // Every usercheck call in these tests carries a lang field next to the credentials.
    const FormParts lang{{"lang", "en", {}}};
    return answer(*wire_, "usercheck.php", alice.creds() + lang) + "\n" +
           answer(*wire_, "usercheck.php", bob.creds() + lang) + "\n" +
           answer(*wire_, "new.php", ghost.create(true)) + "\n" +
           answer(*wire_, "getmsgcount.php", alice.count()) + "\n" +
           answer(*wire_, "getmsgcount.php", bob.count()) + "\n" +
           wire_->get(bob.getquery(waitingname_)).body + "\n" +
           QByteArray::number(filecount(*server_, "messages")) + " " +
           QByteArray::number(filecount(*server_, "incoming"));
}

void TestBadInput::badpost_data()
{
    QTest::addColumn<QByteArray>("endpoint");
    QTest::addColumn<QByteArray>("contenttype");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("reply"); // start of the reply text

    // Content type naming the shared boundary; rows that break only the header reuse the valid
    // body count instead.
    const QByteArray form = formtype();
    // A well-formed getmsgcount body for bob, so header rows fail only because of the header.
    const QByteArray count = credparts(bob) + closing();

    QTest::newRow("url-encoded body")
        << QByteArray("getmsgcount.php") << QByteArray("application/x-www-form-urlencoded")
        << "sign=" + defaulttoken + "&key=" + bob.key() + "&pwd=" + bob.pwd() << 400
        << QByteArray("Expected a multipart/form-data body");
    // The body is valid but the header names no boundary, so no part can be found.
    QTest::newRow("no boundary") << QByteArray("getmsgcount.php") << QByteArray("multipart/form-data")
                                 << count << 400 << QByteArray();
    // The header's boundary does not occur in the body.
    QTest::newRow("other boundary") << QByteArray("getmsgcount.php")
                                    << QByteArray("multipart/form-data; boundary=zzzz") << count << 400
                                    << QByteArray();
    // Body ends after the last part without the closing delimiter.
    QTest::newRow("no closing boundary") << QByteArray("getmsgcount.php") << form << credparts(bob) << 400
                                         << QByteArray("Malformed multipart body");
    // Explicit length of 16, the byte count of this literal.
    QTest::newRow("garbage") << QByteArray("getmsgcount.php") << form
                             << QByteArray("\x01\x02 nothing\r\n\r\n--", 16) << 400 << QByteArray();
    QTest::newRow("empty body") << QByteArray("getmsgcount.php") << form << QByteArray() << 400
                                << QByteArray();
    // Strips count's closing delimiter, then appends a part whose Content-Disposition has no name
    // parameter, then closes the body again.
    QTest::newRow("part without name") << QByteArray("getmsgcount.php") << form
                                       << count.left(count.size() - closing().size()) + "--" + boundary +
                                              "\r\nContent-Disposition: form-data\r\n\r\nx\r\n" + closing()
                                       << 400 << QByteArray();
    QTest::newRow("missing pwd") << QByteArray("getmsgcount.php") << form
                                 << textpart("sign", defaulttoken) + textpart("key", bob.key()) + closing()
                                 << 400 << QByteArray("Missing field pwd");
    QTest::newRow("missing sign") << QByteArray("getmsgcount.php") << form
                                  << textpart("key", bob.key()) + textpart("pwd", bob.pwd()) + closing()
                                  << 400 << QByteArray("Missing field sign");
    // The key must look like an MD5 hex digest before any lookup happens, so "bob" is refused by
    // its form.
    QTest::newRow("key not an MD5 hex")
        << QByteArray("getmsgcount.php") << form
        << textpart("sign", defaulttoken) + textpart("key", "bob") + textpart("pwd", bob.pwd()) + closing()
        << 400 << QByteArray("Malformed field key");
    // Only lower-case hex is accepted, even though the digest is otherwise right.
    QTest::newRow("key in capitals") << QByteArray("getmsgcount.php") << form
                                     << textpart("sign", defaulttoken) +
                                            textpart("key", bob.key().toUpper()) +
                                            textpart("pwd", bob.pwd()) + closing()
                                     << 400 << QByteArray("Malformed field key");
    // Field values are decoded as quoted-printable; "=G1" is not an escape because G is no hex
    // digit.
    QTest::newRow("broken quoted-printable")
        << QByteArray("getmsgcount.php") << form
        << textpart("sign", defaulttoken) + textpart("key", bob.key().left(30) + "=G1") +
               textpart("pwd", bob.pwd()) + closing()
        << 400 << QByteArray("Malformed quoted-printable");
    // A value ending in "=4" is an escape with only one hex digit. A bare trailing "=" is accepted
    // as a soft break, as the quotedprintable test in tst_messages shows.
    QTest::newRow("cut escape") << QByteArray("getmsgcount.php") << form
                                << textpart("sign", defaulttoken) + textpart("key", bob.key()) +
                                       textpart("pwd", bob.pwd().left(31) + "=4") + closing()
                                << 400 << QByteArray("Malformed quoted-printable");
    // A repeated field is refused even when the second value names a different account.
    QTest::newRow("field twice") << QByteArray("getmsgcount.php") << form
                                 << credparts(bob) + textpart("key", alice.key()) + closing() << 400
                                 << QByteArray("Field key given twice");
    // An e-mail of 9010 bytes is refused by its length before any account is made.
    QTest::newRow("field too long") << QByteArray("new.php") << form
                                    << credparts(ghost) +
                                           textpart("email", QByteArray(9000, 'e') + "@x.example") +
                                           textpart("lang", "en") + textpart("checkonly", "0") + closing()
                                    << 400 << QByteArray("Field email is too long");
    QTest::newRow("create without e-mail")
        << QByteArray("new.php") << form
        << credparts(ghost) + textpart("lang", "en") + textpart("checkonly", "0") + closing() << 400
        << QByteArray("Missing field email");
    QTest::newRow("checkonly neither 0 nor 1")
        << QByteArray("new.php") << form
        << credparts(ghost) + textpart("email", ghost.email) + textpart("lang", "en") +
               textpart("checkonly", "yes") + closing()
        << 400 << QByteArray("Malformed field checkonly");
    // A file part carrying a field that must be text is refused by name.
    QTest::newRow("file where a text belongs")
        << QByteArray("new.php") << form
        << credparts(ghost) + textpart("email", ghost.email) + textpart("lang", "en") +
               filepart("checkonly", "c.tmp", "0") + closing()
        << 400 << QByteArray("Unexpected file part checkonly");
    QTest::newRow("new password not an MD5 hex")
        << QByteArray("chpwd.php") << form
        << credparts(alice) + textpart("newpwd", "plainpassword") + textpart("email", alice.email) +
               textpart("lang", "en") + closing()
        << 400 << QByteArray("Malformed field newpwd");
    // The user field must be an MD5 hex digest, like key.
    QTest::newRow("removal of a non-hash")
        << QByteArray("userred.php") << form << credparts(alice) + textpart("user", "bob") + closing() << 400
        << QByteArray("Malformed field user");
    QTest::newRow("upload without recipient")
        << QByteArray("msgsend.php") << form
        << credparts(alice) + textpart("stemp", "ABC") + filepart("file1", "x.tmp", "bytes") + closing()
        << 400 << QByteArray("Missing field an");
    QTest::newRow("upload without file")
        << QByteArray("msgsend.php") << form
        << credparts(alice) + textpart("an", bob.key()) + textpart("stemp", "ABC") + closing() << 400
        << QByteArray("Missing file part file1");
    QTest::newRow("file under another name")
        << QByteArray("msgsend.php") << form
        << credparts(alice) + textpart("an", bob.key()) + textpart("stemp", "ABC") +
               filepart("file2", "x.tmp", "bytes") + closing()
        << 400 << QByteArray("Unexpected file part file2");
    QTest::newRow("file1 as text") << QByteArray("msgsend.php") << form
                                   << credparts(alice) + textpart("an", bob.key()) +
                                          textpart("stemp", "ABC") + textpart("file1", "bytes") + closing()
                                   << 400 << QByteArray("Field file1 must be a file");
    QTest::newRow("two files") << QByteArray("msgsend.php") << form
                               << sendparts("one") + filepart("file1", "y.tmp", "two") + closing() << 400
                               << QByteArray("Field file1 given twice");
    // A file part with no bytes is refused rather than stored as an empty message.
    QTest::newRow("empty file") << QByteArray("msgsend.php") << form << sendparts(QByteArray()) + closing()
                                << 400 << QByteArray("Empty file part file1");
    // Unclosed body that ends inside the file part.
    QTest::newRow("upload cut short") << QByteArray("msgsend.php") << form << sendparts("partial bytes")
                                      << 400 << QByteArray("Malformed multipart body");
    // Message names have a fixed form, so path characters are refused before any file is touched.
    QTest::newRow("message name with path characters")
        << QByteArray("delmsg.php") << form
        << credparts(bob) + textpart("msg", "../chatserver.db") + textpart("del", "1") + closing() << 400
        << QByteArray("Malformed message name");
    // 24 zeros have the form of a message name but match none, giving 404 rather than 400.
    QTest::newRow("unknown message name")
        << QByteArray("delmsg.php") << form
        << credparts(bob) + textpart("msg", QByteArray(24, '0')) + textpart("del", "1") + closing() << 404
        << QByteArray("Unknown message");
    // alice names bob's message and gets the same reply as for an unknown name.
    QTest::newRow("another recipient's message")
        << QByteArray("delmsg.php") << form
        << credparts(alice) + textpart("msg", "%1") + textpart("del", "1") + closing() << 404
        << QByteArray("Unknown message");
    // del must be exactly 1; "0" is refused as malformed.
    QTest::newRow("del other than 1")
        << QByteArray("delmsg.php") << form
        << credparts(bob) + textpart("msg", "%1") + textpart("del", "0") + closing() << 400
        << QByteArray("Malformed field del");
    // Rows with no reply text check only for 404 and a non-empty body.
    QTest::newRow("unknown endpoint") << QByteArray("getmsgs.php") << form << count << 404 << QByteArray();
    QTest::newRow("endpoint with dot replaced")
        << QByteArray("getmsgcountXphp") << form << count << 404 << QByteArray();
    // Path leaving the chat directory gets 404 like any unknown endpoint.
    QTest::newRow("path outside /chat/")
        << QByteArray("../chatserver.db") << form << count << 404 << QByteArray();
}

void TestBadInput::badpost()
{
    QFETCH(QByteArray, endpoint);
    QFETCH(QByteArray, contenttype);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QByteArray, reply);

    // "%1" in a row stands for the name of bob's waiting message.
    body.replace("%1", waitingname_);
    // The content type comes from the row, so header rows can send a wrong one.
    const Reply r = wire_->post(endpoint, body, contenttype);
    QCOMPARE(r.status, status);
    // On failure the server's reply is printed.
    QVERIFY2(r.body.startsWith(reply), r.body.constData());
    // Even rows without an expected prefix require some reply text.
    QVERIFY(!r.body.trimmed().isEmpty());

    QVERIFY(server_->isrunning());
    QCOMPARE(snapshot(), before_);
}

// Rows are a getmsg.php query string, the expected status and reply prefix; "%1" and "%U" are
// filled in by baddownload.
void TestBadInput::baddownload_data()
{
    QTest::addColumn<QByteArray>("query");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("reply");

    const QByteArray creds = "sign=" + defaulttoken + "&key=" + bob.key() + "&pwd=" + bob.pwd();
    QTest::newRow("relative path") << creds + "&msg=../messages/1.msg" << 400
                                   << QByteArray("Malformed message name");
    QTest::newRow("encoded path") << creds + "&msg=..%2F..%2Fchatserver.db" << 400
                                  << QByteArray("Malformed message name");
    QTest::newRow("absolute path") << creds + "&msg=%2Fetc%2Fpasswd" << 400
                                   << QByteArray("Malformed message name");
    // The right name in capitals is refused, as key is, since names are lower-case hex.
    QTest::newRow("name in capitals") << creds + "&msg=%U" << 400 << QByteArray("Malformed message name");
    // 24 'f' characters have the name's form but match no message.
    QTest::newRow("unknown name") << creds + "&msg=" + QByteArray(24, 'f') << 404
                                  << QByteArray("Unknown message");
    QTest::newRow("missing name") << creds << 400 << QByteArray("Missing field msg");
    QTest::newRow("missing password")
        << "sign=" + defaulttoken + "&key=" + bob.key() + "&msg=%1" << 400 << QByteArray("Missing field pwd");
    QTest::newRow("another recipient's message")
        << "sign=" + defaulttoken + "&key=" + alice.key() + "&pwd=" + alice.pwd() + "&msg=%1" << 404
        << QByteArray("Unknown message");
    // Credential refusals come back with status 200 and a text, unlike the malformed-input rows,
    // which use 400 or 404.
    QTest::newRow("wrong token") << "sign=XXXXXXXXXXXXXXXXXXXX&key=" + bob.key() + "&pwd=" + bob.pwd() +
                                        "&msg=%1"
                                 << 200 << QByteArray("Not authorised");
    QTest::newRow("wrong password") << "sign=" + defaulttoken + "&key=" + bob.key() + "&pwd=" + alice.pwd() +
                                           "&msg=%1"
                                    << 200 << QByteArray("Not authorised");
}

void TestBadInput::baddownload()
{
    QFETCH(QByteArray, query);
    QFETCH(int, status);
    QFETCH(QByteArray, reply);

    // "%1" stands for the name of bob's waiting message, "%U" for it in capitals.
    query.replace("%U", waitingname_.toUpper());
    query.replace("%1", waitingname_);
    const Reply r = wire_->get("getmsg.php?" + query);
    QCOMPARE(r.status, status);
    QVERIFY2(r.body.startsWith(reply), r.body.constData());
    QVERIFY(server_->isrunning());
    QCOMPARE(snapshot(), before_);
}

// Sizes are of the file part alone; sendparts and closing() add the other parts around it.
void TestBadInput::uploadlimit_data()
{
    QTest::addColumn<qsizetype>("size");
    QTest::addColumn<int>("status");

    QTest::newRow("largest attachment with its head") << maxmessagefile << 200;
    QTest::newRow("one byte more") << maxmessagefile + 1 << 413;
    // A body 70000 bytes beyond the limit must also get 413 and leave no file behind.
    QTest::newRow("body above the request limit") << maxmessagefile + 70000 << 413;
}

void TestBadInput::uploadlimit()
{
    QFETCH(qsizetype, size);
    QFETCH(int, status);

    // Fills the file with 'a' and sets every 4093rd byte to the low byte of its index. For
    // example, position 4093 holds 0xFD, so a download with shifted or repeated blocks would
    // differ.
    QByteArray file(size, 'a');
    for (qsizetype i = 0; i < size; i += 4093)
        file[i] = char(i);
    const Reply r = wire_->post("msgsend.php", sendparts(file) + closing());
    QCOMPARE(r.status, status);
    QVERIFY(server_->isrunning());
    // A refused upload must report the limit and leave the store unchanged.
    if (status != 200) {
        QVERIFY(r.body.startsWith("Upload too large"));
        QCOMPARE(snapshot(), before_);
        return;
    }

    // Accepted: listed with its size, returned whole, and acknowledged away again.
    QCOMPARE(r.body, QByteArray("0"));
    // Two entries: the message from initTestCase comes first and the new upload second.
    const QList<QByteArrayList> entries = listentries(answer(*wire_, "getmsgcount.php", bob.count()));
    QCOMPARE(entries.size(), 2);
    // The second column of an entry is the stored size in bytes.
    QCOMPARE(entries[1][1], QByteArray::number(size));
    QVERIFY(wire_->get(bob.getquery(entries[1][0])).body == file);
    // Acknowledging the upload removes it, so the store matches the snapshot again.
    QCOMPARE(
        answer(*wire_, "delmsg.php", bob.creds() + FormParts{{"msg", entries[1][0], {}}, {"del", "1", {}}}),
        QByteArray("0"));
    QCOMPARE(snapshot(), before_);
}

void TestBadInput::brokenconnection_data()
{
    QTest::addColumn<bool>("tls");
    // The tls column tells sendandclose whether to send the bytes inside a TLS session.
    QTest::addColumn<QByteArray>("bytes"); // "%H" stands for the head of an upload of 1000000 bytes

    const QByteArray upload = sendparts(QByteArray(1000000, 'u')) + closing();
    // Plain text sent without TLS to the server's TLS port.
    QTest::newRow("plain HTTP on the TLS port")
        << false << QByteArray("GET /chat/getmsg.php HTTP/1.0\r\n\r\n");
    // 3000 bytes of noise, sent without TLS.
    QTest::newRow("binary noise without TLS") << false << QByteArray(3000, '\x16');
    QTest::newRow("garbage request line") << true << QByteArray("\x01\x02\x03 nonsense\r\n\r\n");
    QTest::newRow("headers cut short") << true << QByteArray("POST /chat/msgsend.php HTTP/1.0\r\nContent-Ty");
    // The head announces the full upload length, but only half of the body follows before the
    // connection closes.
    QTest::newRow("upload cut short") << true << "%H" + upload.left(upload.size() / 2);
    // 150 bytes end inside the first text fields, before the file part begins.
    QTest::newRow("upload cut in a text field") << true << "%H" + upload.left(150);
}

void TestBadInput::brokenconnection()
{
    QFETCH(bool, tls);
    QFETCH(QByteArray, bytes);

    // Rebuilds the same upload as the data function so the head carries the same length.
    const QByteArray upload = sendparts(QByteArray(1000000, 'u')) + closing();
    bytes.replace("%H", wire_->posthead("msgsend.php", upload.size()));
    // Sends the bytes and closes the connection without reading a reply.
    QVERIFY(wire_->sendandclose(bytes, tls));

    // The server drops a half-received upload as soon as it sees the connection go.
    QTRY_COMPARE_WITH_TIMEOUT(filecount(*server_, "incoming"), 0, 60000);
    QVERIFY(server_->isrunning());
    QCOMPARE(snapshot(), before_);
}

QTEST_GUILESS_MAIN(TestBadInput)
#include "tst_badinput.moc"
