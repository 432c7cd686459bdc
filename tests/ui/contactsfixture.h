#pragma once

// The main window as the contact tests start it: a data folder of this run,
// an own account at the local chat server, a contact list from user.ini.

#include "mainwindow.h"
#include "widgetsof.h"
#include "application.h"
#include "audioengine.h"
#include "cipher.h"
#include "contactitem.h"
#include "freshprogram.h"
#include "modal.h"
#include "servicesettings.h"
#include "state.h"
#include "uitestutil.h"
#include "windowinstances.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

namespace contacts {

inline const QByteArray ownid = "alice";
inline const QByteArray ownpwd = "password1";

// The program's data folder, as the window derives it.
inline QString datafolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QLatin1Char('/') +
           QFileInfo(QCoreApplication::applicationFilePath()).fileName();
}

// One user.ini record.
inline QByteArray record(const QByteArray &nickname, const QByteArray &userid, int symbol = 1,
                         const QByteArray &chatpwd = {})
{
    return "[User]\r\n" + nickname + "\r\n" + userid + "\r\n" + QByteArray::number(symbol) + "\r\n\r\n\r\n" +
           (chatpwd.isEmpty() ? QByteArray() : pwdtostored(chatpwd)) + "\r\ntrue\r\n";
}

// A fresh data folder with own.ini (the account alice) and user.ini, then the
// main window started and shown; dialogs are cancelled until a test answers them.
// The program state is the test's own: it starts from freshprogram().
inline QPointer<TForm1> startwindow(const QByteArray &userini, bool withaccount = true)
{
    QDir(datafolder()).removeRecursively();
    QDir().mkpath(datafolder());
    if (withaccount)
        writeall(datafolder() + QStringLiteral("/own.ini"),
                 "OwnID=" + ownid + "\r\nOwnEmail=alice@example.org\r\nOwnPWD=" + pwdtostored(ownpwd) +
                     "\r\n");
    writeall(datafolder() + QStringLiteral("/user.ini"), userini);
    // Dialogs a test does not answer itself (the account dialog of the start-up,
    // the chat password asked when a conversation opens) are cancelled.
    setmodalanswer([](QDialog *) { return int(QDialog::Rejected); });
    QPointer<TForm1> w = new TForm1;
    w->show();
    if (!QTest::qWaitForWindowExposed(w))
        qWarning("The main window was not exposed");
    return w;
}

inline void selectcontact(TForm1 *w, const QByteArray &userid)
{
    widgetsof(*w).ListView1->clearSelection();
    if (ContactItem *c = w->contactbyid(userid))
        c->setSelected(true);
}

inline QStringList userids(const TForm1 *w)
{
    QStringList ids;
    for (const ContactItem *c : w->contacts())
        ids.append(QString::fromUtf8(c->field(ContactItem::userid)));
    ids.sort();
    return ids;
}

// Two icons show the same picture.
inline bool sameicon(const QIcon &a, const QIcon &b)
{
    return a.pixmap(25).toImage() == b.pixmap(25).toImage();
}

} // namespace contacts

// main() of a window test: HOME and the XDG folders point into a folder of
// this run, so the program's data folder is the test's own.
#define CONTACTS_TEST_MAIN(TestClass)                                                                        \
    int main(int argc, char **argv)                                                                          \
    {                                                                                                        \
        QTemporaryDir home;                                                                                  \
        qputenv("HOME", home.path().toUtf8());                                                               \
        qputenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8());                                          \
        qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());                                      \
        TApplication app(argc, argv);                                                                        \
        /* PortAudio stays up for the whole run, as in the main window's tests. */                           \
        if (AudioEngine::instance().acquire())                                                               \
            AudioEngine::instance().streamopened();                                                          \
        defaultservicesettings();                                                                            \
        TestClass test;                                                                                      \
        return QTest::qExec(&test, argc, argv);                                                              \
    }
