#include "progressbarlink.h"

#include <QProgressBar>

namespace {
constexpr int steps = 1000;
}

ProgressBarLink::ProgressBarLink(QProgressBar *bar) : bar_(bar)
{
    bar_->setRange(0, steps);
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
    bar_->setValue(int(qBound(0.0, ratio, 1.0) * steps));
}
