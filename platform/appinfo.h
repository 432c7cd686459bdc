#pragma once

#include <QByteArray>
#include <QString>

// The running program file's full path.
QString programfilepath();
// The four-part version that the build stamps into the program.
QByteArray programfileversion();
// The user's per-user application data folder (without a trailing separator).
QString localappdatafolder();
