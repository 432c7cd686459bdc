// The settings dialog: its switches, the microphone list with the stored
// choice preselected, and the colour of new messages.

#include "mainwindow.h"
#include "widgetsof.h"
#include "chatserverfixture.h"
#include "messageentry.h"
#include "microphones.h"
#include "modal.h"
#include "roundcontrols.h"
#include "state.h"
#include "uitestutil.h"
#include "windowinstances.h"
#include "windowtestmain.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <functional>

namespace {

// The colour that init() restores before every case and that the new entries in colour() start
// with.
const quint32 green = 0xA0E2A0; // 0xBBGGRR
// Differs from green, so the colour rows can tell a change from none.
const quint32 blue = 0xFF0000;

// A snapshot of the four global switches the settings dialog edits. The defaulted == lets one
// QCOMPARE check all four, so a row fails if a click changes any switch besides its own.
struct Switches {
    bool saveownpwd, pwdatentry, playsnd, playvoice;
    bool operator==(const Switches &) const = default;
};

// Reads the globals in field order; the switches() slot reaches it as ::switches because the
// slot's name hides it.
Switches switches()
{
    return {SaveownPWD, PWDatEntry, PlaySND, playVoicemsginchat};
}

// The inverse of switches(): puts a snapshot back into the globals before the dialog opens.
void setswitches(const Switches &s)
{
    SaveownPWD = s.saveownpwd;
    PWDatEntry = s.pwdatentry;
    PlaySND = s.playsnd;
    playVoicemsginchat = s.playvoice;
}

// Builds the text QCOMPARE prints when two snapshots differ; QTest::toString hands back a new char
// array that QTest frees after printing.
char *describe(const Switches &s)
{
    return QTest::toString(QStringLiteral("SaveownPWD %1 PWDatEntry %2 PlaySND %3 playVoicemsginchat %4")
                               .arg(s.saveownpwd)
                               .arg(s.pwdatentry)
                               .arg(s.playsnd)
                               .arg(s.playvoice));
}

} // namespace

// Needed for Switches to serve as a column type in addColumn and QFETCH.
Q_DECLARE_METATYPE(Switches)

namespace QTest {
// QCOMPARE looks up this specialisation for its failure message; it only forwards to describe.
template <> char *toString(const Switches &s)
{
    return describe(s);
}
} // namespace QTest

// All cases share one main window and one chat server. Modal dialogs are answered through the seam
// set in initTestCase, which records each dialog's class and hands it to drive.
class TestSettingsdlg : public QObject {
    Q_OBJECT

    std::unique_ptr<ChatServerFixture> server;
    // Null outside opensettings and colour(), so any modal dialog shown then is rejected.
    std::function<int(QDialog *)> drive; // plays the user in the modal dialogs
    // Cleared in init(), so each case sees only its own dialogs.
    QStringList shown;                   // class names of the modal dialogs shown

    // Opens the dialog through the toolbar button; play answers it.
    void opensettings(const std::function<void(TSettings2 *)> &play)
    {
        // play is captured by reference; this is valid only because drive is reset before
        // opensettings returns.
        drive = [&](QDialog *d) {
            auto *s = qobject_cast<TSettings2 *>(d);
            // Any other modal dialog opened meanwhile is rejected.
            if (!s)
                return int(QDialog::Rejected);
            // play is expected to click OK or Cancel; the result that click sets becomes the
            // dialog's answer.
            play(s);
            return s->result();
        };
        // The seam runs while this click is handled, so play has finished when click() returns.
        widgetsof(*Form1).Settings1->click();
        // Later dialogs fall back to the rejection in initTestCase's answer.
        drive = nullptr;
    }

    // A message entry in the conversation view with this colour.
    static TEintrag *entry(quint32 bgr)
    {
        // Parented to the scroll box's widget, which outlives the case, so the caller must delete
        // the entry.
        auto *e = new TEintrag(Form1->view()->ScrollBox1->widget());
        e->setColor(bgr);
        return e;
    }

private slots:
    void initTestCase()
    {
        server = std::make_unique<ChatServerFixture>();
        QVERIFY(server->isrunning());
        server->applytoservice();
        // The dialog's class name is recorded before drive answers, even when no drive is set.
        setmodalanswer([this](QDialog *d) {
            shown.append(QString::fromLatin1(d->metaObject()->className()));
            return drive ? drive(d) : int(QDialog::Rejected);
        });
        // Constructing the window sets the Form1 global that the next line checks; cleanupTestCase
        // deletes it.
        new TForm1;
        QVERIFY(Form1);
        // With the timers stopped, no background polling changes program state during the cases.
        for (QTimer *t : {widgetsof(*Form1).Timer1, widgetsof(*Form1).Timer2, widgetsof(*Form1).Timer4})
            t->stop();
    }

    void cleanupTestCase()
    {
        // The answer is cleared before the window goes, so nothing driven afterwards can reach
        // this object.
        setmodalanswer({});
        delete Form1;
    }

    void init()
    {
        // One window serves every case, so the program state is not reset;
        // each case starts without a device chosen and with the green colour.
        shown.clear();
        Microname.clear();
        // Together with the empty name, -1 stands for no device chosen, the value the dialog
        // stores when the list is empty.
        Micronummer = -1;
        NewColor = green;
    }

    void texts()
    {
        // The checks run inside play, while the dialog is open.
        opensettings([](TSettings2 *d) {
            QCOMPARE(d->parentWidget(), Form1);
            QCOMPARE(Settings2.data(), d);
            QCOMPARE(d->windowTitle(), QStringLiteral("Settings"));
            QCOMPARE(d->CheckBox2->text(), QStringLiteral("Save your own password"));
            QCOMPARE(d->CheckBox4->text(), QStringLiteral("Play sound for new message"));
            QCOMPARE(d->CheckBox3->text(), langtext.value(125));
            QCOMPARE(d->Label1->text(), QStringLiteral("Microphone"));
            QCOMPARE(d->Label2->text(), QStringLiteral("Color for new message"));
            QCOMPARE(d->Button1->text(), QStringLiteral("OK"));
            QCOMPARE(d->Button2->text(), QStringLiteral("Cancel"));
        });
        // Exactly one modal dialog passed the seam.
        QCOMPARE(shown, QStringList{"TSettings2"});
        // The dialog's global pointer clears some time after it is answered, so it is waited for
        // rather than checked at once.
        QTRY_VERIFY_WITH_TIMEOUT(Settings2.isNull(), patience);
    }

    // Each switch shows its value; OK stores exactly what the boxes show,
    // Cancel stores nothing.
    void switches_data()
    {
        QTest::addColumn<QString>("box");
        QTest::addColumn<Switches>("before");
        QTest::addColumn<Switches>("afterok");
        // Each row clicks one box, so afterok differs from before only in that box's field. For
        // example, CheckBox1 flips pwdatentry from true to false and leaves the other three fields
        // alone.
        QTest::newRow("store own password, on")
            << "CheckBox2" << Switches{true, true, true, true} << Switches{false, true, true, true};
        QTest::newRow("store own password, off")
            << "CheckBox2" << Switches{false, false, false, false} << Switches{true, false, false, false};
        QTest::newRow("ask for the chat password")
            << "CheckBox1" << Switches{true, true, false, false} << Switches{true, false, false, false};
        QTest::newRow("sound on new message")
            << "CheckBox4" << Switches{false, true, true, false} << Switches{false, true, false, false};
        QTest::newRow("play voice messages")
            << "CheckBox3" << Switches{true, false, true, false} << Switches{true, false, true, true};
    }
    void switches()
    {
        QFETCH(QString, box);
        QFETCH(Switches, before);
        QFETCH(Switches, afterok);
        // Each row runs twice, first with Cancel and then with OK, and setswitches resets the
        // globals before each round.
        for (const bool ok : {false, true}) {
            setswitches(before);
            opensettings([&](TSettings2 *d) {
                QCOMPARE(d->CheckBox2->isChecked(), before.saveownpwd);
                QCOMPARE(d->CheckBox1->isChecked(), before.pwdatentry);
                QCOMPARE(d->CheckBox4->isChecked(), before.playsnd);
                QCOMPARE(d->CheckBox3->isChecked(), before.playvoice);
                // The box column holds the check box's object name.
                d->findChild<QCheckBox *>(box)->click();
                (ok ? d->Button1 : d->Button2)->click();
            });
            QCOMPARE(::switches(), ok ? afterok : before);
        }
    }

    // The position the list opens at: the stored device when it is listed.
    void microphoneindex_data()
    {
        // An exact, case-sensitive name match gives the device's position, anything else gives 0,
        // and only an empty list gives -1.
        QTest::addColumn<QByteArrayList>("devices");
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<int>("index");
        const QByteArrayList three{"Built-in", "USB headset", "Webcam"};
        QTest::newRow("stored device listed second") << three << QByteArray("USB headset") << 1;
        QTest::newRow("stored device listed last") << three << QByteArray("Webcam") << 2;
        QTest::newRow("stored device gone") << three << QByteArray("Bluetooth") << 0;
        QTest::newRow("names compare with case") << three << QByteArray("webcam") << 0;
        QTest::newRow("nothing stored") << three << QByteArray() << 0;
        QTest::newRow("no device") << QByteArrayList() << QByteArray("Webcam") << -1;
    }
    void microphoneindex()
    {
        QFETCH(QByteArrayList, devices);
        QFETCH(QByteArray, stored);
        QFETCH(int, index);
        // Written as ::microphoneindex because the slot of the same name hides the function.
        QCOMPARE(::microphoneindex(devices, stored), index);
    }

    // The dialog against the devices this machine has (PulseAudio's null
    // source when it runs; possibly none).
    void microphone_data()
    {
        QTest::addColumn<QString>("stored"); // "last", "gone" or "none"
        QTest::newRow("stored device listed") << "last";
        QTest::newRow("stored device gone") << "gone";
        QTest::newRow("nothing stored") << "none";
    }
    void microphone()
    {
        QFETCH(QString, stored);
        // The devices this machine really lists; the list may be empty.
        const QByteArrayList devices = listmicrophones();
        QByteArray name;
        // When the list is empty, "last" falls through to the unknown name, and the expected index
        // is then -1.
        if (stored == "last" && !devices.isEmpty())
            name = devices.last();
        else if (stored != "none")
            name = "No such microphone";
        // For example, three devices with "last" expect index 2, "gone" or "none" expect 0, and no
        // devices expect -1 in every row.
        const int expected = devices.isEmpty() ? -1 : stored == "last" ? int(devices.size() - 1) : 0;

        // Cancel keeps the stored choice.
        Microname = name;
        // A value no row expects, so a Cancel that stored anything would show.
        Micronummer = 7;
        opensettings([&](TSettings2 *d) { d->Button2->click(); });
        QCOMPARE(Microname, name);
        QCOMPARE(Micronummer, 7);

        // OK without touching the list stores what it opened at.
        opensettings([&](TSettings2 *d) {
            // The list shows every device in the order listmicrophones returns them.
            QCOMPARE(d->ComboBox1->count(), int(devices.size()));
            for (int i = 0; i < devices.size(); ++i)
                QCOMPARE(d->ComboBox1->itemText(i).toLatin1(), devices.at(i));
            QCOMPARE(d->ComboBox1->currentIndex(), expected);
            d->Button1->click();
        });
        // OK stores the name and the index of the entry shown; with no device these are an empty
        // name and -1.
        QCOMPARE(Microname, expected < 0 ? QByteArray() : devices.at(expected));
        QCOMPARE(Micronummer, expected);
    }

    // A colour confirmed in the colour dialog takes effect at once, on the
    // panel and on the entries shown as new, also when the dialog is then
    // cancelled.
    void colour_data()
    {
        QTest::addColumn<bool>("confirmed");
        QTest::addColumn<quint32>("chosen");
        QTest::newRow("new colour") << true << blue;
        QTest::newRow("colour dialog cancelled") << false << blue;
        QTest::newRow("the same colour") << true << green;
    }
    void colour()
    {
        QFETCH(bool, confirmed);
        QFETCH(quint32, chosen);
        // Both green entries count as shown new and must follow the new colour; the clMenuBar
        // entry must keep its own.
        TEintrag *new1 = entry(green);
        TEintrag *new2 = entry(green);
        TEintrag *read = entry(clMenuBar);
        // Opened directly rather than through opensettings, so the colour dialog is the only modal
        // dialog that passes the seam.
        QPointer<TSettings2> d = new TSettings2(Form1);
        d->show();
        QVERIFY(QTest::qWaitForWindowExposed(d));
        QCOMPARE(d->Panel1->color(), green);
        QCOMPARE(d->Panel1->cursor().shape(), Qt::PointingHandCursor);
        QString title;
        quint32 startcolor = 0;
        drive = [&](QDialog *dialog) {
            auto *c = qobject_cast<QColorDialog *>(dialog);
            if (!c)
                return int(QDialog::Rejected);
            title = c->windowTitle();
            startcolor = colorbgr(c->currentColor());
            c->setCurrentColor(lclcolor(chosen));
            return int(confirmed ? QDialog::Accepted : QDialog::Rejected);
        };
        // Clicking the panel opens the colour dialog, which drive answers before this call
        // returns.
        QTest::mouseClick(d->Panel1, Qt::LeftButton);
        drive = nullptr;
        QCOMPARE(shown, QStringList{"QColorDialog"});
        QCOMPARE(title, QStringLiteral("Color for new message"));
        QCOMPARE(startcolor, green);
        // A cancelled colour dialog leaves the colour green.
        const quint32 now = confirmed ? chosen : green;
        QCOMPARE(NewColor, now);
        QCOMPARE(d->Panel1->color(), now);
        QCOMPARE(new1->Color(), now);
        QCOMPARE(new2->Color(), now);
        QCOMPARE(read->Color(), clMenuBar);
        // Cancelling the settings dialog does not take back the colour already applied.
        d->Button2->click();
        QTRY_VERIFY_WITH_TIMEOUT(d.isNull(), patience);
        QCOMPARE(NewColor, now);
        // Reopening shows the stored colour both as the panel's value and in its window palette.
        opensettings([&](TSettings2 *s) {
            QCOMPARE(s->Panel1->color(), now);
            QCOMPARE(s->Panel1->palette().color(QPalette::Window), lclcolor(now));
            s->Button2->click();
        });
        // The entries are deleted here because their parent outlives the case.
        delete new1;
        delete new2;
        delete read;
    }

    void colourvalues()
    {
        // colorbgr puts red in the low byte: red 0x12, green 0x34 and blue 0x56 give 0x563412.
        QCOMPARE(colorbgr(QColor(0x12, 0x34, 0x56)), quint32(0x563412));
        // lclcolor and colorbgr undo each other for this value.
        QCOMPARE(colorbgr(lclcolor(10543776)), quint32(10543776));
    }
};

int main(int argc, char **argv)
{
    return runwindowtest<TestSettingsdlg>(argc, argv);
}

#include "tst_settingsdialog.moc"
