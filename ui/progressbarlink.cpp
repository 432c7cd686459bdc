#include "progressbarlink.h"

#include <QProgressBar>

namespace {
constexpr int steps = 1000;
// QProgressBar repaints synchronously on every visible change; a cipher or
// transfer reports thousands of blocks a second, so between its ends the bar
// follows at the pace of a screen refresh instead.
constexpr int pacems = 16;
} // namespace

ProgressBarLink::ProgressBarLink(QProgressBar *bar) : bar_(bar)
{
    bar_->setRange(0, steps);
    later_.setSingleShot(true);
    later_.callOnTimeout(bar_, [this] { apply(pending_); });
    show();
}

void ProgressBarLink::setMinimum(double value)
{
    min_ = value;
    show();
}

void ProgressBarLink::setMaximum(double value)
{
    max_ = value;
    show();
}

void ProgressBarLink::setPosition(double value)
{
    pos_ = value;
    show();
}

void ProgressBarLink::show()
{
    const double span = max_ - min_;
    const double ratio = span > 0 ? (pos_ - min_) / span : 0;
    const int value = int(qBound(0.0, ratio, 1.0) * steps);
    // The ends are shown at once: an empty or a full bar is what the user
    // must never miss.
    if (value == 0 || value == steps || !applied_.isValid() || applied_.elapsed() >= pacems) {
        apply(value);
        return;
    }
    pending_ = value;
    if (!later_.isActive())
        later_.start(int(qMax<qint64>(pacems - applied_.elapsed(), 0)));
}

void ProgressBarLink::apply(int value)
{
    later_.stop();
    applied_.start();
    bar_->setValue(value);
}
