#include "mainwindow.h"
#include "application.h"
#include "servicesettings.h"
#include "windowinstances.h"

#include <QTimer>
#include <QWindow>

#include <cstdio>

namespace {

// Start-up measurements need the moment the main window first stands on the
// screen: with VARNHOLM_REPORT_SHOWN set, the line "shown" goes to standard
// output once its first picture has been painted.
class FirstShowReporter : public QObject {
public:
    explicit FirstShowReporter(QWidget *window) : QObject(window), window_(window) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Expose && watched == window_->windowHandle() &&
            window_->windowHandle()->isExposed()) {
            qApp->removeEventFilter(this);
            // The exposure paints the window before control returns to the event loop.
            QTimer::singleShot(0, this, [] {
                std::fputs("shown\n", stdout);
                std::fflush(stdout);
            });
        }
        return false;
    }

private:
    QWidget *window_;
};

} // namespace

int main(int argc, char *argv[])
{
    // Qt scales every window to the screen's resolution by itself.
    TApplication app(argc, argv);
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

    if (qEnvironmentVariableIsSet("VARNHOLM_REPORT_SHOWN"))
        app.installEventFilter(new FirstShowReporter(Form1));
    Form1->show();
    return app.exec();
}
