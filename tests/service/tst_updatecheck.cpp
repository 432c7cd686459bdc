// The update check: version weights, the program's own version, the question,
// the setup download and launch, and the close timer.

#include "appinfo.h"
#include "chatserverfixture.h"
#include "datafolder.h"
#include "fakemainwindow.h"
#include "freshprogram.h"
#include "requestframe.h"
#include "scriptedserver.h"
#include "state.h"
#include "updatecheck.h"

#include <QCoreApplication>
#include <QFile>
#include <QTimer>
#include <QtTest>

namespace {
// Counts calls and keeps the last title and text, so a test can check whether, how often and with
// what the user was asked.
struct Question {
    int asked = 0;
    QString title, text;
};
} // namespace

class TestUpdateCheck : public QObject {
    Q_OBJECT

private:
    ScriptedCertificate certificate;
    std::unique_ptr<FakeMainWindow> window;
    Question question;

    // Installs the question hook that checkversion calls. It counts the call, stores what was
    // asked and answers `yes`; cleanup removes it, since it captures `this`.
    void answer(bool yes)
    {
        setupdatequestion([this, yes](const QString &title, const QString &text) {
            ++question.asked;
            question.title = title;
            question.text = text;
            return yes;
        });
    }
    // Where the tests expect the downloaded setup: the tempdir that TestDataFolder points into a
    // temporary folder, plus a fixed file name.
    QString setupfile() const { return tempdir + QStringLiteral("/varnholm_Setup.exe"); }

private slots:
    void init()
    {
        // Reset first, so the values set below are not wiped.
        freshprogram();
        window = std::make_unique<FakeMainWindow>();
        question = {};
        progname = QStringLiteral("varnholm");
        progversion = "1.0.2.5";
        // 126 entries named "text 0" to "text 125", so the texts the check looks up by index show
        // their index in the question, e.g. "text 107" as the title.
        for (int i = 0; i < 126; ++i)
            langtext.append(QStringLiteral("text %1").arg(i));
    }
    void cleanup()
    {
        window.reset();
        setupdatequestion({});
        // Every path through a check must give back each busy count it took, including the failure
        // paths.
        QCOMPARE(busy, 0);
    }

    void isnewerversion_data()
    {
        QTest::addColumn<QByteArray>("current");
        QTest::addColumn<QByteArray>("offered");
        QTest::addColumn<bool>("newer");
        QTest::newRow("fourth part up") << QByteArray("1.0.2.5") << QByteArray("1.0.2.6") << true;
        QTest::newRow("same") << QByteArray("1.0.2.5") << QByteArray("1.0.2.5") << false;
        QTest::newRow("three parts") << QByteArray("1.0.2.5") << QByteArray("1.0.2") << false;
        // Only four parts are weighed, so a fifth adds nothing.
        QTest::newRow("fifth part counts nothing")
            << QByteArray("1.0.2.5") << QByteArray("1.0.2.5.9") << false;
        // Parts compare as numbers: 9 is below 10, though "9" sorts after "10" as text.
        QTest::newRow("9 before 10") << QByteArray("1.0.9.0") << QByteArray("1.0.10.0") << true;
        QTest::newRow("older") << QByteArray("1.0.2.5") << QByteArray("1.0.1.9") << false;
        // An empty current version weighs 0, so any offer above zero is newer.
        QTest::newRow("empty current") << QByteArray() << QByteArray("0.0.0.1") << true;
        QTest::newRow("empty offered") << QByteArray("1.0.2.5") << QByteArray() << false;
        // Non-numeric parts weigh 0, so "<html>.2" weighs like "0.2", well below 1.0.2.5.
        QTest::newRow("words count 0") << QByteArray("1.0.2.5") << QByteArray("<html>.2") << false;
        // A part too large to weigh must not turn an offer into an update.
        QTest::newRow("huge part") << QByteArray("1.0.2.5") << QByteArray("99999999999999999999.0") << false;
    }
    void isnewerversion()
    {
        QFETCH(QByteArray, current);
        QFETCH(QByteArray, offered);
        QFETCH(bool, newer);
        QCOMPARE(::isnewerversion(current, offered), newer);
    }

    void partsspillover()
    {
        // Each part is worth 1000 times the next, so a third part of 1000 carries into the second:
        // 1,000,000,000 + 1000×1000 = 1,001,000,000, the same as 1.1.0.0.
        QCOMPARE(versionweight("1.0.1000.0"), versionweight("1.1.0.0"));
        // 1×10^9 + 2×10^6 + 3×10^3 + 4.
        QCOMPARE(versionweight("1.2.3.4"), qint64(1002003004));
    }

    void getversion()
    {
        // Reading the test program's own file must give the same version the program reports for
        // itself.
        QCOMPARE(::getversion(QCoreApplication::applicationFilePath()), programfileversion());
        QCOMPARE(::getversion(QString()), QByteArray());
        QTemporaryDir dir;
        QFile other(dir.filePath(QStringLiteral("other")));
        QVERIFY(other.open(QIODevice::WriteOnly));
        other.close();
        // An empty file, a missing file and an empty path all answer an empty version rather than
        // failing.
        QCOMPARE(::getversion(other.fileName()), QByteArray());
        QCOMPARE(::getversion(dir.filePath(QStringLiteral("missing"))), QByteArray());
        QCOMPARE(programfileversion().split('.').size(), 4);
    }

    void updateinstalled()
    {
        TestDataFolder data;
        QByteArray setup;
        // 200,000 bytes of a non-text pattern, so any lost or altered byte shows in the final
        // comparison.
        for (int i = 0; i < 200000; ++i)
            setup += char(i * 13);
        const QString served = data.path() + "/served_setup";
        {
            QFile f(served);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(setup);
        }
        ChatServerFixture server({QStringLiteral("--version"), QStringLiteral("1.0.3.0"),
                                  QStringLiteral("--setup"), served, QStringLiteral("--setup-name"),
                                  QStringLiteral("varnholm")});
        QVERIFY(server.isrunning());
        server.applytoservice();
        setupurl = baseurl + "varnholm_Setup";
        // Stays -1 unless the launch records the busy count.
        int busyatlaunch = -1;
        answer(true);
        struct Watch : FakeMainWindow {
            int *seen;
            void launchupdate(const QString &f) override
            {
                *seen = busy;
                FakeMainWindow::launchupdate(f);
            }
        };
        // Constructing `watch` makes it `Form1link` in place of `window`, so the launch is
        // recorded in `watch->launched`.
        auto watch = std::make_unique<Watch>();
        watch->seen = &busyatlaunch;

        QByteArray result;
        // The setup path is both returned and written into `result`.
        QCOMPARE(checkversion(result), setupfile().toUtf8());
        QCOMPARE(result, setupfile().toUtf8());
        QCOMPARE(question.asked, 1);
        // Title and text come from entries 107, 108 and 109, with the offered version after the
        // second of them.
        QCOMPARE(question.title, QStringLiteral("text 107"));
        QCOMPARE(question.text, QStringLiteral("text 108 1.0.3.0\n\rtext 109"));
        QCOMPARE(watch->launched, QStringList{setupfile()});
        // Launched while the check still holds busy, so the close timer waits.
        QVERIFY(busyatlaunch > 0);
        // Set by a launched update, and absent in every case below where nothing is launched.
        QVERIFY(updating);
        QFile f(setupfile());
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), setup);
    }

    void noupdate_data()
    {
        QTest::addColumn<QByteArray>("version");
        QTest::addColumn<bool>("yes");
        QTest::addColumn<int>("asked");
        QTest::newRow("user says no") << QByteArray("1.0.3.0") << false << 1;
        // For equal or older offers the user is never asked, so the yes answer has no effect.
        QTest::newRow("not newer") << QByteArray("1.0.2.5") << true << 0;
        QTest::newRow("older") << QByteArray("0.9.0.0") << true << 0;
    }
    void noupdate()
    {
        QFETCH(QByteArray, version);
        QFETCH(bool, yes);
        QFETCH(int, asked);
        TestDataFolder data;
        ChatServerFixture server({QStringLiteral("--version"), QString::fromLatin1(version)});
        QVERIFY(server.isrunning());
        server.applytoservice();
        setupurl = baseurl + "varnholm_Setup";
        answer(yes);
        // Preset, so the comparison below shows that checkversion clears `result`.
        QByteArray result = "old";
        QCOMPARE(checkversion(result), QByteArray());
        QCOMPARE(result, QByteArray());
        QCOMPARE(question.asked, asked);
        QVERIFY(window->launched.isEmpty());
        QVERIFY(!updating);
        QVERIFY(!QFileInfo::exists(setupfile()));
    }

    // answer() is not called here, so the check must stop after the version query without
    // downloading.
    void withoutquestionthereisnoupdate()
    {
        TestDataFolder data;
        ScriptedServer server(certificate);
        baseurl = server.baseurl();
        cafile = certificate.certfile();
        setupurl = baseurl + "varnholm_Setup";
        // `otherwise` answers every request, so a download attempt would show as a second request.
        server.otherwise = ScriptedServer::answer("9.0.0.0");
        QByteArray result;
        QCOMPARE(checkversion(result), QByteArray());
        QCOMPARE(server.requests.size(), 1);
        QVERIFY(window->launched.isEmpty());
    }

    // The version query and the setup download as the scripted server sees
    // them, and setup downloads that must never be launched.
    void setupdownload_data()
    {
        QTest::addColumn<ScriptedServer::Action>("download");
        QTest::addColumn<bool>("launched");
        QTest::addColumn<bool>("filekept");
        using S = ScriptedServer;
        QTest::newRow("whole") << S::answer("MZ setup program") << true << true;
        QTest::newRow("HTTP 404") << S::answer("Not found, but a body", 404) << false << false;
        QTest::newRow("HTTP 500") << S::answer("error page", 500) << false << false;
        QTest::newRow("breaks off") << S::breakoff("MZ half a setup") << false << false;
        QTest::newRow("empty") << S::answer("") << false << true;
    }
    void setupdownload()
    {
        QFETCH(ScriptedServer::Action, download);
        QFETCH(bool, launched);
        QFETCH(bool, filekept);
        TestDataFolder data;
        ScriptedServer server(certificate);
        baseurl = server.baseurl();
        cafile = certificate.certfile();
        setupurl = baseurl + "varnholm_Setup";
        // The first request gets the version, padded with spaces and line breaks that must be
        // stripped; the second gets the row's download.
        server.script = {ScriptedServer::answer("\r\n 2.0.0.0 \r\n"), download};
        answer(true);
        QByteArray result;
        checkversion(result);
        QCOMPARE(question.text, QStringLiteral("text 108 2.0.0.0\n\rtext 109"));
        QCOMPARE(result, launched ? setupfile().toUtf8() : QByteArray());
        QCOMPARE(window->launched.size(), launched ? 1 : 0);
        QCOMPARE(updating, launched);
        // Failed or broken downloads leave no file; an empty download with status 200 stays on
        // disk but is never launched.
        QCOMPARE(QFileInfo::exists(setupfile()), filekept);

        QCOMPARE(server.requests.size(), 2);
        const QByteArray query = server.requests.at(0);
        QVERIFY(query.startsWith("POST /chat/checkversion.php "));
        // The query is a form post whose `sign` field carries the service token and whose `key`
        // field is literally "(missing)".
        QCOMPARE(formfield(query, "sign"), token);
        QCOMPARE(formfield(query, "key"), QByteArray("(missing)"));
        const QByteArray get = server.requests.at(1);
        QVERIFY(get.startsWith("GET /chat/varnholm_Setup HTTP/1.1\r\n"));
        QVERIFY(headervalue(get, "User-Agent") != "Kalvendrix");
        // Both requests send the same Accept header.
        QCOMPARE(headervalue(get, "Accept"), headervalue(query, "Accept"));
    }

    void versionqueryfailures_data()
    {
        QTest::addColumn<ScriptedServer::Action>("action");
        using S = ScriptedServer;
        // A reply holding only whitespace counts as a failure, not as an offer.
        QTest::newRow("empty reply") << S::answer(" \r\n");
        QTest::newRow("HTTP 500") << S::answer("9.0.0.0", 500);
        // The connection is closed with no reply at all.
        QTest::newRow("dropped") << S::drop();
    }
    void versionqueryfailures()
    {
        QFETCH(ScriptedServer::Action, action);
        TestDataFolder data;
        ScriptedServer server(certificate);
        baseurl = server.baseurl();
        cafile = certificate.certfile();
        server.otherwise = action;
        answer(true);
        QByteArray result;
        // A failed query answers "Error", which the refusal cases above never do.
        QCOMPARE(checkversion(result), QByteArray("Error"));
        QCOMPARE(question.asked, 0);
        QVERIFY(window->launched.isEmpty());
    }

    void untrustedserveroffersnoupdate()
    {
        TestDataFolder data;
        ScriptedServer server(certificate);
        baseurl = server.baseurl();
        // With no CA file the server's self-signed certificate is not trusted. The TLS handshake
        // fails, so no HTTP request ever reaches the server.
        cafile.clear();
        setupurl = baseurl + "varnholm_Setup";
        server.otherwise = ScriptedServer::answer("9.0.0.0");
        answer(true);
        QByteArray result;
        QCOMPARE(checkversion(result), QByteArray("Error"));
        QCOMPARE(question.asked, 0);
        QVERIFY(server.requests.isEmpty());
    }

    void closetimerwaitsforbusy()
    {
        QTimer timer5;
        timer5.setInterval(1000);
        timer5.start();
        int closes = 0;
        // Raised by hand, as a running check would hold it.
        ++busy;
        // While busy, the timer keeps running and nothing closes, so it fires again later.
        Timer5Timer(timer5, [&closes]() { ++closes; });
        QCOMPARE(closes, 0);
        QVERIFY(timer5.isActive());
        --busy;
        // With busy back at 0, the timer stops and the close callback runs exactly once.
        Timer5Timer(timer5, [&closes]() { ++closes; });
        QCOMPARE(closes, 1);
        QVERIFY(!timer5.isActive());
    }
};

QTEST_GUILESS_MAIN(TestUpdateCheck)
#include "tst_updatecheck.moc"
