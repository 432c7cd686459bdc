/*
 * Checks how contact lists and the own-account file are turned into lines and back: records become
 * a "[User]" line plus seven value lines, and stored passwords go through pwdtostored. It also
 * covers key lookups in ini lines and the owner-only file mode. Writes go through writetextlines
 * and reads through readtextlines or parseuserlist. A write that fails part-way must leave the
 * earlier file whole, and an unreadable file must raise FileError.
 */
#include "cipher.h"
#include "servicesettings.h"
#include "settingsfiles.h"
#include "textlines.h"
#include "uitestutil.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

// Returns the permission bits, including the setuid, setgid and sticky bits, so 0600 means owner
// read and write only; -1 when stat fails.
static int filemode(const QString &path)
{
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

class TestSettingsFiles : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { defaultservicesettings(); }

    void userlistbytes()
    {
        // The fields run nickname, userid, symbol, draftfile, drafttext, chatpwd, savechatpwd, as
        // the checks on back[] and the expected bytes below show.
        QList<ContactRecord> records;
        records.append({"Anna", "anna1", 3, "/tmp/x.txt", "SGFsbG8=", "geheim", "true"});
        records.append({"Bob", "bob", -1, "", "", "pw", "false"});
        records.append({"Ca\xc3\xa9", "cae", 0, "", "", "", ""});
        QTemporaryDir dir;
        const QString file = dir.filePath("user.ini");
        writetextlines(file, userlistlines(records), true);
        // Each record is "[User]" plus seven CRLF-ended lines. Anna's password line holds the
        // stored form. Bob's is empty because his flag is "false". The third record's password is
        // empty to begin with.
        const QByteArray expected = "[User]\r\nAnna\r\nanna1\r\n3\r\n/tmp/x.txt\r\nSGFsbG8=\r\n" +
                                    pwdtostored("geheim") +
                                    "\r\ntrue\r\n"
                                    "[User]\r\nBob\r\nbob\r\n-1\r\n\r\n\r\n\r\nfalse\r\n"
                                    "[User]\r\nCa\xc3\xa9\r\ncae\r\n0\r\n\r\n\r\n\r\n\r\n";
        QCOMPARE(readall(file), expected);
        // The user list holds stored passwords, so only the owner may read or write it.
        QCOMPARE(filemode(file), 0600);

        const QList<ContactRecord> back = parseuserlist(readtextlines(file), 100);
        QCOMPARE(back.size(), 3);
        QCOMPARE(back[0].chatpwd, QByteArray("geheim"));
        QCOMPARE(back[0].symbol, 3);
        QCOMPARE(back[0].draftfile, QByteArray("/tmp/x.txt"));
        QCOMPARE(back[0].drafttext, QByteArray("SGFsbG8="));
        // Not stored: after a restart the password is gone and the flag false.
        QCOMPARE(back[1].chatpwd, QByteArray());
        QCOMPARE(back[1].savechatpwd, QByteArray("false"));
        // An empty flag stores the password and reads back as true.
        QCOMPARE(back[2].savechatpwd, QByteArray("true"));
        QCOMPARE(back[2].nickname, QByteArray("Ca\xc3\xa9"));
    }

    void saveflag_data()
    {
        // Only "false", in any case, reads as false; every other value, including "yes" and the
        // empty flag, reads as true.
        QTest::addColumn<QByteArray>("flag");
        QTest::addColumn<QByteArray>("read");
        QTest::newRow("FALSE") << QByteArray("FALSE") << QByteArray("false");
        QTest::newRow("false") << QByteArray("false") << QByteArray("false");
        QTest::newRow("TRUE") << QByteArray("TRUE") << QByteArray("true");
        QTest::newRow("yes") << QByteArray("yes") << QByteArray("true");
        QTest::newRow("empty") << QByteArray() << QByteArray("true");
    }
    void saveflag()
    {
        QFETCH(QByteArray, flag);
        QFETCH(QByteArray, read);
        // The password line is deciphered whatever the flag says.
        const QByteArrayList lines{"[User]", "N", "id", "1", "", "", pwdtostored("pw"), flag};
        const QList<ContactRecord> r = parseuserlist(lines, 10);
        QCOMPARE(r.size(), 1);
        QCOMPARE(r[0].savechatpwd, read);
        QCOMPARE(r[0].chatpwd, QByteArray("pw"));
        // On writing only "true" and the empty flag store the password.
        ContactRecord w = r[0];
        w.savechatpwd = flag;
        const bool stored = flag == "true" || flag.isEmpty();
        QCOMPARE(userlistlines({w}).at(6), stored ? pwdtostored("pw") : QByteArray());
    }

    void userlistwalk_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QByteArrayList>("ids");
        // rec1 ends its lines with CRLF and rec2 with LF alone, so the "two records" row also
        // checks a file that mixes line ends.
        const QByteArray rec1 = "[User]\r\nA\r\na\r\n1\r\n\r\n\r\n\r\ntrue\r\n";
        const QByteArray rec2 = "[User]\nB\nb\n2\n\n\n\nfalse\n";
        QTest::newRow("two records") << rec1 + rec2 << QByteArrayList{"a", "b"};
        QTest::newRow("lines between records")
            << "; comment\r\n\r\n" + rec1 + "\r\nfoo\r\n" + rec2 << QByteArrayList{"a", "b"};
        // The trailing record lacks its flag line, so it is dropped and only "a" comes back.
        QTest::newRow("record cut short at the end") << rec1 + "[User]\r\nC\r\nc\r\n3\r\n\r\n\r\n\r\n"
                                                     << QByteArrayList{"a"};
        // The section line must match "[User]" exactly: another case or a trailing blank makes the
        // parser skip the record.
        QTest::newRow("section in other case")
            << QByteArray("[user]\r\nA\r\na\r\n1\r\n\r\n\r\n\r\ntrue\r\n") << QByteArrayList{};
        QTest::newRow("section with a blank")
            << QByteArray("[User] \r\nA\r\na\r\n1\r\n\r\n\r\n\r\ntrue\r\n") << QByteArrayList{};
        QTest::newRow("CR only") << QByteArray("[User]\rA\ra\r1\r\r\r\rtrue\r") << QByteArrayList{"a"};
        QTest::newRow("empty") << QByteArray() << QByteArrayList{};
    }
    void userlistwalk()
    {
        QFETCH(QByteArray, content);
        QFETCH(QByteArrayList, ids);
        QByteArrayList got;
        // Parsed straight from bytes split into lines, with no file involved.
        for (const ContactRecord &r : parseuserlist(splitbytelines(content), 10))
            got.append(r.userid);
        QCOMPARE(got, ids);
    }

    void symbols_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<int>("low");
        QTest::addColumn<int>("high");
        QTest::newRow("in range") << QByteArray("9") << 9 << 9;
        QTest::newRow("no integer") << QByteArray("x") << -1 << -1;
        QTest::newRow("negative kept") << QByteArray("-7") << -7 << -7;
        // Values of 10 and above, with 10 passed to the parser, come back as some number from 1 to
        // 8. Text that is not an integer gives -1, and negative numbers are kept.
        QTest::newRow("beyond the list") << QByteArray("10") << 1 << 8;
        QTest::newRow("far beyond") << QByteArray("5000") << 1 << 8;
    }
    void symbols()
    {
        QFETCH(QByteArray, line);
        QFETCH(int, low);
        QFETCH(int, high);
        // Fifty rounds, because the replacement for an out-of-range value may differ between calls
        // and every result must fall within the bounds.
        for (int round = 0; round < 50; ++round) {
            const QList<ContactRecord> r = parseuserlist({"[User]", "N", "id", line, "", "", "", ""}, 10);
            QVERIFY(r[0].symbol >= low && r[0].symbol <= high);
        }
    }

    void ownaccount()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath("own.ini");
        // The content mixes a lower-case key, an unrelated line, an LF-only line and a second
        // OwnID line, which parsing must ignore.
        QVERIFY(
            writeall(file, "# mine\r\nownid=alice\r\nExtra=1\r\nOwnEmail=a@example.org\nOwnID=second\r\n"));
        QByteArrayList lines = readtextlines(file);
        const OwnAccount read = parseowndata(lines);
        QCOMPARE(read.id, QByteArray("alice")); // the first matching line, any case
        QCOMPARE(read.email, QByteArray("a@example.org"));
        // With no OwnPWD line the password reads as empty.
        QCOMPARE(read.pwd, QByteArray());

        // Rewrites the first matching line of each key in place, with the key in its canonical
        // case, and keeps every other line. The missing OwnPWD line is appended; true stores the
        // password in its stored form.
        setowndata(lines, {"alice2", "b@example.org", "secret12"}, true);
        writetextlines(file, lines, true);
        // After writing every line ends in CRLF, and the second OwnID line is left as it was.
        QCOMPARE(readall(file),
                 "# mine\r\nOwnID=alice2\r\nExtra=1\r\nOwnEmail=b@example.org\r\nOwnID=second\r\n"
                 "OwnPWD=" +
                     pwdtostored("secret12") + "\r\n");
        QCOMPARE(parseowndata(readtextlines(file)).pwd, QByteArray("secret12"));
        QCOMPARE(filemode(file), 0600);

        // Without saving the password its line stays, empty.
        lines = readtextlines(file);
        setowndata(lines, {"alice2", "b@example.org", "secret12"}, false);
        // With false the password line stays but loses its value.
        QCOMPARE(lines.last(), QByteArray("OwnPWD="));
        QByteArrayList fresh;
        // On an empty list the three lines are appended in the order ID, Email, PWD, all empty
        // when not saving.
        setowndata(fresh, {"", "", "x"}, false);
        QCOMPARE(fresh, (QByteArrayList{"OwnID=", "OwnEmail=", "OwnPWD="}));
    }

    void values_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<int>("asint");
        QTest::addColumn<bool>("asbool");
        // Keys match in any case and the value is whatever follows the first '='. iniint falls
        // back to 150 when the key is missing or the value is not an integer, so "=5" gives 150.
        // inibool is true for an empty value, a missing key and "TRUE", and false for "no" and for
        // " true" with its blank.
        QTest::newRow("lower-case key") << QByteArray("top=12") << QByteArray("Top") << 12 << false;
        QTest::newRow("no integer") << QByteArray("Col1=abc") << QByteArray("Col1") << 150 << false;
        QTest::newRow("negative") << QByteArray("Left=-40") << QByteArray("Left") << -40 << false;
        QTest::newRow("empty value") << QByteArray("PlaySND=") << QByteArray("PlaySND") << 150 << true;
        QTest::newRow("no") << QByteArray("PlaySND=no") << QByteArray("PlaySND") << 150 << false;
        QTest::newRow("TRUE") << QByteArray("PlaySND=TRUE") << QByteArray("PlaySND") << 150 << true;
        QTest::newRow("untrimmed") << QByteArray("PlaySND= true") << QByteArray("PlaySND") << 150 << false;
        QTest::newRow("missing") << QByteArray("Other=1") << QByteArray("Col1") << 150 << true;
        QTest::newRow("value with =") << QByteArray("Col1==5") << QByteArray("Col1") << 150 << false;
    }
    void values()
    {
        QFETCH(QByteArray, line);
        QFETCH(QByteArray, key);
        QFETCH(int, asint);
        QFETCH(bool, asbool);
        QCOMPARE(iniint({line}, key, 150), asint);
        QCOMPARE(inibool({line}, key), asbool);
    }

    // A write that fails half-way (here: the file size limit) leaves the previous file whole.
    void failedwritekeepsold()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath("user.ini");
        writetextlines(file, {"old"}, true);
        // A hundred lines of 100 bytes, about 10 KB, well past the 4096-byte limit set below, so
        // the write fails part-way.
        const QByteArrayList big(100, QByteArray(100, 'x'));
        struct rlimit old;
        getrlimit(RLIMIT_FSIZE, &old);
        // Ignoring SIGXFSZ makes the oversized write fail with an error instead of the signal
        // ending the test process.
        const sighandler_t oldhandler = signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = old;
        small.rlim_cur = 4096;
        // Only the soft limit is lowered, so it can be raised back afterwards.
        setrlimit(RLIMIT_FSIZE, &small);
        bool thrown = false;
        try {
            writetextlines(file, big, true);
        } catch (const FileError &) {
            thrown = true;
        }
        // Restored before any check, so a failing QVERIFY cannot leave the limit and signal
        // setting on the later cases.
        setrlimit(RLIMIT_FSIZE, &old);
        signal(SIGXFSZ, oldhandler);
        QVERIFY(thrown);
        QCOMPARE(readall(file), QByteArray("old\r\n"));
        // No partly written temporary file is left beside user.ini.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"user.ini"});
    }

    void unreadablefile()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath("own.ini");
        // A folder where the file should be makes reading fail with FileError, while a file that
        // does not exist reads as an empty list.
        QVERIFY(QDir(dir.path()).mkdir("own.ini"));
        QVERIFY_THROWS_EXCEPTION(FileError, readtextlines(file));
        QCOMPARE(readtextlines(dir.filePath("missing.ini")), QByteArrayList());
    }
};

// Runs without a GUI, since only files and lines are tested.
QTEST_GUILESS_MAIN(TestSettingsFiles)
#include "tst_settingsfiles.moc"
