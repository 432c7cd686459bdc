#pragma once

#include <QString>

// "hh:mm:ss.zzz" of a duration in milliseconds, e.g. "00:00:07.250" for 7250;
// hours go on past 99 with more digits. A negative duration reads as 0.
QString timetext(qint64 ms);

// The duration in milliseconds of a count of frames at rate frames a second;
// 0 for a rate that is not positive. The count is what a sound library
// reports: its largest value for a length it does not know, or whatever a
// hostile file claims. It is clamped first, to 0 up to what can be multiplied
// by 1000 in 64 bits.
qint64 framesms(qint64 frames, int rate);
