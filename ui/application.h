#pragma once

#include <QApplication>

// The application: an exception that escapes an event handler goes to the
// main window's CatchErr instead of ending the program.
class TApplication : public QApplication {
    Q_OBJECT
public:
    TApplication(int &argc, char **argv);
    bool notify(QObject *receiver, QEvent *event) override;

    // How many events are being delivered on the user-interface thread, one
    // inside the other: 1 for an event the outermost loop delivers, more for
    // one delivered by a loop that a handler runs (a request, a dialog,
    // processEvents). 0 outside any event, and wherever the application is
    // not a TApplication.
    static int eventdepth();
};
