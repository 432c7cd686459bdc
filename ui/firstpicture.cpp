/*
 * Waits for a window's first exposure with a helper object parented to the window that filters
 * every application event; on that exposure it stops filtering, runs the callback once from a
 * zero-delay timer and deletes itself.
 */
#include "firstpicture.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <QWindow>

namespace {

class FirstPicture : public QObject {
public:
    FirstPicture(QWidget *window, const std::function<void()> &then)
        : QObject(window), window_(window), then_(then)
    {
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Before the native window exists windowHandle() is null, which no watched object equals.
        if (event->type() == QEvent::Expose && watched == window_->windowHandle() &&
            window_->windowHandle()->isExposed()) {
            qApp->removeEventFilter(this);
            // The exposure paints the window before control returns to the event loop.
            QTimer::singleShot(0, this, [this] {
                then_();
                deleteLater();
            });
        }
        return false;
    }

private:
    QWidget *window_;
    std::function<void()> then_;
};

} // namespace

void onfirstpicture(QWidget *window, const std::function<void()> &then)
{
    new FirstPicture(window, then);
}
