/*
 * Calls processEvents at most once per millisecond, and never before an application object exists.
 */
#include "events.h"

#include <QCoreApplication>
#include <QElapsedTimer>

void letevents()
{
    if (!QCoreApplication::instance())
        return;
    static QElapsedTimer since;
    if (since.isValid() && since.nsecsElapsed() < 1000000)
        return;
    QCoreApplication::processEvents();
    since.start();
}
