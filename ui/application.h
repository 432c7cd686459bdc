#pragma once

#include <QApplication>

// The application: an exception that escapes an event handler goes to the
// main window's CatchErr instead of ending the program.
class TApplication : public QApplication {
    Q_OBJECT
public:
    TApplication(int &argc, char **argv);
    bool notify(QObject *receiver, QEvent *event) override;
};
