#include "mainwindow.h"
#include "application.h"
#include "firstpicture.h"
#include "servicesettings.h"
#include "stopsignals.h"
#include "windowinstances.h"

#include <QTimer>
#include <cstdio>

int main(int argc, char *argv[])
{
    // Qt scales every window to the screen's resolution by itself.
    TApplication app(argc, argv);
    closeonstopsignals();
    loadservicesettings();

    // The main window first: it is the main form, and its creation runs the
    // start-up before any dialog instance exists.
    new TForm1;
    EditUser1 = new TEditUser1(Form1);
    Wait1 = new TWait1(Form1);
    Usermgm = new TUsermgm(Form1);
    Enterpwd1 = new TEnterpwd1(Form1);
    Playsnd1 = new TPlaysnd1(Form1);
    Settings2 = new TSettings2(Form1);

    // Start-up measurements need the moment the main window first stands on
    // the screen: with VARNHOLM_REPORT_SHOWN set, "shown" goes to standard output.
    if (qEnvironmentVariableIsSet("VARNHOLM_REPORT_SHOWN"))
        onfirstpicture(Form1, [] {
            std::fputs("shown\n", stdout);
            std::fflush(stdout);
        });
    // Shown from within the event loop: a close that a stop asks for once the
    // window stands (closewhenfree.h) then ends that loop, where before it
    // the loop's end would be lost and the program go on without a window.
    QTimer::singleShot(0, Form1, [] { Form1->show(); });
    return app.exec();
}
