#pragma once

// A second messenger in a process of its own, driven line by line over its
// standard input: the program state is process-wide, so two windows need two
// processes. The controlling process starts its own program file again with
// VARNHOLM_PEER set; `runpeer` then takes over main().
//
// Commands (one line each; every answer is one line, "OK ..." or "ERR ..."):
//   add NICK ID CHATPWD    add a contact through the contact dialog
//   select ID              open the contact's conversation
//   archiveview            open the selected contact's archive
//   entries                "OK" and per entry ";NUMBER,DIRECTION,BASE64TEXT,BASE64ATTACHMENT"
//   wait BASE64TEXT MS     "OK T" once an entry with this text is shown (T: monotonic ms), else "ERR"
//   poll                   one poll now: "OK T" when it has ended
//   open N                 opens the attachment of entry N: "OK PATH MD5HEX" of what the opener got
//   send BASE64TEXT [BASE64PATH]  composes and sends: "OK 1" when the composer was emptied
//   draft BASE64TEXT BASE64PATH   types a text and an attachment without sending: "OK" once
//                                 the selected contact keeps them as its draft
//   announceclose          from now on each close of the window, whatever its cause,
//                          answers "OK closing" as it begins
//   closewindow            closes the window as the window manager's close button does
//                          (no answer: the window's close ends the program)
//   toarchive N / delete N the entry's menu actions, confirmed
//   grab PATH              saves a picture of the window
//   quit                   closes the window (the shut-down wipes the temporary folder),
//                          which ends the program

#include "mainwindow.h"
#include "widgetsof.h"
#include "contactdialog.h"
#include "application.h"
#include "audioengine.h"
#include "chatserverfixture.h"
#include "cipher.h"
#include "contactitem.h"
#include "messageentry.h"
#include "modal.h"
#include "processexit.h"
#include "servicesettings.h"
#include "shellopen.h"
#include "state.h"
#include "stopsignals.h"
#include "uitestutil.h"

#include <QCryptographicHash>
#include <QDir>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QEvent>
#include <QFileInfo>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QWindow>
#include <cstdio>
#include <functional>
#include <time.h>
#include <unistd.h>

namespace messenger {

// Milliseconds of the monotonic clock, which every process on the machine shares.
inline qint64 now()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return qint64(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// HOME and the XDG folders point into home, so the program's data folder is
// this process's own.
inline void usehome(const QString &home)
{
    qputenv("HOME", home.toUtf8());
    qputenv("XDG_DATA_HOME", (home + QStringLiteral("/data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", (home + QStringLiteral("/config")).toUtf8());
}

// PortAudio stays up for the whole run, as in the program: the sound
// libraries it loads are not unloaded and loaded again at every device check.
inline void holdaudio()
{
    if (AudioEngine::instance().acquire())
        AudioEngine::instance().streamopened();
}

inline QString datafolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QLatin1Char('/') +
           QFileInfo(QCoreApplication::applicationFilePath()).fileName();
}

// Dialogs answered as a user would for the driver: confirmations with Yes,
// the contact dialog filled with what `add` names, everything else cancelled.
struct Answers {
    QByteArray nick, id, chatpwd;
    int operator()(QDialog *d) const
    {
        if (qobject_cast<QMessageBox *>(d))
            return int(QMessageBox::Yes);
        if (auto *e = qobject_cast<TEditUser1 *>(d); e && !id.isEmpty()) {
            e->Nickname1->setText(QString::fromUtf8(nick));
            e->UserID1->setText(QString::fromUtf8(id));
            e->UserPWD1->setText(QString::fromUtf8(chatpwd));
            e->Button1->click();
            return e->result();
        }
        return int(QDialog::Rejected);
    }
};

// Adds a contact through the toolbar button and the contact dialog.
inline bool addcontact(TForm1 *w, const QByteArray &nick, const QByteArray &id, const QByteArray &chatpwd)
{
    setmodalanswer(Answers{nick, id, chatpwd});
    widgetsof(*w).newuser2->click();
    setmodalanswer(Answers{});
    return w->contactbyid(id) != nullptr;
}

inline void selectcontact(TForm1 *w, const QByteArray &id)
{
    widgetsof(*w).ListView1->clearSelection();
    if (ContactItem *c = w->contactbyid(id))
        c->setSelected(true);
}

// Fills the composer and presses Send; true when the composer was emptied.
inline bool compose(TForm1 *w, const QString &text, const QString &file)
{
    widgetsof(*w).MsgTxt->setPlainText(text);
    widgetsof(*w).Filetosend->setText(file);
    if (!widgetsof(*w).Sendbtn->isEnabled())
        return false;
    widgetsof(*w).Sendbtn->click();
    return widgetsof(*w).MsgTxt->toPlainText().isEmpty() && widgetsof(*w).Filetosend->text().isEmpty();
}

// Calls `closing` when the watched window receives its close event.
class CloseAnnouncer : public QObject {
public:
    explicit CloseAnnouncer(std::function<void()> closing) : closing_(std::move(closing)) {}

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Close)
            closing_();
        return false;
    }

private:
    std::function<void()> closing_;
};

inline QByteArray md5file(const QString &path)
{
    QFile f(path);
    QCryptographicHash h(QCryptographicHash::Md5);
    if (!f.open(QIODevice::ReadOnly) || !h.addData(&f))
        return {};
    return h.result().toHex();
}

// The peer's main(): the window of the own account named by VARNHOLM_OWNID and
// VARNHOLM_OWNPWD, against the service at VARNHOLM_BASEURL trusting VARNHOLM_CAFILE.
inline int runpeer(int argc, char **argv)
{
    TApplication app(argc, argv);
    closeonstopsignals();
    holdaudio();
    defaultservicesettings();
    baseurl = qgetenv("VARNHOLM_BASEURL");
    cafile = qEnvironmentVariable("VARNHOLM_CAFILE");
    // Tests hold the peer's transfers on purpose, as long as a loaded machine
    // needs to act: the request timeout is not what they test.
    requesttimeout = maxrequesttimeout;
    PWDatEntry = false;
    PlaySND = false;
    QDir().mkpath(datafolder());
    writeall(datafolder() + QStringLiteral("/own.ini"), "OwnID=" + qgetenv("VARNHOLM_OWNID") +
                                                            "\r\nOwnEmail=peer@example.org\r\nOwnPWD=" +
                                                            pwdtostored(qgetenv("VARNHOLM_OWNPWD")) + "\r\n");
    setmodalanswer(Answers{});
    QStringList opened;
    setshellopener([&opened](const QString &path) {
        opened.append(path);
        return true;
    });
    QPointer<TForm1> w = new TForm1;
    w->show();

    auto answer = [](const QByteArray &line) {
        const QByteArray out = line + '\n';
        ::write(1, out.constData(), size_t(out.size()));
    };
    QByteArray waittext;
    qint64 waitdeadline = 0;
    QTimer watcher;
    watcher.setInterval(2);
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        if (!w)
            return;
        for (TEintrag *e : w->view()->eintraege())
            if (e->TXT->toPlainText().toUtf8() == waittext) {
                watcher.stop();
                answer("OK " + QByteArray::number(now()));
                return;
            }
        if (now() > waitdeadline) {
            watcher.stop();
            answer("ERR timeout");
        }
    });
    CloseAnnouncer announcer([&answer] { answer("OK closing"); });
    auto entry = [&w](const QByteArray &index) -> TEintrag * {
        const QList<TEintrag *> list = w->view()->eintraege();
        const int i = index.toInt();
        return i >= 0 && i < list.size() ? list.at(i) : nullptr;
    };

    QByteArray input;
    QSocketNotifier notifier(0, QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, [&] {
        char buf[4096];
        const ssize_t n = ::read(0, buf, sizeof buf);
        if (n <= 0) {
            notifier.setEnabled(false);
            // The window's close ends the program once it has shut down.
            if (w)
                w->close();
            else
                QCoreApplication::quit();
            return;
        }
        input.append(buf, n);
        qsizetype nl;
        while ((nl = input.indexOf('\n')) >= 0) {
            const QByteArrayList args = input.left(nl).split(' ');
            input.remove(0, nl + 1);
            const QByteArray cmd = args.value(0);
            if (!w) {
                answer("ERR no window");
            } else if (cmd == "add") {
                answer(addcontact(w, args.value(1), args.value(2), args.value(3)) ? "OK" : "ERR");
            } else if (cmd == "select") {
                selectcontact(w, args.value(1));
                answer(w->selectedcontact() ? "OK" : "ERR");
            } else if (cmd == "archiveview") {
                w->Archiv1Click();
                answer("OK");
            } else if (cmd == "entries") {
                QByteArray out = "OK";
                for (TEintrag *e : w->view()->eintraege())
                    out += ";" + QByteArray::number(e->msgnumber) + "," + QByteArray::number(e->direction) +
                           "," + e->TXT->toPlainText().toUtf8().toBase64() + "," +
                           e->anhang().toUtf8().toBase64();
                answer(out);
            } else if (cmd == "wait") {
                waittext = QByteArray::fromBase64(args.value(1));
                waitdeadline = now() + args.value(2).toLongLong();
                watcher.start();
            } else if (cmd == "poll") {
                w->checknewmessages();
                answer("OK " + QByteArray::number(now()));
            } else if (cmd == "open") {
                opened.clear();
                if (TEintrag *e = entry(args.value(1)))
                    e->openangang();
                answer(opened.isEmpty()
                           ? QByteArray("ERR nothing opened")
                           : "OK " + opened.first().toUtf8().toBase64() + " " + md5file(opened.first()));
            } else if (cmd == "send") {
                const bool sent = compose(w, QString::fromUtf8(QByteArray::fromBase64(args.value(1))),
                                          QString::fromUtf8(QByteArray::fromBase64(args.value(2))));
                answer(sent ? "OK 1" : "OK 0");
            } else if (cmd == "draft") {
                const QByteArray text = QByteArray::fromBase64(args.value(1));
                const QByteArray path = QByteArray::fromBase64(args.value(2));
                widgetsof(*w).MsgTxt->setPlainText(QString::fromUtf8(text));
                widgetsof(*w).Filetosend->setText(QString::fromUtf8(path));
                const ContactItem *c = w->selectedcontact();
                answer(c && c->field(ContactItem::draftfile) == path &&
                               c->field(ContactItem::drafttext) == text.toBase64()
                           ? "OK"
                           : "ERR no draft kept");
            } else if (cmd == "announceclose") {
                w->installEventFilter(&announcer);
                answer("OK");
            } else if (cmd == "toarchive" || cmd == "delete") {
                if (TEintrag *e = entry(args.value(1))) {
                    if (cmd == "toarchive")
                        e->zuarchiv();
                    else
                        e->deleitrag();
                    answer("OK");
                } else {
                    answer("ERR no entry");
                }
            } else if (cmd == "grab") {
                answer(w->grab().save(QString::fromUtf8(args.value(1))) ? "OK" : "ERR");
            } else if (cmd == "closewindow") {
                QCoreApplication::postEvent(w->windowHandle(), new QCloseEvent);
            } else if (cmd == "quit") {
                answer("OK");
                w->close();
            } else {
                answer("ERR unknown command");
            }
        }
    });
    answer("OK ready");
    return app.exec();
}

// The controlling side: one peer process with its own home folder.
class Peer {
public:
    // A second sanitizer-built program that starts, logs in, answers and
    // shuts down on a loaded machine may take minutes; every wait for it ends
    // as soon as it has answered.
    static constexpr int answerpatience = 180000;

    Peer(const QByteArray &ownid, const QByteArray &ownpwd, const QByteArray &serviceurl,
         const QString &cafilepath)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.path() + QStringLiteral("/data"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + QStringLiteral("/config"));
        env.insert(QStringLiteral("VARNHOLM_PEER"), QStringLiteral("1"));
        env.insert(QStringLiteral("VARNHOLM_OWNID"), QString::fromUtf8(ownid));
        env.insert(QStringLiteral("VARNHOLM_OWNPWD"), QString::fromUtf8(ownpwd));
        env.insert(QStringLiteral("VARNHOLM_BASEURL"), QString::fromUtf8(serviceurl));
        env.insert(QStringLiteral("VARNHOLM_CAFILE"), cafilepath);
        process.setProcessEnvironment(env);
        // Kept, for a sanitizer's report, and passed on when the peer ends.
        process.setStandardErrorFile(errorfile());
        endwithtest(process);
        process.start(QCoreApplication::applicationFilePath(), {});
        ready = process.waitForStarted(answerpatience) && reply(answerpatience) == "OK ready";
    }
    // A peer that neither quit(), ended() nor end() has checked is ended as the system
    // would end it, and the running test fails unless it ended cleanly.
    ~Peer()
    {
        if (checked)
            return;
        const QString problem = end(SIGTERM);
        if (problem.isEmpty())
            return;
        const QByteArray message = "the peer did not end cleanly: " + problem.toLocal8Bit();
        if (QTest::currentTestFunction())
            QTest::qFail(message.constData(), __FILE__, __LINE__);
        else
            // Outside a test function only the exit status can still tell.
            qFatal("%s", message.constData());
    }
    // The peer's data folder, as its window derives it.
    QString data() const
    {
        return home.path() + QStringLiteral("/data/") +
               QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    }

    QByteArray command(const QByteArray &line, int timeoutms = answerpatience)
    {
        post(line);
        return reply(timeoutms);
    }
    // Sends a command without waiting for its answer, which is the next
    // `reply`; the command has reached the peer's input when this returns.
    void post(const QByteArray &line)
    {
        process.write(line + '\n');
        process.waitForBytesWritten(answerpatience);
    }
    // Closes the peer's window; answers what went wrong, in its answer or in
    // how it ended (empty: nothing).
    QString quit()
    {
        const QByteArray answer = command("quit");
        const QString problem = ended();
        if (answer != "OK")
            return QStringLiteral("the peer answered ") + QString::fromLatin1(answer) +
                   (problem.isEmpty() ? QString() : QStringLiteral("; ") + problem);
        return problem;
    }

    // Waits until the peer has ended by itself; answers what went wrong in how
    // it ended (empty: nothing).
    QString ended()
    {
        if (!process.waitForFinished(answerpatience))
            return QStringLiteral("the peer did not end");
        checked = true;
        return processExitProblem(process, passerrors());
    }

    // Ends the peer with a signal, as the system would; answers what went
    // wrong in how it ended (empty: nothing).
    QString end(int signal)
    {
        checked = true;
        const QString problem = endProcessChecked(process, signal);
        const QString report = sanitizerReport(passerrors());
        if (report.isEmpty())
            return problem;
        return (problem.isEmpty() ? QString() : problem + QStringLiteral("; ")) +
               QStringLiteral("a sanitizer reported: ") + report;
    }

    bool ready = false;
    QProcess &program() { return process; }

    // The next answer line; the caller's own window keeps processing its events.
    QByteArray reply(int timeoutms)
    {
        QElapsedTimer t;
        t.start();
        while (!process.canReadLine()) {
            if (t.elapsed() > timeoutms || process.state() == QProcess::NotRunning)
                return "ERR no answer";
            if (!process.waitForReadyRead(5))
                QCoreApplication::processEvents();
        }
        return process.readLine().trimmed();
    }

private:
    QString errorfile() const { return home.filePath(QStringLiteral("stderr.log")); }
    // Writes what the peer wrote to stderr to the test's own, once; answers it.
    QByteArray passerrors()
    {
        QFile file(errorfile());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        const QByteArray errors = file.readAll();
        std::fwrite(errors.constData(), 1, size_t(errors.size()), stderr);
        file.remove();
        return errors;
    }

    QTemporaryDir home;
    QProcess process;
    bool checked = false;
};

} // namespace messenger
