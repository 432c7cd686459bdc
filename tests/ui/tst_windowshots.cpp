#include "composertestutil.h"
#include "conversationtestutil.h"

#include "../voice/tonefile.h"
#include "contactdialog.h"
#include "processexit.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTimer>
#include <QToolButton>

#include <cstdio>
#include <functional>

// Screenshots of every window and dialog of the messenger in each shipped
// language, saved as <language>-<window>.png into VARNHOLM_WINDOWSHOTS_DIR
// (default: the build folder's windowshots), to be compared file by file
// (scripts/compare-windowshots.sh) before and after a change that must not
// change a pixel. Two runs on the same code write the same bytes: fixed
// contents, dates, time zone and window sizes, a steady text cursor, no mouse
// over any window, every picture taken once the window is active. Each
// language fails when a text of a pictured window's push buttons, check boxes
// or labels does not fit its control.
//
// The language is chosen at the window's start-up from the command line, so
// each language runs in a process of its own: the test started by ctest
// starts itself once per language with VARNHOLM_WINDOWSHOTS_LANG set.

using namespace contacts;

namespace {

// The only places that reach into the main window's members.
namespace form1 {

// The timers that poll and retry in the background, stopped so that nothing
// changes the window between two pictures.
void quiet(TForm1 *w)
{
    for (QTimer *t : {widgetsof(*w).Timer1, widgetsof(*w).Timer2, widgetsof(*w).Timer4})
        t->stop();
}

// Prepares the contact menu for the selected contact, as a right click does.
void preparecontactmenu(TForm1 *w)
{
    w->PopupMenu1Popup();
}

// Selecting the contact opens its conversation, as a click does.
void selectcontact(TForm1 *w, const QByteArray &id)
{
    w->findChild<QTreeWidget *>(QStringLiteral("ListView1"))->clearSelection();
    w->contactbyid(id)->setSelected(true);
}

QMenu *entrymenu(TEintrag *e)
{
    return e->entrymenu();
}

// The entry menu's items: 4 moves into the archive, 6 sets the message
// password, 8 deletes.
QAction *entryaction(TEintrag *e, int index)
{
    return e->entrymenu()->actions().value(index);
}

} // namespace form1

QString shotsdir()
{
    const QString dir = qEnvironmentVariable("VARNHOLM_WINDOWSHOTS_DIR");
    return dir.isEmpty() ? QStringLiteral(VARNHOLM_WINDOWSHOTS_DEFAULT_DIR) : dir;
}

const QStringList languages{"1031", "1033", "1037", "1049"};

const QStringList windows{"passworddialog-login", "mainwindow",
                          "contactmenu",          "entrymenu",
                          "contactdialog-new",    "contactdialog-edit",
                          "accountdialog",        "passworddialog-send",
                          "passworddialog-chat",  "passworddialog-message",
                          "settingsdialog",       "waitwindow",
                          "voiceplayer",          "question-deletecontact",
                          "question-fire",        "question-archiveentry",
                          "question-deleteentry", "mainwindow-archive"};

QAction *action(TForm1 *w, const char *name)
{
    return w->findChild<QAction *>(QLatin1String(name));
}

template <class T> T *child(QObject *parent, const char *name)
{
    return parent->findChild<T *>(QLatin1String(name));
}

// The room a button's style leaves for its text, beside its icon.
QSize textroom(const QAbstractButton *b, QStyle::SubElement contents, QStyleOptionButton &option)
{
    option.initFrom(b);
    option.text = b->text();
    option.icon = b->icon();
    option.iconSize = b->iconSize();
    QSize room = b->style()->subElementRect(contents, &option, b).size();
    if (!b->icon().isNull())
        room.rwidth() -= b->iconSize().width() + 4;
    return room;
}

// The texts of the window's push buttons, check boxes and labels that do not
// fit their controls as the window shows them.
QStringList cuttexts(const QWidget *window)
{
    QStringList cut;
    for (const QWidget *c : window->findChildren<QWidget *>()) {
        QString text;
        QSize needed;
        QSize room = c->size();
        if (auto *b = qobject_cast<const QPushButton *>(c)) {
            QStyleOptionButton option;
            if (b->autoDefault())
                option.features |= QStyleOptionButton::AutoDefaultButton;
            room = textroom(b, QStyle::SE_PushButtonContents, option);
            text = b->text();
            needed = b->fontMetrics().size(Qt::TextShowMnemonic, text);
        } else if (auto *b = qobject_cast<const QCheckBox *>(c)) {
            QStyleOptionButton option;
            room = textroom(b, QStyle::SE_CheckBoxContents, option);
            text = b->text();
            needed = b->fontMetrics().size(Qt::TextShowMnemonic, text);
        } else if (auto *l = qobject_cast<const QLabel *>(c)) {
            text = l->text();
            needed = l->wordWrap() ? QSize(0, l->heightForWidth(l->width())) : l->sizeHint();
        }
        if (text.isEmpty() || !c->isVisibleTo(window) ||
            (needed.width() <= room.width() && needed.height() <= room.height()))
            continue;
        cut.append(QStringLiteral("%1 %2 \"%3\": needs %4 x %5, has %6 x %7")
                       .arg(QString::fromLatin1(window->metaObject()->className()),
                            c->objectName().isEmpty() ? QString::fromLatin1(c->metaObject()->className())
                                                      : c->objectName(),
                            text)
                       .arg(needed.width())
                       .arg(needed.height())
                       .arg(room.width())
                       .arg(room.height()));
    }
    return cut;
}

} // namespace

// One language: the windows as that language shows them.
class TestWindowShots : public QObject {
    Q_OBJECT

    std::unique_ptr<ChatServerFixture> server;
    QPointer<TForm1> w;
    const QString lang = qEnvironmentVariable("VARNHOLM_WINDOWSHOTS_LANG");

    bool save(const QString &window, const QImage &image) const
    {
        return !image.isNull() && image.width() > 0 && image.height() > 0 &&
               image.save(shotsdir() + QLatin1Char('/') + lang + QLatin1Char('-') + window +
                          QStringLiteral(".png"));
    }

    // Every interface text of the windows pictured that does not fit its
    // control in this language.
    QStringList cut;

    QImage picture(QWidget *window)
    {
        cut += cuttexts(window);
        return window->grab().toImage();
    }

    // The picture of the dialog that open shows modally, taken once the
    // dialog is the active window; the dialog is then cancelled.
    QImage modal(const std::function<void()> &open)
    {
        QImage image;
        setmodalanswer([this, &image](QDialog *d) {
            d->show();
            if (QTest::qWaitForWindowActive(d, patience))
                image = picture(d);
            return int(QDialog::Rejected);
        });
        open();
        setmodalanswer([](QDialog *) { return int(QDialog::Rejected); });
        return image;
    }

    // The main window as the active window: the offscreen platform does not
    // hand the activation back to it when a dialog closes.
    QImage mainwindowshot()
    {
        w->activateWindow();
        return QTest::qWaitForWindowActive(w, patience) ? picture(w) : QImage();
    }

    static QImage menu(QMenu *m, const QPoint &where)
    {
        m->popup(where);
        QImage image;
        if (QTest::qWaitForWindowExposed(m, patience))
            image = m->grab().toImage();
        m->close();
        return image;
    }

    TEintrag *entrywith(const QString &attachment) const
    {
        for (TEintrag *e : w->findChildren<TEintrag *>())
            if (e->anhang() == attachment && !e->removed())
                return e;
        return nullptr;
    }

    // The entries the conversation view shows; a discarded one may stay a
    // child until it is freed.
    int shownentries() const
    {
        int n = 0;
        for (const TEintrag *e : w->findChildren<TEintrag *>())
            n += e->removed() ? 0 : 1;
        return n;
    }

    void click(const char *button) const
    {
        QToolButton *b = child<QToolButton>(w, button);
        QVERIFY2(b && b->isEnabled(), button);
        b->click();
    }

private slots:
    // Alice's account without a stored password (the start-up asks for it),
    // three contacts, one with a chat password, and Bob's conversation open:
    // texts both ways, a file, a voice message and a text being written.
    void initTestCase()
    {
        QVERIFY(languages.contains(lang));
        QVERIFY(QDir().mkpath(shotsdir()));
        server = composer::startserver({"bob", "carol", "dave"});
        QVERIFY(server->isrunning());

        QDir(datafolder()).removeRecursively();
        QVERIFY(QDir().mkpath(datafolder()));
        QVERIFY(writeall(datafolder() + QStringLiteral("/own.ini"),
                         "OwnID=" + ownid + "\r\nOwnEmail=alice@example.org\r\n"));
        QVERIFY(writeall(datafolder() + QStringLiteral("/user.ini"),
                         record("Bob", "bob", 15) + record("Carol", "carol", 16, "ourchat1") +
                             record("Dave", "dave", 21)));
        QVERIFY(writeall(
            datafolder() + QLatin1Char('/') + QFileInfo(QCoreApplication::applicationFilePath()).fileName() +
                QStringLiteral(".ini"),
            "Top=110\r\nLeft=283\r\nWidth=1102\r\nHeight=867\r\nCol1=150\r\nCol2=150\r\nSpPos=360\r\n"
            "Playvolume=80\r\n"));

        // The start-up asks for the account's password: taken as a picture,
        // then entered.
        QImage login;
        setmodalanswer([this, &login](QDialog *d) {
            if (auto *p = qobject_cast<TEnterpwd1 *>(d)) {
                p->show();
                if (QTest::qWaitForWindowActive(p, patience))
                    login = picture(p);
                p->Edit1->setText(QString::fromUtf8(ownpwd));
                p->Button1->click();
                return p->result();
            }
            return int(QDialog::Rejected);
        });
        w = new TForm1;
        setmodalanswer([](QDialog *) { return int(QDialog::Rejected); });
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w, patience));
        QVERIFY(save("passworddialog-login", login));
        QTRY_VERIFY_WITH_TIMEOUT(loggedin, 60000);

        using convtest::messagebytes;
        QVERIFY(convtest::writemessage(
            "bob", 0,
            messagebytes("Hi Alice! The photos from Saturday.", "0", "photos.zip", QByteArray(3000, 'z'))));
        QVERIFY(convtest::writemessage(
            "bob", 1, messagebytes("Thanks, they look great!", "1", {}, {}, "13.12.2026 13:42:10")));
        QTemporaryDir dir;
        const QString tone = dir.filePath(QStringLiteral("tone.ogg"));
        QVERIFY(writetone(tone, SF_FORMAT_OGG | SF_FORMAT_VORBIS, 44100, 3.5, 440, {0.6, 0.3}));
        QVERIFY(convtest::writemessage(
            "bob", 2,
            messagebytes({}, "0", "voicemsg_20261213_134500.ogg", readall(tone), "13.12.2026 13:45:00")));
        QVERIFY(convtest::writemessage(
            "bob", 3,
            messagebytes("See you on Sunday.\nAnd bring the map.", "1", {}, {}, "13.12.2026 14:01:30")));
        QVERIFY(convtest::writemessage(
            "bob", 4, messagebytes("An older word, kept in the archive.", "0", {}, {}, "01.11.2026 09:15:00"),
            true));
        form1::selectcontact(w, "bob");
        QTRY_COMPARE_WITH_TIMEOUT(shownentries(), 4, patience);
        auto *composer = child<QPlainTextEdit>(w, "MsgTxt");
        QVERIFY(composer);
        composer->setPlainText(QStringLiteral("Shall I bring the cake?"));
        form1::quiet(w);
    }

    void cleanupTestCase()
    {
        setmodalanswer({});
        delete w;
    }

    void main_window() { QVERIFY(save("mainwindow", mainwindowshot())); }

    void contactmenu()
    {
        QMenu *m = child<QMenu>(w, "PopupMenu1");
        QVERIFY(m);
        form1::preparecontactmenu(w);
        QVERIFY(save("contactmenu", menu(m, w->mapToGlobal(QPoint(40, 80)))));
    }

    void entrymenu()
    {
        TEintrag *e = entrywith(QStringLiteral("photos.zip"));
        QVERIFY(e);
        QVERIFY(save("entrymenu", menu(form1::entrymenu(e), e->mapToGlobal(QPoint(20, 20)))));
    }

    void contactdialog()
    {
        QVERIFY(save("contactdialog-new", modal([this] { click("newuser2"); })));
        QVERIFY(save("contactdialog-edit", modal([this] { action(w, "MenuItem2")->trigger(); })));
    }

    void accountdialog()
    {
        QVERIFY(save("accountdialog", modal([this] { click("SpeedButton1"); })));
    }

    void passworddialog()
    {
        QVERIFY(save("passworddialog-send", modal([this] { click("getpwd2"); })));
        QVERIFY(save("passworddialog-chat", modal([this] { action(w, "PWDEntry1")->trigger(); })));
        TEintrag *e = entrywith(QStringLiteral("photos.zip"));
        QVERIFY(e);
        QVERIFY(save("passworddialog-message", modal([e] { form1::entryaction(e, 6)->trigger(); })));
    }

    void settingsdialog()
    {
        QVERIFY(save("settingsdialog", modal([this] { click("Settings1"); })));
    }

    void waitwindow()
    {
        showwait(langtext.value(75), langtext.value(29));
        QVERIFY(Wait1);
        QVERIFY(QTest::qWaitForWindowExposed(Wait1, patience));
        const QImage image = picture(Wait1);
        Wait1->close();
        Wait1 = nullptr;
        QVERIFY(save("waitwindow", image));
    }

    // The player starts playing when it becomes active: its picture is taken
    // as it is first shown, before the sound moves its position.
    void voiceplayer()
    {
        TEintrag *e = entrywith(QStringLiteral("voicemsg_20261213_134500.ogg"));
        QVERIFY(e);
        QImage image;
        setmodalanswer([this, &image](QDialog *d) {
            d->show();
            image = picture(d);
            return int(QDialog::Rejected);
        });
        e->openangang();
        setmodalanswer([](QDialog *) { return int(QDialog::Rejected); });
        QVERIFY(save("voiceplayer", image));
    }

    void questions()
    {
        QVERIFY(save("question-deletecontact", modal([this] { action(w, "MenuItem3")->trigger(); })));
        auto *fire = child<QCheckBox>(w, "Feuer2");
        QVERIFY(fire);
        fire->setChecked(true);
        QVERIFY(save("question-fire", modal([this] { click("feuer3"); })));
        fire->setChecked(false);
        TEintrag *e = entrywith(QStringLiteral("photos.zip"));
        QVERIFY(e);
        QVERIFY(save("question-archiveentry", modal([e] { form1::entryaction(e, 4)->trigger(); })));
        QVERIFY(save("question-deleteentry", modal([e] { form1::entryaction(e, 8)->trigger(); })));
        QCOMPARE(shownentries(), 4);
    }

    void archive()
    {
        action(w, "Archiv1")->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(shownentries(), 1, patience);
        QVERIFY(save("mainwindow-archive", mainwindowshot()));
        action(w, "showchat1")->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(shownentries(), 4, patience);
    }

    // Last: what the pictures of this language showed cut.
    void textsfit() { QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QLatin1Char('\n')))); }
};

// What ctest runs: one process per language, each saving its pictures.
class TestAllLanguages : public QObject {
    Q_OBJECT
private slots:
    void shots_data()
    {
        QTest::addColumn<QString>("lang");
        for (const QString &l : languages)
            QTest::newRow(qPrintable(l)) << l;
    }
    void shots()
    {
        QFETCH(QString, lang);
        for (const QString &window : windows)
            QFile::remove(shotsdir() + QLatin1Char('/') + lang + QLatin1Char('-') + window +
                          QStringLiteral(".png"));
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VARNHOLM_WINDOWSHOTS_LANG"), lang);
        process.setProcessEnvironment(env);
        // Its output is read, for a sanitizer's report, and then passed on.
        process.setProcessChannelMode(QProcess::MergedChannels);
        endwithtest(process);
        process.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(process.waitForStarted(patience));
        QVERIFY(process.waitForFinished(-1));
        const QByteArray output = process.readAll();
        std::fwrite(output.constData(), 1, size_t(output.size()), stderr);
        QCOMPARE(processExitProblem(process, output), QString());
        for (const QString &window : windows) {
            const QString file =
                shotsdir() + QLatin1Char('/') + lang + QLatin1Char('-') + window + QStringLiteral(".png");
            QVERIFY2(QImage(file).width() > 0, qPrintable(file));
        }
    }
};

int main(int argc, char **argv)
{
    const QByteArray lang = qgetenv("VARNHOLM_WINDOWSHOTS_LANG");
    if (lang.isEmpty()) {
        QCoreApplication app(argc, argv);
        TestAllLanguages test;
        return QTest::qExec(&test, argc, argv);
    }
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
    // The dates of the entries are shown in local time, in the system's format.
    qputenv("TZ", "Europe/Berlin");
    qputenv("LC_ALL", "C.UTF-8");
    // The language as the program's command-line argument.
    std::vector<char *> args(argv, argv + argc);
    QByteArray langarg = lang;
    args.insert(args.begin() + 1, langarg.data());
    int count = int(args.size());
    TApplication app(count, args.data());
    // A text cursor that does not blink is drawn the same in every picture.
    QApplication::setCursorFlashTime(0);
    if (AudioEngine::instance().acquire())
        AudioEngine::instance().streamopened();
    defaultservicesettings();
    TestWindowShots test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_windowshots.moc"
