#include "application.h"

#include "imagelists.h"
#include "mainwindowlinks.h"

#include <exception>

TApplication::TApplication(int &argc, char **argv) : QApplication(argc, argv)
{
    showprogrampictures(this);
}

bool TApplication::notify(QObject *receiver, QEvent *event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception &e) {
        if (MainWindowErrors *window = mainwindow<MainWindowErrors>())
            window->CatchErr(receiver, QString::fromUtf8(e.what()));
    } catch (...) {
        if (MainWindowErrors *window = mainwindow<MainWindowErrors>())
            window->CatchErr(receiver, QStringLiteral("Unknown error"));
    }
    return false;
}
