#include "application.h"

#include "mainwindow.h"
#include "windowinstances.h"

#include <exception>

TApplication::TApplication(int &argc, char **argv) : QApplication(argc, argv) {}

bool TApplication::notify(QObject *receiver, QEvent *event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception &e) {
        if (Form1)
            Form1->CatchErr(receiver, QString::fromUtf8(e.what()));
    } catch (...) {
        if (Form1)
            Form1->CatchErr(receiver, QStringLiteral("Unknown error"));
    }
    return false;
}
