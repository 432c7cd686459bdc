#include "timetext.h"

QString timetext(qint64 ms)
{
    if (ms < 0)
        ms = 0;
    return QString::asprintf("%.2lld:%.2lld:%.2lld.%.3lld", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60,
                             ms % 1000);
}
