// The program state and the test seams: one call each gives back what a
// starting program has.

#include "freshprogram.h"
#include "fakemainwindow.h"
#include "servicesettings.h"
#include "shellopen.h"
#include "state.h"
#include "testseams.h"
#include "updatecheck.h"

#include <QtTest>

namespace {
// A variable of each kind of initial value, as the process started with it.
struct Sample {
    QString msgdir, tempdir;
    QByteArray OwnID, baseurl;
    QStringList msglist, langtext;
    int requesttimeout, busy;
    qint32 Playvolume, Micronummer;
    quint32 NewColor;
    bool firstlogin, PWDatEntry, loggedin, recording;
    MainWindowLink *Form1link;

    static Sample now()
    {
        return {::msgdir,         ::tempdir,  ::OwnID,      ::baseurl,     ::msglist,  ::langtext,
                ::requesttimeout, ::busy,     ::Playvolume, ::Micronummer, ::NewColor, ::firstlogin,
                ::PWDatEntry,     ::loggedin, ::recording,  ::Form1link};
    }
    bool operator==(const Sample &) const = default;
};
} // namespace

class TestProgramState : public QObject {
    Q_OBJECT

    Sample atstart = Sample::now();
    int forgotten = 0; // counted by a forgetter that stays registered for the process's life

private slots:
    void resetgivesthestartvalues()
    {
        QCOMPARE(atstart.msgdir, QStringLiteral("msg"));
        msgdir = tempdir = QStringLiteral("/elsewhere");
        OwnID = baseurl = "changed";
        msglist = langtext = QStringList{QStringLiteral("changed")};
        requesttimeout = busy = Playvolume = Micronummer = 7;
        NewColor = 0xFF;
        firstlogin = PWDatEntry = false;
        loggedin = recording = true;
        FakeMainWindow window;
        QVERIFY(!(Sample::now() == atstart));

        resetprogramstate();
        QVERIFY(Sample::now() == atstart);
    }

    // The seams of every layer are emptied together, and what a layer
    // registered to forget is forgotten with them.
    void seamsresettogether()
    {
        onresettestseams([this] { ++forgotten; });
        testseams().modalanswer = [](QDialog *) { return 1; };
        testseams().beeper = [] {};
        setshellopener([](const QString &) { return true; });
        setupdatequestion([](const QString &, const QString &) { return true; });

        resettestseams();
        QVERIFY(!testseams().modalanswer);
        QVERIFY(!testseams().beeper);
        QVERIFY(!testseams().shellopener);
        QVERIFY(!testseams().updatequestion);
        QCOMPARE(forgotten, 1);
    }

    // A test starts from the program state, no seam and the default service
    // settings, whatever the test before it left.
    void freshprogramforatest()
    {
        OwnID = "left over";
        cafile = QStringLiteral("/some/ca.pem");
        setshellopener([](const QString &) { return true; });
        freshprogram();
        QVERIFY(OwnID.isEmpty());
        QVERIFY(!testseams().shellopener);
        const QByteArray url = baseurl, key = keyphrase;
        defaultservicesettings();
        QCOMPARE(baseurl, url);
        QCOMPARE(keyphrase, key);
        QVERIFY(cafile.isEmpty());
        QCOMPARE(keyphrase.size(), 90);
    }
};

QTEST_GUILESS_MAIN(TestProgramState)
#include "tst_programstate.moc"
