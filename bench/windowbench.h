#pragma once

// Set-up shared by the benchmarks that start the main window: a home folder of
// their own, the offscreen platform unless another is chosen, and a service
// address where nothing listens, so start-up requests fail at once and the
// figures are the program's own work.

#include "modal.h"
#include "servicesettings.h"
#include "state.h"

#include <QDialog>
#include <QTemporaryDir>

// Before the application object exists.
inline void prepareofflinehome(const QTemporaryDir &home)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8());
}

// After the application object exists.
inline void pointservicenowhere()
{
    defaultservicesettings();
    baseurl = "https://127.0.0.1:9/chat/";
    setmodalanswer([](QDialog *) { return int(QDialog::Rejected); });
}
