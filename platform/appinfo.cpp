/*
 * Answers where the running program file lives, the version stamped in at build time, and the
 * user's writable generic data folder.
 */
#include "appinfo.h"

#include <QCoreApplication>
#include <QStandardPaths>

QString programfilepath()
{
    return QCoreApplication::applicationFilePath();
}

QByteArray programfileversion()
{
    return QByteArrayLiteral(VARNHOLM_VERSION);
}

QString localappdatafolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
}
