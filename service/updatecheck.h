#pragma once

#include "testseams.h"

#include <QByteArray>
#include <QString>
#include <functional>

class QTimer;

// Asks the service for the newest version. When it is newer than
// `progversion` and the user agrees, downloads the setup program into
// `tempdir` over the verified connection and, when a non-empty file arrived,
// launches it through the main window and sets `updating`. result (also
// answered) is the setup file's path after a launch, "Error" when the version
// request failed or answered nothing, else empty.
QByteArray checkversion(QByteArray &result);

// True when offered weighs more than current (first number x 10^9, second x
// 10^6, third x 10^3, fourth x 1; further numbers count for nothing, a part
// that is no number counts as 0).
bool isnewerversion(const QByteArray &current, const QByteArray &offered);
qint64 versionweight(const QByteArray &version);

// The program's file version ("1.0.2.5") for the running program's own path;
// empty for an empty path or any other file, since only this program carries
// the version stamped in at build time.
QByteArray getversion(const QString &file);

// Asks the user whether to install a newer version (Yes = true). The main
// window installs a message box; until then every question is answered No.
void setupdatequestion(UpdateQuestion question);

// The close timer's tick after an update launch: the timer is stopped, and the
// main window is closed through closewindow once no operation is busy. While
// one is, the timer is started again instead of waiting here: the busy
// operation lies beneath this tick on the stack and cannot end before it returns.
void Timer5Timer(QTimer &timer5, const std::function<void()> &closewindow);
