/*
 * Builds a voice message's file name from its start time, and the recording clock text from
 * elapsed milliseconds; minutes are not capped, so 6005300 ms gives 100:05:03.
 */
#include "voicemsg.h"

namespace {

QString twodigits(qint64 value)
{
    return QString::number(value).rightJustified(2, QLatin1Char('0'));
}

} // namespace

QString voicemsgname(const QDateTime &start)
{
    return QStringLiteral("voicemsg_") + start.toString(QStringLiteral("yy_MM_dd_HH_mm_ss")) +
           QStringLiteral(".ogg");
}

QString recordclock(qint64 elapsed)
{
    return twodigits(elapsed / 60000) + QLatin1Char(':') + twodigits(elapsed % 60000 / 1000) +
           QLatin1Char(':') + twodigits(elapsed % 1000 / 100);
}
