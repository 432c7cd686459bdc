// The request frame: wire form, reply codes, faults of the connection, TLS,
// progress, cookies and the busy count, against a scripted HTTPS server.

#include "accountrequests.h"
#include "cipher.h"
#include "fakemainwindow.h"
#include "freshprogram.h"
#include "messagerequests.h"
#include "requestframe.h"
#include "scriptedserver.h"
#include "servicesettings.h"
#include "state.h"
#include "tlssettings.h"

#include <QNetworkCookie>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>
#include <limits>

// Each test runs against a fresh scripted TLS server and a fake main window that init creates, and
// cleanup requires the busy count to be back at 0.
class TestRequestFrame : public QObject {
    Q_OBJECT

private:
    // A single certificate serves every test; its file is trusted by pointing cafile at it.
    ScriptedCertificate certificate;
    // Gives access to the cookie jar and progress bar that requests use, so tests can inspect
    // them.
    std::unique_ptr<FakeMainWindow> window;
    // Records each request it receives and answers with the action in its otherwise member.
    std::unique_ptr<ScriptedServer> server;

private slots:
    // freshprogram runs first, and then the globals that the request functions read are set: the
    // server's URL, the CA file and the account data.
    void init()
    {
        freshprogram();
        window = std::make_unique<FakeMainWindow>();
        server = std::make_unique<ScriptedServer>(certificate);
        QVERIFY(server->isListening());
        baseurl = server->baseurl();
        cafile = certificate.certfile();
        OwnID = "alice";
        OwnPWD = "secret-password";
        OwnEmail = "alice@example.org";
        langcode = "en";
    }
    // Server and window are torn down before the busy check, so a request still holding the count
    // fails the test.
    void cleanup()
    {
        server.reset();
        window.reset();
        QCOMPARE(busy, 0);
    }

    // 200 strings of 32 characters give 6400 letters. Each letter must lie in A to Y, and all 25
    // of those letters must turn up.
    void randomstempletters()
    {
        QSet<char> seen;
        for (int i = 0; i < 200; ++i) {
            const QByteArray s = randomstemp();
            QCOMPARE(s.size(), 32);
            for (char c : s) {
                QVERIFY2(c >= 'A' && c <= 'Y', s.constData());
                seen.insert(c);
            }
        }
        QCOMPARE(seen.size(), 25);
    }

    // The rows pin the encoding. '=' becomes =3D and a trailing blank becomes =20, while an inner
    // blank stays. CR LF and non-ASCII bytes are escaped in upper-case hex. Past 76 characters a
    // soft break is made: 77 x give 75 x plus "=" (76 characters), then CR LF, then the last 2.
    void quotedprintable_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QByteArray>("encoded");
        // Hex digits of an MD5 pass through unchanged.
        QTest::newRow("md5 hex") << md5hex("alice") << md5hex("alice");
        QTest::newRow("equals sign") << QByteArray("a=b") << QByteArray("a=3Db");
        QTest::newRow("inner blank") << QByteArray("a b") << QByteArray("a b");
        QTest::newRow("trailing blank") << QByteArray("ab ") << QByteArray("ab=20");
        QTest::newRow("line break") << QByteArray("a\r\nb") << QByteArray("a=0D=0Ab");
        QTest::newRow("utf-8") << QByteArray("\xc3\xa4") << QByteArray("=C3=A4");
        QTest::newRow("empty") << QByteArray() << QByteArray();
        QTest::newRow("76 characters stay on one line") << QByteArray(76, 'x') << QByteArray(76, 'x');
        QTest::newRow("77 characters get a soft break")
            << QByteArray(77, 'x') << QByteArray(75, 'x') + "=\r\nxx";
    }
    void quotedprintable()
    {
        QFETCH(QByteArray, value);
        QFETCH(QByteArray, encoded);
        QCOMPARE(::quotedprintable(value), encoded);
    }

    // All 256 byte values, long runs of blanks, 200 '=' (each grows to 3 characters) and blank/tab
    // mixes must decode back exactly, with no line above 76 characters and none ending in a blank.
    void quotedprintablelinesandroundtrip()
    {
        QByteArray all;
        for (int i = 0; i < 256; ++i)
            all += char(i);
        const QByteArray values[] = {all + all, QByteArray(300, ' '), QByteArray(200, '='),
                                     "a  \t  b" + QByteArray(80, '\t')};
        for (const QByteArray &v : values) {
            const QByteArray qp = ::quotedprintable(v);
            QCOMPARE(qpdecode(qp), v);
            for (const QByteArray &line : qp.split('\n')) {
                // The CR of a line break is cut before measuring; the last line has none, so
                // nothing is cut there.
                QVERIFY(line.chopped(line.endsWith('\r') ? 1 : 0).size() <= 76);
                QVERIFY(!line.chopped(line.endsWith('\r') ? 1 : 0).endsWith(' '));
            }
        }
    }

    // bits32 selects the 32-bit range. Only a whole decimal number is accepted, optionally with a
    // minus sign; blanks, line breaks, a bare sign, an empty text and hex are all rejected.
    void parsenumberandtrim_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("bits32");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<qint64>("value");
        QTest::newRow("zero") << QByteArray("0") << true << true << qint64(0);
        QTest::newRow("negative") << QByteArray("-3") << true << true << qint64(-3);
        QTest::newRow("trailing line break") << QByteArray("0\n") << false << false << qint64(0);
        QTest::newRow("blank in front") << QByteArray(" 1") << false << false << qint64(0);
        QTest::newRow("sign only") << QByteArray("-") << false << false << qint64(0);
        QTest::newRow("empty") << QByteArray() << false << false << qint64(0);
        QTest::newRow("32-bit limit") << QByteArray("2147483647") << true << true << qint64(2147483647);
        QTest::newRow("past 32 bits") << QByteArray("2147483648") << true << false << qint64(0);
        QTest::newRow("32-bit low limit")
            << QByteArray("-2147483648") << true << true << qint64(-2147483648LL);
        QTest::newRow("64-bit") << QByteArray("1000000000000") << false << true << qint64(1000000000000LL);
        QTest::newRow("past 64 bits") << QByteArray("9223372036854775808") << false << false << qint64(0);
        QTest::newRow("hex") << QByteArray("0x10") << false << false << qint64(0);
    }
    void parsenumberandtrim()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, bits32);
        QFETCH(bool, ok);
        QFETCH(qint64, value);
        // v starts at 12345, so a successful parse must overwrite it; after a failure v is not
        // checked.
        qint64 v = 12345;
        QCOMPARE(parsenumber(text, v, bits32), ok);
        if (ok)
            QCOMPARE(v, value);
        // Blanks, tabs, CR, LF and the control bytes 0x01 and 0x1f around the text are trimmed, so
        // the result matches trimming the text alone.
        QCOMPARE(trimreply(" \t\r\n\x01" + text + "\x1f \r\n"), trimreply(text));
    }

    // The wire form as the service receives it: request line, headers, the
    // boundary, each part's headers and quoted-printable value, field order.
    void wireformoftextfields()
    {
        // If OwnEmail were sent, its '=' would show as =3D; the expected body carries only the
        // email passed to chpwd.
        OwnEmail = "A=b@x.org";
        // otherwise is the reply the server gives to every request.
        server->otherwise = ScriptedServer::answer("0");
        QCOMPARE(chpwd("bob", "old password", "new password", "bob=1@example.org"), 0);
        QCOMPARE(server->requests.size(), 1);
        const QByteArray request = server->requests.first();
        // The path is the base URL's /chat/ followed by the endpoint name.
        QVERIFY(request.startsWith("POST /chat/chpwd.php HTTP/1.1\r\n"));
        QCOMPARE(headervalue(request, "User-Agent"), QByteArray("Kalvendrix"));
        QCOMPARE(
            headervalue(request, "Accept"),
            QByteArray(
                "text/html,application/xhtml+xml,application/octet-string,application/xml;q=0.9,*/*;q=0.8"));
        const QByteArray contenttype = headervalue(request, "Content-Type");
        // The boundary is eight dashes and 15 digits; it is captured so the expected body can be
        // built from it.
        const QRegularExpression form(QStringLiteral("^multipart/form-data; boundary=(--------\\d{15})$"));
        const QRegularExpressionMatch m = form.match(QString::fromLatin1(contenttype));
        QVERIFY2(m.hasMatch(), contenttype.constData());
        const QByteArray boundary = m.captured(1).toLatin1();

        QByteArray expected;
        // Builds one text part exactly: disposition, text/plain, quoted-printable, a blank line,
        // then the value and CR LF.
        auto part = [&](const QByteArray &name, const QByteArray &qpvalue) {
            expected +=
                "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name +
                "\"\r\nContent-Type: text/plain\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n" +
                qpvalue + "\r\n";
        };
        // Field order is fixed: sign, key, pwd, newpwd, email, lang. The account name and both
        // passwords go as MD5 hex.
        part("sign", token);
        part("key", md5hex("bob"));
        part("pwd", md5hex("old password"));
        part("newpwd", md5hex("new password"));
        part("email", "bob=3D1@example.org");
        part("lang", "en");
        expected += "--" + boundary + "--\r\n";
        QCOMPARE(bodyof(request), expected);
        // Content-Length must equal the body's exact size.
        QCOMPARE(headervalue(request, "Content-Length").toLongLong(), expected.size());
    }

    void wireformoffilepart()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("17.tmp"));
        QByteArray content;
        // 70000 bytes of i*7 pass through every byte value and exceed 64 KB, so the file must go
        // over byte for byte.
        for (int i = 0; i < 70000; ++i)
            content += char(i * 7);
        {
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
        }
        server->otherwise = ScriptedServer::answer("0");
        QCOMPARE(msgsend(OwnID, OwnPWD, "bob", file), 0);
        const QByteArray request = server->requests.first();
        QVERIFY(request.startsWith("POST /chat/msgsend.php HTTP/1.1\r\n"));
        // The boundary is taken as the text after the last '=' in Content-Type.
        const QByteArray boundary = headervalue(request, "Content-Type").split('=').last();
        const QByteArray body = bodyof(request);
        const QByteArrayList names = {"sign", "key", "pwd", "an", "stemp"};
        qsizetype at = 0;
        // Each header is searched from the end of the one before, so the text fields must appear
        // in this order.
        for (const QByteArray &name : names) {
            const QByteArray head =
                "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"";
            // indexOf yields -1 when nothing is found, so this asks for a match at or after at.
            QCOMPARE(body.indexOf(head, at) > at - 1, true);
            at = body.indexOf(head, at) + head.size();
        }
        QVERIFY(body.contains("name=\"an\"\r\nContent-Type: text/plain\r\nContent-Transfer-Encoding: "
                              "quoted-printable\r\n\r\n" +
                              md5hex("bob") + "\r\n"));
        // The file part is named file1 and carries the file's base name. Its Content-Type is not
        // fixed here, only required to be non-empty.
        const QByteArray filehead =
            "--" + boundary +
            "\r\nContent-Disposition: form-data; name=\"file1\"; filename=\"17.tmp\"\r\n"
            "Content-Type: ";
        const qsizetype fileat = body.indexOf(filehead);
        QVERIFY(fileat > at);
        const qsizetype typeend = body.indexOf("\r\n", fileat + filehead.size());
        QVERIFY(!body.mid(fileat + filehead.size(), typeend - fileat - filehead.size()).isEmpty());
        const QByteArray rest = body.mid(typeend);
        const QByteArray transfer = "\r\nContent-Transfer-Encoding: binary\r\n\r\n";
        QVERIFY(rest.startsWith(transfer));
        // The file's raw bytes come last, followed by CR LF and the closing boundary.
        QCOMPARE(rest.mid(transfer.size()), content + "\r\n--" + boundary + "--\r\n");
        QCOMPARE(contenttypeforfile(QStringLiteral("x.unknownextension")),
                 QByteArray("application/octet-stream"));
    }

    // How each reply becomes a result: a trimmed endpoint (newuser) beside the
    // upload, whose reply is taken as it stands.
    void replies_data()
    {
        // trimmed is newuser's result and upload is msgsend's, for the same server action.
        QTest::addColumn<ScriptedServer::Action>("action");
        QTest::addColumn<qint64>("trimmed");
        QTest::addColumn<qint64>("upload");
        using S = ScriptedServer;
        // newuser trims before parsing; the upload takes the reply as it stands, so anything but a
        // bare number or "Not authorised" gives noreply.
        QTest::newRow("0 among blanks and line breaks") << S::answer(" \r\n 0 \r\n") << qint64(0) << noreply;
        QTest::newRow("plain 0") << S::answer("0") << qint64(0) << qint64(0);
        QTest::newRow("0 and a line break") << S::answer("0\n") << qint64(0) << noreply;
        QTest::newRow("number") << S::answer("5") << qint64(5) << qint64(5);
        // An empty or blank reply counts as noconnection for the trimmed endpoint.
        QTest::newRow("empty") << S::answer("") << noconnection << noreply;
        QTest::newRow("blanks only") << S::answer("  \r\n") << noconnection << noreply;
        QTest::newRow("Not authorised") << S::answer("Not authorised") << notauthorised << notauthorised;
        QTest::newRow("Not authorised among blanks")
            << S::answer(" Not authorised\r\n") << notauthorised << noreply;
        // "Not authorised" is matched with its exact capitals.
        QTest::newRow("other capitals") << S::answer("not Authorised") << noreply << noreply;
        QTest::newRow("text") << S::answer("<html>") << noreply << noreply;
        // Any non-2xx status, a dropped or broken-off connection, or a stall past the timeout
        // gives noconnection on the trimmed endpoint.
        QTest::newRow("HTTP 500") << S::answer("0", 500) << noconnection << noreply;
        QTest::newRow("HTTP 404") << S::answer("0", 404) << noconnection << noreply;
        QTest::newRow("HTTP 302") << S::answer("0", 302) << noconnection << noreply;
        QTest::newRow("dropped connection") << S::drop() << noconnection << noreply;
        QTest::newRow("reply breaks off") << S::breakoff("0") << noconnection << noreply;
        QTest::newRow("stall past the timeout") << S::stall() << noconnection << noreply;
    }
    void replies()
    {
        QFETCH(ScriptedServer::Action, action);
        QFETCH(qint64, trimmed);
        QFETCH(qint64, upload);
        // Only the stall waits out the timeout. The timeout also covers the
        // handshake, which a loaded machine can stretch past a second: the
        // stalled request must still reach the server first.
        if (action.kind == ScriptedServer::Action::Stall)
            requesttimeout = 5;
        server->otherwise = action;
        QCOMPARE(newuser("bob", "pw", "bob@example.org", true), trimmed);

        // The upload needs a real file; with a missing file nothing would be sent.
        QTemporaryDir dir;
        QFile f(dir.filePath(QStringLiteral("1.tmp")));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("message");
        f.close();
        QCOMPARE(msgsend(OwnID, OwnPWD, "bob", f.fileName()), upload);
        // (The HTTP client itself may try again after a connection closed unanswered.)
        QVERIFY(server->requests.size() >= 2);
    }

    // A closing program cuts what the service cannot have acted on: a
    // download, and an upload whose body has not all gone. Whatever else it
    // sent runs to its reply, so the service and the program agree on it.
    void stop_data()
    {
        QTest::addColumn<QByteArray>("request");
        // In the held-download row the stop comes from the chunk callback; in the other rows it is
        // requested before the call.
        QTest::addColumn<bool>("whilerunning"); // the stop comes once the reply has begun, else before
        QTest::addColumn<qint64>("result");
        QTest::addColumn<int>("received"); // requests the server got
        QTest::newRow("download held mid-body") << QByteArray("download") << true << qint64(0) << 1;
        QTest::newRow("download") << QByteArray("download") << false << qint64(0) << 0;
        QTest::newRow("upload") << QByteArray("upload") << false << noreply << 0;
        // A password change stopped in advance is still sent and answered, so the server records
        // it.
        QTest::newRow("password change") << QByteArray("password") << false << qint64(0) << 1;
    }
    void stop()
    {
        QFETCH(QByteArray, request);
        QFETCH(bool, whilerunning);
        QFETCH(qint64, result);
        QFETCH(int, received);
        using S = ScriptedServer;
        // A held reply would otherwise end only with the timeout, past the test's patience.
        requesttimeout = maxrequesttimeout;
        // Only the download gets a held reply, so that a stop can land after the body has begun.
        server->otherwise = request == "download" ? S::hold(QByteArray(4096, 'm')) : S::answer("0");
        if (!whilerunning)
            requeststop();
        qint64 got = -2;
        if (request == "download") {
            RequestFrame frame(RequestFrame::WithProgress);
            qint64 bytes = 0;
            // The first chunk requests the stop. Returning true keeps reading, so it is the stop
            // that ends the request.
            const bool whole = frame.get(server->baseurl() + "getmsg.php", [&](const QByteArray &chunk) {
                bytes += chunk.size();
                requeststop();
                return true;
            });
            // A cut-off download counts as 0, not as the bytes already read.
            got = whole ? bytes : 0;
        } else if (request == "upload") {
            QTemporaryDir dir;
            const QString file = dir.filePath(QStringLiteral("1.tmp"));
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly) && f.write(QByteArray(1 << 20, 'u')) == 1 << 20);
            f.close();
            got = msgsend(OwnID, OwnPWD, "bob", file);
        } else {
            got = chpwd(OwnID, OwnPWD, "new password", OwnEmail);
        }
        QCOMPARE(got, result);
        QCOMPARE(server->requests.size(), received);
    }

    // The application quits while a reply is under way: every loop ends, the
    // request's too, with the reply cut off, and that is no whole reply.
    void quitmidreply()
    {
        requesttimeout = maxrequesttimeout;
        server->otherwise = ScriptedServer::hold(QByteArray(4096, 'm'));
        RequestFrame frame(RequestFrame::WithProgress);
        bool whole = true;
        // Only the application's own loop can be quit.
        QTimer::singleShot(0, [&] {
            whole = frame.get(server->baseurl() + "getmsg.php", [](const QByteArray &) {
                QCoreApplication::quit();
                return true;
            });
        });
        QCoreApplication::exec();
        // get reports that the reply was not whole.
        QVERIFY(!whole);
    }

    // Timeout in service.ini: 1 to a day in seconds; anything else keeps the default.
    void timeoutsetting_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<int>("seconds");
        // 30 seconds is the fallback. 2147484 seconds as milliseconds (2147484000) exceeds the
        // 32-bit maximum, and it is also past a day.
        QTest::newRow("1") << QByteArray("1") << 1;
        QTest::newRow("a day") << QByteArray::number(maxrequesttimeout) << maxrequesttimeout;
        QTest::newRow("a day and a second") << QByteArray::number(maxrequesttimeout + 1) << 30;
        QTest::newRow("milliseconds past 32 bits") << QByteArray("2147484") << 30;
        QTest::newRow("past 32 bits") << QByteArray("2147483648") << 30;
        QTest::newRow("0") << QByteArray("0") << 30;
        QTest::newRow("negative") << QByteArray("-5") << 30;
        QTest::newRow("not a number") << QByteArray("long") << 30;
    }
    void timeoutsetting()
    {
        QFETCH(QByteArray, value);
        QFETCH(int, seconds);
        QTemporaryDir dir;
        QFile ini(dir.filePath(QStringLiteral("service.ini")));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write("Timeout=" + value + "\r\n");
        ini.close();
        // Starting at 7 shows that a rejected value sets the fallback of 30 and does not keep the
        // earlier value.
        requesttimeout = 7;
        loadservicesettings(ini.fileName());
        QCOMPARE(requesttimeout, seconds);
    }

    // The timeout a request gets, whatever the variable holds: computed in 64
    // bits and bounded; every such request is answered.
    void transfertimeout_data()
    {
        QTest::addColumn<int>("seconds");
        QTest::addColumn<qint64>("ms");
        // Values below 1 second give 1000 ms; values above a day are capped at a day in
        // milliseconds.
        QTest::newRow("negative") << -5 << qint64(1000);
        QTest::newRow("0") << 0 << qint64(1000);
        QTest::newRow("1") << 1 << qint64(1000);
        QTest::newRow("a day") << maxrequesttimeout << qint64(maxrequesttimeout) * 1000;
        QTest::newRow("a day and a second") << maxrequesttimeout + 1 << qint64(maxrequesttimeout) * 1000;
        // 2147484 × 1000 would overflow 32 bits; in 64 bits it is simply capped.
        QTest::newRow("milliseconds past 32 bits") << 2147484 << qint64(maxrequesttimeout) * 1000;
        QTest::newRow("largest") << std::numeric_limits<int>::max() << qint64(maxrequesttimeout) * 1000;
    }
    void transfertimeout()
    {
        QFETCH(int, seconds);
        QFETCH(qint64, ms);
        QCOMPARE(transfertimeoutms(seconds), ms);
        // Each setting is then used for a real request, which must still be answered, even with
        // the 1-second floor.
        requesttimeout = seconds;
        server->otherwise = ScriptedServer::answer("0");
        QCOMPARE(checknew("bob"), 0);
    }

    // A reply body is taken up to the largest message file the service
    // carries; one byte more fails the request and nothing of it is kept.
    void replybodylimit_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("taken");
        QTest::newRow("largest message") << maxreplysize() << true;
        QTest::newRow("one byte more") << maxreplysize() + 1 << false;
    }
    void replybodylimit()
    {
        QFETCH(qint64, size);
        QFETCH(bool, taken);
        // The limit lies above the largest message file.
        QVERIFY(maxreplysize() > maxfilesize);
        server->otherwise = ScriptedServer::answer(QByteArray(size, '7'));
        RequestFrame frame(RequestFrame::WithoutProgress);
        FormBody form;
        form.addfield("sign", token);
        // reply starts non-empty, so an empty reply on failure shows the partial body was
        // discarded.
        QByteArray reply = "before";
        QCOMPARE(frame.post("getmsgcount.php", form, reply), taken);
        QCOMPARE(qint64(reply.size()), taken ? size : qint64(0));
    }

    void uploadofmissingfilesendsnothing()
    {
        // A missing file fails with noreply before any connection is made.
        QCOMPARE(msgsend(OwnID, OwnPWD, "bob", QStringLiteral("/nonexistent/1.tmp")), noreply);
        QCOMPARE(server->requests.size(), 0);
    }

    void untrustedcertificateisrefused()
    {
        // With no CA file the scripted certificate is not trusted, so the handshake fails before
        // any request is recorded.
        cafile.clear();
        server->otherwise = ScriptedServer::answer("0");
        QCOMPARE(newuser("bob", "pw", "bob@example.org", true), noconnection);
        QCOMPARE(msgsend(OwnID, OwnPWD, "bob", QStringLiteral("/nonexistent/1.tmp")), noreply);
        QVERIFY(server->requests.isEmpty());
        // The same certificate is accepted once trusted through the settings.
        cafile = certificate.certfile();
        QCOMPARE(newuser("bob", "pw", "bob@example.org", true), 0);
    }

    void hostnameisverified()
    {
        // The certificate names 127.0.0.1 and localhost, not this address.
        ScriptedServer other(certificate);
        other.close();
        if (!other.listen(QHostAddress(QStringLiteral("127.0.0.2")), 0))
            QSKIP("127.0.0.2 is not available here");
        baseurl = "https://127.0.0.2:" + QByteArray::number(other.serverPort()) + "/chat/";
        // The certificate is trusted, yet the name check fails.
        QCOMPARE(newuser("bob", "pw", "bob@example.org", true), noconnection);
        QVERIFY(other.requests.isEmpty());
    }

    void tlssettings()
    {
        // The configuration demands peer verification and TLS 1.2 or later and adds the
        // certificate from cafile; clearing cafile leaves it out.
        const QSslConfiguration conf = servicesslconfiguration();
        QCOMPARE(conf.peerVerifyMode(), QSslSocket::VerifyPeer);
        QCOMPARE(conf.protocol(), QSsl::TlsV1_2OrLater);
        QVERIFY(conf.caCertificates().contains(certificate.cert));
        cafile.clear();
        QVERIFY(!servicesslconfiguration().caCertificates().contains(certificate.cert));
    }

    void plainhttpisrefused()
    {
        // With plain http the request is refused as noconnection and never reaches the TLS server.
        baseurl = "http://127.0.0.1:" + QByteArray::number(server->serverPort()) + "/chat/";
        QCOMPARE(checknew("bob"), noconnection);
        QVERIFY(server->requests.isEmpty());
    }

    void cookiesgowithlaterrequestsandthejarstaysborrowed()
    {
        QNetworkCookie cookie("session", "abc123");
        cookie.setDomain(QStringLiteral("127.0.0.1"));
        cookie.setPath(QStringLiteral("/"));
        // The cookie sits in the fake window's jar, for the server's host and every path.
        window->jar.setCookiesFromUrl({cookie}, QUrl(QString::fromLatin1(baseurl)));
        QCOMPARE(checknew("bob"), 0);
        QCOMPARE(checknew("carol"), 0);
        QCOMPARE(server->requests.size(), 2);
        // The second request also carries the cookie, so each request reads the jar.
        QVERIFY(headervalue(server->requests.at(1), "Cookie").contains("session=abc123"));
        // The jar is still the fake's: no request took it over.
        QCOMPARE(window->jar.parent(), nullptr);
    }

    void busyisheldduringtherequest()
    {
        int busyseen = -1;
        // The count is sampled when the server accepts a connection, that is, while the request is
        // under way.
        QObject::connect(server.get(), &QTcpServer::newConnection, server.get(),
                         [&busyseen]() { busyseen = busy; });
        // With an outer operation already at 1, the request must add at least one more and then
        // give it back.
        ++busy; // an outer operation
        QCOMPARE(checknew("bob"), 0);
        QVERIFY(busyseen >= 2);
        QCOMPARE(busy, 1);
        --busy;
    }

    void progressrunsandendsatzero()
    {
        QTemporaryDir dir;
        QFile f(dir.filePath(QStringLiteral("2.tmp")));
        QVERIFY(f.open(QIODevice::WriteOnly));
        // 300000 bytes give several progress steps. Either the top of the range is reached or the
        // range exceeds the file's size, and the bar ends at 0.
        f.write(QByteArray(300000, 'x'));
        f.close();
        QCOMPARE(msgsend(OwnID, OwnPWD, "bob", f.fileName()), 0);
        QVERIFY(window->bar.positions.size() >= 3);
        QVERIFY(window->bar.positions.contains(window->bar.max) || window->bar.max > 300000);
        QCOMPARE(window->bar.position(), 0.0);

        // The message count runs without the progress handlers.
        window->bar.positions.clear();
        QByteArrayList list;
        // The message count must set no bar position.
        getmsgcount(OwnID, OwnPWD, list);
        QVERIFY(window->bar.positions.isEmpty());
    }

    // A prepared connection carries the next request to the service and only
    // that one; the requests after it connect as always.
    void preparedconnection_data()
    {
        // requests is the number of chpwd calls; connections is how many connections the server
        // sees.
        QTest::addColumn<bool>("prepare");
        QTest::addColumn<int>("requests");
        QTest::addColumn<int>("connections");
        QTest::addColumn<bool>("newwindow");
        QTest::newRow("none prepared") << false << 2 << 2 << false;
        QTest::newRow("prepared, one request") << true << 1 << 1 << false;
        QTest::newRow("prepared, two requests") << true << 2 << 2 << false;
        // The cookie jar of a main window that is gone must not be used.
        QTest::newRow("prepared, main window replaced") << true << 1 << 1 << true;
    }
    void preparedconnection()
    {
        QFETCH(bool, prepare);
        QFETCH(int, requests);
        QFETCH(int, connections);
        QFETCH(bool, newwindow);
        if (prepare) {
            prepareconnection();
            prepareconnection(); // a fresh one is kept, not replaced
            // Waits until the prepared connection reaches the server, so a second call would not
            // have replaced it.
            QTRY_COMPARE(server->connections, 1);
        }
        if (newwindow) {
            window.reset();
            window = std::make_unique<FakeMainWindow>();
        }
        server->otherwise = ScriptedServer::answer("0");
        // Only the first request uses the prepared connection; a second one opens its own.
        for (int i = 0; i < requests; ++i)
            QCOMPARE(chpwd("bob", "old password", "new password", "bob@example.org"), 0);
        QCOMPARE(server->requests.size(), requests);
        QCOMPARE(server->connections, connections);
    }
};

// A test application without a GUI, so the quit in quitmidreply goes to QCoreApplication.
QTEST_GUILESS_MAIN(TestRequestFrame)
#include "tst_requestframe.moc"
