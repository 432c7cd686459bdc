#pragma once

#include <QString>

// "hh:mm:ss.zzz" of a duration in milliseconds, e.g. "00:00:07.250" for 7250;
// hours go on past 99 with more digits. A negative duration reads as 0.
QString timetext(qint64 ms);
