#pragma once

// The main window with contacts and message files, for the tests of the
// conversation view and its message entries.

#include "mainwindow.h"
#include "widgetsof.h"
#include "application.h"
#include "audioengine.h"
#include "contactitem.h"
#include "freshprogram.h"
#include "messageentry.h"
#include "modal.h"
#include "msgfile.h"
#include "msgfolders.h"
#include "servicesettings.h"
#include "shellopen.h"
#include "state.h"
#include "uitestutil.h"
#include "windowinstances.h"

#include <QDialog>
#include <QDir>
#include <QPointer>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

namespace convtest {

// A date line as the store writes it.
inline const QByteArray defaultdate = "13.12.2026 13:30:00";

// A message file written byte for byte: flag "1" sent, "0" or a zero byte received.
inline QByteArray messagebytes(const QByteArray &text, const QByteArray &flag = "0",
                               const QByteArray &attachname = {}, const QByteArray &attachment = {},
                               const QByteArray &date = defaultdate)
{
    return date + '\r' + flag + '\r' + marker + '\r' + text.toBase64() + '\r' + marker + '\r' + attachname +
           '\r' + marker + '\r' + attachment;
}

inline bool writemessage(const QByteArray &contact, qint32 number, const QByteArray &bytes,
                         bool archive = false)
{
    return writeall(msgfilepath(contact, number, archive), bytes);
}

inline ContactItem *contact(TForm1 *w, const QByteArray &id)
{
    for (ContactItem *c : w->contacts())
        if (c->field(ContactItem::userid) == id)
            return c;
    return nullptr;
}

// Selecting the item opens its conversation, as a click would.
inline void select(TForm1 *w, const QByteArray &id)
{
    widgetsof(*w).ListView1->clearSelection();
    contact(w, id)->setSelected(true);
}

// The main window of a fresh program whose chat service address has nobody
// listening.
inline QPointer<TForm1> startwindow()
{
    freshprogram();
    baseurl = "https://127.0.0.1:9/chat/";
    PWDatEntry = false;
    // The start-up's dialogs are cancelled; tests install their own answers later.
    setmodalanswer([](QDialog *) { return int(QDialog::Rejected); });
    QPointer<TForm1> w = new TForm1;
    w->show();
    if (!QTest::qWaitForWindowExposed(w))
        qWarning("the main window was not exposed");
    return w;
}

inline void closewindow(QPointer<TForm1> &w)
{
    setmodalanswer({});
    setshellopener({});
    delete w;
    QDir(msgdir).removeRecursively();
}

// The application of a test program: a home folder of its own and a fixed
// time zone.
template <typename Test> int runtest(int argc, char **argv)
{
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
    qputenv("TZ", "Europe/Berlin");
    TApplication app(argc, argv);
    if (AudioEngine::instance().acquire())
        AudioEngine::instance().streamopened();
    defaultservicesettings();
    Test test;
    return QTest::qExec(&test, argc, argv);
}

} // namespace convtest
