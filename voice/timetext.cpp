/*
 * Formats millisecond durations as clock text and turns frame counts at a sample rate into
 * milliseconds, clamping negative or overflowing input.
 */
#include "timetext.h"

#include <algorithm>
#include <limits>

QString timetext(qint64 ms)
{
    if (ms < 0)
        ms = 0;
    return QString::asprintf("%.2lld:%.2lld:%.2lld.%.3lld", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60,
                             ms % 1000);
}

qint64 framesms(qint64 frames, int rate)
{
    if (rate <= 0)
        return 0;
    constexpr qint64 maxframes = std::numeric_limits<qint64>::max() / 1000;
    return std::clamp<qint64>(frames, 0, maxframes) * 1000 / rate;
}
