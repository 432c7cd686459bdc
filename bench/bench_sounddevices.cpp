// What the sound device list costs the main window, in one run:
// - The processor time of one reading of the devices (PortAudio started, every
//   device probed, as after a change of the sound configuration) beside the
//   processor time of a start without contacts that finds the devices known,
//   from the window's creation to its first picture.
// - The time to the first picture of a start that must read the devices
//   against one that finds them known: the reading waits for that picture, so
//   the two should be alike.
// - The processor time of the idle window with a contact selected, whose
//   status refresh asks for the device list, against the same window with
//   nothing selected, over the same number of refreshes at their usual pace.

#include "mainwindow.h"
#include "../tests/ui/widgetsof.h"
#include "application.h"
#include "benchutil.h"
#include "contactitem.h"
#include "firstpicture.h"
#include "microphones.h"
#include "windowbench.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <ctime>
#include <optional>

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

struct Start {
    double picture;   // wall seconds from the window's creation to its first picture
    double processor; // processor seconds of the process meanwhile
};

// A start without contacts until the window's first picture; a device reading
// it began is waited for afterwards, outside the figures, and the window goes.
std::optional<Start> startwindow()
{
    std::optional<Start> start;
    QElapsedTimer wall;
    wall.start();
    const double processor = processseconds();
    auto *w = new TForm1;
    onfirstpicture(w, [&] {
        start = Start{double(wall.nsecsElapsed()) / 1e9, processseconds() - processor};
    });
    w->show();
    const QDeadlineTimer deadline(30000);
    while (!start && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    while (readingmicrophones()) {
        QCoreApplication::processEvents();
        QThread::msleep(5);
    }
    delete w;
    return start;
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

    // Starts without contacts, one that must read the sound devices and one
    // that finds them known, and a reading of its own, in turns; the best of
    // several each.
    const int rounds = 7;
    Start reading{1e100, 1e100}, known{1e100, 1e100};
    double readingprocessor = 1e100, readingwall = 1e100;
    qsizetype devices = 0;
    for (int i = 0; i < rounds; ++i) {
        for (bool changed : {true, false}) {
            pointservicenowhere();
            QDir(data).removeRecursively();
            if (changed)
                changesoundconfiguration();
            const std::optional<Start> s = startwindow();
            if (!s) {
                std::fprintf(stderr, "bench_sounddevices: the window was not shown\n");
                return 1;
            }
            Start &best = changed ? reading : known;
            best.picture = std::min(best.picture, s->picture);
            best.processor = std::min(best.processor, s->processor);
        }
        changesoundconfiguration();
        QElapsedTimer wall;
        wall.start();
        const double processor = processseconds();
        devices = listmicrophones(true).size();
        readingprocessor = std::min(readingprocessor, processseconds() - processor);
        readingwall = std::min(readingwall, double(wall.nsecsElapsed()) / 1e9);
    }
    std::printf("input devices read: %lld\n", qlonglong(devices));
    report("reading the devices, processor time", readingprocessor, "start, devices known, processor time",
           known.processor);
    report("reading the devices, wall time", readingwall, "start, devices known, wall time", known.picture);
    report("first picture of a start, devices read", reading.picture, "devices known", known.picture);
    report("first picture, devices read minus devices known", reading.picture - known.picture);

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
