#include "application.h"

#include "imagelists.h"
#include "mainwindowlinks.h"

#include <QThread>
#include <exception>

namespace {
int depth = 0; // of the user-interface thread
} // namespace

TApplication::TApplication(int &argc, char **argv) : QApplication(argc, argv)
{
    showprogrampictures(this);
    // The windows are laid out left to right in every language; Qt's Hebrew
    // translation would otherwise turn them around.
    setLayoutDirection(Qt::LeftToRight);
}

int TApplication::eventdepth()
{
    return depth;
}

bool TApplication::notify(QObject *receiver, QEvent *event)
{
    const bool uithread = QThread::currentThread() == thread();
    struct Depth {
        bool counted;
        ~Depth()
        {
            if (counted)
                --depth;
        }
    } counted{uithread};
    if (uithread)
        ++depth;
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
