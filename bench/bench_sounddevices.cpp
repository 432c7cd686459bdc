// What the sound device list costs the main window, in one run:
// - PortAudio's part of a start until the window is shown, with no contacts:
//   a start that must read the sound devices (the sound configuration just
//   changed, as the first start of a process finds no list read before it)
//   against one that finds them read already.
// - The processor time of the idle window with a contact selected, whose
//   status refresh asks for the device list, against the same window with
//   nothing selected, over the same number of refreshes at their usual pace.

#include "mainwindow.h"
#include "../tests/ui/widgetsof.h"
#include "application.h"
#include "benchutil.h"
#include "contactitem.h"
#include "microphones.h"
#include "windowbench.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <ctime>

namespace {

double processseconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

void changesoundconfiguration()
{
    static int round = 0;
    QFile f(QDir::homePath() + "/.asoundrc");
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write("# " + QByteArray::number(++round) + "\n");
}

TForm1 *showwindow()
{
    auto *w = new TForm1;
    w->show();
    if (!QTest::qWaitForWindowExposed(w))
        std::printf("window not exposed\n");
    return w;
}

// Processor seconds of the idle window over `refreshes` status refreshes.
double idle(TForm1 *w, int refreshes)
{
    int ticks = 0;
    QObject counter;
    QObject::connect(widgetsof(*w).Timer4, &QTimer::timeout, &counter, [&] { ++ticks; });
    widgetsof(*w).Timer4->start(); // the next refresh a whole interval away
    const double start = processseconds();
    while (ticks < refreshes)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return processseconds() - start;
}

} // namespace

int main(int argc, char **argv)
{
    OfflineHome home;
    TApplication app(argc, argv);
    pointservicenowhere();

    const QString data = programdatafolder();

    // Start-up without contacts: one that must read the sound devices, one
    // that finds them read already, the best of several each.
    const int rounds = 7;
    auto start = [&](bool changed) {
        pointservicenowhere();
        QDir(data).removeRecursively();
        if (changed)
            changesoundconfiguration();
        delete showwindow();
    };
    // The start is over when the window shows; the reading it began goes on.
    auto settle = [] {
        while (readingmicrophones())
            QThread::msleep(5);
    };
    double reading = 1e100, known = 1e100;
    for (int i = 0; i < rounds; ++i) {
        reading = std::min(reading, besttime(1, [&] { start(true); }));
        settle();
        known = std::min(known, besttime(1, [&] { start(false); }));
    }
    report("start without contacts, devices read", reading, "devices known", known);
    report("PortAudio's part of a start without contacts", std::max(0.0, reading - known), "the whole start",
           reading, 0.25);

    // The idle window, with one contact.
    QDir().mkpath(data);
    QFile users(data + "/user.ini");
    if (users.open(QIODevice::WriteOnly))
        users.write("[User]\r\nAnna\r\nanna\r\n3\r\n\r\n\r\n\r\nfalse\r\n");
    users.close();
    TForm1 *w = showwindow();
    // Taken in turns, the best of each: a few milliseconds of processor time
    // over half a minute, which any other work of the machine disturbs.
    const int refreshes = 4;
    double none = 1e100, selected = 1e100;
    for (int r = 0; r < 3; ++r) {
        widgetsof(*w).ListView1->clearSelection();
        none = std::min(none, idle(w, refreshes));
        widgetsof(*w).ListView1->setCurrentItem(w->contacts().value(0));
        selected = std::min(selected, idle(w, refreshes));
    }
    report("idle with a contact selected", selected, "idle with nothing selected", none, 1.5);
    delete w;
    return 0;
}
