#include "closewhenfree.h"

#include "application.h"
#include "mainwindowlinks.h"
#include "modal.h"
#include "requestframe.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace {

bool closingnow = false;

// While an operation runs, the attempt comes again after this many
// milliseconds: often enough to close within a moment of its end, seldom
// enough not to keep the thread busy meanwhile.
constexpr int retryms = 20;

void attempt();

// One attempt is pending at a time.
void schedule(int ms)
{
    static QPointer<QTimer> timer;
    if (!timer) {
        timer = new QTimer(qApp);
        timer->setSingleShot(true);
        QObject::connect(timer, &QTimer::timeout, attempt);
    }
    if (!timer->isActive())
        timer->start(ms);
}

// Schedules the close once the main window stands on the screen: a stop
// during the start-up waits until the window has been shown.
class CloseWhenShown : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show) {
            watched->removeEventFilter(this);
            deleteLater();
            schedule(0);
        }
        return false;
    }
};

void attempt()
{
    QWidget *window = mainwindow<QWidget>();
    if (!window)
        return;
    // A menu's loop ends once it is closed; nothing frees it.
    if (QWidget *popup = QApplication::activePopupWidget()) {
        popup->close();
        schedule(retryms);
        return;
    }
    // This attempt is an event of its own: with any other handler beneath
    // it, besides the innermost dialog's loop, an operation is under way.
    if (TApplication::eventdepth() > innermostmodaldepth() + 1) {
        schedule(retryms);
        return;
    }
    // A dialog waiting for an answer goes first, answered as cancelled from
    // its own loop, and its caller goes on before the window closes.
    if (QWidget *modal = QApplication::activeModalWidget()) {
        if (auto *dialog = qobject_cast<QDialog *>(modal))
            dialog->done(QDialog::Rejected);
        else if (!modal->close())
            modal->hide();
        schedule(retryms);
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
    closingnow = true;
    window->close();
    closingnow = false;
}

} // namespace

void closewhenfree()
{
    requeststop();
    schedule(0);
}

bool closingwhenfree()
{
    return closingnow;
}
