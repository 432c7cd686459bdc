#include "stopsignals.h"

#include "keptfailures.h"
#include "mainwindowlinks.h"

#include <QApplication>
#include <QSocketNotifier>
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

void readsignals()
{
    unsigned char numbers[16];
    ssize_t count;
    while ((count = ::read(signalpipe[0], numbers, sizeof numbers)) > 0)
        for (ssize_t i = 0; i < count; ++i)
            qCInfo(lckept, "Signal %d: the main window closes, or its shut-down goes on", int(numbers[i]));
    // As the user's close: the window's close event stops what runs and
    // closes once that has ended.
    if (QWidget *window = mainwindow<QWidget>())
        window->close();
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
