#pragma once

// Set-up shared by the benchmarks that start the main window: a home folder of
// their own, the offscreen platform unless another is chosen, and a service
// address where nothing listens, so start-up requests fail at once and the
// figures are the program's own work.

#include "modal.h"
#include "servicesettings.h"
#include "state.h"

#include <QCoreApplication>
#include <QDialog>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

// Before the application object exists.
inline void prepareofflinehome(const QTemporaryDir &home)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8());
}

// A home folder of the run, prepared; made before the application object.
struct OfflineHome {
    OfflineHome() { prepareofflinehome(dir); }
    QTemporaryDir dir;
};

// After the application object exists, before each start of the window: the
// program state as the program has it when it starts.
inline void pointservicenowhere()
{
    resetprogramstate();
    defaultservicesettings();
    baseurl = "https://127.0.0.1:9/chat/";
    setmodalanswer([](QDialog *) { return int(QDialog::Rejected); });
}

// The program's data folder in the home of the run.
inline QString programdatafolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/" +
           QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
}
