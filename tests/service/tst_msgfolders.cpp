/*
 * Tests the per-contact message store: folder and counter creation, refusal of unusable user IDs,
 * next-number scanning, counter increment and replacement, message listing and its sort, reading
 * message text, and cutting attachments out into tempdir. Before each slot, init calls
 * freshprogram, and the slot then works in a scratch folder from TestDataFolder or ContactFixture.
 * It drives the store's free functions and compares the files on disk and the globals msglist,
 * busy and archivemode with expected values. Message files are built as carriage-return separated
 * fields, with marker lines around the text line, the attachment name and the attachment bytes.
 * Most slots end by requiring busy to be zero.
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
#include <QDirIterator>
#include <QFile>
#include <QRandomGenerator>
#include <QTest>

#include <unistd.h>

namespace {
// The contact ID used by most slots; folderLayout checks that its folders are msgdir/bob and
// msgdir/bob/archiv.
const QByteArray contact = "bob";

// Reads msgdir on every call instead of caching it, so the path follows any change of msgdir
// between slots.
QString counter()
{
    return msgdir + QStringLiteral("/bob/index.txt");
}

// A message file as a contact's client writes it.
QByteArray message(const QByteArray &textline, const QByteArray &anhang, const QByteArray &bytes)
{
    // The bytes come last with nothing after them, the same layout readersacrossblocks builds by
    // hand.
    return "13.12.2026 07:31:26\r0\r" + marker + "\r" + textline + "\r" + marker + "\r" + anhang + "\r" +
           marker + "\r" + bytes;
}

// Hands back a fixed file path, attachment name and password, so extractanhang can be driven
// without a real list entry.
class Entry : public EntryLink {
public:
    Entry(const QString &file, const QString &name, const QString &pwd) : file_(file), name_(name), pwd_(pwd)
    {
    }
    QString msgfile() const override { return file_; }
    QString anhang() const override { return name_; }
    QString msgpwd() const override { return pwd_; }

private:
    // An empty pwd_ means the entry supplies no password; extractanhang_data shows the chat
    // password is then tried instead.
    QString file_, name_, pwd_;
};

// Lists a folder the way the store does, in the file system's order.
QStringList listing(const QString &folder)
{
    QStringList names;
    // Hidden and System are included so that names such as ".hidden-bob.kvzmsg" are listed;
    // QDirIterator yields them unsorted.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System);
    while (it.hasNext()) {
        it.next();
        // A suffix test, so "xbob.kvzmsg" and the bare "bob.kvzmsg" are kept while index.txt is
        // dropped.
        if (it.fileName().endsWith(QStringLiteral("bob.kvzmsg")))
            names.append(it.fileName());
    }
    return names;
}
} // namespace

class TestMsgFolders : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { defaultservicesettings(); }
    // Runs before every slot, while initTestCase runs once for the whole class.
    void init() { freshprogram(); }

    void folderLayout()
    {
        TestDataFolder data;
        QCOMPARE(contactfolder(contact), msgdir + QStringLiteral("/bob"));
        QCOMPARE(archivefolder(contact), msgdir + QStringLiteral("/bob/archiv"));
        QVERIFY(makecontactfolders(contact));
        // A new counter holds "0\r\n"; the archive folder gets its own counter of the same form.
        QCOMPARE(readfile(counter()), QByteArray("0\r\n"));
        QCOMPARE(readfile(msgdir + QStringLiteral("/bob/archiv/index.txt")), QByteArray("0\r\n"));
        // Every group and other bit; the loop requires both folders to have none of them, leaving
        // only owner access.
        const auto others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther |
                            QFile::WriteOther | QFile::ExeOther;
        for (const QString &folder : {contactfolder(contact), archivefolder(contact)})
            QCOMPARE(QFile::permissions(folder) & others, QFile::Permissions());

        // Existing counters and messages stay as they are.
        writefile(counter(), "17\r\n");
        // A second makecontactfolders call must keep the counter at 17 and must not touch the
        // message file.
        writefile(msgdir + QStringLiteral("/bob/3-bob.kvzmsg"), "m");
        QVERIFY(makecontactfolders(contact));
        QCOMPARE(readfile(counter()), QByteArray("17\r\n"));
        QCOMPARE(readfile(msgdir + QStringLiteral("/bob/3-bob.kvzmsg")), QByteArray("m"));

        // A folder that went missing comes back with its counter; the other counter stays.
        QVERIFY(QDir(archivefolder(contact)).removeRecursively());
        QVERIFY(makecontactfolders(contact));
        QCOMPARE(readfile(counter()), QByteArray("17\r\n"));
        QCOMPARE(readfile(msgdir + QStringLiteral("/bob/archiv/index.txt")), QByteArray("0\r\n"));
        QFile::remove(counter());
        QVERIFY(makecontactfolders(contact));
        // The recreated counter is 0 even though message 3 exists: unlike nextmsgnumber without a
        // counter, folder creation does not scan for the highest number.
        QCOMPARE(readfile(counter()), QByteArray("0\r\n"));
        QCOMPARE(readfile(msgdir + QStringLiteral("/bob/3-bob.kvzmsg")), QByteArray("m"));
    }

    // A user ID names a folder, so one that could leave msgdir is refused by
    // every operation that creates or writes there.
    void invalidUserIds_data()
    {
        QTest::addColumn<QByteArray>("id");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("dot") << QByteArray(".");
        QTest::newRow("parent") << QByteArray("..");
        QTest::newRow("climbing") << QByteArray("../x");
        QTest::newRow("backslash") << QByteArray("a\\b");
        QTest::newRow("control") << QByteArray("a\nb");
        // One character past maxuseridlength.
        QTest::newRow("too long") << QByteArray(maxuseridlength + 1, 'a');
    }
    void invalidUserIds()
    {
        QFETCH(QByteArray, id);
        TestDataFolder data;
        // Snapshot of the data folder's top level, compared afterwards to prove that no refused
        // call created anything, not even beside msgdir.
        const QStringList before = QDir(data.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        QVERIFY(!makecontactfolders(id));
        // Each entry point reports refusal its own way: -1 for numbers, an empty msglist, empty
        // text.
        QCOMPARE(::incindex(id), -1);
        QCOMPARE(::nextmsgnumber(id), -1);
        ::loadmsglist(id);
        QVERIFY(msglist.isEmpty());
        QCOMPARE(::readmsgtext(id, 0, QString()), QByteArray());
        QCOMPARE(QDir(data.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
        QVERIFY(QDir(msgdir).isEmpty());
        // Refusal must not leave busy raised.
        QCOMPARE(busy, 0);
    }

    void nextmsgnumber_data()
    {
        QTest::addColumn<QByteArray>("index");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QStringList>("archived");
        QTest::addColumn<int>("expected");
        const QStringList none;
        QTest::newRow("new contact") << QByteArray("0\r\n") << none << none << 0;
        // A readable counter is trusted as it stands: 5 is returned although message 9 exists.
        QTest::newRow("counter wins") << QByteArray("5\r\n") << QStringList{"9-bob.kvzmsg"} << none << 5;
        // An empty counter file reads as 0, while "empty first line" below falls back to the scan.
        QTest::newRow("empty counter") << QByteArray("") << QStringList{"9-bob.kvzmsg"} << none << 0;
        // No counter: the highest number found, 10, plus one gives 11.
        QTest::newRow("no counter") << QByteArray() << QStringList{"3-bob.kvzmsg", "10-bob.kvzmsg"} << none
                                    << 11;
        // With nothing to scan the result is 1, not 0.
        QTest::newRow("no counter, no files") << QByteArray() << none << none << 1;
        QTest::newRow("not a number") << QByteArray("abc\r\n") << QStringList{"4-bob.kvzmsg"} << none << 5;
        // A negative counter is not accepted; the scan gives 4 + 1 = 5.
        QTest::newRow("minus one") << QByteArray("-1\r\n") << QStringList{"4-bob.kvzmsg"} << none << 5;
        // The first line decides: it is empty, so the 7 on the second line is ignored and the scan
        // gives 2 + 1 = 3.
        QTest::newRow("empty first line") << QByteArray("\r\n7") << QStringList{"2-bob.kvzmsg"} << none << 3;
        // Archived message 12 outranks message 3 in the contact folder, giving 13.
        QTest::newRow("archive counts")
            << QByteArray() << QStringList{"3-bob.kvzmsg"} << QStringList{"12-bob.kvzmsg"} << 13;
        // Only "2-bob.kvzmsg" has a number for this contact, so 2 + 1 = 3.
        QTest::newRow("other contact and odd names")
            << QByteArray() << QStringList{"50-alice.kvzmsg", "x-bob.kvzmsg", "bob.kvzmsg", "2-bob.kvzmsg"}
            << none << 3;
    }
    void nextmsgnumber()
    {
        QFETCH(QByteArray, index);
        QFETCH(QStringList, files);
        QFETCH(QStringList, archived);
        QFETCH(int, expected);
        TestDataFolder data;
        QVERIFY(makecontactfolders(contact));
        // A null index means no counter file; an empty but non-null one is written as an empty
        // file, and the two rows above expect different results.
        if (index.isNull()) // no counter file
            QVERIFY(QFile::remove(counter()));
        else
            writefile(counter(), index);
        for (const QString &f : files)
            writefile(msgdir + QStringLiteral("/bob/") + f, "m");
        for (const QString &f : archived)
            writefile(msgdir + QStringLiteral("/bob/archiv/") + f, "m");
        QCOMPARE(::nextmsgnumber(contact), expected);
        // The counter exists afterwards only if it did before.
        QCOMPARE(QFileInfo::exists(counter()), !index.isNull()); // the scan writes nothing
    }

    // The counter is replaced whole: the old one is wiped, not just unlinked
    // (a second name of its file sees zeros), and nothing else stays in the
    // folder, also after a replacement that was cut off before.
    void incindex_data()
    {
        QTest::addColumn<QByteArray>("index");
        QTest::addColumn<QByteArray>("leftover"); // beside the counter from an interrupted write
        QTest::addColumn<int>("expected");
        QTest::newRow("zero") << QByteArray("0\r\n") << QByteArray() << 1;
        // A counter without a line end still parses: 41 becomes 42 and is written back as
        // "42\r\n".
        QTest::newRow("without line end") << QByteArray("41") << QByteArray() << 42;
        // An empty or non-numeric counter gives 0 here, and 0 is written back.
        QTest::newRow("empty") << QByteArray("") << QByteArray() << 0;
        QTest::newRow("not a number") << QByteArray("abc\r\n") << QByteArray() << 0;
        // Lines after the first are dropped; the whole file becomes "8\r\n".
        QTest::newRow("more lines") << QByteArray("7\r\nrest\r\n") << QByteArray() << 8;
        // The stale "index.txt.new" holding 4 is ignored for the value, 5 + 1 = 6, and must be
        // gone afterwards.
        QTest::newRow("interrupted replacement") << QByteArray("5\r\n") << QByteArray("4\r\n") << 6;
    }
    void incindex()
    {
        QFETCH(QByteArray, index);
        QFETCH(QByteArray, leftover);
        QFETCH(int, expected);
        TestDataFolder data;
        QVERIFY(makecontactfolders(contact));
        writefile(counter(), index);
        if (!leftover.isEmpty())
            writefile(counter() + QStringLiteral(".new"), leftover);
        // A hard link to the counter made before incindex still names the old file afterwards, so
        // its bytes show whether they were overwritten or only unlinked.
        const QString secondname = data.path() + QStringLiteral("/oldcounter");
        // POSIX link returns 0 on success; the link sits in the data folder, outside the contact
        // folder checked below.
        QCOMPARE(::link(QFile::encodeName(counter()).constData(), QFile::encodeName(secondname).constData()),
                 0);

        QCOMPARE(::incindex(contact), expected);
        QCOMPARE(readfile(counter()), QByteArray::number(expected) + "\r\n");
        const QByteArray old = readfile(secondname);
        // The old file keeps at least its original length, and every byte of it must be zero.
        QVERIFY(old.size() >= index.size());
        QCOMPARE(old.count('\0'), old.size());
        // Only the counter may remain; no ".new" or other file is allowed.
        QCOMPARE(QDir(contactfolder(contact)).entryList(QDir::Files), QStringList{"index.txt"});
    }

    // A lost counter is recreated above every stored message, archived ones
    // included, so numbers stay unique and growing.
    void lostCounterKeepsNumbersUnique()
    {
        TestDataFolder data;
        cursendpwd = QStringLiteral("pw");
        QVERIFY(makecontactfolders(contact));
        QCOMPARE(savemsg(contact, "a", QString()), 0);
        QCOMPARE(savemsg(contact, "b", QString()), 1);
        // msgfilepath with true gives the archive path, so message 1 now lives only in archiv.
        QVERIFY(QFile::rename(::msgfilepath(contact, 1), ::msgfilepath(contact, 1, true)));
        QVERIFY(QFile::remove(counter()));

        // The scan includes archived message 1, so the answer is 2, not 1.
        QCOMPARE(::nextmsgnumber(contact), 2);
        QCOMPARE(savemsg(contact, "c", QString()), 2);
        // savemsg takes the next number and leaves the counter one past it: message 2, counter 3.
        QCOMPARE(readfile(counter()), QByteArray("3\r\n"));
        QCOMPARE(savemsg(contact, "d", QString()), 3);
        QCOMPARE(readfile(counter()), QByteArray("4\r\n"));

        QVERIFY(QFile::remove(counter()));
        // With messages 0 to 3 stored and no counter, incindex recreates the counter at 4 and
        // returns 4, without adding one on top.
        QCOMPARE(::incindex(contact), 4);
        QCOMPARE(readfile(counter()), QByteArray("4\r\n"));
    }

    void counterHeldElsewhere()
    {
        TestDataFolder data;
        QVERIFY(makecontactfolders(contact));
        // An ExclusiveFile held open on the counter; while it is held, each number operation
        // returns -1 and savemsg writes no message file.
        ExclusiveFile holder(counter());
        QVERIFY(holder.open(ExclusiveFile::ReadExisting));
        QCOMPARE(::nextmsgnumber(contact), -1);
        QCOMPARE(::incindex(contact), -1);
        cursendpwd = QStringLiteral("pw");
        QCOMPARE(savemsg(contact, "x", QString()), -1);
        QCOMPARE(QDir(contactfolder(contact)).entryList(QDir::Files), QStringList{"index.txt"});
    }

    void loadmsglist_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QStringList>("expected");
        // Numeric order 1, 2, 10, not string order 1, 10, 2.
        QTest::newRow("by number") << QStringList{"10-bob.kvzmsg", "2-bob.kvzmsg", "1-bob.kvzmsg"}
                                   << QStringList{"1-bob.kvzmsg", "2-bob.kvzmsg", "10-bob.kvzmsg"};
        QTest::newRow("empty") << QStringList() << QStringList();
        QTest::newRow("single") << QStringList{"4-bob.kvzmsg"} << QStringList{"4-bob.kvzmsg"};
        // Other contacts, other extensions and the counter are left out.
        QTest::newRow("other files ignored")
            << QStringList{"3-bob.kvzmsg", "1-alice.kvzmsg", "2-bob.txt", "index.txt"}
            << QStringList{"3-bob.kvzmsg"};
    }
    void loadmsglist()
    {
        QFETCH(QStringList, files);
        QFETCH(QStringList, expected);
        TestDataFolder data;
        QVERIFY(makecontactfolders(contact));
        for (const QString &f : files)
            writefile(msgdir + QStringLiteral("/bob/") + f, "m");
        // Preloaded junk proves loadmsglist replaces msglist rather than appending to it.
        msglist = QStringList{"left over"};
        ::loadmsglist(contact);
        QCOMPARE(msglist, expected);
        QCOMPARE(busy, 0);
    }

    void loadmsglistMissingFolder()
    {
        TestDataFolder data;
        // A missing contact folder also clears the list.
        msglist = QStringList{"left over"};
        ::loadmsglist(contact);
        QVERIFY(msglist.isEmpty());
    }

    // A user ID is matched as it is, never as a wildcard pattern.
    void wildcardInUserId()
    {
        TestDataFolder data;
        // As a glob, "b*" would also match "2-bob.kvzmsg"; only the literal name may come back.
        const QByteArray id = "b*";
        QVERIFY(makecontactfolders(id));
        writefile(contactfolder(id) + QStringLiteral("/1-b*.kvzmsg"), "m");
        writefile(contactfolder(id) + QStringLiteral("/2-bob.kvzmsg"), "m");
        ::loadmsglist(id);
        QCOMPARE(msglist, QStringList{"1-b*.kvzmsg"});
    }

    void archiveMode()
    {
        TestDataFolder data;
        cursendpwd = QStringLiteral("pw");
        QVERIFY(makecontactfolders(contact));
        QCOMPARE(savemsg(contact, "in folder", QString()), 0);
        QCOMPARE(savemsg(contact, "archived", QString()), 1);
        // Message 1 moves to the archive, so each folder holds one message.
        QVERIFY(QFile::rename(::msgfilepath(contact, 1), ::msgfilepath(contact, 1, true)));
        // With archivemode set, both listing and reading use the archive folder, so message 0
        // reads as empty there.
        archivemode = true;
        ::loadmsglist(contact);
        QCOMPARE(msglist, QStringList{"1-bob.kvzmsg"});
        QCOMPARE(::readmsgtext(contact, 1, QStringLiteral("pw")), QByteArray("archived"));
        QCOMPARE(::readmsgtext(contact, 0, QStringLiteral("pw")), QByteArray());
        archivemode = false;
        ::loadmsglist(contact);
        QCOMPARE(msglist, QStringList{"0-bob.kvzmsg"});
        QCOMPARE(::readmsgtext(contact, 0, QStringLiteral("pw")), QByteArray("in folder"));
    }

    // The one-pass sort gives exactly the order of inserting the names one by
    // one, equal numbers, names without "-" and names without a number included.
    void loadmsglistMatchesInsertsorted()
    {
        // Leading zeros, a sign, spaces, no dash, no number, values beyond int range, a dot file
        // and repeated values such as 5 and 05.
        const QStringList pool{"0-bob.kvzmsg",
                               "00-bob.kvzmsg",
                               "000-bob.kvzmsg",
                               "1-bob.kvzmsg",
                               "01-bob.kvzmsg",
                               "+1-bob.kvzmsg",
                               "2-bob.kvzmsg",
                               "10-bob.kvzmsg",
                               "010-bob.kvzmsg",
                               "bob.kvzmsg",
                               "xbob.kvzmsg",
                               "x-bob.kvzmsg",
                               "-bob.kvzmsg",
                               "--bob.kvzmsg",
                               " 3-bob.kvzmsg",
                               "3 -bob.kvzmsg",
                               "3-x-bob.kvzmsg",
                               "3x-bob.kvzmsg",
                               "99999999999-bob.kvzmsg",
                               "2147483647-bob.kvzmsg",
                               "7-bob.kvzmsg",
                               "7-7-bob.kvzmsg",
                               ".hidden-bob.kvzmsg",
                               "5-bob.kvzmsg",
                               "05-bob.kvzmsg",
                               "yy.bob.kvzmsg"};
        // A fixed seed keeps the 20 rounds reproducible.
        QRandomGenerator gen(20261213);
        for (int round = 0; round < 20; ++round) {
            TestDataFolder data;
            QVERIFY(makecontactfolders(contact));
            QStringList names = pool;
            for (int i = 0; i < 200; ++i)
                names.append(QString::number(gen.bounded(60)) + QStringLiteral("-bob.kvzmsg"));
            names.removeDuplicates();
            std::shuffle(names.begin(), names.end(), gen);
            // bounded(size + 1) yields 0 to size, so a round may write no file at all or every
            // name.
            names = names.mid(0, int(gen.bounded(names.size() + 1)));
            for (const QString &n : names)
                writefile(contactfolder(contact) + QLatin1Char('/') + n, "m");

            QStringList expected;
            // Inserting in the directory's own order matters, because insertsorted puts a new name
            // before equal keys, so ties depend on the order of arrival.
            for (const QString &n : listing(contactfolder(contact)))
                ::insertsorted(expected, n);
            ::loadmsglist(contact);
            QCOMPARE(msglist, expected);
        }
    }

    void insertsorted_data()
    {
        QTest::addColumn<QStringList>("list");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("into empty") << QStringList() << "5-a" << QStringList{"5-a"};
        QTest::newRow("middle") << QStringList{"1-a", "9-a"} << "5-a" << QStringList{"1-a", "5-a", "9-a"};
        QTest::newRow("end") << QStringList{"1-a", "2-a"} << "5-a" << QStringList{"1-a", "2-a", "5-a"};
        // Equal keys: the new "5-c" goes before the existing "5-b".
        QTest::newRow("before equal")
            << QStringList{"1-a", "5-b", "9-a"} << "5-c" << QStringList{"1-a", "5-c", "5-b", "9-a"};
        // "a" has no number and lands in front of "1-a".
        QTest::newRow("no number goes first")
            << QStringList{"1-a", "2-a"} << "a" << QStringList{"a", "1-a", "2-a"};
        // An item without "-" counts with the key before it.
        QTest::newRow("dashless counts with predecessor")
            << QStringList{"4-a", "x", "9-a"} << "4-b" << QStringList{"4-b", "4-a", "x", "9-a"};
        QTest::newRow("dashless after larger")
            << QStringList{"1-a", "6-a", "x"} << "5-b" << QStringList{"1-a", "5-b", "6-a", "x"};
        QTest::newRow("dashless past all")
            << QStringList{"1-a", "3-a", "x"} << "5-b" << QStringList{"1-a", "3-a", "x", "5-b"};
    }
    void insertsorted()
    {
        QFETCH(QStringList, list);
        QFETCH(QString, name);
        QFETCH(QStringList, expected);
        ::insertsorted(list, name);
        QCOMPARE(list, expected);
    }

    void readmsgtext_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QByteArray>("expected");
        // Built once for the rows below; the text line is Base64 of encodetxt's output.
        const QByteArray enc = encodetxt("geheim und lang", QStringLiteral("pw")).toBase64();
        QTest::newRow("right password") << message(enc, "", "") << "pw" << QByteArray("geheim und lang");
        QTest::newRow("plain with empty password")
            << message(encodetxt("plain", QString()).toBase64(), "", "") << QString() << QByteArray("plain");
        QTest::newRow("empty text") << message("", "", "") << "pw" << QByteArray();
        // Without a closing marker after the text, the result is empty.
        QTest::newRow("one marker") << "d\r0\r" + marker + "\rdGV4dA==\r"
                                    << "pw" << QByteArray();
        QTest::newRow("no marker") << QByteArray("d\r0\rsomething") << "pw" << QByteArray();
        QTest::newRow("empty file") << QByteArray() << "pw" << QByteArray();
        // The expected value is decodetxt applied to the raw "***", so a line that is not Base64
        // goes to decodetxt as it stands.
        QTest::newRow("not Base64") << message("***", "", "") << QString() << decodetxt("***", QString());
    }
    void readmsgtext()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, password);
        QFETCH(QByteArray, expected);
        TestDataFolder data;
        QVERIFY(makecontactfolders(contact));
        // Message 3 is written directly, with no counter involved.
        writefile(::msgfilepath(contact, 3), file);
        QCOMPARE(::readmsgtext(contact, 3, password), expected);
        QCOMPARE(busy, 0);
    }

    void readmsgtextWrongPasswordAndLock()
    {
        TestDataFolder data;
        QVERIFY(makecontactfolders(contact));
        writefile(::msgfilepath(contact, 0),
                  message(encodetxt("geheim", QStringLiteral("pw")).toBase64(), "", ""));
        const QByteArray wrong = ::readmsgtext(contact, 0, QStringLiteral("other"));
        // A wrong password gives no error, just 6 bytes of other content, the length of "geheim".
        QCOMPARE(wrong.size(), 6);
        QVERIFY(wrong != "geheim");
        // A missing message file reads as empty.
        QCOMPARE(::readmsgtext(contact, 1, QStringLiteral("pw")), QByteArray());
        ExclusiveFile holder(::msgfilepath(contact, 0));
        QVERIFY(holder.open(ExclusiveFile::ReadExisting));
        // A locked message file also reads as empty, and busy is still released.
        QCOMPARE(::readmsgtext(contact, 0, QStringLiteral("pw")), QByteArray());
        QCOMPARE(busy, 0);
    }

    // The readers take the head in blocks: a marker may fall anywhere across
    // the end of one, and an attachment larger than a copy block comes out whole.
    void readersacrossblocks_data()
    {
        QTest::addColumn<int>("shift");
        for (int shift : {-17, -16, -9, -1, 0, 1, 15})
            QTest::addRow("markers at a block's end %+d", shift) << shift;
    }
    void readersacrossblocks()
    {
        QFETCH(int, shift);
        ContactFixture<> fx(contact);
        QVERIFY(fx.ok);
        // The block size the file layout below is aligned to.
        constexpr int block = 65536;
        QRandomGenerator random(uint(shift + 100));
        QByteArray text(48000, Qt::Uninitialized);
        // fillRange counts quint32 words; 48000 and (1 << 20) + 12344 are both multiples of 4, so
        // every byte is filled.
        random.fillRange(reinterpret_cast<quint32 *>(text.data()), text.size() / 4);
        QByteArray bytes((1 << 20) + 12344, Qt::Uninitialized);
        random.fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
        const QByteArray textline = encodetxt(text, QString()).toBase64();
        // The second marker begins at block + shift, the third at 2 * block + shift.
        const QByteArray date(block + shift - 21 - textline.size(), '1');
        // The marker, the \r, the name and the \r add up to exactly block, so the third marker
        // starts one block after the second.
        const QByteArray name(block - marker.size() - 2, 'n');
        const QByteArray file = date + "\r0\r" + marker + "\r" + textline + "\r" + marker + "\r" + name +
                                "\r" + marker + "\r" + bytes;
        // The search starts past the first marker, so it finds the second one.
        QCOMPARE(file.indexOf(marker, date.size() + 20), qsizetype(block + shift));
        QCOMPARE(file.lastIndexOf(marker), qsizetype(2 * block + shift));
        const QString path = ::msgfilepath(contact, 0);
        writefile(path, file);

        QCOMPARE(::readmsgtext(contact, 0, QString()), text);
        // The attachment exceeds 1 MiB and must come out whole, byte for byte.
        const QString usable = ::extractanhang(Entry(path, QStringLiteral("big.bin"), QString()));
        QCOMPARE(usable, tempdir + QStringLiteral("/big.bin"));
        QVERIFY(readfile(usable) == bytes);
        QCOMPARE(busy, 0);
    }

    // A plain attachment comes out as cut; an enciphered one is deciphered
    // beside the cut-out when a password is at hand.
    void extractanhang_data()
    {
        QTest::addColumn<QString>("sendpwd");
        QTest::addColumn<QString>("entrypwd");
        QTest::addColumn<QString>("chatpwd");
        QTest::addColumn<bool>("deciphered");
        // sendpwd enciphers at saving, entrypwd is the entry's password and chatpwd is the
        // contact's chat password.
        QTest::newRow("plain, chat password set") << QString() << QString() << "chat" << false;
        QTest::newRow("plain, no password") << QString() << QString() << QString() << false;
        QTest::newRow("entry password") << "pw"
                                        << "pw"
                                        << "chat" << true;
        QTest::newRow("chat password") << "chat" << QString() << "chat" << true;
        // An enciphered attachment with no password available is left enciphered.
        QTest::newRow("enciphered, no password") << "pw" << QString() << QString() << false;
    }
    void extractanhang()
    {
        QFETCH(QString, sendpwd);
        QFETCH(QString, entrypwd);
        QFETCH(QString, chatpwd);
        QFETCH(bool, deciphered);
        ContactFixture<> fx(contact, chatpwd);
        QVERIFY(fx.ok);
        const QString source = fx.data.path() + QStringLiteral("/Foto.jpg");
        const QByteArray content(70000, 'f');
        writefile(source, content);
        fx.window.contacts = {{contact, QString()}};
        cursendpwd = sendpwd;
        QCOMPARE(savemsg(contact, "t", source), 0);
        cursendpwd.clear();
        // The chat password is installed only after saving, so it takes part in extraction alone.
        fx.window.contacts = {{contact, chatpwd}};

        const QString file = ::msgfilepath(contact, 0);
        const QString usable = ::extractanhang(Entry(file, QStringLiteral("Foto.jpg"), entrypwd));
        QVERIFY(!usable.isEmpty());
        QCOMPARE(QFileInfo(usable).path(), tempdir);
        if (deciphered) {
            // The enciphered cut-out already holds "Foto.jpg", which begins with keyphrase, so the
            // deciphered copy becomes "Foto(1).jpg".
            QCOMPARE(QFileInfo(usable).fileName(), QStringLiteral("Foto(1).jpg"));
            QCOMPARE(readfile(usable), content);
            QVERIFY(readfile(tempdir + QStringLiteral("/Foto.jpg")).startsWith(keyphrase));
        } else {
            QCOMPARE(QFileInfo(usable).fileName(), QStringLiteral("Foto.jpg"));
            QCOMPARE(readfile(usable),
                     sendpwd.isEmpty() ? content : readfile(file).right(content.size() + 345));
        }
        QCOMPARE(busy, 0);
    }

    // Names from a message file cannot place the cut-out outside tempdir.
    void extractanhangHostileNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << "a.txt"
                               << "a.txt";
        // Path parts are dropped and only the last component is kept.
        QTest::newRow("climbing") << "../../evil.txt"
                                  << "evil.txt";
        QTest::newRow("backslashes") << "..\\..\\evil.txt"
                                     << "evil.txt";
        QTest::newRow("absolute") << "/etc/passwd"
                                  << "passwd";
        // Names that leave no usable component become "attachment".
        QTest::newRow("parent only") << ".."
                                     << "attachment";
        QTest::newRow("dot") << "."
                             << "attachment";
        QTest::newRow("trailing slash") << "x/"
                                        << "attachment";
        // Control characters, including \x7f, are removed, giving "ab.txt".
        QTest::newRow("control characters") << "a\x01\nb\x7f.txt"
                                            << "ab.txt";
    }
    void extractanhangHostileNames()
    {
        QFETCH(QString, name);
        QFETCH(QString, expected);
        ContactFixture<> fx(contact);
        QVERIFY(fx.ok);
        const QString file = ::msgfilepath(contact, 0);
        writefile(file, message("", name.toUtf8(), "payload"));
        const QString usable = ::extractanhang(Entry(file, name, QString()));
        QCOMPARE(usable, tempdir + QLatin1Char('/') + expected);
        QCOMPARE(readfile(usable), QByteArray("payload"));
        // The data folder's top level must still hold only msg and temp.
        QCOMPARE(QDir(fx.data.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 (QStringList{"msg", "temp"}));
    }

    void extractanhangNothing_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("exists");
        QTest::newRow("no attachment name") << message("", "", "") << QString() << true;
        // The attachment field after the second marker has no third marker, so nothing is cut out.
        QTest::newRow("two markers") << "d\r0\r" + marker + "\r\r" + marker + "\ra.txt\r"
                                     << "a.txt" << true;
        QTest::newRow("no message file") << QByteArray() << "a.txt" << false;
    }
    void extractanhangNothing()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, name);
        QFETCH(bool, exists);
        ContactFixture<> fx(contact);
        QVERIFY(fx.ok);
        const QString path = ::msgfilepath(contact, 0);
        if (exists)
            writefile(path, file);
        QCOMPARE(::extractanhang(Entry(path, name, QString())), QString());
        // An entry with an empty file path also gives an empty result.
        QCOMPARE(::extractanhang(Entry(QString(), name, QString())), QString());
        // A failed extraction leaves no file in tempdir.
        QCOMPARE(QDir(tempdir).entryList(QDir::Files), QStringList());
        QCOMPARE(busy, 0);
    }

    // A name without bytes gives an empty file; a locked message file or no
    // password source gives nothing.
    void extractanhangEdges()
    {
        ContactFixture<> fx(contact);
        QVERIFY(fx.ok);
        const QString path = ::msgfilepath(contact, 0);
        writefile(path, message("", "leer.txt", ""));
        const QString usable = ::extractanhang(Entry(path, QStringLiteral("leer.txt"), QString()));
        QCOMPARE(usable, tempdir + QStringLiteral("/leer.txt"));
        // A name with no bytes still produces a file, of size 0.
        QCOMPARE(getfilesize(usable), 0);

        // With no contact selected and an empty entry password, extraction refuses; a password on
        // the entry is enough.
        fx.window.selected = -1;
        QCOMPARE(::extractanhang(Entry(path, QStringLiteral("leer.txt"), QString())), QString());
        QCOMPARE(::extractanhang(Entry(path, QStringLiteral("leer.txt"), QStringLiteral("pw"))),
                 tempdir + QStringLiteral("/leer(1).txt"));
        {
            // The holder lives only inside this block, so the lock is released before busy is
            // checked.
            ExclusiveFile holder(path);
            QVERIFY(holder.open(ExclusiveFile::ReadExisting));
            QCOMPARE(::extractanhang(Entry(path, QStringLiteral("leer.txt"), QStringLiteral("pw"))),
                     QString());
        }
        QCOMPARE(busy, 0);
    }
};

// QTEST_GUILESS_MAIN runs the slots under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestMsgFolders)
#include "tst_msgfolders.moc"
