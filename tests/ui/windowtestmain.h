#pragma once

#include "application.h"
#include "audioengine.h"
#include "servicesettings.h"

#include <QTemporaryDir>
#include <QTest>

// Runs the window test Test with everything the program keeps in a home
// folder of this run and the service settings at their defaults.
template <class Test> int runwindowtest(int argc, char **argv)
{
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
    TApplication app(argc, argv);
    // PortAudio stays up for the whole run, so that LeakSanitizer is not
    // confused by ALSA's plugins being loaded and unloaded.
    if (AudioEngine::instance().acquire())
        AudioEngine::instance().streamopened();
    defaultservicesettings();
    Test test;
    return QTest::qExec(&test, argc, argv);
}
