#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

// How long a window test waits for what must happen (a window gone, a focus
// moved, a player's end): enough for a loaded machine running the sanitizer
// build on two cores. A wait ends as soon as its condition holds.
inline constexpr int patience = 30000;

// Small file helpers of the window tests.
inline QByteArray readall(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

inline bool writeall(const QString &path, const QByteArray &content)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(content) == content.size();
}
