#include "composertestutil.h"
#include "widgetsof.h"

#include "messageentry.h"
#include "filedialog.h"
#include "msgfolders.h"

#include <QCursor>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QRandomGenerator>
#include <QTimer>
#include <QToolButton>

using namespace contacts;
using namespace composer;

namespace {

QByteArray randombytes(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char(QRandomGenerator::global()->bounded(256));
    return bytes;
}

// Counts the presses of Enter that reach a control.
class EnterCounter : public QObject {
public:
    explicit EnterCounter(QObject *control) { control->installEventFilter(this); }
    int presses = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent *>(event)->key();
            presses += key == Qt::Key_Return || key == Qt::Key_Enter;
        }
        return false;
    }
};

// Drags the mime data onto the widget at pos and drops it there.
void dragdrop(QWidget *target, const QPoint &pos, QMimeData *mime)
{
    QDragEnterEvent enter(pos, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    QDropEvent drop(QPointF(pos), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
}

// A file of this size that takes no room on the disk.
bool sparsefile(const QString &path, qint64 size)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.resize(size);
}

} // namespace

class TestComposer : public QObject {
    Q_OBJECT

    std::unique_ptr<ChatServerFixture> server;
    QPointer<TForm1> w;
    QTemporaryDir files; // attachments live outside the data folder
    QStringList boxes;   // texts of the message boxes shown

    void start(const QByteArray &bobpwd = {})
    {
        w = startwindow(record("Bob", "bob", 1, bobpwd) + record("Carol", "carol"));
        QVERIFY(w);
        QVERIFY(loggedin);
        for (QTimer *t : {widgetsof(*w).Timer1, widgetsof(*w).Timer2, widgetsof(*w).Timer4})
            t->stop();
        answerdialogs();
    }
    // Message boxes are recorded and confirmed; other dialogs are cancelled.
    void answerdialogs(const QString &choose = {})
    {
        setmodalanswer([this, choose](QDialog *d) {
            if (auto *box = qobject_cast<QMessageBox *>(d)) {
                boxes.append(box->windowTitle() + QLatin1Char('|') + box->text());
                return int(QMessageBox::Ok);
            }
            if (auto *f = qobject_cast<QFileDialog *>(d); f && !choose.isEmpty()) {
                f->selectFile(choose);
                return int(QDialog::Accepted);
            }
            return int(QDialog::Rejected);
        });
    }
    QString attachment(const QString &name, const QByteArray &bytes)
    {
        const QString path = files.filePath(name);
        writeall(path, bytes);
        return path;
    }
    QStringList shown() const { return showntexts(w); }
    ContactItem *bob() const { return w->contactbyid("bob"); }

private slots:
    void initTestCase()
    {
        server = startserver({"bob", "carol"});
        QVERIFY(server->isrunning());
        QVERIFY(files.isValid());
    }

    void init()
    {
        freshprogram();
        server->applytoservice();
        PWDatEntry = false;
        PlaySND = false;
        boxes.clear();
    }

    void cleanup()
    {
        setmodalanswer({});
        if (w)
            delete w;
        FakeMainWindow fake;
        clearwaiting("bob", peerpwd);
    }

    // The message goes out enciphered with the send or chat password, arrives
    // at the service as the upload copy, and stands at the end of the
    // conversation; the composer and the draft are emptied.
    void send_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("attachsize");
        QTest::addColumn<QByteArray>("chatpwd");
        QTest::addColumn<QByteArray>("sendpwd");
        QTest::newRow("text") << "Hello Bob,\nhow are you?" << 0 << QByteArray() << QByteArray();
        QTest::newRow("text and attachment") << "With a file" << 70000 << QByteArray() << QByteArray();
        QTest::newRow("attachment only, chat password")
            << "" << 5000 << QByteArray("chatpass1") << QByteArray();
        QTest::newRow("send password")
            << "Only for you" << 3000 << QByteArray("chatpass1") << QByteArray("sendpass1");
    }
    void send()
    {
        QFETCH(QString, text);
        QFETCH(int, attachsize);
        QFETCH(QByteArray, chatpwd);
        QFETCH(QByteArray, sendpwd);
        start(chatpwd);
        selectcontact(w, "bob");
        const QByteArray bytes = randombytes(attachsize);
        const QString file = attachsize ? attachment(QStringLiteral("report.bin"), bytes) : QString();
        if (!sendpwd.isEmpty()) {
            bob()->setfield(ContactItem::sendpwd, sendpwd);
            cursendpwd = QString::fromUtf8(sendpwd);
        }
        if (!file.isEmpty()) {
            answerdialogs(file);
            QTest::mouseClick(widgetsof(*w).SelFiletoSend, Qt::LeftButton);
            QCOMPARE(widgetsof(*w).Filetosend->text(), file);
        }
        widgetsof(*w).MsgTxt->setPlainText(text);
        QVERIFY(widgetsof(*w).Sendbtn->isEnabled());
        QTest::mouseClick(widgetsof(*w).Sendbtn, Qt::LeftButton);

        QVERIFY(boxes.isEmpty());
        QCOMPARE(busy, 0);
        QVERIFY(widgetsof(*w).MsgTxt->toPlainText().isEmpty());
        QVERIFY(widgetsof(*w).Filetosend->text().isEmpty());
        QVERIFY(bob()->field(ContactItem::draftfile).isEmpty());
        QVERIFY(bob()->field(ContactItem::drafttext).isEmpty());
        QVERIFY(!widgetsof(*w).Sendbtn->isEnabled());
        QVERIFY(widgetsof(*w).ListView1->isEnabled());
        QCOMPARE(folder("bob"), QStringList{"0-bob.kvzmsg"});
        QCOMPARE(w->view()->eintraege().size(), 1);
        TEintrag *entry = w->view()->eintraege().constLast();
        QCOMPARE(entry->msgnumber, 0);
        QCOMPARE(entry->direction, 1);
        // The view's content holds the new entry, so scrolling reaches it.
        QVERIFY(w->view()->ScrollBox1->widget()->rect().contains(entry->geometry()));
        QCOMPARE(entry->anhang(), file.isEmpty() ? QString() : QStringLiteral("report.bin"));
        // The entry deciphers with the chat password; the send password's text only with it.
        if (sendpwd.isEmpty())
            QCOMPARE(entry->TXT->toPlainText(), text);
        const QString key = QString::fromUtf8(sendpwd.isEmpty() ? chatpwd : sendpwd);
        const QByteArray own = readall(msgfilepath("bob", 0));
        const QByteArray textline = own.split('\r').value(3);
        if (key.isEmpty()) {
            QCOMPARE(base64decode(textline), text.toUtf8());
        } else {
            QCOMPARE(readmsgtext("bob", 0, key), text.toUtf8());
            if (!text.isEmpty())
                QVERIFY(base64decode(textline) != text.toUtf8());
        }

        // What Bob downloads is the upload copy, and its attachment deciphers to the file.
        const QByteArrayList forbob = waiting("bob", peerpwd);
        QCOMPARE(forbob.size(), 1);
        QVERIFY(forbob.first().endsWith("|" + md5hex(ownid)));
        QTemporaryDir bobdir;
        const QString received = bobdir.filePath(QStringLiteral("0-alice.kvzmsg"));
        makecontactfolders("alice");
        QVERIFY(getmsg("bob", peerpwd, forbob.first().left(forbob.first().indexOf('|')), received, "alice") >=
                38);
        // Bob's copy holds the same bytes as the own copy from the first marker
        // on, so the own entry's attachment is what Bob gets.
        const QByteArray got = readall(received);
        QCOMPARE(got.mid(got.indexOf(marker)), own.mid(own.indexOf(marker)));
        if (attachsize) {
            entry->setmessagepassword(key);
            const QString plain = extractanhang(*entry);
            QVERIFY(!plain.isEmpty());
            QCOMPARE(readall(plain), bytes);
            if (!key.isEmpty())
                QVERIFY(!got.contains(bytes.left(64)));
        }
    }

    // A file of exactly the limit is sent without text; one byte more becomes
    // the size note, which only a text makes sendable.
    void sizelimit_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("admitted");
        QTest::newRow("exactly the limit") << qint64(maxfilesize) << true;
        QTest::newRow("one byte more") << qint64(maxfilesize) + 1 << false;
    }
    void sizelimit()
    {
        QFETCH(qint64, size);
        QFETCH(bool, admitted);
        start();
        selectcontact(w, "bob");
        const QString path = files.filePath(QStringLiteral("big.dat"));
        QVERIFY(sparsefile(path, size));
        widgetsof(*w).Filetosend->setText(path);
        const QString note = QStringLiteral("big.dat (File too large, ") + QString::number(size) +
                             QStringLiteral(", maximum 50000000)");
        QCOMPARE(widgetsof(*w).Filetosend->text(), admitted ? path : note);
        QCOMPARE(widgetsof(*w).Sendbtn->isEnabled(), admitted);
        QVERIFY(widgetsof(*w).DelFilebtn->isEnabled());
        QCOMPARE(bob()->field(ContactItem::draftfile), widgetsof(*w).Filetosend->text().toUtf8());
        QTest::keyClicks(widgetsof(*w).MsgTxt, QStringLiteral("x"));
        QVERIFY(widgetsof(*w).Sendbtn->isEnabled());
        QCOMPARE(bob()->field(ContactItem::drafttext), QByteArray("x").toBase64());
        QFile::remove(path);
    }

    // The draft (attachment and text) stays with its contact across switching
    // and a restart; a text without attachment is not kept.
    void drafts()
    {
        start();
        const QString file = attachment(QStringLiteral("draft.txt"), "draft attachment");
        selectcontact(w, "bob");
        widgetsof(*w).Filetosend->setText(file);
        QTest::keyClicks(widgetsof(*w).MsgTxt, QStringLiteral("for Bob"));
        selectcontact(w, "carol");
        QVERIFY(widgetsof(*w).Filetosend->text().isEmpty());
        QVERIFY(widgetsof(*w).MsgTxt->toPlainText().isEmpty());
        QTest::keyClicks(widgetsof(*w).MsgTxt, QStringLiteral("for Carol, no file"));
        selectcontact(w, "bob");
        QCOMPARE(widgetsof(*w).Filetosend->text(), file);
        QCOMPARE(widgetsof(*w).MsgTxt->toPlainText(), QStringLiteral("for Bob"));
        selectcontact(w, "carol");
        QVERIFY(widgetsof(*w).MsgTxt->toPlainText().isEmpty());

        w->close();
        QTRY_VERIFY_WITH_TIMEOUT(w.isNull(), patience);
        setmodalanswer([](QDialog *) { return int(QDialog::Rejected); });
        QPointer<TForm1> again = new TForm1;
        w = again;
        answerdialogs();
        w->show();
        selectcontact(w, "bob");
        QCOMPARE(widgetsof(*w).Filetosend->text(), file);
        QCOMPARE(widgetsof(*w).MsgTxt->toPlainText(), QStringLiteral("for Bob"));
        QVERIFY(widgetsof(*w).Sendbtn->isEnabled());

        // Removing the attachment forgets the file but keeps the text.
        QTest::mouseClick(widgetsof(*w).DelFilebtn, Qt::LeftButton);
        QVERIFY(widgetsof(*w).Filetosend->text().isEmpty());
        QVERIFY(bob()->field(ContactItem::draftfile).isEmpty());
        QCOMPARE(bob()->field(ContactItem::drafttext), QByteArray("for Bob").toBase64());
    }

    // Files dropped on the composer: the first one is attached while a
    // contact is selected.
    void drop_data()
    {
        QTest::addColumn<bool>("selected");
        QTest::addColumn<int>("y"); // the cursor relative to the composer's upper edge
        QTest::addColumn<bool>("attached");
        QTest::newRow("on the composer") << true << 40 << true;
        QTest::newRow("no contact selected") << false << 40 << false;
        QTest::newRow("above the composer") << true << -30 << false;
    }
    void drop()
    {
        QFETCH(bool, selected);
        QFETCH(int, y);
        QFETCH(bool, attached);
        start();
        if (selected)
            selectcontact(w, "bob");
        const QStringList dropped{attachment(QStringLiteral("one.txt"), "1"),
                                  attachment(QStringLiteral("two.txt"), "2"),
                                  attachment(QStringLiteral("three.txt"), "3")};
        const QPoint at = widgetsof(*w).Panel2->mapToGlobal(QPoint(40, y));
        QCursor::setPos(at);
        QCOMPARE(QCursor::pos(), at);
        auto *mime = new QMimeData;
        QList<QUrl> urls;
        for (const QString &f : dropped)
            urls.append(QUrl::fromLocalFile(f));
        mime->setUrls(urls);
        dragdrop(w, w->mapFromGlobal(at), mime);
        QCOMPARE(widgetsof(*w).Filetosend->text(), attached ? dropped.first() : QString());
        delete mime;
    }

    // A file dropped on the memo is attached, not pasted as text.
    void droponmemo()
    {
        start();
        selectcontact(w, "bob");
        const QString file = attachment(QStringLiteral("memo.txt"), "m");
        QCursor::setPos(widgetsof(*w).MsgTxt->mapToGlobal(QPoint(20, 20)));
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(file)});
        mime.setText(QUrl::fromLocalFile(file).toString());
        dragdrop(widgetsof(*w).MsgTxt->viewport(), QPoint(20, 20), &mime);
        QCOMPARE(widgetsof(*w).Filetosend->text(), file);
        QVERIFY(widgetsof(*w).MsgTxt->toPlainText().isEmpty());
    }

    // A send that fails is reported; the composer and the draft keep the
    // message and the conversation does not show it, now or when reopened.
    void failedsend_data()
    {
        QTest::addColumn<bool>("unreachable");
        QTest::newRow("service unreachable") << true;
        QTest::newRow("refused") << false;
    }
    void failedsend()
    {
        QFETCH(bool, unreachable);
        start();
        selectcontact(w, "bob");
        const QString file = attachment(QStringLiteral("keep.bin"), randombytes(2000));
        widgetsof(*w).Filetosend->setText(file);
        QTest::keyClicks(widgetsof(*w).MsgTxt, QStringLiteral("not delivered"));
        const QByteArray oldbase = baseurl;
        if (unreachable)
            baseurl = "https://127.0.0.1:1/chat/";
        else
            OwnPWD = "wrongpassword";
        QTest::mouseClick(widgetsof(*w).Sendbtn, Qt::LeftButton);
        baseurl = oldbase;
        OwnPWD = ownpwd;

        QCOMPARE(boxes, QStringList{"Error|The message has not been sent."});
        QCOMPARE(busy, 0);
        QCOMPARE(widgetsof(*w).MsgTxt->toPlainText(), QStringLiteral("not delivered"));
        QCOMPARE(widgetsof(*w).Filetosend->text(), file);
        QCOMPARE(bob()->field(ContactItem::draftfile), file.toUtf8());
        QVERIFY(widgetsof(*w).Sendbtn->isEnabled());
        QVERIFY(widgetsof(*w).ListView1->isEnabled());
        QVERIFY(w->view()->eintraege().isEmpty());
        QVERIFY(folder("bob").isEmpty());
        QVERIFY(waiting("bob", peerpwd).isEmpty());
        w->ListView1SelectItem();
        QVERIFY(w->view()->eintraege().isEmpty());
        // The next try goes through.
        QTest::mouseClick(widgetsof(*w).Sendbtn, Qt::LeftButton);
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(shown(), QStringList{"not delivered"});
        QCOMPARE(waiting("bob", peerpwd).size(), 1);
    }

    // Ctrl+Enter sends only with a contact selected and Send enabled; the key
    // press that sent breaks no line in the emptied memo.
    void ctrlenter_data()
    {
        QTest::addColumn<bool>("selected");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("sent");
        QTest::newRow("sends") << true << "by keyboard" << true;
        QTest::newRow("nothing to send") << true << "" << false;
        QTest::newRow("no contact") << false << "" << false;
    }
    void ctrlenter()
    {
        QFETCH(bool, selected);
        QFETCH(QString, text);
        QFETCH(bool, sent);
        start();
        if (selected)
            selectcontact(w, "bob");
        QTest::keyClicks(widgetsof(*w).MsgTxt, text);
        widgetsof(*w).MsgTxt->setFocus();
        EnterCounter reached(widgetsof(*w).MsgTxt);
        QTest::keyClick(widgetsof(*w).MsgTxt, Qt::Key_Return, Qt::ControlModifier);
        QCOMPARE(waiting("bob", peerpwd).size(), sent ? 1 : 0);
        QCOMPARE(shown(), sent ? QStringList{text} : QStringList());
        // The key press that sent goes no further; one that did not reaches the memo.
        if (selected)
            QCOMPARE(reached.presses, sent ? 0 : 1);
        if (sent)
            QCOMPARE(widgetsof(*w).MsgTxt->toPlainText(), QString());
        // A plain Enter still breaks the line.
        if (selected) {
            QTest::keyClicks(widgetsof(*w).MsgTxt, QStringLiteral("a"));
            QTest::keyClick(widgetsof(*w).MsgTxt, Qt::Key_Return);
            QVERIFY(widgetsof(*w).MsgTxt->toPlainText().endsWith(QStringLiteral("a\n")));
        }
    }

    // After a send, by the button or by Ctrl+Enter, delivered or not, the
    // keyboard focus is back in the memo: the next words typed land there.
    void focusaftersend_data()
    {
        QTest::addColumn<bool>("bykey");
        QTest::addColumn<bool>("refused");
        QTest::newRow("button") << false << false;
        QTest::newRow("Ctrl+Enter") << true << false;
        QTest::newRow("button, refused") << false << true;
        QTest::newRow("Ctrl+Enter, refused") << true << true;
    }
    void focusaftersend()
    {
        QFETCH(bool, bykey);
        QFETCH(bool, refused);
        start();
        selectcontact(w, "bob");
        w->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w));
        widgetsof(*w).MsgTxt->setFocus();
        // Keys go where the keyboard focus is, as typing does.
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("first"));
        QCOMPARE(widgetsof(*w).MsgTxt->toPlainText(), QStringLiteral("first"));
        if (refused)
            OwnPWD = "wrongpassword";
        if (bykey)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return, Qt::ControlModifier);
        else
            QTest::mouseClick(widgetsof(*w).Sendbtn, Qt::LeftButton);
        OwnPWD = ownpwd;
        QCOMPARE(waiting("bob", peerpwd).size(), refused ? 0 : 1);
        QCOMPARE(QApplication::focusWidget(), widgetsof(*w).MsgTxt);
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral(" next words"));
        QCOMPARE(widgetsof(*w).MsgTxt->toPlainText(),
                 refused ? QStringLiteral("first next words") : QStringLiteral(" next words"));
    }

    // A contact chosen by a click opens for writing: what is typed next lands
    // in the message text. One chosen by a key in the list keeps the list: the
    // arrow keys go on through it. The focus never rests on a read-only field.
    void focusafterchoice_data()
    {
        QTest::addColumn<bool>("clicked");
        QTest::newRow("click") << true;
        QTest::newRow("arrow key") << false;
    }
    void focusafterchoice()
    {
        QFETCH(bool, clicked);
        start();
        w->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w));
        QTreeWidget *list = widgetsof(*w).ListView1;
        if (clicked) {
            clickcontact(*w, "bob");
        } else {
            list->setFocus();
            list->setCurrentItem(w->contactbyid("carol"), 0, QItemSelectionModel::NoUpdate);
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
        }
        QCOMPARE(w->selectedcontact(), w->contactbyid("bob"));
        QCOMPARE(w->view()->ticket().contact(), QByteArray("bob"));
        QWidget *focused = QApplication::focusWidget();
        QVERIFY(focused);
        QVERIFY(focused != widgetsof(*w).Filetosend);
        if (clicked) {
            QCOMPARE(focused, widgetsof(*w).MsgTxt);
            QTest::keyClicks(focused, QStringLiteral("typed"));
            QCOMPARE(widgetsof(*w).MsgTxt->toPlainText(), QStringLiteral("typed"));
        } else {
            QCOMPARE(focused, list);
            QTest::keyClick(focused, Qt::Key_Down);
            QCOMPARE(w->selectedcontact(), w->contactbyid("carol"));
            QCOMPARE(QApplication::focusWidget(), list);
        }
    }

    // A send while the archive is shown empties the composer but adds no entry.
    void sendinarchive()
    {
        start();
        selectcontact(w, "bob");
        w->Archiv1Click();
        QVERIFY(archivemode);
        QTest::keyClicks(widgetsof(*w).MsgTxt, QStringLiteral("from the archive view"));
        QTest::mouseClick(widgetsof(*w).Sendbtn, Qt::LeftButton);
        QVERIFY(widgetsof(*w).MsgTxt->toPlainText().isEmpty());
        QVERIFY(w->view()->eintraege().isEmpty());
        QCOMPARE(folder("bob"), QStringList{"0-bob.kvzmsg"});
        QCOMPARE(waiting("bob", peerpwd).size(), 1);
    }

    // Logged out, the composer's controls go off; the record and play buttons
    // and the archive switch keep their state.
    void loggedout()
    {
        start();
        selectcontact(w, "bob");
        QTest::keyClicks(widgetsof(*w).MsgTxt, QStringLiteral("text"));
        QVERIFY(widgetsof(*w).Sendbtn->isEnabled());
        for (QToolButton *b : {widgetsof(*w).Sound1, widgetsof(*w).play1, widgetsof(*w).SpeedButton2})
            b->setEnabled(true);
        loggedin = false;
        w->setbuttons();
        for (QWidget *c : std::initializer_list<QWidget *>{widgetsof(*w).Sendbtn, widgetsof(*w).SelFiletoSend,
                                                           widgetsof(*w).MsgTxt, widgetsof(*w).DelFilebtn,
                                                           widgetsof(*w).getpwd2, widgetsof(*w).newuser2})
            QVERIFY2(!c->isEnabled(), qPrintable(c->objectName()));
        for (QToolButton *b : {widgetsof(*w).Sound1, widgetsof(*w).play1, widgetsof(*w).SpeedButton2})
            QVERIFY2(b->isEnabled(), qPrintable(b->objectName()));
        QVERIFY(widgetsof(*w).Search1->isEnabled() && widgetsof(*w).Settings1->isEnabled() &&
                widgetsof(*w).SpeedButton1->isEnabled());
        // Sending is not even attempted.
        w->SendbtnClick();
        QVERIFY(folder("bob").isEmpty());
        QVERIFY(boxes.isEmpty());
    }
};

CONTACTS_TEST_MAIN(TestComposer)
#include "tst_composer.moc"
