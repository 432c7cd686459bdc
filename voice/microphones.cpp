#include "microphones.h"

#include "audioengine.h"
#include "busyguard.h"
#include "devicesignature.h"
#include "keptfailures.h"
#include "state.h"
#include "testseams.h"

#include <QTimer>
#include <chrono>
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
    std::promise<void> begin; // lets the reading ahead begin

    // Read before, and the system's devices as they were then.
    bool unchanged() const
    {
        return scanned && !lastsystem.isEmpty() && sounddevicesignature() == lastsystem;
    }

    void letbegin()
    {
        try {
            begin.set_value();
        } catch (const std::future_error &) {
            // it was let begin before
        }
    }

    void take(const Reading &reading)
    {
        last = reading.names;
        lastsystem = reading.system;
        scanned = true;
    }

    // As before the first reading; a reading ahead is waited for and dropped.
    void forget()
    {
        if (ahead) {
            letbegin();
            ahead->wait();
        }
        *this = DeviceList();
    }
};

DeviceList &devicelist()
{
    // The engine outlives the list, whose destruction waits for a reading
    // ahead that is still under way.
    AudioEngine::instance();
    static DeviceList list;
    static const bool forgettable = (onresettestseams([] { list.forget(); }), true);
    Q_UNUSED(forgettable);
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

void readmicrophonesahead(QObject *context, const std::function<void()> &ready)
{
    DeviceList &list = devicelist();
    // A running engine is held by someone: only a restart would read anew,
    // and that must not happen under a holder on another thread.
    if (list.ahead || AudioEngine::instance().running() || list.unchanged())
        return;
    list.begin = std::promise<void>();
    list.ahead = std::async(std::launch::async, [begin = list.begin.get_future()] {
        begin.wait_for(std::chrono::seconds(2));
        return readdevices(false);
    });
    // The worker knows nothing of the context, which may be gone when it
    // ends; the context's own timer looks for the end instead.
    auto *poll = new QTimer(context);
    QObject::connect(poll, &QTimer::timeout, context, [poll, ready] {
        if (readingmicrophones())
            return;
        poll->stop();
        poll->deleteLater();
        ready();
    });
    poll->start(20);
}

void beginreadingahead()
{
    DeviceList &list = devicelist();
    if (list.ahead)
        list.letbegin();
}

bool readingmicrophones()
{
    DeviceList &list = devicelist();
    if (list.ahead && list.ahead->wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
        std::future<Reading> ahead = std::move(*list.ahead);
        list.ahead.reset();
        list.take(ahead.get());
    }
    return list.ahead.has_value();
}

QByteArrayList listmicrophones(bool rescan)
{
    DeviceList &list = devicelist();
    if (readingmicrophones())
        return list.last;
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
    } catch (const std::exception &e) {
        qCWarning(lckept, "Microphones: the device list could not be read: %s", e.what());
        return false;
    }
}
