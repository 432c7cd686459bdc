#include "voicecomposer.h"

#include "mainwindow.h"
#include "voicemsg.h"

#include "audioengine.h"
#include "busyguard.h"
#include "messageentry.h"
#include "filerecorder.h"
#include "fileutils.h"
#include "modal.h"
#include "voiceplayer.h"
#include "requestframe.h"
#include "securedelete.h"
#include "state.h"
#include "windowinstances.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <memory>
#include <optional>

namespace {

const char *const recordingname = "voicerecording";

// The recording in progress. A child of the main window, so that closing the
// window still finishes the file and lowers the busy count.
class Recording : public QObject {
public:
    explicit Recording(QObject *parent) : QObject(parent) { setObjectName(QLatin1String(recordingname)); }
    ~Recording() override { finish(); }

    // Ends the recording, if any, and lets the sound libraries go.
    void finish()
    {
        recorder.reset();
        if (libraries) {
            libraries = false;
            releasesoundlibraries();
        }
    }

    std::unique_ptr<FileRecorder> recorder; // one per recording
    std::optional<BusyGuard> busyguard;
    bool libraries = false;
    QString folder; // the recording's own folder inside tempdir
};

// Keeps PortAudio from restarting to re-read its devices while a recording is
// handed on and sent: the recording has just shown the list to be current,
// and a restart takes longer than the upload itself.
class KeepDeviceList {
public:
    KeepDeviceList() { AudioEngine::instance().streamopened(); }
    ~KeepDeviceList() { AudioEngine::instance().streamclosed(); }
    KeepDeviceList(const KeepDeviceList &) = delete;
    KeepDeviceList &operator=(const KeepDeviceList &) = delete;
};

Recording *recordingof(QObject *form)
{
    if (auto *r = static_cast<Recording *>(form->findChild<QObject *>(QLatin1String(recordingname))))
        return r;
    return new Recording(form);
}

void setrecordimage(QToolButton *button, const ImageList &images, int index)
{
    button->setIcon(images.icon(index));
    button->setProperty("imageindex", index);
}

int recordimage(const QToolButton *button)
{
    return button->property("imageindex").toInt();
}

} // namespace

void VoiceComposer::play1Click()
{
    const QString attachment = form_.Filetosend->text();
    const QString name = QFileInfo(attachment).fileName();
    if (!isvoicemsg(name))
        return;
    Playsnd1 = new TPlaysnd1(&form_);
    Playsnd1->Label1->setText(name);
    Playsnd1->playfile = QFile::encodeName(attachment);
    // Directly above the attachment field.
    const QPoint origin = form_.Filetosend->mapToGlobal(form_.Filetosend->contentsRect().topLeft());
    Playsnd1->showleft = origin.x();
    Playsnd1->showtop = origin.y() - Playsnd1->height();
    execmodal(Playsnd1);
}

void VoiceComposer::Sound1MouseDown()
{
    if (recording || recordimage(form_.Sound1) == 1)
        return;
    Recording *r = recordingof(&form_);
    if (!loadsoundlibraries())
        return;
    r->libraries = true;
    auto fail = [&](const QString &why) {
        if (!r->folder.isEmpty())
            QDir(r->folder).removeRecursively();
        r->folder.clear();
        r->finish();
        form_.CatchErr(&form_, langtext.value(22) + QStringLiteral(": ") + why);
    };

    // A folder of its own inside the private temporary folder: no one else can
    // have put a file or a link where the recording goes.
    QTemporaryDir folder(addbackslashw(tempdir) + QStringLiteral("recording-XXXXXX"));
    if (!folder.isValid())
        return fail(folder.errorString());
    folder.setAutoRemove(false);
    r->folder = folder.path();
    const QString path = addbackslashw(r->folder) + voicemsgname(QDateTime::currentDateTime());
    // Starting stops whatever plays: the recording takes the sound device.
    r->recorder = std::make_unique<FileRecorder>();
    if (!r->recorder->start(path))
        return fail(r->recorder->errorstring());

    setrecordimage(form_.Sound1, form_.ImageList3, 1);
    recording = true;
    r->busyguard.emplace();
    recplayerindex = 0;
    recoutputindex = 1;
    recfile = QFile::encodeName(path);
    recstart = tickcount();
    showwait(langtext.value(40), QString());
    form_.Timer3->start();
}

void VoiceComposer::Timer3Timer()
{
    if (!recording || recordimage(form_.Sound1) == 0) {
        form_.Timer3->stop();
        Sound1MouseUp();
        if (Wait1)
            Wait1->close();
        Wait1 = nullptr;
        return;
    }
    if (Wait1)
        Wait1->Label2->setText(recordclock(tickcount() - recstart));
}

void VoiceComposer::Sound1MouseUp()
{
    form_.Timer3->stop();
    Recording *r = recordingof(&form_);
    const bool wasrecording = recording;
    const KeepDeviceList devices;
    // The sound libraries stay until the message has gone: letting them go
    // would stop PortAudio, and the enabled-state updates would start it again.
    const struct Finish {
        Recording *r;
        ~Finish() { r->finish(); }
    } finish{r};
    QString error;
    QString target;
    if (wasrecording) {
        // The recording ends here; its worker finishes the file while the
        // message's connection is made and the wait window closes.
        if (r->recorder)
            r->recorder->requeststop();
        // The message goes out at once, over this connection.
        prepareconnection();
        if (Wait1)
            Wait1->close();
        Wait1 = nullptr;
        // Returns once the Ogg stream is closed: only a complete file goes on.
        // The input device closes meanwhile; the recording's end below waits
        // for it, after the message has gone.
        if (r->recorder && !r->recorder->completefile())
            error = r->recorder->errorstring();

        const QString source = QFile::decodeName(recfile);
        target = addbackslashw(tempdir) + QFileInfo(source).fileName();
        if (error.isEmpty()) {
            if (QFileInfo::exists(target))
                securedelete(target, nullptr, false);
            if (!QFile::rename(source, target))
                error = QStringLiteral("the recording could not be moved to ") + target;
        }
        if (!error.isEmpty() && QFileInfo::exists(source))
            securedelete(source, nullptr, false);
        if (!r->folder.isEmpty())
            QDir().rmdir(r->folder);
        r->folder.clear();
    }
    // Whatever happened, the recorder is idle again.
    recording = false;
    r->busyguard.reset();
    setrecordimage(form_.Sound1, form_.ImageList3, 0);
    if (!wasrecording)
        return;
    if (!error.isEmpty()) {
        form_.CatchErr(&form_, langtext.value(22) + QStringLiteral(": ") + error);
        return;
    }

    // The field's change handler stores the draft.
    form_.Filetosend->setText(target);
    form_.setbuttons();
    if (form_.Sendbtn->isEnabled())
        form_.Sendbtn->click();
}
