#include "appinfo.h"
#include "random.h"
#include "servicesettings.h"
#include "state.h"

#include <QApplication>
#include <QLabel>
#include <QMainWindow>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    randomize();
    loadservicesettings();
    progversion = programfileversion();

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Varnholm - V. ") + QString::fromLatin1(progversion));
    window.setCentralWidget(new QLabel(QStringLiteral("Varnholm")));
    window.resize(640, 480);
    window.show();
    return app.exec();
}
