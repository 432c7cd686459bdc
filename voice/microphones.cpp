#include "microphones.h"

#include "audioengine.h"
#include "busyguard.h"
#include "state.h"

#include <exception>

bool isprintable(const QByteArray &text)
{
    for (char c : text)
        if (quint8(c) < 32 || quint8(c) > 127)
            return false;
    return true;
}

QByteArrayList listmicrophones(bool rescan)
{
    // The list of the last scan: starting PortAudio just to read it again costs
    // tens of milliseconds, too much for every keystroke in the composer.
    static QByteArrayList last;
    static bool scanned = false;
    if (!rescan && scanned)
        return last;
    AudioEngineHold hold;
    if (!hold.ok())
        return {};
    AudioEngine::instance().refresh();
    QByteArrayList list;
    for (const QByteArray &name : AudioEngine::instance().inputdevicenames())
        if (isprintable(name))
            list.append(name);
    last = list;
    scanned = true;
    return list;
}

void matchmicrophone(const QByteArrayList &devices, QByteArray &name, qint32 &number)
{
    const qsizetype at = devices.indexOf(name);
    if (at >= 0) {
        number = qint32(at);
    } else if (!devices.isEmpty()) {
        name = devices.first();
        number = 0;
    }
}

bool checkmicrophones(bool rescan)
{
    BusyGuard guard;
    try {
        const QByteArrayList devices = listmicrophones(rescan);
        matchmicrophone(devices, Microname, Micronummer);
        return !devices.isEmpty();
    } catch (const std::exception &) {
        return false;
    }
}
