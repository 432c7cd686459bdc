// The background work of the main window: the message poll, the login retry
// and the status refresh.

#include "poll.h"

#include "mainwindow.h"

#include "busyguard.h"
#include "contactitem.h"
#include "freememory.h"
#include "fileutils.h"
#include "keptfailures.h"
#include "loginrequest.h"
#include "messagerequests.h"
#include "microphones.h"
#include "msgfile.h"
#include "msgfolders.h"
#include "requestframe.h"
#include "state.h"

#include <QApplication>
#include <QLabel>
#include <QTimer>
#include <QToolButton>

namespace {

Beeper &beeper()
{
    return testseams().beeper;
}

// Enables a timer again when its handler ends, on every path.
class Restart {
public:
    explicit Restart(QTimer *timer) : timer_(timer) {}
    ~Restart() { timer_->start(); }
    Restart(const Restart &) = delete;
    Restart &operator=(const Restart &) = delete;

private:
    QTimer *timer_;
};

// The sender's MD5 hex: the text after the second "|"; empty with fewer.
QByteArray senderhash(const QByteArray &line)
{
    const qsizetype first = line.indexOf('|');
    const qsizetype second = first < 0 ? -1 : line.indexOf('|', first + 1);
    return second < 0 ? QByteArray() : line.mid(second + 1);
}

} // namespace

void messagebeep()
{
    if (beeper())
        beeper()();
    else
        QApplication::beep();
}

void setbeeper(Beeper b)
{
    beeper() = std::move(b);
}

void MessagePoll::Timer2Timer()
{
    form_.Timer2->stop();
    Restart restart(form_.Timer2);
    checknewmessages();
}

void MessagePoll::checknewmessages()
{
    form_.setloginicon();
    int newmessages = 0;
    if (!loggedin || busy || stopping)
        return;
    BusyGuard guard;
    QCoreApplication::processEvents();
    QByteArrayList list;
    qint64 result = noreply;
    QString error;
    bool downloaded = false;
    try {
        result = getmsgcount(OwnID, OwnPWD, list);
        for (const QByteArray &line : std::as_const(list)) {
            const QByteArray name = line.left(line.indexOf('|'));
            const QByteArray sender = senderhash(line);
            const QByteArray userid = sender.isEmpty() ? QByteArray() : idforhash(sender);
            // Messages of strangers stay at the service, unread.
            if (userid.isEmpty())
                continue;
            const qint32 number = nextmsgnumber(userid);
            // Without a free number the message waits at the service.
            if (number < 0) {
                qCWarning(lckept,
                          "Poll: a received message waits at the service: its folder gives no number");
                continue;
            }
            const QString target = msgfilepath(userid, number);
            qint64 size = 0;
            bool failed = false;
            downloaded = true;
            try {
                size = getmsg(OwnID, OwnPWD, name, target, userid);
            } catch (const UnacknowledgedError &e) {
                // Stored and counted in the folder: it is there to be shown.
                error = QString::fromUtf8(e.what());
                failed = true;
                size = e.size();
            } catch (const RequestError &e) {
                error = QString::fromUtf8(e.what());
                failed = true;
            }
            // Only a message that getmsg stored under the target has a size
            // here; one that did not arrive is neither shown nor counted, and
            // the service lists it again at the next poll.
            if (size >= arrivedsize) {
                ++newmessages;
                ContactItem *c = form_.contactbyid(userid);
                if (c && c == form_.selectedcontact() && !archivemode) {
                    form_.view()->addeintrag(QString::fromUtf8(userid), number, false, true, true, true);
                } else if (c) {
                    const QByteArray count = QByteArray::number(c->field(ContactItem::newcount).toInt() + 1);
                    c->setfield(ContactItem::newcount, count);
                    c->setcaption(c->field(ContactItem::nickname) + " (" + count + ")");
                }
            }
            if (form_.selectedcontact() && newmessages > 0) {
                form_.view()->arrangeeintraege();
                form_.view()->ScrollBox1->setposition(form_.view()->getbottom());
            }
            if (failed || stopping)
                break;
        }
    } catch (const std::exception &e) {
        error = QString::fromUtf8(e.what());
    }
    // A message of megabytes passed through buffers that are free again now.
    if (downloaded)
        releasefreememory();

    if (result == contactgone && !removeduser.isEmpty()) {
        form_.removecontact(removeduser);
        form_.Timer1->start();
    }
    if (newmessages > 0 && PlaySND)
        messagebeep();
    if (!error.isEmpty())
        form_.CatchErr(&form_, error);
}

void MessagePoll::Timer1Timer()
{
    form_.Timer1->stop();
    if (stopping)
        return;
    qint64 r = noreply;
    struct Retry {
        QTimer *timer;
        ~Retry()
        {
            if (loggedin)
                timer->stop();
            else
                timer->start();
        }
    } retry{form_.Timer1};
    r = usercheck();
    loggedin = r >= 0;
    if (loggedin) {
        form_.setbuttons();
        if (!firstlogin && PlaySND)
            messagebeep();
        firstlogin = false;
    }
}

void MessagePoll::Timer4Timer()
{
    form_.Timer4->stop();
    Restart restart(form_.Timer4);
    if (busy || stopping)
        return;
    form_.StatusBar1Panels[4]->clear();
    form_.Sound1->setEnabled(form_.selectedcontact() && checkmicrophones());
}
