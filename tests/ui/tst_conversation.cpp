#include "conversationtestutil.h"
#include "widgetsof.h"

#include "msgfile.h"
#include "voiceplayer.h"
#include "passworddialog.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QSplitter>
#include <QToolButton>
#include <QWheelEvent>

using namespace convtest;

namespace {

QList<qint32> numbers(TForm1 *w)
{
    QList<qint32> list;
    for (const TEintrag *e : w->view()->eintraege())
        list.append(e->msgnumber);
    return list;
}

// The entries from top to bottom, by their message numbers.
QList<qint32> stacked(TForm1 *w)
{
    QList<TEintrag *> list = w->view()->eintraege();
    std::sort(list.begin(), list.end(), [](TEintrag *a, TEintrag *b) { return a->y() < b->y(); });
    QList<qint32> result;
    for (const TEintrag *e : list)
        result.append(e->msgnumber);
    return result;
}

TEintrag *entry(TForm1 *w, qint32 number)
{
    const qint32 i = w->view()->findeintrag(number);
    return i < 0 ? nullptr : w->view()->eintraege().at(i);
}

} // namespace

class TestConversation : public QObject {
    Q_OBJECT

    QPointer<TForm1> w;

    void writeconversation(const QByteArray &id, int count, bool archive = false)
    {
        for (int i = 0; i < count; ++i)
            QVERIFY(writemessage(id, i, messagebytes("message " + QByteArray::number(i), i % 2 ? "1" : "0"),
                                 archive));
    }

private slots:
    void init()
    {
        w = startwindow();
        QVERIFY(w);
        w->adduser("Anna", "anna", "", "", "", true, 0);
        w->adduser("Bob", "bob", "", "", "", true, 0);
    }

    void cleanup() { closewindow(w); }

    // 50 messages open with the newest 21; each scroll near the top adds the
    // next batch above, by the thumb, the wheel or the keyboard alike.
    // With the folder's counter kept as the store keeps it, left behind at a
    // stored message (the store's next number moves past them), or far ahead
    // of them (the newest are not found by the counter: the folder is listed).
    void batches_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QByteArray>("index"); // null: as the new contact's folder has it
        QTest::addColumn<int>("listed");
        const QByteArray counted = "50\r\n";
        QTest::newRow("thumb") << "thumb" << counted << 0;
        QTest::newRow("wheel") << "wheel" << counted << 0;
        QTest::newRow("keyboard") << "keyboard" << counted << 0;
        QTest::newRow("thumb, counter behind") << "thumb" << QByteArray() << 0;
        QTest::newRow("thumb, counter far ahead") << "thumb" << QByteArray("5000\r\n") << 29;
    }
    void batches()
    {
        QFETCH(QString, how);
        QFETCH(QByteArray, index);
        QFETCH(int, listed);
        const bool counted = index == "50\r\n";
        writeconversation("anna", 50);
        if (!index.isNull())
            QVERIFY(writeall(msgdir + "/anna/index.txt", index));
        select(w, "anna");
        TMScrollBox *view = w->view()->ScrollBox1;
        const int viewheight = view->viewport()->height();
        QCOMPARE(w->view()->eintraege().size(), 21);
        // With the counter, the rest of the folder is listed only when wanted.
        QCOMPARE(msglist.size(), listed);
        // Newest first in child order, stacked oldest first from the top.
        QCOMPARE(numbers(w).first(), 49);
        QList<qint32> expected;
        for (int i = 29; i < 50; ++i)
            expected.append(i);
        QCOMPARE(stacked(w), expected);
        QCOMPARE(entry(w, 29)->y(), 58);
        QCOMPARE(entry(w, 30)->y(), 58 + entry(w, 29)->height() + 10);
        QCOMPARE(w->view()->getbottom(), entry(w, 49)->y() + entry(w, 49)->height());
        // The end of the conversation is shown.
        QCOMPARE(view->position(), view->verticalScrollBar()->maximum());
        QVERIFY(view->position() > 66);
        // It stays shown when the view gets a little shorter.
        w->resize(w->width(), w->height() - 6);
        QTRY_COMPARE(view->viewport()->height(), viewheight - 6);
        QCOMPARE(view->position(), view->verticalScrollBar()->maximum());

        auto scrollup = [&] {
            const qsizetype shown = w->view()->eintraege().size();
            if (how == "thumb") {
                view->verticalScrollBar()->setValue(0);
                return;
            }
            for (int i = 0; i < 400 && w->view()->eintraege().size() == shown; ++i) {
                if (how == "wheel") {
                    const QPoint at = view->viewport()->rect().center();
                    QWheelEvent wheel(at, view->viewport()->mapToGlobal(at), QPoint(), QPoint(0, 120),
                                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
                    QCoreApplication::sendEvent(view->viewport(), &wheel);
                } else {
                    QTest::keyClick(view, Qt::Key_PageUp);
                }
            }
        };
        // A message that arrives before the older ones are loaded is shown once.
        QVERIFY(writemessage("anna", 50, messagebytes("arrived")));
        if (counted)
            QVERIFY(writeall(msgdir + "/anna/index.txt", "51\r\n"));
        w->view()->addeintrag("anna", 50, false, true, true, true);
        w->view()->arrangeeintraege();
        w->view()->ScrollBox1->setposition(w->view()->getbottom());
        const int before = view->position();
        scrollup();
        QCOMPARE(w->view()->eintraege().size(), 43);
        QCOMPARE(msglist.size(), 8);
        QCOMPARE(stacked(w).first(), 8);
        // The newest of the new batch stands just above the previously oldest,
        // at the top of the view.
        QVERIFY(entry(w, 28)->y() + entry(w, 28)->height() + 10 == entry(w, 29)->y());
        QCOMPARE(view->position(), entry(w, 28)->y());
        QVERIFY(before > 0);

        scrollup();
        QCOMPARE(w->view()->eintraege().size(), 51);
        QVERIFY(msglist.isEmpty());
        expected.clear();
        for (int i = 0; i <= 50; ++i)
            expected.append(i);
        QCOMPARE(stacked(w), expected);
        // Nothing further to load.
        view->verticalScrollBar()->setValue(0);
        QCOMPARE(w->view()->eintraege().size(), 51);
    }

    // A position above 66 loads nothing; a quick drag from there to the
    // very top loads the next batch.
    void fastdrag()
    {
        writeconversation("anna", 50);
        select(w, "anna");
        TMScrollBox *view = w->view()->ScrollBox1;
        view->verticalScrollBar()->setValue(120);
        QCOMPARE(lastscrollpos, 120);
        QCOMPARE(w->view()->eintraege().size(), 21);
        view->verticalScrollBar()->setValue(0);
        QCOMPARE(w->view()->eintraege().size(), 42);
        QCOMPARE(view->position(), entry(w, 28)->y());
    }

    // Received entries at the left, sent ones at the right edge of the view,
    // following its width but never beyond the left edge.
    void sides()
    {
        QVERIFY(writemessage("anna", 0, messagebytes("received", "0")));
        QVERIFY(writemessage("anna", 1, messagebytes("sent", "1")));
        QVERIFY(writemessage("anna", 2, messagebytes("no flag", "")));
        QVERIFY(writemessage("anna", 3, messagebytes("zero byte", QByteArray(1, '\0'))));
        QVERIFY(writemessage("anna", 4, messagebytes("odd flag", "x")));
        select(w, "anna");
        TMScrollBox *view = w->view()->ScrollBox1;
        QCOMPARE(entry(w, 0)->x(), 3);
        QCOMPARE(entry(w, 0)->direction, 0);
        QCOMPARE(entry(w, 0)->TXT->Color(), clInfoBk);
        QCOMPARE(entry(w, 1)->x(), view->width() - 500 - 24);
        QCOMPARE(entry(w, 1)->direction, 1);
        QCOMPARE(entry(w, 1)->TXT->Color(), clGradientInactiveCaption);
        QCOMPARE(entry(w, 1)->width(), 500);
        for (qint32 n : {2, 3, 4})
            QCOMPARE(entry(w, n)->x(), 3);

        const int wide = view->width();
        w->setsplitterpos(widgetsof(*w).PairSplitter1->width() - 400);
        QTRY_VERIFY_WITH_TIMEOUT(view->width() < 527, patience);
        QCOMPARE(entry(w, 1)->x(), 3);
        w->setsplitterpos(360);
        QTRY_COMPARE_WITH_TIMEOUT(view->width(), wide, patience);
        QCOMPARE(entry(w, 1)->x(), wide - 524);
        QCOMPARE(entry(w, 0)->x(), 3);
    }

    // The newest newcount entries are marked new; the count then goes.
    void newmessages_data()
    {
        QTest::addColumn<bool>("archive");
        QTest::newRow("chat") << false;
        QTest::newRow("archive") << true;
    }
    void newmessages()
    {
        QFETCH(bool, archive);
        writeconversation("anna", 6, archive);
        ContactItem *anna = contact(w, "anna");
        anna->setfield(ContactItem::newcount, "3");
        anna->setcaption("Anna (3)");
        NewColor = 0x0000FF;
        select(w, "anna");
        if (archive) {
            anna = contact(w, "anna");
            anna->setfield(ContactItem::newcount, "2");
            w->Archiv1Click();
        }
        const int marked = archive ? 2 : 3;
        for (qint32 n = 0; n < 6; ++n)
            QCOMPARE(entry(w, n)->Color(), n >= 6 - marked ? 0x0000FFu : clMenuBar);
        anna = contact(w, "anna");
        QCOMPARE(anna->caption(), QByteArray("Anna"));
        QCOMPARE(anna->field(ContactItem::newcount), QByteArray());
        // Focus on an entry's text takes the mark away.
        QApplication::setActiveWindow(w);
        entry(w, 5)->TXT->setFocus();
        QTRY_COMPARE_WITH_TIMEOUT(entry(w, 5)->Color(), clMenuBar, patience);
    }

    // The archive view shows the archive folder; the toggle switches back.
    void archiveview()
    {
        writeconversation("anna", 3);
        QVERIFY(writemessage("anna", 7, messagebytes("archived"), true));
        select(w, "anna");
        QCOMPARE(numbers(w), (QList<qint32>{2, 1, 0}));
        QVERIFY(entry(w, 0)->menuitem(4)->isEnabled());
        w->SpeedButton2Click();
        QVERIFY(archivemode);
        QCOMPARE(numbers(w), QList<qint32>{7});
        QVERIFY(!entry(w, 7)->menuitem(4)->isEnabled());
        QCOMPARE(entry(w, 7)->TXT->toPlainText(), QStringLiteral("archived"));
        QVERIFY(widgetsof(*w).ListView1->isEnabled());
        QCOMPARE(busy, 0);
        w->SpeedButton2Click();
        QVERIFY(!archivemode);
        QCOMPARE(numbers(w), (QList<qint32>{2, 1, 0}));
        // Deselecting empties the view.
        widgetsof(*w).ListView1->clearSelection();
        QVERIFY(w->view()->eintraege().isEmpty());
        // The archive without a selected contact: empty, nothing loaded.
        w->Archiv1Click();
        QVERIFY(w->view()->eintraege().isEmpty());
        QVERIFY(msglist.isEmpty());
        QVERIFY(widgetsof(*w).ListView1->isEnabled());
    }

    // The archive move of an entry, then the archive view shows it.
    void movetoarchive()
    {
        writeconversation("anna", 3);
        select(w, "anna");
        const int first = entry(w, 0)->height();
        setmodalanswer([](QDialog *d) {
            return qobject_cast<QMessageBox *>(d) ? int(QMessageBox::Yes) : int(QDialog::Rejected);
        });
        entry(w, 1)->zuarchiv();
        QCOMPARE(numbers(w), (QList<qint32>{2, 0}));
        QCOMPARE(entry(w, 2)->y(), 58 + first + 10);
        QVERIFY(!QFileInfo::exists(msgfilepath("anna", 1)));
        w->Archiv1Click();
        QCOMPARE(numbers(w), QList<qint32>{1});
    }

    // Find-next over the entries: the fourth, the fifth, the fourth again.
    void searchcycle()
    {
        // Child order is newest first: the fourth and fifth entries hold 1 and 0.
        const QList<QByteArray> texts = {"epsilon", "delta", "gamma", "beta NEEDLE", "alpha"};
        for (int i = 0; i < texts.size(); ++i)
            QVERIFY(writemessage("anna", 4 - i, messagebytes(texts[i], "0", i == 4 ? "needle.TXT" : "")));
        select(w, "anna");
        QCOMPARE(numbers(w), (QList<qint32>{4, 3, 2, 1, 0}));
        entry(w, 4)->setColor(0x123456);
        widgetsof(*w).Searchtxt->setText("needle");
        QCOMPARE(searchpos, 0);
        w->Search1Click();
        QCOMPARE(entry(w, 1)->Color(), clYellow);
        QCOMPARE(entry(w, 4)->Color(), clMenuBar);
        QCOMPARE(searchpos, 4);
        w->Search1Click();
        QCOMPARE(entry(w, 0)->Color(), clYellow); // by its attachment name
        QCOMPARE(entry(w, 1)->Color(), clMenuBar);
        QCOMPARE(searchpos, 0);
        w->Search1Click();
        QCOMPARE(entry(w, 1)->Color(), clYellow);
        // A changed search text starts again at the first entry.
        widgetsof(*w).Searchtxt->setText("EPS");
        QCOMPARE(searchpos, 0);
        w->Search1Click();
        QCOMPARE(entry(w, 4)->Color(), clYellow);
        QVERIFY(widgetsof(*w).Searchtxt->isEnabled());
        QCOMPARE(busy, 0);
        // A date text matches too.
        widgetsof(*w).Searchtxt->setText(entry(w, 2)->LB->text());
        searchpos = 2;
        w->Search1Click();
        QCOMPARE(entry(w, 2)->Color(), clYellow);
    }

    // The date line: the store's form, the reader's regional form (also
    // without time), shown in local time in the reader's form.
    void dateline_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QString>("shown");
        QTest::newRow("store's form") << QByteArray("13.12.2026 13:30:00") << "13.12.26 14:30:00";
        QTest::newRow("summer time") << QByteArray("01.07.2026 22:15:09") << "02.07.26 00:15:09";
        QTest::newRow("regional form") << QByteArray("13.12.26 13:30:00") << "13.12.26 14:30:00";
        QTest::newRow("regional, midnight") << QByteArray("13.12.26") << "13.12.26 01:00:00";
        QTest::newRow("unparsable") << QByteArray("yesterday") << "";
        QTest::newRow("empty") << QByteArray() << "";
    }
    void dateline()
    {
        QFETCH(QByteArray, line);
        QFETCH(QString, shown);
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        QVERIFY(writemessage("anna", 0, messagebytes("hello", "0", "doc.txt", "x", line)));
        select(w, "anna");
        QLocale::setDefault(QLocale::c());
        TEintrag *e = entry(w, 0);
        QVERIFY(e);
        QCOMPARE(e->LB->text(), shown);
        QCOMPARE(e->TXT->toPlainText(), QStringLiteral("hello"));
        QCOMPARE(e->anhang(), QStringLiteral("doc.txt"));
    }

    // Texts and names from a contact are shown as they are, never as markup.
    void plaintext()
    {
        const QByteArray text = "<b>bold</b> <a href=\"file:///bin/sh\">run</a>\n<img src=x>";
        QVERIFY(writemessage("anna", 0, messagebytes(text, "0", "a&b <b>x<b>.txt", "content")));
        select(w, "anna");
        TEintrag *e = entry(w, 0);
        QCOMPARE(e->TXT->toPlainText(), QString::fromUtf8(text));
        QVERIFY(!(e->TXT->textInteractionFlags() & Qt::LinksAccessibleByMouse));
        QCOMPARE(e->LB->textFormat(), Qt::PlainText);
        QCOMPARE(e->anhang(), QStringLiteral("a&b <b>x<b>.txt"));
        QCOMPARE(e->Anhang->text(), QStringLiteral("a&&b <b>x<b>.txt"));
        // The name's folder part from a message file is dropped.
        QVERIFY(writemessage("anna", 1, messagebytes("", "0", "..\\..\\evil/x.exe", "MZ")));
        w->view()->addeintrag("anna", 1, false, false, true, true);
        QCOMPARE(entry(w, 1)->anhang(), QStringLiteral("x.exe"));
    }

    // The entry reads only the head: a text line longer than one read, markers
    // that straddle reads, and attachment bytes that hold marker text.
    void longtextandattachment_data()
    {
        QTest::addColumn<int>("textlength");
        QTest::newRow("short") << 10;
        QTest::newRow("long text line") << 200000;
        // The second marker (49113..49119) or the third (49092, 49101) crosses the
        // first 64 KB read.
        for (int n : {49113, 49116, 49119, 49092, 49101})
            QTest::newRow(qPrintable(QStringLiteral("marker across reads %1").arg(n))) << n;
    }
    void longtextandattachment()
    {
        QFETCH(int, textlength);
        QByteArray text(textlength, 'a');
        text.back() = 'z';
        const QByteArray attachment = marker + "\r" + marker + QByteArray(100000, 'b') + marker;
        QVERIFY(writemessage("anna", 0, messagebytes(text, "0", "big.bin", attachment)));
        select(w, "anna");
        TEintrag *e = entry(w, 0);
        QCOMPARE(e->TXT->toPlainText().toUtf8(), text);
        QCOMPARE(e->anhang(), QStringLiteral("big.bin"));
    }

    // Files without markers, names without a number: no text, no entry.
    void malformed()
    {
        QVERIFY(writemessage("anna", 0, "13.12.2026 13:30:00\r0\rno markers at all"));
        QVERIFY(writeall(msgdir + "/anna/notanumber-anna.kvzmsg", messagebytes("x")));
        QVERIFY(writemessage("anna", 2, messagebytes("fine")));
        select(w, "anna");
        QCOMPARE(numbers(w), (QList<qint32>{2, 0}));
        QCOMPARE(entry(w, 0)->TXT->toPlainText(), QString());
        QCOMPARE(entry(w, 0)->anhang(), QString());
        QVERIFY(!entry(w, 0)->menuitem(0)->isEnabled());
        QVERIFY(msglist.isEmpty());
        // An empty view: the next entry after the last stands at 58.
        select(w, "bob");
        QCOMPARE(w->view()->getbottom(), 0);
        QVERIFY(writemessage("bob", 2, messagebytes("fine")));
        w->view()->addeintrag("bob", 2, false, false, true, true);
        QCOMPARE(entry(w, 2)->y(), 58);
        // Only the open conversation takes entries.
        w->view()->addeintrag("anna", 2, false, false, true, true);
        QCOMPARE(numbers(w), QList<qint32>{2});
        QCOMPARE(entry(w, 2)->contact, QStringLiteral("bob"));
    }

    // Messages saved by the store with the chat password read back as text.
    void savedbystore()
    {
        contact(w, "anna")->setfield(ContactItem::chatpwd, "secret");
        select(w, "anna");
        QCOMPARE(savemsg("anna", "first, enciphered", QString()), 0);
        w->view()->addeintrag("anna", 0, false, false, true, true);
        QCOMPARE(entry(w, 0)->TXT->toPlainText(), QStringLiteral("first, enciphered"));
        QCOMPARE(entry(w, 0)->direction, 1);
        QVERIFY(!entry(w, 0)->LB->text().isEmpty());
    }

    // The chat password is asked when a conversation opens without one; the
    // contact removed meanwhile (as the poll does) ends the opening quietly.
    void passwordatopen_data()
    {
        QTest::addColumn<bool>("removed");
        QTest::addColumn<bool>("archive");
        QTest::newRow("entered") << false << false;
        QTest::newRow("contact gone") << true << false;
        QTest::newRow("archive, entered") << false << true;
        QTest::newRow("archive, contact gone") << true << true;
    }
    void passwordatopen()
    {
        QFETCH(bool, removed);
        QFETCH(bool, archive);
        contact(w, "anna")->setfield(ContactItem::chatpwd, "pw");
        select(w, "anna");
        QCOMPARE(savemsg("anna", "deciphered", QString()), 0);
        if (archive)
            QVERIFY(QDir().rename(msgfilepath("anna", 0), msgfilepath("anna", 0, true)));
        contact(w, "anna")->setfield(ContactItem::chatpwd, "");
        widgetsof(*w).ListView1->clearSelection();
        PWDatEntry = true;
        QStringList captions;
        setmodalanswer([&](QDialog *d) {
            auto *p = qobject_cast<TEnterpwd1 *>(d);
            if (!p)
                return int(QDialog::Rejected);
            captions.append(p->windowTitle());
            p->FormShow();
            // As the poll removes a contact the service no longer knows.
            if (removed)
                w->removecontact("anna");
            p->Edit1->setText("pw");
            p->Button1Click();
            return int(QDialog::Accepted);
        });
        clickcontact(*w, "anna");
        if (archive && !removed)
            w->Archiv1Click();
        if (removed) {
            QVERIFY(w->view()->eintraege().isEmpty());
            QVERIFY(!contact(w, "anna"));
            // The item on its way out no longer holds the ID.
            QVERIFY(w->adduser("Anna", "anna", "", "", "", true, 0));
        } else {
            QCOMPARE(contact(w, "anna")->field(ContactItem::chatpwd), QByteArray("pw"));
            QCOMPARE(numbers(w), QList<qint32>{0});
            QCOMPARE(entry(w, 0)->TXT->toPlainText(), QStringLiteral("deciphered"));
        }
        QVERIFY(captions.first().startsWith(QStringLiteral("Enter password for \"Anna\"")));
        QVERIFY(widgetsof(*w).ListView1->isEnabled());
        QCOMPARE(busy, 0);
    }

    // A new voice message in the open conversation starts the player without
    // blocking, at the entry's corner; the entry is then no longer new.
    void voiceplaysitself()
    {
        select(w, "anna");
        playVoicemsginchat = true;
        const QByteArray voice = "OggS voice";
        QVERIFY(writemessage("anna", 0, messagebytes("", "0", "voicemsg_26_12_13_13_30_00.ogg", voice)));
        setmodalanswer([](QDialog *) {
            qFatal("no modal dialog expected");
            return 0;
        });
        w->view()->addeintrag("anna", 0, false, true, true, true);
        TEintrag *e = entry(w, 0);
        QVERIFY(Playsnd1);
        QVERIFY(Playsnd1->isVisible());
        QCOMPARE(Playsnd1->parent(), e);
        QCOMPARE(Playsnd1->Label1->text(), QStringLiteral("voicemsg_26_12_13_13_30_00.ogg"));
        QCOMPARE(readall(QString::fromUtf8(Playsnd1->playfile)), voice);
        QCOMPARE(QPoint(Playsnd1->showleft, Playsnd1->showtop), e->mapToGlobal(QPoint(0, 0)));
        QCOMPARE(e->Color(), clMenuBar);
        QCOMPARE(e->menuitem(0)->text(), QStringLiteral("Play"));
        Playsnd1->close();
        // Without the setting the entry stays new and nothing plays.
        playVoicemsginchat = false;
        QVERIFY(writemessage("anna", 1, messagebytes("", "0", "voicemsg_26_12_13_13_31_00.ogg", voice)));
        w->view()->addeintrag("anna", 1, false, true, true, true);
        QCOMPARE(entry(w, 1)->Color(), NewColor);
    }

    // Opening another conversation while older entries load stops the batch.
    void switchwhileloading()
    {
        writeconversation("anna", 30);
        QVERIFY(writemessage("bob", 0, messagebytes("bob's")));
        select(w, "anna");
        bool switched = false;
        QObject::connect(w->view()->ScrollBox1->verticalScrollBar(), &QScrollBar::rangeChanged, w, [&] {
            if (!switched && w->view()->eintraege().size() > 23) {
                switched = true;
                select(w, "bob");
            }
        });
        w->view()->ScrollBox1->verticalScrollBar()->setValue(0);
        QVERIFY(switched);
        QCOMPARE(numbers(w), QList<qint32>{0});
        QCOMPARE(w->view()->eintraege().first()->contact, QStringLiteral("bob"));
        QVERIFY(msglist.isEmpty());
        QCOMPARE(busy, 0);
        QVERIFY(!loadingmore);
    }

    // Under VARNHOLM_SCREENSHOT the window with a conversation is saved as that PNG.
    // A ticket holds while the view shows what it was taken for: it lapses
    // when its entry leaves the view, when another contact is opened, and
    // when the same one is opened again; one no view handed out never holds.
    void tickets()
    {
        QVERIFY(!ViewTicket().held());
        writeconversation("anna", 2);
        select(w, "anna");
        ConversationView *view = w->view();
        const ViewTicket open = view->ticket();
        QVERIFY(open.held());
        QCOMPARE(open.contact(), QByteArray("anna"));
        const ViewTicket first = view->ticket(entry(w, 0));
        const ViewTicket second = view->ticket(entry(w, 1));
        entry(w, 0)->discard();
        QVERIFY(!first.held());
        QVERIFY(second.held());
        QVERIFY(open.held());
        select(w, "bob");
        QVERIFY(!open.held());
        QVERIFY(!second.held());
        const ViewTicket bob = view->ticket();
        QCOMPARE(bob.contact(), QByteArray("bob"));
        QVERIFY(bob.held());
        w->showchat1Click();
        QVERIFY(!bob.held());
        QVERIFY(view->ticket().held());
    }

    void screenshot()
    {
        const QString target = qEnvironmentVariable("VARNHOLM_SCREENSHOT");
        if (target.isEmpty())
            QSKIP("VARNHOLM_SCREENSHOT not set");
        QVERIFY(writemessage("anna", 0, messagebytes("Hello Bob, are you there?", "0")));
        QVERIFY(writemessage(
            "anna", 1, messagebytes("Yes. Here is the report you asked for.", "1", "report.pdf", "%PDF")));
        QVERIFY(writemessage(
            "anna", 2,
            messagebytes("Thanks! A longer answer that has to wrap over more than one line of the "
                         "entry, so that the height rule shows.\nAnd a second paragraph.",
                         "0")));
        QVERIFY(writemessage("anna", 3, messagebytes("", "0", "voicemsg_26_12_13_14_02_11.ogg", "OggS")));
        QVERIFY(writemessage("anna", 4, messagebytes("<b>not bold</b> & plain", "0")));
        contact(w, "anna")->setfield(ContactItem::newcount, "2");
        select(w, "anna");
        if (qEnvironmentVariableIsSet("VARNHOLM_SCREENSHOT_SEARCH")) {
            widgetsof(*w).Searchtxt->setText("report");
            w->Search1Click();
        }
        w->view()->ScrollBox1->setposition(qEnvironmentVariableIntValue("VARNHOLM_SCREENSHOT_AT"));
        QTest::qWait(200);
        QVERIFY(w->grab().save(target));
    }

    // Stacking follows message numbers whatever the child order, and of
    // equal numbers only the first child is placed.
    void stacking()
    {
        select(w, "anna");
        for (qint32 n : {5, 1, 9, 3})
            QVERIFY(writemessage("anna", n, messagebytes("n")));
        for (qint32 n : {5, 1, 9, 3})
            w->view()->addeintrag("anna", n, false, false, false, true);
        w->view()->arrangeeintraege();
        QCOMPARE(stacked(w), (QList<qint32>{1, 3, 5, 9}));
        qint32 last = -1;
        QCOMPARE(w->view()->nexteintrag(last), 1);
        QCOMPARE(last, 1);
        last = 9;
        QCOMPARE(w->view()->nexteintrag(last), -1);
        QCOMPARE(last, 0x7FFFFFFF);
        QCOMPARE(w->view()->findeintrag(3), 3);
        QCOMPARE(w->view()->findeintrag(4), -1);
        w->view()->addeintrag("anna", 3, false, false, false, true);
        TEintrag *twin = w->view()->eintraege().last();
        twin->move(twin->x(), 4000);
        w->view()->arrangeeintraege();
        QCOMPARE(twin->y(), 4000);
        QCOMPARE(w->view()->getbottom(), 4000 + twin->height());
    }
};

int main(int argc, char **argv)
{
    return runtest<TestConversation>(argc, argv);
}

#include "tst_conversation.moc"
