/*
 * Checks how messages are built, saved, numbered and marked as received. savemsg writes seven
 * CR-ended lines into the contact folder: date, direction, marker, Base64 text, marker, attachment
 * name, marker. The attachment bytes follow, then savemsg writes an upload copy in tempdir with
 * direction 0 and advances index.txt. parse splits such a file back into its lines and attachment.
 * WatchingWindow records the busy count at each move of its enciphering bar. markreceived zeroes
 * the byte after the first line break.
 */
#include "cipher.h"
#include "exclusivefile.h"
#include "filecipher.h"
#include "fileutils.h"
#include "freshprogram.h"
#include "msgfile.h"
#include "msgfolders.h"
#include "msgstorefixture.h"
#include "servicesettings.h"
#include "state.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTest>
#include <QTimeZone>

namespace {
const QByteArray contact = "bob";

// A message file split into its seven head lines and the attachment bytes.
struct Parsed {
    QByteArrayList lines;
    QByteArray attachment;
};

// Splits at the first seven carriage returns, and everything after the seventh, CRs included, is
// the attachment. With fewer than seven breaks it returns an empty Parsed, so the line count shows
// 0 rather than a partial list.
Parsed parse(const QByteArray &file)
{
    Parsed p;
    qsizetype at = 0;
    for (int i = 0; i < 7; ++i) {
        const qsizetype cr = file.indexOf('\r', at);
        if (cr < 0)
            return {};
        p.lines.append(file.mid(at, cr - at));
        at = cr + 1;
    }
    p.attachment = file.mid(at);
    return p;
}

// A main window whose progress bar records the busy count whenever it moves.
class WatchingWindow : public FakeMainWindow {
public:
    class Bar : public FakeProgressBar {
    public:
        // Records busy at each move, so a slot can check what busy held during enciphering.
        void setPosition(double v) override
        {
            FakeProgressBar::setPosition(v);
            busyseen.append(busy);
        }
        QList<int> busyseen;
    };
    // Hands out the watched bar as the enciphering bar, so its moves are recorded while the
    // inherited bar stays apart.
    ProgressBar *ECProgressBar1() override { return &watched; }
    Bar watched;
};
} // namespace

class TestMsgFile : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { defaultservicesettings(); }
    void init() { freshprogram(); }

    // Always two-digit fields, a four-digit year and the time, in UTC.
    void msgdateline_data()
    {
        QTest::addColumn<QDateTime>("when");
        QTest::addColumn<QByteArray>("expected");
        // In the last row, 00:30 on 1 March at UTC+1 becomes 23:30 on 28 February, crossing a day
        // and a month.
        const QTimeZone utc = QTimeZone::utc();
        QTest::newRow("single digits")
            << QDateTime(QDate(2025, 1, 2), QTime(3, 4, 5), utc) << QByteArray("02.01.2025 03:04:05");
        QTest::newRow("midnight") << QDateTime(QDate(2025, 12, 31), QTime(0, 0), utc)
                                  << QByteArray("31.12.2025 00:00:00");
        // Year 999 is padded to four digits, giving 0999.
        QTest::newRow("before 1000") << QDateTime(QDate(999, 5, 6), QTime(23, 59, 59), utc)
                                     << QByteArray("06.05.0999 23:59:59");
        QTest::newRow("converted to UTC") << QDateTime(QDate(2025, 3, 1), QTime(0, 30), QTimeZone(3600))
                                          << QByteArray("28.02.2025 23:30:00");
    }
    void msgdateline()
    {
        QFETCH(QDateTime, when);
        QFETCH(QByteArray, expected);
        QCOMPARE(::msgdateline(when), expected);
        // Every date line is 19 characters, which puts the direction byte of a saved file at
        // offset 20.
        QCOMPARE(::msgdateline(when).size(), 19);
    }

    void msgfilepath()
    {
        TestDataFolder data;
        // The name is number-ID.kvzmsg in the contact folder under msgdir; the archive flag adds
        // the archiv subfolder.
        QCOMPARE(::msgfilepath(contact, 7), msgdir + QStringLiteral("/bob/7-bob.kvzmsg"));
        QCOMPARE(::msgfilepath(contact, 0, true), msgdir + QStringLiteral("/bob/archiv/0-bob.kvzmsg"));
    }

    // The smallest message: seven lines, each ending in a carriage return,
    // and the upload copy beside it with direction "0".
    void emptyMessageLayout()
    {
        ContactFixture<> fx(contact);
        QVERIFY(fx.ok);

        // Empty text with no attachment still yields all seven lines, with empty text and an empty
        // name between the markers.
        QCOMPARE(savemsg(contact, QByteArray(), QString()), 0);
        const QByteArray own = readfile(::msgfilepath(contact, 0));
        const QByteArray tail = "\r1\r" + marker + "\r\r" + marker + "\r\r" + marker + "\r";
        QCOMPARE(own.size(), 19 + tail.size());
        QVERIFY(QRegularExpression(QStringLiteral("^\\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d:\\d\\d$"))
                    .match(QString::fromLatin1(own.left(19)))
                    .hasMatch());
        QCOMPARE(own.mid(19), tail);
        // The counter goes from 0 to 1 and is stored with a CR LF ending.
        QCOMPARE(readfile(msgdir + QStringLiteral("/bob/index.txt")), QByteArray("1\r\n"));

        // The upload copy is named after the message number, and sendfile points at it until the
        // next save.
        QCOMPARE(sendfile, tempdir + QStringLiteral("/0.tmp"));
        const QByteArray upload = readfile(sendfile);
        // The upload copy differs only in the direction byte, 0 instead of 1.
        QCOMPARE(upload.mid(19), QByteArray(tail).replace(1, 1, "0"));
        QCOMPARE(busy, 0);

        QCOMPARE(savemsg(contact, "second", QString()), 1);
        QCOMPARE(sendfile, tempdir + QStringLiteral("/1.tmp"));
        QCOMPARE(readfile(msgdir + QStringLiteral("/bob/index.txt")), QByteArray("2\r\n"));
    }

    // The password comes from the send password, else the selected contact's
    // chat password; one password serves text and attachment.
    void savedTextAndAttachment_data()
    {
        QTest::addColumn<QString>("sendpwd");
        QTest::addColumn<QString>("chatpwd");
        QTest::addColumn<int>("attachmentsize");
        QTest::newRow("plain, no attachment") << QString() << QString() << -1;
        QTest::newRow("plain attachment") << QString() << QString() << 40000;
        QTest::newRow("empty attachment") << QString() << QString() << 0;
        QTest::newRow("chat password") << QString() << QStringLiteral("chat") << 40000;
        QTest::newRow("send password wins") << QStringLiteral("send") << QStringLiteral("chat") << 1234;
    }
    void savedTextAndAttachment()
    {
        QFETCH(QString, sendpwd);
        QFETCH(QString, chatpwd);
        QFETCH(int, attachmentsize);
        TestDataFolder data;
        FakeMainWindow window;
        window.contacts = {{"alice", QStringLiteral("other")}, {contact, chatpwd}};
        window.selected = 1;
        cursendpwd = sendpwd;
        // The expected password is the send password when set, otherwise the selected contact's
        // chat password.
        const QString password = sendpwd.isEmpty() ? chatpwd : sendpwd;
        QVERIFY(makecontactfolders(contact));
        QString attachment;
        // A negative size means no attachment; content is then empty.
        const QByteArray content = patterned(qMax(attachmentsize, 0));
        if (attachmentsize >= 0) {
            attachment = data.path() + QStringLiteral("/Bericht März.pdf");
            writefile(attachment, content);
        }
        // Mixes CR LF, a lone LF and a non-ASCII letter, all of which must survive inside the
        // single Base64 line.
        const QByteArray text = "Hallo\r\nzweite Zeile\nÄ";

        QCOMPARE(savemsg(contact, text, attachment), 0);
        const Parsed own = parse(readfile(::msgfilepath(contact, 0)));
        const Parsed upload = parse(readfile(sendfile));
        QCOMPARE(own.lines.size(), 7);
        QCOMPARE(own.lines[1], QByteArray("1"));
        QCOMPARE(upload.lines[1], QByteArray("0"));
        // The own file and the upload copy match from the first marker on, attachment included.
        QCOMPARE(own.lines.mid(2), upload.lines.mid(2));
        QCOMPARE(own.attachment, upload.attachment);
        QCOMPARE(own.lines[2], marker);
        QCOMPARE(own.lines[4], marker);
        QCOMPARE(own.lines[6], marker);

        // The text travels as one Base64 line, line breaks inside it.
        const QByteArray stored = base64decode(own.lines[3]);
        QCOMPARE(stored.size(), text.size());
        // Encoding the decoded text again gives the same line, so the line holds no wraps or
        // padding variants.
        QCOMPARE(own.lines[3], stored.toBase64());
        // Without a password the text is stored plain. With one, decodetxt restores it and the
        // stored bytes differ from the text.
        QCOMPARE(password.isEmpty() ? stored : decodetxt(stored, password), text);
        if (!password.isEmpty())
            QVERIFY(stored != text);

        QCOMPARE(own.lines[5], attachmentsize >= 0 ? QByteArray("Bericht März.pdf") : QByteArray());
        if (password.isEmpty() || attachmentsize < 0) {
            QCOMPARE(own.attachment, content);
        } else {
            // An enciphered attachment is codedheadsize bytes longer and starts with the 90-byte
            // keyphrase.
            QCOMPARE(own.attachment.size(), codedheadsize + content.size());
            QCOMPARE(own.attachment.left(90), keyphrase);
            // decodefile works on a file, so the attachment bytes are first cut out into their own
            // file.
            const QString cut = tempdir + QStringLiteral("/cut.pdf");
            writefile(cut, own.attachment);
            QCOMPARE(readfile(decodefile(cut, password, nullptr)), content);
        }
        QCOMPARE(busy, 0);
    }

    void missingAttachmentKeepsName()
    {
        ContactFixture<> fx(contact, QStringLiteral("pw"));
        QVERIFY(fx.ok);
        // A missing attachment is no refusal: the save succeeds and keeps the name, and no
        // attachment bytes follow.
        QCOMPARE(savemsg(contact, "x", fx.data.path() + QStringLiteral("/gone.txt")), 0);
        const QByteArray own = readfile(::msgfilepath(contact, 0));
        QVERIFY(own.endsWith(marker + "\rgone.txt\r" + marker + "\r"));
    }

    // Saves that cannot happen write nothing, leave the counter alone and say why.
    void refusedSaves_data()
    {
        QTest::addColumn<QByteArray>("id");
        QTest::addColumn<bool>("selected");
        QTest::addColumn<bool>("occupied");
        QTest::newRow("no contact selected") << contact << false << false;
        QTest::newRow("folder missing") << QByteArray("carol") << true << false;
        QTest::newRow("parent folder") << QByteArray("..") << true << false;
        QTest::newRow("path in ID") << QByteArray("../evil") << true << false;
        QTest::newRow("empty ID") << QByteArray() << true << false;
    }
    void refusedSaves()
    {
        QFETCH(QByteArray, id);
        QFETCH(bool, selected);
        TestDataFolder data;
        FakeMainWindow window;
        window.contacts = {{id, QString()}};
        // A selection of -1 means no contact is selected.
        window.selected = selected ? 0 : -1;
        QVERIFY(makecontactfolders(contact));
        // Lists the data folder before the save, to show the refusal creates nothing there.
        const QStringList before = QDir(data.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);

        // Each refusal leaves its line in the log.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Save: "));
        QCOMPARE(savemsg(id, "text", QString()), -1);
        QCOMPARE(readfile(msgdir + QStringLiteral("/bob/index.txt")), QByteArray("0\r\n"));
        QCOMPARE(QDir(data.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
        QCOMPARE(QDir(msgdir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"bob"});
        QCOMPARE(QDir(tempdir).entryList(QDir::Files), QStringList());
        QCOMPARE(busy, 0);
    }

    void noMainWindowNoPassword()
    {
        TestDataFolder data;
        QVERIFY(makecontactfolders(contact));
        // With no main window and no send password the save is refused, and a send password alone
        // is enough to save.
        QCOMPARE(savemsg(contact, "t", QString()), -1);
        cursendpwd = QStringLiteral("send");
        QCOMPARE(savemsg(contact, "t", QString()), 0);
    }

    // An attachment that cannot be read leaves no message file behind, so the
    // next save gets the same number; an enciphered copy of an earlier
    // attachment of the same name never stands in for it.
    void unreadableAttachment_data()
    {
        QTest::addColumn<QString>("password");
        QTest::newRow("plain") << QString();
        QTest::newRow("enciphered") << QStringLiteral("pw");
    }
    void unreadableAttachment()
    {
        QFETCH(QString, password);
        ContactFixture<> fx(contact, password);
        QVERIFY(fx.ok);
        const QString attachment = fx.data.path() + QStringLiteral("/a.bin");
        writefile(attachment, patterned(5000));
        // A stale enciphered copy with different content under Coded_ plus the attachment's name.
        writefile(tempdir + QStringLiteral("/Coded_a.bin"), keyphrase + QByteArray(5255, 's'));
        {
            // While the holder lives, the attachment is held open, and the save fails.
            ExclusiveFile holder(attachment);
            QVERIFY(holder.open(ExclusiveFile::ReadExisting));
            QCOMPARE(savemsg(contact, "text", attachment), -1);
        }
        // The failed save leaves no message and no upload copy, and the counter stays at 0.
        QVERIFY(!QFileInfo::exists(::msgfilepath(contact, 0)));
        QCOMPARE(readfile(msgdir + QStringLiteral("/bob/index.txt")), QByteArray("0\r\n"));
        QVERIFY(!QFileInfo::exists(tempdir + QStringLiteral("/0.tmp")));
        QCOMPARE(busy, 0);

        // Once the holder is released, the same number 0 is used.
        QCOMPARE(savemsg(contact, "text", attachment), 0);
        const Parsed own = parse(readfile(::msgfilepath(contact, 0)));
        if (password.isEmpty()) {
            QCOMPARE(own.attachment, patterned(5000));
        } else {
            const QString cut = tempdir + QStringLiteral("/cut.bin");
            writefile(cut, own.attachment);
            QCOMPARE(readfile(decodefile(cut, password, nullptr)), patterned(5000));
            // The stale copy was not simply deleted: it waits in the temporary
            // folder for the wipe at shut-down.
            bool kept = false;
            for (const QFileInfo &f : QDir(tempdir).entryInfoList(QDir::Files))
                kept = kept || readfile(f.filePath()) == keyphrase + QByteArray(5255, 's');
            QVERIFY(kept);
        }
    }

    // The save holds busy while the attachment is enciphered, and the bar
    // ends at 0.
    void busyWhileEnciphering()
    {
        ContactFixture<WatchingWindow> fx(contact, QStringLiteral("pw"));
        QVERIFY(fx.ok);
        const QString attachment = fx.data.path() + QStringLiteral("/big.bin");
        writefile(attachment, patterned(100000));
        QCOMPARE(savemsg(contact, "t", attachment), 0);
        // busyseen must be non-empty so that the loop checks at least one move; every move must
        // have happened with busy at 2.
        QVERIFY(!fx.window.watched.busyseen.isEmpty());
        for (int b : fx.window.watched.busyseen)
            QCOMPARE(b, 2);
        // The enciphering bar ends at 0, and the inherited bar never moves.
        QCOMPARE(fx.window.watched.pos, 0.0);
        QCOMPARE(fx.window.bar.positions, QList<double>());
        QCOMPARE(busy, 0);
    }

    // Whatever the sender's date line, the first byte of line 2 becomes 0, so
    // the file never reads as the user's own; with a 19-character date line
    // that is offset 20.
    void markreceived_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<int>("offset");
        const QByteArray rest = marker + "\rdGV4dA==\r" + marker + "\r\r" + marker + "\r";
        QTest::newRow("19 characters") << "13.12.2026 07:31:26\r0\r" + rest << 20;
        QTest::newRow("own flag") << "13.12.2026 07:31:26\r1\r" + rest << 20;
        // The offset is one past the first line break of any kind. Eight characters give 9, an
        // empty first line gives 1, a LF after 10 characters gives 11, and CR LF gives the byte
        // after the LF, 21.
        QTest::newRow("short date line") << "13.12.26\r1\r" + rest << 9;
        QTest::newRow("long date line") << "Sunday, 13 December 2026 07:31:26\r1\r" + rest << 34;
        QTest::newRow("empty date line") << "\r1\r" + rest << 1;
        QTest::newRow("line feed") << "13.12.2026\n1\r" + rest << 11;
        QTest::newRow("CR LF") << "13.12.2026 07:31:26\r\n1\r" + rest << 21;
        QTest::newRow("no flag") << "13.12.2026 07:31:26\r\r" + rest << 20;
    }
    void markreceived()
    {
        QFETCH(QByteArray, file);
        QFETCH(int, offset);
        TestDataFolder data;
        const QString path = data.path() + QStringLiteral("/m.kvzmsg");
        writefile(path, file);
        QVERIFY(::markreceived(path));
        QByteArray expected = file;
        expected[offset] = 0;
        QCOMPARE(readfile(path), expected);
        // Line 2 as readers take it: a whole number, 0 when it is not one.
        const QByteArrayList lines = readfile(path).replace("\r\n", "\r").replace('\n', '\r').split('\r');
        QCOMPARE(lines.value(1).toInt(), 0);
    }

    void markreceivedRefuses()
    {
        TestDataFolder data;
        const QString path = data.path() + QStringLiteral("/m.kvzmsg");
        // A missing file, a file with no break and a file whose only break is its last byte are
        // all refused, and the last of these is left unchanged.
        QVERIFY(!::markreceived(path));
        writefile(path, "no line break at all");
        QVERIFY(!::markreceived(path));
        writefile(path, "ends in its break\r");
        QVERIFY(!::markreceived(path));
        QCOMPARE(readfile(path), QByteArray("ends in its break\r"));
        writefile(path, "13.12.2026 07:31:26\r1\r");
        // With the file held open, the mark is refused and the content stays as it was.
        ExclusiveFile holder(path);
        QVERIFY(holder.open(ExclusiveFile::ReadExisting));
        QVERIFY(!::markreceived(path));
        QCOMPARE(readfile(path), QByteArray("13.12.2026 07:31:26\r1\r"));
    }

    // The upload copy of a saved message, once marked, reads as received.
    void savedUploadMarkedAsReceived()
    {
        TestDataFolder data;
        cursendpwd = QStringLiteral("x");
        QVERIFY(makecontactfolders(contact));
        QCOMPARE(savemsg(contact, "hi", QString()), 0);
        QVERIFY(::markreceived(sendfile));
        const QByteArray bytes = readfile(sendfile);
        QCOMPARE(bytes.at(20), '\0');
        QCOMPARE(bytes.at(19), '\r');
        QCOMPARE(bytes.at(21), '\r');
    }
};

QTEST_GUILESS_MAIN(TestMsgFile)
#include "tst_msgfile.moc"
