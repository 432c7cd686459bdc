/*
 * Qt Test cases for the contact list of the main window TForm1, run against one ChatServerFixture
 * that initTestCase starts and fills with three accounts. They cover adding, loading and refusing
 * contacts, their message folders, how captions and symbols are drawn, popup menu states, editing,
 * deleting, keyboard use after a removal and the fire button. Every modal dialog goes through
 * setmodalanswer: answerboxes answers message boxes and records their texts, titles and warning
 * count, and hands contact dialogs to a callback. init resets that record before each test, and
 * cleanup drops the hook and deletes the window held in w. Helpers count painted pixels in a
 * grabbed viewport, compute WCAG contrast, and use DelegateProbe to ask the list's delegate for a
 * cell's options.
 */
#include "contactdialog.h"
#include "widgetsof.h"
#include "accountrequests.h"
#include "chatserverfixture.h"
#include "contactdelegate.h"
#include "contactsfixture.h"
#include "fakemainwindow.h"
#include "messagerequests.h"
#include "msgfolders.h"
#include "passworddialog.h"
#include "requestframe.h"

#include <QAction>
#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>

#include <cmath>
#include <functional>

using namespace contacts;

namespace {

// The accounts bob and robert both use this password; deletecontact and firebutton log in as bob
// with it to ask the service what it has for him.
const QByteArray bobpwd = "password2";

// Path of a contact's message folder under msgdir. The tests use it to check index.txt and
// archiv/index.txt, and message files written there.
QString msgfolder(const QByteArray &id)
{
    return msgdir + QLatin1Char('/') + QString::fromUtf8(id);
}

// Pixels of the item's cell in the column, as painted, that pass the test.
int cellpixels(TForm1 *w, QTreeWidgetItem *item, int column, const std::function<bool(const QColor &)> &test)
{
    // The viewport is grabbed, not the whole widget, because visualItemRect and
    // sectionViewportPosition both give viewport coordinates, so the cell rectangle lines up with
    // the image.
    const QImage image = widgetsof(*w).ListView1->viewport()->grab().toImage();
    const QRect row = widgetsof(*w).ListView1->visualItemRect(item);
    const QHeaderView *header = widgetsof(*w).ListView1->header();
    // The row's rectangle spans every column, so the horizontal extent comes from the header
    // section of the one column.
    const QRect cell(header->sectionViewportPosition(column), row.top(), header->sectionSize(column),
                     row.height());
    int n = 0;
    // Inclusive bounds, because QRect::bottom() and right() are top + height − 1 and left + width
    // − 1. Each passing pixel adds the bool as 1.
    for (int y = cell.top(); y <= cell.bottom(); ++y)
        for (int x = cell.left(); x <= cell.right(); ++x)
            n += test(image.pixelColor(x, y));
    return n;
}

int redpixels(TForm1 *w, QTreeWidgetItem *item, int column)
{
    // Strongly red only: (255,0,0) passes, but an antialiased edge blended towards white, such as
    // (255,120,120), fails once green or blue reach 80.
    return cellpixels(w, item, column,
                      [](const QColor &c) { return c.red() > 180 && c.green() < 80 && c.blue() < 80; });
}

// Pixels that show the colour (within the text's antialiasing).
int pixelsof(TForm1 *w, QTreeWidgetItem *item, int column, const QColor &colour)
{
    // Every channel must lie within 24 of the target: for (255,0,0), a pixel of (240,20,10)
    // counts, but (200,0,0) does not.
    return cellpixels(w, item, column, [colour](const QColor &c) {
        return std::abs(c.red() - colour.red()) <= 24 && std::abs(c.green() - colour.green()) <= 24 &&
               std::abs(c.blue() - colour.blue()) <= 24;
    });
}

// The contrast ratio of two colours by the WCAG definition of relative luminance.
double wcagcontrast(const QColor &a, const QColor &b)
{
    const auto luminance = [](const QColor &c) {
        const auto lin = [](double v) {
            // sRGB linearisation of one channel in 0..1. For example, 0.5 gives ((0.5 + 0.055) /
            // 1.055)^2.4 ≈ 0.214.
            return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * lin(c.red() / 255.0) + 0.7152 * lin(c.green() / 255.0) +
               0.0722 * lin(c.blue() / 255.0);
    };
    const double la = luminance(a), lb = luminance(b);
    // The result runs from 1 to 21. White on black gives (1 + 0.05) / (0 + 0.05) = 21, and pure
    // red on white gives 1.05 / 0.2626 ≈ 4.0.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The list's delegate as the view asks it for a cell's colours and text.
class DelegateProbe : public ContactListDelegate {
public:
    // initFrom supplies the list's palette and state but knows nothing of the item, so the
    // selected flag is added by hand before the delegate's initStyleOption adjusts the option.
    // Only top-level rows are reachable through indexOfTopLevelItem.
    QStyleOptionViewItem option(const QTreeWidget *list, QTreeWidgetItem *item, int column) const
    {
        QStyleOptionViewItem o;
        o.initFrom(list);
        if (item->isSelected())
            o.state |= QStyle::State_Selected;
        initStyleOption(&o, list->model()->index(list->indexOfTopLevelItem(item), column));
        return o;
    }
    // The text of the cell as it is painted: what the style still shows of
    // the delegate's text in the room the cell leaves for it.
    QString shown(const QTreeWidget *list, QTreeWidgetItem *item, int column) const
    {
        // widget and rect must be set before the style is asked for SE_ItemViewItemText, or the
        // text rectangle would not match the real cell.
        QStyleOptionViewItem o;
        o.initFrom(list);
        o.widget = list;
        const QModelIndex index = list->model()->index(list->indexOfTopLevelItem(item), column);
        o.rect = list->visualRect(index);
        initStyleOption(&o, index);
        // The focus-frame margin plus one is taken off each side. For example, a 120-pixel text
        // rectangle with a margin metric of 2 leaves 120 − 2·3 = 114 pixels of room.
        const int margin = list->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, list) + 1;
        const int room =
            list->style()->subElementRect(QStyle::SE_ItemViewItemText, &o, list).width() - 2 * margin;
        // The delegate's text is elided once more with the list's own mode. It changes only if
        // that text still does not fit the room, so a delegate that shortens the nickname itself
        // keeps its " (12)" ending.
        return o.fontMetrics.elidedText(o.text, list->textElideMode(), room);
    }
};

// What the opener filled into the contact dialog.
QStringList preparation(const TEditUser1 *d)
{
    // The seven values are, in order: mode, window title, nickname, ID, password, symbol index and
    // save checkbox. They are compared as one list, so a mismatch shows all of them at once.
    return {d->newcontact ? "new" : "edit",
            d->windowTitle(),
            d->Nickname1->text(),
            d->UserID1->text(),
            d->UserPWD1->text(),
            QString::number(d->symbolindex()),
            d->CheckBox1->isChecked() ? "save" : "nosave"};
}

} // namespace

class TestContactList : public QObject {
    Q_OBJECT

    std::unique_ptr<ChatServerFixture> server;
    // QPointer becomes null when the window is destroyed elsewhere, for example by delete Form1,
    // so cleanup's delete w does nothing then.
    QPointer<TForm1> w;
    QStringList questions; // the message boxes' texts, in order
    // One title per recorded box, in the same order as questions.
    QStringList captions;
    int warnings = 0; // of the message boxes, those with the warning symbol

    // Message boxes answer with `answer`; contact dialogs go to `dialog`.
    void answerboxes(int answer, std::function<int(TEditUser1 *)> dialog = {})
    {
        // One hook serves every modal dialog. Boxes are recorded and get `answer`. Contact dialogs
        // go to the callback when one is given. Any other dialog, such as a password prompt, gets
        // Rejected.
        setmodalanswer([this, answer, dialog](QDialog *d) -> int {
            if (auto *box = qobject_cast<QMessageBox *>(d)) {
                questions.append(box->text());
                captions.append(box->windowTitle());
                warnings += box->icon() == QMessageBox::Warning;
                return answer;
            }
            if (auto *e = qobject_cast<TEditUser1 *>(d); e && dialog)
                return dialog(e);
            return int(QDialog::Rejected);
        });
    }

private slots:
    void initTestCase()
    {
        // Built once for the whole suite and kept in a unique_ptr, so every test talks to the same
        // server and the same accounts.
        server = std::make_unique<ChatServerFixture>();
        QVERIFY(server->isrunning());
        server->applytoservice();
        FakeMainWindow fake;
        // newuser returns 0 for a successful registration. The own account, bob and robert exist
        // for every test that follows.
        QCOMPARE(newuser(ownid, ownpwd, "alice@example.org", false), 0);
        QCOMPARE(newuser("bob", bobpwd, "bob@example.org", false), 0);
        QCOMPARE(newuser("robert", bobpwd, "robert@example.org", false), 0);
    }

    void init()
    {
        // Each test begins from freshprogram and an empty record of boxes. applytoservice is
        // repeated after it, as loaduserlistfolders and isuserinlist also do after their own
        // freshprogram.
        freshprogram();
        questions.clear();
        captions.clear();
        warnings = 0;
        server->applytoservice();
    }

    void cleanup()
    {
        // The hook is cleared first because test lambdas capture locals by reference. Those locals
        // are gone after the test, and deleting the window could still raise a dialog.
        setmodalanswer({});
        delete w;
    }

    void adduserfolders()
    {
        w = startwindow({});
        QVERIFY(loggedin);
        const QString draft = datafolder() + QStringLiteral("/draft.txt");
        QVERIFY(writeall(draft, "draft"));
        // The arguments are nickname, ID, draft file path, the value stored in drafttext, chat
        // password, the savechatpwd flag and the symbol index. The draft file must exist, or the
        // path is dropped, as carl shows below.
        QVERIFY(w->adduser("Bob", "bob", draft.toUtf8(), "dGV4dA==", "secret", false, 3));
        ContactItem *c = w->contactbyid("bob");
        QVERIFY(c);
        QCOMPARE(c->caption(), QByteArray("Bob"));
        QCOMPARE(c->imageindex(), 3);
        // One value per ContactItem::Field, in enum order. Its size of 10 must match fieldcount,
        // or at() reads past the end. The false flag is stored as the text "false".
        const QByteArrayList expected = {"bob", "",       draft.toUtf8(), "dGV4dA==", "Bob",
                                         "",    "secret", "false",        "",         ""};
        for (int f = 0; f < ContactItem::fieldcount; ++f)
            QCOMPARE(c->field(ContactItem::Field(f)), expected.at(f));
        // A new contact gets a counter of "0\r\n" in both the folder and its archive.
        QCOMPARE(readall(msgfolder("bob") + "/index.txt"), QByteArray("0\r\n"));
        QCOMPARE(readall(msgfolder("bob") + "/archiv/index.txt"), QByteArray("0\r\n"));
        // A draft whose file is gone is dropped; existing counters stay.
        QVERIFY(QDir().mkpath(msgfolder("carl")));
        // carl's folder is prepared with a counter of 7 but no archive, so adduser must create
        // only what is missing.
        QVERIFY(writeall(msgfolder("carl") + "/index.txt", "7\r\n"));
        // A symbol index of −1 means no symbol; the true flag is stored as "true".
        QVERIFY(w->adduser("Carl", "carl", (draft + "-gone").toUtf8(), {}, {}, true, -1));
        QCOMPARE(w->contactbyid("carl")->field(ContactItem::draftfile), QByteArray());
        QCOMPARE(w->contactbyid("carl")->field(ContactItem::savechatpwd), QByteArray("true"));
        QCOMPARE(readall(msgfolder("carl") + "/index.txt"), QByteArray("7\r\n"));
        QCOMPARE(readall(msgfolder("carl") + "/archiv/index.txt"), QByteArray("0\r\n"));
    }

    void adduserrefuses_data()
    {
        // Each row is an ID that adduser and contactrefusal must refuse. They include path tricks,
        // a control character, the empty ID and the already listed bob.
        QTest::addColumn<QByteArray>("userid");
        QTest::newRow("parent folder") << QByteArray("..");
        QTest::newRow("path") << QByteArray("../outside");
        QTest::newRow("separator") << QByteArray("a/b");
        QTest::newRow("backslash") << QByteArray("a\\b");
        QTest::newRow("control character") << QByteArray("a\nb");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("already listed") << QByteArray("bob");
    }
    void adduserrefuses()
    {
        QFETCH(QByteArray, userid);
        w = startwindow(record("Bob", "bob"));
        // bob's message file is written first, so a refused add that touched an existing folder
        // would show up.
        QVERIFY(writeall(msgfolder("bob") + "/0-bob.kvzmsg", "message"));
        QVERIFY(!w->contactrefusal(userid).isEmpty());
        QVERIFY(!w->adduser("Other", userid, {}, {}, {}, true, 1));
        QCOMPARE(userids(w), QStringList{"bob"});
        // A row such as "../outside" must not have created a folder beside the message folders.
        QVERIFY(!QFileInfo::exists(datafolder() + "/outside"));
        // Deleting the one item wipes only what was its own.
        QCOMPARE(readall(msgfolder("bob") + "/0-bob.kvzmsg"), QByteArray("message"));
    }

    void loaduserlistrefuses()
    {
        // Of the five records, two have path-like IDs and one repeats bob. The first bob wins,
        // keeping the nickname "Bob", and anna, which comes after the refusals, is still loaded
        // along with her folders.
        w = startwindow(record("Bob", "bob") + record("Evil", "../evil") + record("Second Bob", "bob") +
                        record("Root", "..") + record("Anna", "anna"));
        QCOMPARE(userids(w), (QStringList{"anna", "bob"}));
        QCOMPARE(w->contactbyid("bob")->field(ContactItem::nickname), QByteArray("Bob"));
        QVERIFY(!QFileInfo::exists(datafolder() + "/evil"));
        QVERIFY(QFileInfo::exists(msgfolder("anna") + "/archiv/index.txt"));
    }

    // At a start the contacts' folders are looked at in parts on other
    // threads: what is missing is made for the right contacts, in whichever
    // part they fall, and what is there stays.
    void loaduserlistfolders()
    {
        // The first window exists only to learn msgdir. It is then discarded, and the program is
        // reset before the real window starts.
        w = startwindow({});
        const QString folders = msgdir;
        w = nullptr;
        delete Form1;
        freshprogram();
        server->applytoservice();
        // The checks at contacts 0, 500, 700 and 1000 cover the first, a middle and the last of
        // the 1001 contacts, each with a different gap.
        const int count = 1001;
        auto folder = [&](int i) { return folders + QStringLiteral("/user%1").arg(i); };
        QByteArray userini;
        for (int i = 0; i < count; ++i) {
            const QByteArray id = "user" + QByteArray::number(i);
            userini += record(id, id);
            QVERIFY(QDir().mkpath(folder(i) + "/archiv"));
            QVERIFY(writeall(folder(i) + "/index.txt", "7\r\n"));
            QVERIFY(writeall(folder(i) + "/archiv/index.txt", "7\r\n"));
        }
        // Contact 0 loses its counter, contact 700 loses its archive counter, and contact 1000
        // loses its whole folder. Contact 500 stays intact.
        QVERIFY(QFile::remove(folder(0) + "/index.txt"));
        QVERIFY(QFile::remove(folder(700) + "/archiv/index.txt"));
        QVERIFY(QDir(folder(1000)).removeRecursively());
        QVERIFY(writeall(datafolder() + "/user.ini", userini));

        // Built with new TForm1 rather than startwindow, so the constructor reads the user.ini
        // just written. The list must then hold all 1001 contacts.
        w = new TForm1;
        QCOMPARE(w->contacts().size(), count);
        // Expected counters: a recreated file holds "0\r\n", and a file that was there keeps
        // "7\r\n".
        const struct {
            int contact;
            QByteArray counter, archived;
        } expected[] = {{0, "0\r\n", "7\r\n"},
                        {500, "7\r\n", "7\r\n"},
                        {700, "7\r\n", "0\r\n"},
                        {1000, "0\r\n", "0\r\n"}};
        for (const auto &e : expected) {
            QCOMPARE(readall(folder(e.contact) + "/index.txt"), e.counter);
            QCOMPARE(readall(folder(e.contact) + "/archiv/index.txt"), e.archived);
        }
    }

    // The refusal of a listed ID follows every change of the list: additions,
    // changed IDs, deletions and a reload; IDs differing only in letter case
    // or blanks are other IDs; the edited item does not refuse its own ID.
    void refusalfollowslist_data()
    {
        // change picks a branch in the test. refused lists exactly the contacts left afterwards,
        // since the count is checked against it. admitted lists IDs that must be accepted.
        QTest::addColumn<QString>("change");
        QTest::addColumn<QByteArrayList>("refused");
        QTest::addColumn<QByteArrayList>("admitted");
        QTest::newRow("as loaded") << "" << QByteArrayList{"bob", "anna"}
                                   << QByteArrayList{"Bob", "bob ", "carl"};
        QTest::newRow("added") << "add carl" << QByteArrayList{"bob", "anna", "carl"}
                               << QByteArrayList{"Carl"};
        QTest::newRow("ID changed") << "bob becomes robert" << QByteArrayList{"robert", "anna"}
                                    << QByteArrayList{"bob"};
        QTest::newRow("deleted") << "delete bob" << QByteArrayList{"anna"} << QByteArrayList{"bob"};
        QTest::newRow("reloaded") << "reload with carl" << QByteArrayList{"carl"}
                                  << QByteArrayList{"bob", "anna"};
        QTest::newRow("window closed and opened again")
            << "restart" << QByteArrayList{"bob", "anna"} << QByteArrayList{"carl"};
    }
    void refusalfollowslist()
    {
        QFETCH(QString, change);
        QFETCH(QByteArrayList, refused);
        QFETCH(QByteArrayList, admitted);
        w = startwindow(record("Bob", "bob") + record("Anna", "anna"));
        // An empty change string, in the "as loaded" row, matches none of the branches and leaves
        // the list as started.
        if (change == "add carl") {
            QVERIFY(w->adduser("Carl", "carl", {}, {}, {}, true, 1));
        } else if (change == "bob becomes robert") {
            // The ID is changed on the item directly, with no dialog, so refusal must read the
            // items' current fields.
            w->contactbyid("bob")->setfield(ContactItem::userid, "robert");
        } else if (change == "delete bob") {
            w->removecontact("bob");
        } else if (change == "reload with carl") {
            // user.ini is replaced by a list holding only carl before the reload, so bob and anna
            // must stop being refused.
            QVERIFY(writeall(userini, record("Carl", "carl")));
            w->loaduserlist();
        } else if (change == "restart") {
            // The list is saved, then the window is destroyed and a new TForm1 loads the saved
            // file.
            w->saveuserlist();
            w = nullptr;
            delete Form1;
            w = new TForm1;
        }
        // Every refused ID is also a listed contact, so contactbyid must find it. Passing an item
        // as the exception admits the ID only when that item owns it.
        for (const QByteArray &id : refused) {
            QVERIFY2(!w->contactrefusal(id).isEmpty(), id.constData());
            QVERIFY2(!w->adduser("Other", id, {}, {}, {}, true, 1), id.constData());
            // The edited item may keep its own ID; another item's exception admits nothing.
            const ContactItem *own = w->contactbyid(id);
            QVERIFY(own);
            for (const ContactItem *c : w->contacts())
                QCOMPARE(w->contactrefusal(id, c).isEmpty(), c == own);
        }
        // For example, the "added" row leaves bob, anna and carl, so there are 3 contacts.
        QCOMPARE(w->contacts().size(), refused.size());
        // Each admitted ID must be added, after which it is refused. In the "as loaded" row, "Bob"
        // and "bob " are added next to "bob" as IDs of their own.
        for (const QByteArray &id : admitted) {
            QVERIFY2(w->contactrefusal(id).isEmpty(), id.constData());
            QVERIFY2(w->adduser("New", id, {}, {}, {}, true, 1), id.constData());
            QVERIFY2(!w->contactrefusal(id).isEmpty(), id.constData());
        }
    }

    void isuserinlist()
    {
        w = startwindow({});
        // isuserinlist looks contacts up by the md5hex of the ID. The upper-case hex of bob is not
        // found, so the comparison is case-sensitive.
        QVERIFY(!w->isuserinlist(md5hex("bob")));
        w->setpwdicon(); // nothing to do on an empty list
        w = nullptr;
        delete Form1;
        // The second window starts as a program would, not where the first left off.
        freshprogram();
        server->applytoservice();
        w = startwindow(record("Bob", "bob") + record("Anna", "anna"));
        QVERIFY(w->isuserinlist(md5hex("bob")));
        QVERIFY(w->isuserinlist(md5hex("anna")));
        QVERIFY(!w->isuserinlist(md5hex("bob").toUpper()));
        QVERIFY(!w->isuserinlist(md5hex("carl")));
    }

    void keysymbolanddrawing()
    {
        // No symbols: only the caption's text may be red.
        w = startwindow(record("Anna", "anna", -1, "secret") + record("Bob", "bob", -1));
        ContactItem *anna = w->contactbyid("anna");
        ContactItem *bob = w->contactbyid("bob");
        QVERIFY(anna->keyimage());
        QVERIFY(!bob->keyimage());
        // Column 2 shows ImageList1's icon 0 for a contact with a chat password and nothing
        // otherwise.
        QVERIFY(sameicon(anna->icon(2), widgetsof(*w).ImageList1.icon(0)));
        QVERIFY(bob->icon(2).isNull());
        // The key symbol follows chatpwd only when setpwdicon runs.
        bob->setfield(ContactItem::chatpwd, "pw");
        QVERIFY(!bob->keyimage());
        w->setpwdicon();
        QVERIFY(bob->keyimage());

        // Without a selection no highlight changes the colours, so any strongly red pixel comes
        // from the caption.
        widgetsof(*w).ListView1->clearSelection();
        QCOMPARE(redpixels(w, bob, 0), 0);
        bob->setfield(ContactItem::newcount, "3");
        bob->setcaption("Bob (3)");
        // An unread caption gives more than 20 strongly red pixels in column 0, while column 1 and
        // anna's caption stay at 0.
        QVERIFY(redpixels(w, bob, 0) > 20);
        QCOMPARE(redpixels(w, bob, 1), 0);
        QCOMPARE(redpixels(w, anna, 0), 0);
        // A nickname longer than its column keeps the count in sight: the
        // nickname is shortened instead, and the caption stays red.
        const DelegateProbe probe;
        const QTreeWidget *list = widgetsof(*w).ListView1;
        // Before the long nickname, the whole caption fits and is shown unchanged.
        QCOMPARE(probe.shown(list, bob, 0), QStringLiteral("Bob (3)"));
        bob->setfield(ContactItem::nickname, "Bartholomew Longname-Smith");
        bob->setcaption("Bartholomew Longname-Smith (12)");
        bob->setfield(ContactItem::newcount, "12");
        const QString shown = probe.shown(list, bob, 0);
        // The start of the nickname survives, and the ellipsis sits directly before the count, so
        // the count is never cut.
        QVERIFY2(shown.startsWith(QStringLiteral("Bartho")) && shown.endsWith(QStringLiteral("\u2026 (12)")),
                 qPrintable(shown));
        QVERIFY(redpixels(w, bob, 0) > 20);
        // With newcount cleared and the caption back to "Bob", the red is gone again.
        bob->setfield(ContactItem::newcount, {});
        bob->setcaption("Bob");
        QCOMPARE(redpixels(w, bob, 0), 0);
    }

    // On the selection the unread caption stays readable: at least 4.5:1
    // against the highlight, still red where the highlight leaves room for it,
    // and painted so; the other columns too. Off the selection it is pure red.
    void selectedcaption_data()
    {
        QTest::addColumn<QColor>("highlight"); // invalid: the style's own
        QTest::addColumn<bool>("reddish");
        // reddish is false only for the red highlight, where red text cannot also reach the
        // contrast, so that row checks contrast alone.
        QTest::newRow("the style's highlight") << QColor() << true;
        QTest::newRow("mid blue") << QColor(48, 140, 198) << true;
        QTest::newRow("dark blue") << QColor(0, 0, 128) << true;
        QTest::newRow("light blue") << QColor(200, 220, 255) << true;
        QTest::newRow("red") << QColor(255, 0, 0) << false;
    }
    void selectedcaption()
    {
        QFETCH(QColor, highlight);
        QFETCH(bool, reddish);
        w = startwindow(record("Anna", "anna", -1) + record("Bob", "bob", -1));
        // Both colour groups are set because the checks below read both, whichever of them the
        // window is painted with.
        if (highlight.isValid()) {
            QPalette pal = widgetsof(*w).ListView1->palette();
            for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive})
                pal.setColor(g, QPalette::Highlight, highlight);
            widgetsof(*w).ListView1->setPalette(pal);
        }
        ContactItem *bob = w->contactbyid("bob");
        const DelegateProbe probe;
        const auto unread = [bob] {
            bob->setfield(ContactItem::newcount, "3");
            bob->setcaption("Bob (3)");
        };
        unread();
        // Off the selection, the delegate colours the unread caption exactly (255,0,0).
        QCOMPARE(probe.option(widgetsof(*w).ListView1, bob, 0).palette.color(QPalette::Text),
                 QColor(255, 0, 0));
        // Opening the conversation empties the count; messages arrive since.
        selectcontact(w, "bob");
        unread();
        for (int column : {0, 1}) {
            const QPalette pal = probe.option(widgetsof(*w).ListView1, bob, column).palette;
            for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive}) {
                const QColor text = pal.color(g, QPalette::HighlightedText);
                const QColor back = pal.color(g, QPalette::Highlight);
                // For example, pure red on the light-blue highlight (200,220,255), whose luminance
                // is about 0.707, gives only (0.757) / (0.263) ≈ 2.9:1, so that colour would fail
                // here.
                QVERIFY2(
                    wcagcontrast(text, back) >= 4.5,
                    qPrintable(
                        QStringLiteral("column %1: %2 on %3").arg(column).arg(text.name(), back.name())));
                // The text must stay clearly red: (200,60,60) passes, since 200 > 2·60 + 30 = 150,
                // while (150,100,100) fails, since 150 < 230.
                if (column == 0 && reddish)
                    QVERIFY2(text.red() > 2 * std::max(text.green(), text.blue()) + 30,
                             qPrintable(text.name()));
            }
            // Only the Active colour is looked for in the grabbed image, and it must cover more
            // than 10 pixels of the cell.
            const QColor shown = pal.color(QPalette::Active, QPalette::HighlightedText);
            QVERIFY2(pixelsof(w, bob, column, shown) > 10, qPrintable(shown.name()));
        }
    }

    void popupmenu_data()
    {
        QTest::addColumn<bool>("account");
        QTest::addColumn<QByteArray>("selected");
        QTest::addColumn<bool>("add");
        QTest::addColumn<bool>("others");
        QTest::addColumn<int>("pwdimage");
        // add is for MenuItem1. others covers the menu items that need a selected contact.
        // pwdimage is the expected ImageList4 index for PWDEntry1's icon.
        QTest::newRow("logged out, none selected") << false << QByteArray() << false << false << 8;
        QTest::newRow("logged in, none selected") << true << QByteArray() << true << false << 8;
        QTest::newRow("without chat password") << true << QByteArray("bob") << true << true << 8;
        QTest::newRow("with chat password") << true << QByteArray("anna") << true << true << 11;
    }
    void popupmenu()
    {
        QFETCH(bool, account);
        QFETCH(QByteArray, selected);
        QFETCH(bool, add);
        QFETCH(bool, others);
        QFETCH(int, pwdimage);
        // The last argument decides whether startwindow logs in; loggedin must follow it.
        w = startwindow(record("Anna", "anna", 1, "secret") + record("Bob", "bob"), account);
        QCOMPARE(loggedin, account);
        selectcontact(w, selected);
        // The popup handler is called directly, without showing a menu; it alone sets the enabled
        // states checked below.
        w->PopupMenu1Popup();
        QCOMPARE(widgetsof(*w).MenuItem1->isEnabled(), add);
        for (QAction *a : {widgetsof(*w).MenuItem2, widgetsof(*w).MenuItem3, widgetsof(*w).Archiv1,
                           widgetsof(*w).PWDEntry1, widgetsof(*w).showchat1})
            QCOMPARE(a->isEnabled(), others);
        QVERIFY(sameicon(widgetsof(*w).PWDEntry1->icon(), widgetsof(*w).ImageList4.icon(pwdimage)));
    }

    void addcontact()
    {
        w = startwindow({});
        QStringList prepared;
        // Any box is answered No. The dialog callback fills in the fields, clicks Button1 and
        // returns d->result(), so exec reports what the button decided.
        answerboxes(QMessageBox::No, [&](TEditUser1 *d) {
            prepared = preparation(d);
            d->Nickname1->setText("Bob");
            d->UserID1->setText("bob");
            d->UserPWD1->setText("secret");
            d->setsymbolindex(4);
            d->Button1->click();
            return d->result();
        });
        // A menu last opened while logged out does not keep the button from adding.
        loggedin = false;
        w->PopupMenu1Popup();
        loggedin = true;
        QTest::mouseClick(widgetsof(*w).newuser2, Qt::LeftButton);
        // A new contact's dialog starts with empty fields, symbol 0 and saving checked.
        QCOMPARE(prepared, (QStringList{"new", "Add a new User", "", "", "", "0", "save"}));
        ContactItem *c = w->contactbyid("bob");
        QVERIFY(c);
        QCOMPARE(c->imageindex(), 4);
        QVERIFY(c->keyimage());
        QVERIFY(QFileInfo::exists(msgfolder("bob") + "/archiv/index.txt"));
        // user.ini holds CRLF-separated lines, and bob's ID is followed by his symbol index 4.
        QVERIFY(readall(userini).contains("\r\nbob\r\n4\r\n"));
    }

    void editcontact_data()
    {
        QTest::addColumn<QByteArray>("newid");
        QTest::addColumn<bool>("nosymbol");
        QTest::newRow("same ID") << QByteArray("bob") << false;
        QTest::newRow("no symbol") << QByteArray("bob") << true;
        QTest::newRow("changed ID") << QByteArray("robert") << false;
    }
    void editcontact()
    {
        QFETCH(QByteArray, newid);
        QFETCH(bool, nosymbol);
        w = startwindow(record("Bob", "bob", 5, "old"));
        ContactItem *c = w->contactbyid("bob");
        QStringList prepared;
        answerboxes(QMessageBox::No, [&](TEditUser1 *d) {
            prepared = preparation(d);
            d->Nickname1->setText("Robert");
            d->UserID1->setText(QString::fromUtf8(newid));
            d->CheckBox2->setChecked(nosymbol);
            d->CheckBox1->setChecked(false);
            d->Button1->click();
            return d->result();
        });
        // A menu last opened with nothing selected does not keep the double click from editing.
        widgetsof(*w).ListView1->clearSelection();
        w->PopupMenu1Popup();
        // A single click at the row's centre selects bob and opens his conversation before the
        // double click edits him.
        const QPoint at = widgetsof(*w).ListView1->visualItemRect(c).center();
        QTest::mouseClick(widgetsof(*w).ListView1->viewport(), Qt::LeftButton, {}, at);
        // Opening the conversation emptied the count; messages arrive since.
        c->setfield(ContactItem::newcount, "2");
        c->setcaption("Bob (2)");
        c->setfield(ContactItem::sendpwd, "send");
        c->setfield(ContactItem::drafttext, "ZHJhZnQ=");
        QTest::mouseDClick(widgetsof(*w).ListView1->viewport(), Qt::LeftButton, {}, at);
        // The dialog is filled from the item, with the old ID quoted in the title.
        QCOMPARE(prepared, (QStringList{"edit", "Edit user \"bob\"", "Bob", "bob", "old", "5", "save"}));
        c = w->contactbyid(newid);
        QVERIFY(c);
        QCOMPARE(w->contacts().size(), 1);
        QCOMPARE(c->field(ContactItem::nickname), QByteArray("Robert"));
        // The caption is rebuilt from the new nickname but keeps the unread count "(2)".
        QCOMPARE(c->caption(), QByteArray("Robert (2)"));
        // The checked no-symbol box stores −1; otherwise the old symbol 5 is kept.
        QCOMPARE(c->imageindex(), nosymbol ? -1 : 5);
        QCOMPARE(c->field(ContactItem::savechatpwd), QByteArray("false"));
        QCOMPARE(c->field(ContactItem::sendpwd), QByteArray("send"));
        QCOMPARE(c->field(ContactItem::drafttext), QByteArray("ZHJhZnQ="));
        QCOMPARE(c->field(ContactItem::newcount), QByteArray("2"));
        // A changed ID has its folders at once; the old folder keeps its messages.
        QVERIFY(QFileInfo::exists(msgfolder(newid) + "/archiv/index.txt"));
        // The old folder remains; for the same-ID rows, it is the same folder as the new one.
        QVERIFY(QFileInfo::exists(msgfolder("bob") + "/index.txt"));
        QVERIFY(readall(userini).contains("\r\nRobert\r\n" + newid + "\r\n"));
    }

    void editnothingselected()
    {
        w = startwindow(record("Bob", "bob"));
        int dialogs = 0;
        // Boxes would be answered Yes, so a removal question shown by mistake would delete bob.
        // The counter shows that no contact dialog opened.
        answerboxes(QMessageBox::Yes, [&](TEditUser1 *) { return ++dialogs, int(QDialog::Rejected); });
        widgetsof(*w).ListView1->clearSelection();
        w->ListView1DblClick();
        widgetsof(*w).MenuItem2->trigger();
        widgetsof(*w).MenuItem3->trigger();
        QCOMPARE(dialogs, 0);
        QVERIFY(questions.isEmpty());
        QCOMPARE(userids(w), QStringList{"bob"});
    }

    void editedcontactgone()
    {
        // The poll removes the contact while the dialog is open.
        w = startwindow(record("Bob", "bob") + record("Anna", "anna"));
        selectcontact(w, "bob");
        int result = -1;
        answerboxes(QMessageBox::No, [&](TEditUser1 *d) {
            // Deleting bob's item inside the dialog leaves Button1's click to reject. Neither anna
            // nor a folder for anna2 may change.
            delete w->contactbyid("bob");
            d->Nickname1->setText("Changed");
            d->UserID1->setText("anna2");
            d->Button1->click();
            result = d->result();
            return result;
        });
        widgetsof(*w).MenuItem2->trigger();
        QCOMPARE(result, int(QDialog::Rejected));
        QCOMPARE(userids(w), QStringList{"anna"});
        QCOMPARE(w->contactbyid("anna")->caption(), QByteArray("Anna"));
        QVERIFY(!QFileInfo::exists(msgfolder("anna2")));
    }

    // A changed chat password reopens what the view shows: the archive while
    // it is open, else the conversation; an unchanged one reopens nothing.
    void reloadafterpasswordchange_data()
    {
        QTest::addColumn<bool>("viadialog"); // the contact dialog, else the password menu item
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("archive");
        QTest::addColumn<bool>("reloaded");
        // Through the menu, even an unchanged password reloads the view; through the dialog, only
        // a changed one does.
        QTest::newRow("menu, changed") << false << "new" << false << true;
        QTest::newRow("menu, changed, archive") << false << "new" << true << true;
        QTest::newRow("menu, unchanged") << false << "old" << false << true;
        QTest::newRow("dialog, changed") << true << "new" << false << true;
        QTest::newRow("dialog, changed, archive") << true << "new" << true << true;
        QTest::newRow("dialog, unchanged") << true << "old" << false << false;
    }
    void reloadafterpasswordchange()
    {
        QFETCH(bool, viadialog);
        QFETCH(QString, typed);
        QFETCH(bool, archive);
        QFETCH(bool, reloaded);
        w = startwindow(record("Bob", "bob", 1, "old"));
        selectcontact(w, "bob");
        archivemode = archive;
        // viewgeneration grows with each reload of the view, so comparing it with before shows
        // whether one happened.
        const quint64 before = w->view()->viewgeneration;
        setmodalanswer([&](QDialog *d) {
            if (auto *e = qobject_cast<TEditUser1 *>(d)) {
                e->UserPWD1->setText(typed);
                e->Button1->click();
                return e->result();
            }
            // Only a password dialog in mode 1 gets the typed text; any other dialog is rejected.
            if (auto *p = qobject_cast<TEnterpwd1 *>(d); p && p->mode == 1) {
                p->Edit1->setText(typed);
                p->Button1->click();
                return p->result();
            }
            return int(QDialog::Rejected);
        });
        if (viadialog)
            w->ListView1DblClick();
        else
            w->PWDEntry1Click();
        QCOMPARE(w->contactbyid("bob")->field(ContactItem::chatpwd), typed.toUtf8());
        QCOMPARE(w->view()->viewgeneration > before, reloaded);
        QCOMPARE(archivemode, archive);
    }

    void deletecontact_data()
    {
        QTest::addColumn<int>("answer");
        QTest::newRow("yes") << int(QMessageBox::Yes);
        QTest::newRow("no") << int(QMessageBox::No);
    }
    void deletecontact()
    {
        QFETCH(int, answer);
        w = startwindow(record("Bob", "bob") + record("Anna", "anna"));
        QVERIFY(writeall(msgfolder("bob") + "/0-bob.kvzmsg", "message"));
        QVERIFY(writeall(msgfolder("bob") + "/archiv/1-bob.kvzmsg", "archived"));
        selectcontact(w, "bob");
        // The caption with a count shows that the question quotes the caption, not the nickname.
        w->contactbyid("bob")->setcaption("Bob (1)");
        answerboxes(answer);
        widgetsof(*w).MenuItem3->trigger();
        // The text is checked exactly, including its two trailing blanks. There is one box, with
        // the warning symbol.
        QCOMPARE(questions, QStringList{"Would you like to remove the user \"Bob (1)\" ID: \"bob\"  "});
        QCOMPARE(captions, QStringList{"Remove user"});
        QCOMPARE(warnings, 1);
        const bool yes = answer == QMessageBox::Yes;
        // Yes removes bob's whole folder, archive included; No leaves it.
        QCOMPARE(QFileInfo::exists(msgfolder("bob")), !yes);
        QCOMPARE(userids(w), yes ? QStringList{"anna"} : (QStringList{"anna", "bob"}));
        QCOMPARE(readall(userini).contains("\r\nbob\r\n"), !yes);
        QVERIFY(QFileInfo::exists(msgfolder("anna") + "/index.txt"));
        // Delete is local: the service has nothing to report to bob.
        QByteArrayList list;
        // After a plain delete, bob's query ends in noconnection, unlike firebutton, where it
        // reports contactgone.
        QCOMPARE(getmsgcount("bob", bobpwd, list), noconnection); // the empty list
    }

    // After the chosen contact is removed and the list gets the focus again
    // (as when the confirmation closes), no row carries the focus frame
    // without being chosen, and the arrow keys choose and open a contact.
    void keysafterremoval_data()
    {
        QTest::addColumn<QByteArrayList>("ids");
        QTest::addColumn<QByteArray>("removed");
        QTest::addColumn<int>("key");
        QTest::addColumn<QByteArray>("opened");
        const QByteArrayList three{"anna", "bob", "carl"}, two{"anna", "bob"};
        // In every row the first remaining contact opens, whichever arrow key: after carl goes, Up
        // opens anna, not bob.
        QTest::newRow("middle, Down")
            << three << QByteArray("bob") << int(Qt::Key_Down) << QByteArray("anna");
        QTest::newRow("last, Up") << three << QByteArray("carl") << int(Qt::Key_Up) << QByteArray("anna");
        QTest::newRow("one left, Down")
            << two << QByteArray("bob") << int(Qt::Key_Down) << QByteArray("anna");
        QTest::newRow("one left, Up") << two << QByteArray("anna") << int(Qt::Key_Up) << QByteArray("bob");
    }
    void keysafterremoval()
    {
        QFETCH(QByteArrayList, ids);
        QFETCH(QByteArray, removed);
        QFETCH(int, key);
        QFETCH(QByteArray, opened);
        QByteArray records;
        for (const QByteArray &id : ids)
            records += record(id.left(1).toUpper() + id.mid(1), id);
        w = startwindow(records);
        // The window must be active for the focus and key presses to reach the list.
        QVERIFY(QTest::qWaitForWindowActive(w));
        QTreeWidget *list = widgetsof(*w).ListView1;
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          list->visualItemRect(w->contactbyid(removed)).center());
        QCOMPARE(w->selectedcontact(), w->contactbyid(removed));
        answerboxes(QMessageBox::Yes);
        widgetsof(*w).MenuItem3->trigger();
        QVERIFY(!w->contactbyid(removed));
        // Dropping and regaining the focus with ActiveWindowFocusReason repeats what closing the
        // confirmation does. No row may be current afterwards.
        list->clearFocus();
        list->setFocus(Qt::ActiveWindowFocusReason);
        QVERIFY(list->hasFocus());
        QCOMPARE(list->currentItem(), nullptr);

        const quint64 before = w->view()->viewgeneration;
        // One key press must choose a contact, make it current, reload the view and enable MsgTxt.
        QTest::keyClick(list, Qt::Key(key));
        QVERIFY(w->selectedcontact());
        QCOMPARE(w->selectedcontact()->field(ContactItem::userid), opened);
        QCOMPARE(list->currentItem(), w->selectedcontact());
        QVERIFY(w->view()->viewgeneration > before);
        QVERIFY(widgetsof(*w).MsgTxt->isEnabled());
    }

    void deletedcontactgone()
    {
        // The poll removes the contact while the question is open.
        w = startwindow(record("Bob", "bob") + record("Anna", "anna"));
        selectcontact(w, "bob");
        // The hook deletes bob before answering Yes, so the removal must cope with an item that no
        // longer exists while leaving anna's folder alone.
        setmodalanswer([this](QDialog *d) {
            if (!qobject_cast<QMessageBox *>(d))
                return int(QDialog::Rejected);
            delete w->contactbyid("bob");
            return int(QMessageBox::Yes);
        });
        widgetsof(*w).MenuItem3->trigger();
        QCOMPARE(userids(w), QStringList{"anna"});
        QVERIFY(QFileInfo::exists(msgfolder("anna") + "/index.txt"));
    }

    void firebutton()
    {
        w = startwindow(record("Bob", "bob") + record("Anna", "anna"));
        widgetsof(*w).ListView1->clearSelection();
        // Checking Feuer2 shows feuer3, but without a selected contact it stays disabled.
        widgetsof(*w).Feuer2->setChecked(true);
        QVERIFY(widgetsof(*w).feuer3->isVisible());
        QVERIFY(!widgetsof(*w).feuer3->isEnabled());
        widgetsof(*w).Feuer2->setChecked(false);
        QVERIFY(!widgetsof(*w).feuer3->isVisible());
        selectcontact(w, "bob");
        widgetsof(*w).Feuer2->setChecked(true);
        QVERIFY(widgetsof(*w).feuer3->isVisible());
        QVERIFY(widgetsof(*w).feuer3->isEnabled());

        // Answered No: the one warning box is the only effect, bob stays listed and the service
        // still has nothing for him.
        answerboxes(QMessageBox::No);
        QTest::mouseClick(widgetsof(*w).feuer3, Qt::LeftButton);
        QCOMPARE(questions.size(), 1);
        QCOMPARE(questions.first(),
                 QStringLiteral("All messages from \"bob\" remove irrevocably? The contact \"bob\" "
                                "will also be removed at the chat service."));
        QCOMPARE(captions.first(), QStringLiteral("Permanently remove all messages"));
        QCOMPARE(warnings, 1);
        QCOMPARE(userids(w), (QStringList{"anna", "bob"}));
        QByteArrayList list;
        QCOMPARE(getmsgcount("bob", bobpwd, list), noconnection); // the empty list

        // A message file is put in bob's folder, so the Yes run must remove a folder that has
        // contents.
        QVERIFY(writeall(msgfolder("bob") + "/0-bob.kvzmsg", "message"));
        answerboxes(QMessageBox::Yes);
        QTest::mouseClick(widgetsof(*w).feuer3, Qt::LeftButton);
        QCOMPARE(userids(w), QStringList{"anna"});
        QVERIFY(!QFileInfo::exists(msgfolder("bob")));
        QVERIFY(!readall(userini).contains("\r\nbob\r\n"));
        QVERIFY(!widgetsof(*w).Feuer2->isChecked());
        QVERIFY(!widgetsof(*w).feuer3->isVisible());
        // The service tells bob that alice removed him.
        QCOMPARE(getmsgcount("bob", bobpwd, list), contactgone);
        // busy must be back at 0 once the service call has finished.
        QCOMPARE(busy, 0);
    }

    void firewithoutconnection()
    {
        w = startwindow(record("Bob", "bob"));
        // baseurl now points at port 1 on the local host, so the service cannot be reached. The
        // contact is still removed locally and Feuer2 is unchecked.
        baseurl = "https://127.0.0.1:1/chat/";
        selectcontact(w, "bob");
        widgetsof(*w).Feuer2->setChecked(true);
        answerboxes(QMessageBox::Yes);
        w->feuer3Click();
        QCOMPARE(userids(w), QStringList());
        QVERIFY(!QFileInfo::exists(msgfolder("bob")));
        QVERIFY(!widgetsof(*w).Feuer2->isChecked());
    }
};

CONTACTS_TEST_MAIN(TestContactList)

#include "tst_contactlist.moc"
