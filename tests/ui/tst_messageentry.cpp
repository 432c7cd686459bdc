/*
 * Qt Test suite for the message entry widget TEintrag inside a started window. Each test writes a
 * message file for the contact "anna", shows it as an entry through the view, then triggers menu
 * items or mouse presses and checks files, clipboard, layout, shell opener calls and dialogs. init
 * installs two hooks before each test: a shell opener that records paths instead of launching
 * anything, and a modal answerer that hands each dialog to Dialogs::answer and returns its result.
 * Tests set Dialogs fields before an action and read its seen list afterwards; cleanup closes the
 * window.
 */
#include "conversationtestutil.h"
#include "widgetsof.h"

#include "exclusivefile.h"
#include "filedialog.h"
#include "msgfile.h"
#include "voiceplayer.h"
#include "passworddialog.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTimer>
#include <QToolButton>

#include <sys/stat.h>

using namespace convtest;

namespace {

// Returns the permission bits of the file, including setuid, setgid and sticky, or -1 when stat
// fails. Callers mask with 0111, so a missing file gives -1 & 0111 = 0111, which is non-zero and
// fails a check for no execute bits.
int filemode(const QString &path)
{
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

// What the modal dialogs of one action were, and what was answered.
struct Dialogs {
    // In order of appearance; a repeated dialog is appended again.
    QStringList seen; // class names, message boxes with their text
    QString savepath; // chosen in the save dialog; empty cancels it
    // Returned for every message box, so one value answers all boxes of an action.
    int boxanswer = QMessageBox::Yes;
    QString password; // typed into the password dialog and confirmed; empty cancels
    // Runs after FormShow and before the password is typed, so a test can act while the password
    // dialog is up.
    std::function<void()> duringpassword;
    TPlaysnd1 *player = nullptr;
    // The three player fields are only filled when a TPlaysnd1 dialog comes by: its label text,
    // its playfile and the position from showleft and showtop.
    QString playerlabel;
    QByteArray playerfile;
    QPoint playerat;

    // Records the dialog and returns its result code; the modal answerer returns this code in
    // place of running the dialog.
    int answer(QDialog *d)
    {
        // Message boxes are checked first so they are recorded with their text instead of their
        // class name.
        if (auto *box = qobject_cast<QMessageBox *>(d)) {
            seen.append(QStringLiteral("QMessageBox: ") + box->text());
            return boxanswer;
        }
        seen.append(QString::fromLatin1(d->metaObject()->className()));
        if (auto *save = qobject_cast<QFileDialog *>(d)) {
            // An empty savepath rejects the dialog, which the save tests use as the cancel case.
            if (savepath.isEmpty())
                return int(QDialog::Rejected);
            save->selectFile(savepath);
            return int(QDialog::Accepted);
        }
        if (auto *p = qobject_cast<TEnterpwd1 *>(d)) {
            // FormShow is called before the hook and before the password is entered; an empty
            // password then rejects without touching Edit1.
            p->FormShow();
            if (duringpassword)
                duringpassword();
            if (password.isEmpty())
                return int(QDialog::Rejected);
            p->Edit1->setText(password);
            // Button1Click confirms the typed password, and the dialog is reported as accepted.
            p->Button1Click();
            return int(QDialog::Accepted);
        }
        // The player dialog is only recorded and falls through to Rejected like any unknown
        // dialog.
        if (auto *p = qobject_cast<TPlaysnd1 *>(d)) {
            playerlabel = p->Label1->text();
            playerfile = p->playfile;
            playerat = QPoint(p->showleft, p->showtop);
        }
        return int(QDialog::Rejected);
    }
};

} // namespace

class TestEintrag : public QObject {
    Q_OBJECT

    QPointer<TForm1> w;
    // Paths handed to the shell opener, in call order; cleared in init.
    QStringList opened;
    Dialogs dialogs;

    // Writes message number for anna, in the archive folder when archive is set, adds and arranges
    // the entry in the view and looks it up by number. Returns nullptr when writing fails or the
    // view has no entry with that number.
    TEintrag *show(qint32 number, const QByteArray &bytes, bool archive = false)
    {
        if (!writemessage("anna", number, bytes, archive))
            return nullptr;
        w->view()->addeintrag("anna", number, archive, false, true, true);
        w->view()->arrangeeintraege();
        const qint32 i = w->view()->findeintrag(number);
        return i < 0 ? nullptr : w->view()->eintraege().at(i);
    }

private slots:
    // Runs before each test function and each data row, so opened and dialogs start empty and the
    // default box answer is Yes again.
    void init()
    {
        w = startwindow();
        QVERIFY(w);
        w->adduser("Anna", "anna", "", "", "", true, 0);
        select(w, "anna");
        opened.clear();
        dialogs = Dialogs();
        // Returning true reports the open as done while nothing is launched.
        setshellopener([this](const QString &path) {
            opened.append(path);
            return true;
        });
        setmodalanswer([this](QDialog *d) { return dialogs.answer(d); });
    }

    // Runs after each test function and data row.
    void cleanup() { closewindow(w); }

    // Height: a line per shown line (wrapped lines count, a final empty line
    // does not) plus two and a half, the button, the date line and 6.
    void heightrule_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("lines");
        QTest::newRow("no text") << QByteArray() << 0;
        QTest::newRow("one line") << QByteArray("hello") << 1;
        QTest::newRow("three lines") << QByteArray("a\nb\nc") << 3;
        QTest::newRow("final line break") << QByteArray("a\nb\n") << 2;
        QTest::newRow("empty lines inside") << QByteArray("a\n\n\nb") << 4;
        // A count of -1 means the count depends on font and width; the test then only requires
        // more than one shown line.
        QTest::newRow("wraps") << QByteArray("word ").repeated(200) << -1;
        QTest::newRow("one long word") << QByteArray("x").repeated(400) << -1;
    }
    void heightrule()
    {
        QFETCH(QByteArray, text);
        QFETCH(int, lines);
        TEintrag *e = show(0, messagebytes(text));
        QVERIFY(e);
        QTRY_VERIFY_WITH_TIMEOUT(e->TXT->isVisible(), patience);
        const int h = QFontMetrics(e->TXT->font()).height();
        // What the memo itself lays out at its width.
        QPlainTextEdit *memo = e->TXT;
        int shown = 0;
        // Counts the lines the memo lays out at its own width, block by block.
        for (QTextBlock b = memo->document()->begin(); b.isValid(); b = b.next()) {
            // Asking for the bounding rect makes the layout lay out the block, so lineCount below
            // is valid.
            memo->document()->documentLayout()->blockBoundingRect(b);
            // A last empty block is skipped: "a\nb\n" gives blocks "a", "b", "" and 1 + 1 + 0 = 2
            // lines, and an empty document has one empty block and counts 0.
            if (b.next().isValid() || !b.text().isEmpty())
                shown += b.layout()->lineCount();
        }
        if (lines >= 0)
            QCOMPARE(shown, lines);
        else
            QVERIFY(shown > 1);
        // With a line height h of 16 and 3 lines: 16 * 5 + 8 + 25 + 6 + 16 = 135.
        QCOMPARE(e->height(), h * (shown + 2) + h / 2 + 25 + 6 + 16);
        QCOMPARE(e->LB->geometry(), QRect(3, 6, 480, 16));
        QCOMPARE(e->Anhang->geometry(), QRect(3, 25, 494, 25));
        // The text box starts at y 53 (25 + 16 + 12) and fills the rest: at height 135 it is
        // QRect(0, 53, 500, 82).
        QCOMPARE(e->TXT->geometry(),
                 QRect(0, e->height() - (e->height() - 25 - 16 - 12), 500, e->height() - 25 - 16 - 12));
        QCOMPARE(e->width(), 500);
    }

    // A line break is CR LF, LF CR, a lone LF or a lone CR, in an entry as in
    // captions and boxes, and in the message text box after a paste; the
    // message file keeps its bytes.
    void linebreaks_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("shown");
        QTest::newRow("LF") << QByteArray("a\nb") << "a\nb";
        QTest::newRow("CR LF") << QByteArray("a\r\nb") << "a\nb";
        QTest::newRow("lone CR") << QByteArray("a\rb") << "a\nb";
        QTest::newRow("LF CR") << QByteArray("a\n\rb") << "a\nb";
        // LF CR is taken as one break, so two of them give two breaks, not four.
        QTest::newRow("LF CR twice") << QByteArray("a\n\r\n\rb") << "a\n\nb";
        QTest::newRow("LF CR at the end") << QByteArray("a\n\r") << "a\n";
        QTest::newRow("CR LF LF") << QByteArray("a\r\n\nb") << "a\n\nb";
        QTest::newRow("LF LF") << QByteArray("a\n\nb") << "a\n\nb";
        QTest::newRow("CR CR") << QByteArray("a\r\rb") << "a\n\nb";
    }
    void linebreaks()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, shown);
        const QByteArray bytes = messagebytes(text);
        TEintrag *e = show(0, bytes);
        QVERIFY(e);
        QCOMPARE(e->TXT->toPlainText(), shown);
        QCOMPARE(readall(msgfilepath("anna", 0)), bytes);

        // The message text box must turn pasted breaks into the same text the entry shows.
        QPlainTextEdit *composer = widgetsof(*w).MsgTxt;
        composer->clear();
        QGuiApplication::clipboard()->setText(QString::fromUtf8(text));
        composer->paste();
        QCOMPARE(composer->toPlainText(), shown);
    }

    // The menu: a copy of the window's template, adjusted to the message.
    void menuitems_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<bool>("archive");
        QTest::addColumn<QString>("opentext");
        QTest::newRow("no attachment") << QByteArray() << false << "Open";
        QTest::newRow("file") << QByteArray("report.pdf") << false << "Open";
        // This voice file name turns the first item's text from Open into Play.
        QTest::newRow("voice") << QByteArray("voicemsg_26_01_02_03_04_05.ogg") << false << "Play";
        QTest::newRow("file in the archive") << QByteArray("report.pdf") << true << "Open";
    }
    void menuitems()
    {
        QFETCH(QByteArray, name);
        QFETCH(bool, archive);
        QFETCH(QString, opentext);
        // Global mode read when the entry is built; reset at the end so later tests see the normal
        // view.
        archivemode = archive;
        TEintrag *e = show(0, messagebytes("t", "0", name, "bytes"), archive);
        QVERIFY(e);
        // Nine actions: separators at 3, 5 and 7; items 0 to 2 act on the attachment and are
        // enabled only when there is one; item 4 is disabled in archive mode.
        QCOMPARE(e->entrymenu()->actions().size(), 9);
        QCOMPARE(e->menu->parent(), e->Anhang);
        for (int i : {3, 5, 7})
            QVERIFY(e->menuitem(i)->isSeparator());
        QCOMPARE(e->menuitem(0)->text(), opentext);
        QCOMPARE(e->menuitem(1)->text(), QStringLiteral("Save"));
        QCOMPARE(e->menuitem(8)->text(), QStringLiteral("Delete message"));
        for (int i : {0, 1, 2})
            QCOMPARE(e->menuitem(i)->isEnabled(), !name.isEmpty());
        QCOMPARE(e->menuitem(4)->isEnabled(), !archive);
        QVERIFY(e->menuitem(6)->isEnabled() && e->menuitem(8)->isEnabled());
        QVERIFY(e->Anhang->isEnabled());
        QCOMPARE(e->anhang(), QString::fromUtf8(name));
        archivemode = false;
    }

    // Open: the attachment goes to the desktop's opener, never runnable; a
    // voice message goes to the player at the entry's corner.
    void open()
    {
        // A shell script with a space in its name checks the opened copy keeps its name and bytes
        // under tempdir and loses every execute bit.
        TEintrag *e = show(0, messagebytes("t", "0", "run me.sh", "#!/bin/sh\necho hi\n"));
        e->menuitem(0)->trigger();
        QCOMPARE(opened.size(), 1);
        QCOMPARE(QFileInfo(opened[0]).fileName(), QStringLiteral("run me.sh"));
        QVERIFY(opened[0].startsWith(tempdir));
        QCOMPARE(readall(opened[0]), QByteArray("#!/bin/sh\necho hi\n"));
        QCOMPARE(filemode(opened[0]) & 0111, 0);

        // The voice message must not reach the opener, so opened stays at one path; the player
        // gets a file with the attachment bytes and is placed at the entry's global top-left.
        TEintrag *v = show(1, messagebytes("", "1", "voicemsg_26_01_02_03_04_05.ogg", "OggS"));
        v->menuitem(0)->trigger();
        QCOMPARE(opened.size(), 1);
        QCOMPARE(dialogs.seen, QStringList{"TPlaysnd1"});
        QCOMPARE(dialogs.playerlabel, QStringLiteral("voicemsg_26_01_02_03_04_05.ogg"));
        QCOMPARE(readall(QString::fromUtf8(dialogs.playerfile)), QByteArray("OggS"));
        QCOMPARE(dialogs.playerat, v->mapToGlobal(QPoint(0, 0)));
    }

    // Attachments enciphered by the store open deciphered, with the chat
    // password or the message password entered for the entry.
    void enciphered_data()
    {
        QTest::addColumn<bool>("messagepassword");
        QTest::newRow("chat password") << false;
        QTest::newRow("message password") << true;
    }
    void enciphered()
    {
        QFETCH(bool, messagepassword);
        const QString source = tempdir + "/plan.txt";
        QVERIFY(writeall(source, "the plan"));
        // The chat password is set before savemsg so the store enciphers the attachment with
        // "secret".
        contact(w, "anna")->setfield(ContactItem::chatpwd, "secret");
        QCOMPARE(savemsg("anna", "text", source), 0);
        // In the message password row the chat password becomes "other", so only the message
        // password set on the entry can decipher.
        if (messagepassword)
            contact(w, "anna")->setfield(ContactItem::chatpwd, "other");
        w->view()->addeintrag("anna", 0, false, false, true, true);
        TEintrag *e = w->view()->eintraege().first();
        if (messagepassword)
            e->setmessagepassword("secret");
        // Opens the attachment directly, without the menu.
        e->openangang();
        QCOMPARE(opened.size(), 1);
        QCOMPARE(readall(opened[0]), QByteArray("the plan"));
    }

    // Save: moved to the chosen file, replacing one there (also a runnable
    // one, which loses that); a cancel keeps it; a failed move is reported.
    void save_data()
    {
        QTest::addColumn<QString>("target"); // relative to a fresh folder; empty cancels
        QTest::addColumn<bool>("existing");
        QTest::addColumn<bool>("saved");
        QTest::newRow("new file") << "saved.bin" << false << true;
        QTest::newRow("over a runnable file") << "saved.bin" << true << true;
        QTest::newRow("cancelled") << "" << false << false;
        QTest::newRow("missing folder") << "nofolder/saved.bin" << false << false;
    }
    void save()
    {
        QFETCH(QString, target);
        QFETCH(bool, existing);
        QFETCH(bool, saved);
        QTemporaryDir folder;
        // An empty target leaves savepath empty, which makes Dialogs reject the save dialog.
        const QString path = target.isEmpty() ? QString() : folder.filePath(target);
        if (existing) {
            QVERIFY(writeall(path, "old"));
            // Execute bits on the old file let the test check that the saved file does not keep
            // them.
            QVERIFY(QFile::setPermissions(path, QFile::permissions(path) | QFile::ExeOwner | QFile::ExeUser));
        }
        dialogs.savepath = path;
        TEintrag *e = show(0, messagebytes("t", "0", "data.bin", "attachment bytes"));
        e->menuitem(1)->trigger();
        QCOMPARE(dialogs.seen.value(0), QStringLiteral("QFileDialog"));
        // The save dialog has been given a file name, also in the cancel and failure rows.
        QCOMPARE(widgetsof(*w).SaveDialog1->FileName.isEmpty(), false);
        // Saved: only the file dialog was shown. Failed with a target, as in the missing folder
        // row: a message box with the path follows. Cancelled: only the file dialog.
        if (saved) {
            QCOMPARE(readall(path), QByteArray("attachment bytes"));
            QCOMPARE(filemode(path) & 0111, 0);
            QCOMPARE(dialogs.seen.size(), 1);
        } else if (!target.isEmpty()) {
            QCOMPARE(dialogs.seen.size(), 2);
            QVERIFY(dialogs.seen[1].startsWith("QMessageBox: The attachment could not be saved as"));
            QVERIFY(dialogs.seen[1].contains(path));
        } else {
            QCOMPARE(dialogs.seen.size(), 1);
        }
        QVERIFY(opened.isEmpty());
    }

    void copy()
    {
        TEintrag *e = show(0, messagebytes("t", "0", "photo.jpg", "JFIF"));
        e->menuitem(2)->trigger();
        const QList<QUrl> urls = QGuiApplication::clipboard()->mimeData()->urls();
        QCOMPARE(urls.size(), 1);
        QVERIFY(urls[0].isLocalFile());
        QCOMPARE(readall(urls[0].toLocalFile()), QByteArray("JFIF"));
        QVERIFY(dialogs.seen.isEmpty());
    }

    // An attachment that cannot be extracted: open, save and copy each say so
    // and act on no file.
    void unavailable_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("item");
        // Three faults times three items give nine rows.
        for (const char *fault : {"file removed", "file locked", "third marker missing"})
            for (int item : {0, 1, 2})
                QTest::newRow(qPrintable(QString::fromLatin1(fault) + " / item " + QString::number(item)))
                    << QString::fromLatin1(fault) << item;
    }
    void unavailable()
    {
        QFETCH(QString, fault);
        QFETCH(int, item);
        TEintrag *e = show(0, messagebytes("t", "0", "doc.pdf", "PDF"));
        const QString path = msgfilepath("anna", 0);
        // Created in every row but opened only for the locked row.
        ExclusiveFile lock(path);
        if (fault == "file removed")
            QVERIFY(QFile::remove(path));
        else if (fault == "file locked")
            QVERIFY(lock.open(ExclusiveFile::ReadExisting));
        else
            QVERIFY(writeall(path, defaultdate + "\r0\r" + marker + "\rdA==\r" + marker + "\rdoc.pdf\r"));
        QGuiApplication::clipboard()->clear();
        // Gives the save item a target in case its file dialog were reached; the test checks the
        // file dialog never shows and this file never appears.
        dialogs.savepath = tempdir + "/never.pdf";
        e->menuitem(item)->trigger();
        QCOMPARE(dialogs.seen, QStringList{QStringLiteral(
                                   "QMessageBox: The attachment of this message could not be read.")});
        QVERIFY(opened.isEmpty());
        const QMimeData *clip = QGuiApplication::clipboard()->mimeData();
        QVERIFY(!clip || !clip->hasUrls());
        QVERIFY(!QFileInfo::exists(dialogs.savepath));
    }

    // Archive: asked first; moved under the same name; an existing archived
    // file of that name keeps the entry where it was.
    void archive_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("occupied");
        QTest::addColumn<bool>("moved");
        QTest::newRow("yes") << int(QMessageBox::Yes) << false << true;
        QTest::newRow("no") << int(QMessageBox::No) << false << false;
        QTest::newRow("name taken in the archive") << int(QMessageBox::Yes) << true << false;
    }
    void archive()
    {
        QFETCH(int, answer);
        QFETCH(bool, occupied);
        QFETCH(bool, moved);
        show(0, messagebytes("first"));
        QPointer<TEintrag> e = show(1, messagebytes("second"));
        TEintrag *last = show(2, messagebytes("third"));
        // A file already in the archive under number 1 must make the move fail.
        if (occupied)
            QVERIFY(writeall(msgfilepath("anna", 1, true), "taken"));
        dialogs.boxanswer = answer;
        // Recorded so the test can see the following entry move up once the middle one leaves.
        const int lasttop = last->y();
        // A moved entry may be gone as soon as events have run.
        const QString date = e->LB->text();
        // Item 4 asks first; the answer comes from boxanswer.
        e->menuitem(4)->trigger();
        QCOMPARE(dialogs.seen.size(), 1);
        QCOMPARE(dialogs.seen[0],
                 "QMessageBox: Would you like to move this message \"" + date + "\" to the archive?");
        QCOMPARE(QFileInfo::exists(msgfilepath("anna", 1)), !moved);
        QCOMPARE(w->view()->findeintrag(1) >= 0, !moved);
        if (moved) {
            QCOMPARE(readall(msgfilepath("anna", 1, true)), messagebytes("second"));
            QVERIFY(last->y() < lasttop);
            // The QPointer turns null once the entry object is deleted, which may happen later in
            // the event loop.
            QTRY_VERIFY_WITH_TIMEOUT(e.isNull(), patience);
        } else {
            QCOMPARE(last->y(), lasttop);
        }
    }

    // The message password: confirmed, the text is read again with it from
    // the folder the view shows; cancelled, nothing changes.
    void password_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("archive");
        QTest::addColumn<QString>("text");
        QTest::newRow("right password") << "secret" << false << "hidden text";
        QTest::newRow("right password, archive") << "secret" << true << "hidden text";
        QTest::newRow("cancelled") << "" << false << "";
    }
    void password()
    {
        QFETCH(QString, typed);
        QFETCH(bool, archive);
        QFETCH(QString, text);
        contact(w, "anna")->setfield(ContactItem::chatpwd, "secret");
        // Saved while the chat password is "secret", then the password is cleared so the entry
        // cannot read the text.
        QCOMPARE(savemsg("anna", "hidden text", QString()), 0);
        contact(w, "anna")->setfield(ContactItem::chatpwd, "");
        if (archive) {
            // Moves the message into the archive folder and switches the window to the archive
            // view, which builds the entry.
            QVERIFY(QDir().rename(msgfilepath("anna", 0), msgfilepath("anna", 0, true)));
            w->Archiv1Click();
        } else {
            w->view()->addeintrag("anna", 0, false, false, true, true);
        }
        TEintrag *e = w->view()->eintraege().first();
        const QString unreadable = e->TXT->toPlainText();
        QVERIFY(unreadable != QStringLiteral("hidden text"));
        dialogs.password = typed;
        e->menuitem(6)->trigger();
        QCOMPARE(dialogs.seen, QStringList{"TEnterpwd1"});
        // The password dialog object is gone or back in mode 0.
        QCOMPARE(Enterpwd1.isNull() || Enterpwd1->mode == 0, true);
        // The entry keeps what was typed, an empty string when cancelled.
        QCOMPARE(e->msgpwd(), typed);
        QCOMPARE(e->TXT->toPlainText(), text.isEmpty() ? unreadable : text);
        archivemode = false;
    }

    // The entry removed while its password dialog is open: nothing is stored
    // and nothing touches the freed entry.
    void passwordentrygone()
    {
        QPointer<TEintrag> e = show(0, messagebytes("t"));
        dialogs.password = QStringLiteral("pw");
        // Deletes the entry from inside the password dialog, while its menu action is still
        // running.
        dialogs.duringpassword = [&] { delete e.data(); };
        // Queued, so the trigger and the deletion inside it run from the event loop that
        // QTRY_VERIFY_WITH_TIMEOUT spins.
        QMetaObject::invokeMethod(e->menuitem(6), &QAction::trigger, Qt::QueuedConnection);
        QTRY_VERIFY_WITH_TIMEOUT(e.isNull(), patience);
        QTRY_COMPARE_WITH_TIMEOUT(dialogs.seen, QStringList{"TEnterpwd1"}, patience);
        QVERIFY(w->view()->eintraege().isEmpty());
    }

    // Delete: asked with a warning; wiped and removed, or kept when the
    // file cannot be opened.
    void deletion_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("locked");
        QTest::addColumn<bool>("deleted");
        QTest::newRow("yes") << int(QMessageBox::Yes) << false << true;
        QTest::newRow("no") << int(QMessageBox::No) << false << false;
        QTest::newRow("file locked") << int(QMessageBox::Yes) << true << false;
    }
    void deletion()
    {
        QFETCH(int, answer);
        QFETCH(bool, locked);
        QFETCH(bool, deleted);
        QPointer<TEintrag> e = show(0, messagebytes("bye"));
        TEintrag *next = show(1, messagebytes("stays"));
        // Opened only for the locked row, so the delete cannot open the file.
        ExclusiveFile lock(msgfilepath("anna", 0));
        if (locked)
            QVERIFY(lock.open(ExclusiveFile::ReadExisting));
        dialogs.boxanswer = answer;
        // A deleted entry may be gone as soon as events have run.
        const QString date = e->LB->text();
        const int height = e->height();
        e->menuitem(8)->trigger();
        QCOMPARE(dialogs.seen, QStringList{"QMessageBox: Would you like to delete this message \"" + date +
                                           "\" permanently?"});
        QCOMPARE(QFileInfo::exists(msgfilepath("anna", 0)), !deleted);
        QCOMPARE(w->view()->findeintrag(0) >= 0, !deleted);
        // The next entry takes the top slot at 58 when the first is gone; otherwise it stays below
        // it with 10 pixels between, e.g. at 58 + 135 + 10 = 203.
        QCOMPARE(next->y(), deleted ? 58 : 58 + height + 10);
    }

    // One press opens the menu; a second press on the very same pixel right
    // after the menu closed opens the attachment; elsewhere, the menu again.
    void doubleclick()
    {
        TEintrag *e = show(0, messagebytes("t", "0", "a.txt", "A"));
        int menus = 0;
        // Schedules a zero timer that closes the active popup and counts it; the press returns
        // only after the menu is closed, so menus has already changed when mousePress returns.
        auto closemenu = [&] {
            QTimer::singleShot(0, [&] {
                if (QWidget *popup = QApplication::activePopupWidget()) {
                    ++menus;
                    popup->close();
                }
            });
        };
        QCOMPARE(e->lastx, 0);
        closemenu();
        QTest::mousePress(e->Anhang, Qt::LeftButton, Qt::NoModifier, QPoint(40, 10));
        QCOMPARE(menus, 1);
        // The press records its position and a positive tick as the start of a possible second
        // press.
        QCOMPARE(QPoint(e->lastx, e->lasty), QPoint(40, 10));
        QVERIFY(e->lastclick > 0);

        // The second press counts only within 50 ms of the menu closing. A
        // loaded machine may let more time pass: the menu then opens instead,
        // is closed, and the pair is tried again.
        auto secondpress = [&](TEintrag *t, QPoint at, auto press) {
            for (int tries = 0; tries < 100; ++tries) {
                const int before = menus;
                closemenu();
                t->lastclick = tickcount();
                t->lastx = at.x();
                t->lasty = at.y();
                press();
                if (menus == before)
                    return true;
                menus = before;
            }
            return false;
        };

        closemenu();
        // A fresh tick but one pixel off from the recorded 40, 10, so the menu opens again and
        // nothing is opened.
        e->lastclick = tickcount();
        QTest::mousePress(e->Anhang, Qt::LeftButton, Qt::NoModifier, QPoint(41, 10));
        QCOMPARE(menus, 2);
        QVERIFY(opened.isEmpty());

        QVERIFY(secondpress(e, QPoint(41, 10), [&] {
            // The right button also counts as a second press.
            QTest::mousePress(e->Anhang, Qt::RightButton, Qt::NoModifier, QPoint(41, 10));
        }));
        QCOMPARE(opened.size(), 1);
        QCOMPARE(menus, 2);
        // After the open, the tick is cleared and the position moved to -1000, -1000, so a third
        // press cannot count.
        QCOMPARE(e->lastclick, 0);
        QCOMPARE(QPoint(e->lastx, e->lasty), QPoint(-1000, -1000));

        // The second press may come as a double click.
        QVERIFY(secondpress(e, QPoint(41, 10), [&] {
            QMouseEvent dbl(QEvent::MouseButtonDblClick, QPointF(41, 10),
                            e->Anhang->mapToGlobal(QPointF(41, 10)), Qt::LeftButton, Qt::LeftButton,
                            Qt::NoModifier);
            // Sent directly to the button, as a double click event.
            QCoreApplication::sendEvent(e->Anhang, &dbl);
        }));
        QCOMPARE(opened.size(), 2);
        QCOMPARE(menus, 2);

        // A message without attachment: the second press only resets.
        TEintrag *plain = show(1, messagebytes("no file"));
        QVERIFY(secondpress(plain, QPoint(5, 5), [&] {
            QTest::mousePress(plain->Anhang, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
        }));
        QCOMPARE(opened.size(), 2);
        QCOMPARE(plain->lastx, -1000);
        QVERIFY(dialogs.seen.isEmpty());
    }
};

// Runs the suite through runtest with the command line arguments.
int main(int argc, char **argv)
{
    return runtest<TestEintrag>(argc, argv);
}

#include "tst_messageentry.moc"
