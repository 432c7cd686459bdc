#include "microphones.h"

#include "audioengine.h"
#include "busyguard.h"
#include "devicesignature.h"
#include "state.h"

#include <exception>
#include <future>
#include <optional>

namespace {

struct Reading {
    QByteArrayList names; // those that pass isprintable
    QByteArray system;    // the system's sound devices then; empty when not read anew
};

Reading readdevices(bool mayrestart)
{
    Reading reading;
    const QByteArray system = sounddevicesignature();
    bool current = false;
    for (const QByteArray &name : AudioEngine::instance().scaninputdevices(&current, mayrestart))
        if (isprintable(name))
            reading.names.append(name);
    if (current)
        reading.system = system;
    return reading;
}

// Reading the list means starting PortAudio, a tenth of a second or more and
// a probe of every device through each sound library: it is read only when
// the system's sound devices may have changed since the last reading.
struct DeviceList {
    QByteArrayList last;
    QByteArray lastsystem;
    bool scanned = false;
    std::optional<std::future<Reading>> ahead;

    // Read before, and the system's devices as they were then.
    bool unchanged() const
    {
        return scanned && !lastsystem.isEmpty() && sounddevicesignature() == lastsystem;
    }

    void take(const Reading &reading)
    {
        last = reading.names;
        lastsystem = reading.system;
        scanned = true;
    }
};

DeviceList &devicelist()
{
    // The engine outlives the list, whose destruction waits for a reading
    // ahead that is still under way.
    AudioEngine::instance();
    static DeviceList list;
    return list;
}

} // namespace

bool isprintable(const QByteArray &text)
{
    for (char c : text)
        if (quint8(c) < 32 || quint8(c) > 127)
            return false;
    return true;
}

void readmicrophonesahead()
{
    DeviceList &list = devicelist();
    if (list.ahead || list.unchanged())
        return;
    // Only an engine that nobody holds is started here: a restart would pull
    // PortAudio from under a holder on another thread.
    list.ahead = std::async(std::launch::async, [] { return readdevices(false); });
}

QByteArrayList listmicrophones(bool rescan)
{
    DeviceList &list = devicelist();
    if (list.ahead) {
        std::future<Reading> ahead = std::move(*list.ahead);
        list.ahead.reset();
        list.take(ahead.get());
    }
    if (list.scanned && !rescan)
        return list.last;
    if (list.unchanged())
        return list.last;
    list.take(readdevices(true));
    return list.last;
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
