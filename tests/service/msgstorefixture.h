#pragma once

// Helpers shared by the message store tests.

#include "datafolder.h"
#include "fakemainwindow.h"
#include "msgfolders.h"

#include <QFile>
#include <QTest>

inline QByteArray readfile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline void writefile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(data), data.size());
}

// Bytes that differ from position to position and from block to block.
inline QByteArray patterned(int length)
{
    QByteArray data(length, Qt::Uninitialized);
    for (int i = 0; i < length; ++i)
        data[i] = char((quint32(i) * 7919u + 13u) ^ (quint32(i) >> 5));
    return data;
}

// A fresh data folder with the folders of one contact, and a main window in
// which that contact is selected with the given chat password.
template <typename Window = FakeMainWindow> struct ContactFixture {
    explicit ContactFixture(const QByteArray &id, const QString &chatpwd = QString())
    {
        window.contacts = {{id, chatpwd}};
        window.selected = 0;
        ok = makecontactfolders(id);
    }
    TestDataFolder data;
    Window window;
    bool ok = false;
};
