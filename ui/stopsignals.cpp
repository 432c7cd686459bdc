#include "stopsignals.h"

#include "keptfailures.h"
#include "mainwindowlinks.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The handler only writes the signal's number here; the user-interface thread
// reads it and closes the window, since nothing else is safe in a handler.
int signalpipe[2] = {-1, -1};

void onsignal(int signal)
{
    const int saved = errno;
    const auto number = static_cast<unsigned char>(signal);
    // A full pipe already holds a close that has not been read.
    [[maybe_unused]] const ssize_t written = ::write(signalpipe[1], &number, 1);
    errno = saved;
}

void closewhenfree();

// Closes the main window once it stands on the screen: a signal during the
// start-up waits until the window has been shown.
class CloseWhenShown : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show) {
            watched->removeEventFilter(this);
            deleteLater();
            QTimer::singleShot(0, qApp, closewhenfree);
        }
        return false;
    }
};

void closewhenfree()
{
    QWidget *window = mainwindow<QWidget>();
    if (!window)
        return;
    // Before the program's event loop runs, the end of the loop that a
    // closed window asks for would be lost, and the program would go on
    // without a window.
    if (QThread::currentThread()->loopLevel() == 0) {
        QTimer::singleShot(0, qApp, closewhenfree);
        return;
    }
    // The user cannot close the window while a dialog waits for an answer:
    // the dialog goes first, answered as cancelled, and its caller goes on
    // before the window closes.
    if (QWidget *dialog = QApplication::activeModalWidget()) {
        if (!dialog->close())
            dialog->hide();
        QTimer::singleShot(0, qApp, closewhenfree);
        return;
    }
    if (!window->isVisible()) {
        static QPointer<CloseWhenShown> waiting;
        if (!waiting) {
            waiting = new CloseWhenShown(window);
            window->installEventFilter(waiting);
        }
        return;
    }
    // While the window's close, and so the shut-down, runs, Qt sends it no
    // second close event.
    window->close();
}

void readsignals()
{
    unsigned char numbers[16];
    ssize_t count;
    while ((count = ::read(signalpipe[0], numbers, sizeof numbers)) > 0)
        for (ssize_t i = 0; i < count; ++i)
            qCInfo(lckept, "Signal %d: the main window closes, or its shut-down goes on", int(numbers[i]));
    closewhenfree();
}

} // namespace

void closeonstopsignals()
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, signalpipe) != 0) {
        qCWarning(lckept,
                  "Stop signals: no socket pair (%s); a signal ends the program without its shut-down",
                  std::strerror(errno));
        return;
    }
    auto *notifier = new QSocketNotifier(signalpipe[0], QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, readsignals);

    struct sigaction action = {};
    action.sa_handler = onsignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        struct sigaction before = {};
        if (::sigaction(signal, nullptr, &before) == 0 && before.sa_handler == SIG_IGN)
            continue;
        if (::sigaction(signal, &action, nullptr) != 0)
            qCWarning(lckept, "Stop signals: signal %d keeps ending the program without its shut-down (%s)",
                      signal, std::strerror(errno));
    }
}
