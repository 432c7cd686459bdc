#pragma once

#include <QDateTime>
#include <QString>

// The file name of a voice message recorded from `start` (local time):
// "voicemsg_YY_MM_DD_HH_mm_ss.ogg".
QString voicemsgname(const QDateTime &start);
// The recording clock after `elapsed` milliseconds: minutes, seconds and
// tenths, each at least two digits, e.g. "01:15:04" after 75.4 seconds.
QString recordclock(qint64 elapsed);
