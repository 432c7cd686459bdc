#include "progressbarlink.h"

#include <QProgressBar>

namespace {
constexpr int steps = 1000;
// QProgressBar repaints synchronously on every visible change; a cipher or
// transfer reports thousands of blocks a second, so the bar follows at the
// pace of a screen refresh instead.
constexpr int pacems = 16;
} // namespace

ProgressBarLink::ProgressBarLink(QProgressBar *bar) : bar_(bar)
{
    bar_->setRange(0, steps);
    later_.setSingleShot(true);
    later_.callOnTimeout(bar_, [this] { bar_->setValue(pending_); });
    bar_->setValue(0);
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
    pending_ = int(qBound(0.0, ratio, 1.0) * steps);
    // Every change waits for the next refresh, so an operation shorter than
    // one (a small file, a short request) costs no paint at all.
    if (!later_.isActive())
        later_.start(pacems);
}
