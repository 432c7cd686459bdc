// How the chat server frames a request and where it stops: a head, a
// chunk-size line with its extensions and a trailer each within the head
// limit, a body within the upload limit, the framing that must be refused or
// served; and an upload's file part kept off the disk until the form has
// shown its token and the credentials of an active account.

#include "chatserverfixture.h"
#include "chatwire.h"

#include <QtTest>

#include <sys/inotify.h>
#include <unistd.h>

namespace {

constexpr qsizetype headlimit = 16384;
constexpr qsizetype maxrequestbody = 50000000 + 1048576 + 65536;

QByteArray closing()
{
    return "--" + boundary + "--\r\n";
}

QByteArray versionform()
{
    return textpart("sign", defaulttoken) + closing();
}

// A request for checkversion.php: `line` is the request line without its
// CRLF, `fields` the header fields after Host, each ending in CRLF.
QByteArray head(const QByteArray &fields, const QByteArray &line = "POST /chat/checkversion.php HTTP/1.1")
{
    return line + "\r\nHost: 127.0.0.1\r\nContent-Type: " + formtype() + "\r\n" + fields + "\r\n";
}

QByteArray chunked(const QByteArray &body, const QByteArray &extension = {}, const QByteArray &trailer = {})
{
    const qsizetype half = body.size() / 2;
    return QByteArray::number(half, 16) + extension + "\r\n" + body.left(half) + "\r\n" +
           QByteArray::number(body.size() - half, 16) + "\r\n" + body.mid(half) + "\r\n0\r\n" + trailer +
           "\r\n";
}

QByteArray lengthfield(qsizetype n)
{
    return "Content-Length: " + QByteArray::number(n) + "\r\n";
}

// Names created in a folder from now on, as the kernel reports them: a file
// that came and went between two looks is seen too.
class CreatedFiles {
public:
    explicit CreatedFiles(const QString &folder) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        if (fd_ >= 0)
            inotify_add_watch(fd_, QFile::encodeName(folder).constData(), IN_CREATE | IN_MOVED_TO);
    }
    ~CreatedFiles()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool watching() const { return fd_ >= 0; }
    QByteArrayList names()
    {
        alignas(inotify_event) char buf[4096];
        ssize_t n;
        while ((n = ::read(fd_, buf, sizeof buf)) > 0)
            for (ssize_t at = 0; at < n;) {
                const auto *e = reinterpret_cast<const inotify_event *>(buf + at);
                if (e->len > 0)
                    names_ << QByteArray(e->name);
                at += ssize_t(sizeof(inotify_event) + e->len);
            }
        return names_;
    }

private:
    int fd_;
    QByteArrayList names_;
};

} // namespace

class TestRequestLimits : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void framing_data();
    void framing();
    void uploadgate_data();
    void uploadgate();

private:
    std::unique_ptr<ChatServerFixture> server_;
    std::unique_ptr<ChatWire> wire_;
};

void TestRequestLimits::initTestCase()
{
    server_ = std::make_unique<ChatServerFixture>(
        QStringList{QStringLiteral("--version"), QStringLiteral("1.2.3.4")});
    QVERIFY(server_->isrunning());
    wire_ = std::make_unique<ChatWire>(*server_);
    QCOMPARE(answer(*wire_, "new.php", alice.create(false)), QByteArray("0"));
    QCOMPARE(answer(*wire_, "new.php", bob.create(false)), QByteArray("0"));
}

void TestRequestLimits::cleanupTestCase()
{
    wire_.reset();
    server_.reset();
}

void TestRequestLimits::framing_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<qsizetype>("piece"); // bytes per write, each its own TLS record
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("reply"); // the whole reply when 200, else its start

    const QByteArray form = versionform();
    const qsizetype whole = 1 << 20;
    const QByteArray served = "1.2.3.4";
    const QByteArray bad = "Bad request";

    QTest::newRow("plain") << head(lengthfield(form.size())) + form << whole << 200 << served;
    QTest::newRow("a head byte per TLS record")
        << head(lengthfield(form.size())) + form << qsizetype(1) << 200 << served;
    QTest::newRow("the same Content-Length twice")
        << head(lengthfield(form.size()) + lengthfield(form.size())) + form << whole << 200 << served;
    QTest::newRow("conflicting Content-Length")
        << head(lengthfield(form.size()) + lengthfield(form.size() + 1)) + form + "x" << whole << 400 << bad;
    QTest::newRow("chunked with Content-Length")
        << head("Transfer-Encoding: chunked\r\n" + lengthfield(form.size())) + chunked(form) << whole << 400
        << bad;
    QTest::newRow("NUL in a header field")
        << head(QByteArray("X-Note: a\0b\r\n", 13) + lengthfield(form.size())) + form << whole << 400 << bad;
    QTest::newRow("pipelined: the first answered, then closed")
        << head(lengthfield(form.size())) + form + head(lengthfield(form.size())) + form << whole << 200
        << served;

    // The head limit holds for the request line and the fields together.
    const QByteArray longline = "POST /chat/checkversion.php?pad=" + QByteArray(7000, 'p') + " HTTP/1.1";
    const QByteArray longfield = "X-Pad: " + QByteArray(7000, 'f') + "\r\n";
    QTest::newRow("long line and field within the head limit")
        << head(longfield + lengthfield(form.size()), longline) + form << whole << 200 << served;
    QTest::newRow("line and fields beyond the head limit together")
        << head(longfield + longfield + lengthfield(form.size()), longline) + form << whole << 400 << bad;
    QTest::newRow("request line beyond the head limit")
        << head(lengthfield(form.size()), "GET /chat/" + QByteArray(1 << 20, 'x') + " HTTP/1.1") + form
        << whole << 400 << bad;
    QTest::newRow("head of short fields that never ends")
        << head(lengthfield(form.size())).chopped(2) + QByteArray("X-Pad: f\r\n").repeated(4 * headlimit / 10)
        << qsizetype(97) << 400 << bad;
    QTest::newRow("head that never ends")
        << head(lengthfield(form.size())).chopped(2) + "X-Pad: " + QByteArray(4 * headlimit, 'f') << whole
        << 400 << bad;

    // A declared body above the upload limit is refused before any of it is sent.
    QTest::newRow("Content-Length above the upload limit")
        << head(lengthfield(maxrequestbody + 1)) << whole << 413 << QByteArray("Upload too large");
    QTest::newRow("the same, expecting 100-continue")
        << head(lengthfield(maxrequestbody + 1) + "Expect: 100-continue\r\n") << whole << 413
        << QByteArray("Upload too large");

    // Chunked bodies: extensions and trailers within the head limit are read,
    // beyond it the request is refused while the client is still sending.
    const QByteArray te = "Transfer-Encoding: chunked\r\n";
    QTest::newRow("chunked") << head(te) + chunked(form) << whole << 200 << served;
    QTest::newRow("chunk extensions")
        << head(te) + chunked(form, ";a=b;q=\"x;y\";" + QByteArray(8000, 'e')) << whole << 200 << served;
    QTest::newRow("trailer") << head(te) + chunked(form, {}, "X-Sum: " + QByteArray(8000, 't') + "\r\n")
                             << whole << 200 << served;
    QTest::newRow("chunk extension beyond the head limit")
        << head(te) + "1;a=" + QByteArray(4 << 20, 'a') << whole << 400 << bad;
    QTest::newRow("trailer beyond the head limit")
        << head(te) + chunked(form).chopped(2) + "X-T: " + QByteArray(4 << 20, 'a') << whole << 400 << bad;
    QTest::newRow("many short trailer fields beyond the head limit")
        << head(te) + chunked(form).chopped(2) + QByteArray("X-T: a\r\n").repeated(1 << 18) << whole << 400
        << bad;
}

void TestRequestLimits::framing()
{
    QFETCH(QByteArray, request);
    QFETCH(qsizetype, piece);
    QFETCH(int, status);
    QFETCH(QByteArray, reply);

    const Reply r = wire_->raw(request, piece);
    QCOMPARE(r.status, status);
    if (status == 200)
        QCOMPARE(r.body, reply);
    else
        QVERIFY2(r.body.startsWith(reply), r.body.constData());
    QVERIFY(r.closed);
    QVERIFY(server_->isrunning());
    QCOMPARE(filecount(*server_, "incoming"), 0);
}

void TestRequestLimits::uploadgate_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("stored"); // whether the file part may reach incoming/

    // Several pieces: the server sees the file part begin long before its end.
    const QByteArray file(3 << 20, 'u');
    const QByteArray sign = textpart("sign", defaulttoken);
    const QByteArray creds = textpart("key", alice.key()) + textpart("pwd", alice.pwd());
    const QByteArray rest = textpart("an", bob.key()) + textpart("stemp", "ABCDEFGH");
    const QByteArray upload = filepart("file1", "x.tmp", file);

    QTest::newRow("token and credentials first")
        << sign + creds + rest + upload + closing() << 200 << QByteArray("0") << true;
    QTest::newRow("no token") << creds + rest + upload + closing() << 400 << QByteArray("Missing field sign")
                              << false;
    QTest::newRow("wrong token") << textpart("sign", "XXXXXXXXXXXXXXXXXXXX") + creds + rest + upload +
                                        closing()
                                 << 200 << QByteArray("Not authorised") << false;
    QTest::newRow("token after the file")
        << creds + rest + upload + sign + closing() << 400 << QByteArray("Missing field sign") << false;
    QTest::newRow("credentials after the file")
        << sign + rest + upload + creds + closing() << 400 << QByteArray("Missing field key") << false;
    QTest::newRow("no password") << sign + textpart("key", alice.key()) + rest + upload + closing() << 400
                                 << QByteArray("Missing field pwd") << false;
    QTest::newRow("key not an MD5 hex")
        << sign + textpart("key", "alice") + textpart("pwd", alice.pwd()) + rest + upload + closing() << 400
        << QByteArray("Malformed field key") << false;
    // The account is looked up when the file begins: a request that will be
    // refused stores nothing, however right its token.
    QTest::newRow("wrong password") << sign + textpart("key", alice.key()) +
                                           textpart("pwd", md5hex("wrong")) + rest + upload + closing()
                                    << 200 << QByteArray("Not authorised") << false;
    QTest::newRow("no such account") << sign + textpart("key", nobody.key()) + textpart("pwd", nobody.pwd()) +
                                            rest + upload + closing()
                                     << 200 << QByteArray("Not authorised") << false;
    QTest::newRow("wrong token, no recipient")
        << textpart("sign", "XXXXXXXXXXXXXXXXXXXX") + creds + textpart("stemp", "ABC") + upload + closing()
        << 400 << QByteArray("Missing field an") << false;
}

void TestRequestLimits::uploadgate()
{
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QByteArray, reply);
    QFETCH(bool, stored);

    CreatedFiles created(server_->datadir() + QStringLiteral("/incoming"));
    QVERIFY(created.watching());
    const Reply r = wire_->raw(wire_->posthead("msgsend.php", body.size()) + body);
    QCOMPARE(r.status, status);
    QVERIFY2(r.body.startsWith(reply), r.body.constData());

    // The server created the file, if it did, before it answered.
    const QByteArrayList names = created.names();
    QCOMPARE(!names.isEmpty(), stored);
    QCOMPARE(filecount(*server_, "incoming"), 0);
    if (stored) {
        const QList<QByteArrayList> entries = listentries(answer(*wire_, "getmsgcount.php", bob.count()));
        QCOMPARE(entries.size(), 1);
        QCOMPARE(answer(*wire_, "delmsg.php",
                        bob.creds() + FormParts{{"msg", entries[0][0], {}}, {"del", "1", {}}}),
                 QByteArray("0"));
    }
}

QTEST_GUILESS_MAIN(TestRequestLimits)
#include "tst_requestlimits.moc"
