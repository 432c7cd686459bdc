#include "loopcheck.h"

#ifdef VARNHOLM_LOOPCHECK

#include <QCoreApplication>
#include <QEvent>
#include <QtGlobal>

namespace {

// One posted event at a time stands for every open scope: whichever event
// loop runs delivers it, and a scope that began while it was pending sees the
// delivery count move on.
class Probe : public QObject {
public:
    bool event(QEvent *event) override
    {
        if (event->type() != type())
            return QObject::event(event);
        pending = false;
        ++delivered;
        return true;
    }
    static QEvent::Type type()
    {
        static const auto t = QEvent::Type(QEvent::registerEventType());
        return t;
    }
    bool pending = false;
    unsigned long long delivered = 0;
};

Probe *probe()
{
    static Probe *p = nullptr;
    if (!p && QCoreApplication::instance()) {
        p = new Probe;
        p->setParent(QCoreApplication::instance());
        QObject::connect(p, &QObject::destroyed, [] { p = nullptr; });
    }
    return p;
}

} // namespace

NoEventLoop::NoEventLoop(const char *where) : where_(where), since_(0)
{
    Probe *p = probe();
    if (!p)
        return;
    if (!p->pending) {
        p->pending = true;
        QCoreApplication::postEvent(p, new QEvent(Probe::type()));
    }
    since_ = p->delivered;
}

NoEventLoop::~NoEventLoop()
{
    if (const Probe *p = probe(); p && p->delivered != since_)
        qFatal("%s let the event loop run", where_);
}

#endif
