/*
 * Builds the voice player dialog and drives a FilePlayer from its buttons and bars, and counts the
 * process's holds on the audio engine. The dialog takes a hold when it is activated and drops it
 * when destroyed, after deleting its player. Button3 plays or resumes, Button5 pauses and Button6
 * stops. A "Tag" property of 1 marks a paused player on Button3 and a drag in progress on the
 * position bar. The player's looped signal updates the position and level bars; its ended signal
 * resets the controls for a fresh start.
 */
#include "voiceplayer.h"

#include "audioengine.h"
#include "fileplayer.h"
#include "state.h"
#include "timetext.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>
#include <limits>

namespace {

// Counts the successful loadsoundlibraries calls not yet released; soundloaded is true while it is
// above 0.
int soundholders = 0;

const QColor skyblue(0xA6, 0xCA, 0xF0);
const QColor lime(0x00, 0xFF, 0x00);
const QString zerotime = QStringLiteral("00:00:00.000");

enum class Symbol { Play, Pause, Stop };

// Draws the symbol in colour on a transparent 32 by 32 pixmap; the play triangle points right from
// x 9 to x 27.
QIcon buttonimage(Symbol symbol, const QColor &colour)
{
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    switch (symbol) {
    case Symbol::Play: {
        QPainterPath path;
        path.moveTo(9, 5);
        path.lineTo(27, 16);
        path.lineTo(9, 27);
        path.closeSubpath();
        p.drawPath(path);
        break;
    }
    case Symbol::Pause:
        p.drawRoundedRect(QRectF(8, 6, 6, 20), 1.5, 1.5);
        p.drawRoundedRect(QRectF(18, 6, 6, 20), 1.5, 1.5);
        break;
    case Symbol::Stop:
        p.drawRoundedRect(QRectF(7, 7, 18, 18), 2, 2);
        break;
    }
    p.end();
    return QIcon(pixmap);
}

QToolButton *imagebutton(QWidget *parent, const char *name, Symbol symbol, const QColor &colour)
{
    auto *b = new QToolButton(parent);
    b->setObjectName(QLatin1String(name));
    b->setIcon(buttonimage(symbol, colour));
    b->setIconSize(QSize(32, 32));
    b->setFixedSize(44, 40);
    b->setAutoRaise(true);
    return b;
}

QLabel *timelabel(QWidget *parent, const char *name, const QString &text)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    label->setTextFormat(Qt::PlainText);
    return label;
}

} // namespace

// Each true answer holds the engine once and needs one releasesoundlibraries; a failed acquire
// leaves the count and soundloaded unchanged.
bool loadsoundlibraries()
{
    if (!AudioEngine::instance().acquire())
        return false;
    ++soundholders;
    soundloaded = true;
    return true;
}

void releasesoundlibraries()
{
    // A release with no hold left is ignored rather than releasing the engine.
    if (soundholders == 0)
        return;
    --soundholders;
    AudioEngine::instance().release();
    soundloaded = soundholders > 0;
}

void TTrackBar::mousePressEvent(QMouseEvent *event)
{
    // Emitted before the slider handles the press, so the drag is marked before the value can
    // change under the mouse.
    emit mousedown();
    QSlider::mousePressEvent(event);
}

void TTrackBar::mouseReleaseEvent(QMouseEvent *event)
{
    // Emitted after the slider has taken the release, so the slot seeks to the final value.
    QSlider::mouseReleaseEvent(event);
    emit mouseup();
}

TPlaysnd1::TPlaysnd1(QWidget *owner) : QDialog(owner)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("Playsnd1"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(425, 219);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, skyblue);
    setPalette(pal);
    setAutoFillBackground(true);

    Label1 = new QLabel(this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setTextFormat(Qt::PlainText);
    Label1->setAlignment(Qt::AlignCenter);
    QFont bold = Label1->font();
    bold.setBold(true);
    Label1->setFont(bold);

    // The volume bar with the two level bars beside it; the level bars grow
    // upwards from a line 8 pixels above the volume bar's lower end.
    auto *volume = new QWidget(this);
    volume->setFixedSize(52, 150);
    TrackBar1 = new QSlider(Qt::Vertical, volume);
    TrackBar1->setObjectName(QStringLiteral("TrackBar1"));
    TrackBar1->setRange(0, 100);
    TrackBar1->setValue(100);
    TrackBar1->setGeometry(0, 0, 26, 150);
    ShapeLeft = new QFrame(volume);
    ShapeLeft->setObjectName(QStringLiteral("ShapeLeft"));
    ShapeRight = new QFrame(volume);
    ShapeRight->setObjectName(QStringLiteral("ShapeRight"));
    for (QFrame *shape : {ShapeLeft, ShapeRight}) {
        QPalette limepal = shape->palette();
        limepal.setColor(QPalette::Window, lime);
        shape->setPalette(limepal);
        shape->setAutoFillBackground(true);
    }
    ShapeLeft->setGeometry(30, 0, 8, 0);
    ShapeRight->setGeometry(42, 0, 8, 0);

    TrackBar2 = new TTrackBar(Qt::Horizontal, this);
    TrackBar2->setObjectName(QStringLiteral("TrackBar2"));
    TrackBar2->setRange(0, 100);
    TrackBar2->setTickPosition(QSlider::TicksBothSides);
    TrackBar2->setTickInterval(10);
    lposition = timelabel(this, "lposition", zerotime);
    Label8 = timelabel(this, "Label8", QStringLiteral("/"));
    llength = timelabel(this, "llength", zerotime);

    Button3 = imagebutton(this, "Button3", Symbol::Play, QColor(0x20, 0x90, 0x30));
    Button5 = imagebutton(this, "Button5", Symbol::Pause, QColor(0x30, 0x60, 0xC0));
    Button6 = imagebutton(this, "Button6", Symbol::Stop, QColor(0xC0, 0x30, 0x30));
    Button5->setEnabled(false);
    Button6->setEnabled(false);
    // Tag 0 on Button3 means nothing is paused; on TrackBar2 it means no drag is under way.
    settag(Button3, 0);
    settag(TrackBar2, 0);

    auto *times = new QHBoxLayout;
    times->addStretch(1);
    times->addWidget(lposition);
    times->addWidget(Label8);
    times->addWidget(llength);
    times->addStretch(1);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    for (QToolButton *b : {Button3, Button5, Button6})
        buttons->addWidget(b);
    buttons->addStretch(1);
    auto *right = new QVBoxLayout;
    right->addWidget(TrackBar2);
    right->addLayout(times);
    right->addStretch(1);
    right->addLayout(buttons);
    auto *lower = new QHBoxLayout;
    lower->addWidget(volume);
    lower->addSpacing(8);
    lower->addLayout(right, 1);
    auto *rows = new QVBoxLayout(this);
    rows->setContentsMargins(12, 8, 12, 10);
    rows->addWidget(Label1);
    rows->addLayout(lower, 1);

    connect(Button3, &QToolButton::clicked, this, &TPlaysnd1::Button3Click);
    connect(Button5, &QToolButton::clicked, this, &TPlaysnd1::Button5Click);
    connect(Button6, &QToolButton::clicked, this, &TPlaysnd1::Button6Click);
    connect(TrackBar1, &QSlider::valueChanged, this, &TPlaysnd1::TrackBar1Change);
    connect(TrackBar2, &TTrackBar::mousedown, this, &TPlaysnd1::TrackBar2MouseDown);
    connect(TrackBar2, &TTrackBar::mouseup, this, &TPlaysnd1::TrackBar2MouseUp);

    FormCreate();
}

TPlaysnd1::~TPlaysnd1()
{
    FormDestroy();
}

// A control that never got the "Tag" property reads as 0.
int TPlaysnd1::tag(const QObject *control)
{
    return control->property("Tag").toInt();
}

void TPlaysnd1::settag(QObject *control, int value)
{
    control->setProperty("Tag", value);
}

void TPlaysnd1::FormCreate()
{
    playercreated = false;
    setWindowTitle(langtext.value(102));
}

void TPlaysnd1::FormShow()
{
    move(showleft, showtop);
}

void TPlaysnd1::showEvent(QShowEvent *event)
{
    // Only a show the program asks for moves the dialog; a spontaneous one, such as the window
    // system restoring it, leaves its position alone.
    if (!event->spontaneous())
        FormShow();
    QDialog::showEvent(event);
}

bool TPlaysnd1::event(QEvent *event)
{
    // The base class handles the event first. Then each activation of a dialog that is not closing
    // runs FormActivate, so returning to the window prepares or resumes playback again.
    const bool result = QDialog::event(event);
    if (event->type() == QEvent::WindowActivate && !closing_)
        FormActivate();
    return result;
}

void TPlaysnd1::FormActivate()
{
    // The engine hold is taken once; a failed load is tried again on the next activation.
    if (!librariesheld_)
        librariesheld_ = loadsoundlibraries();
    if (librariesheld_) {
        // A paused player goes on where it was; anything else is prepared afresh.
        if (!(tag(Button3) == 1 && player_ && player_->ispaused()))
            setwiedergabe();
        // setwiedergabe may have closed the dialog, and then nothing may start.
        if (closing_)
            return;
    }
    setlevelbars(0, 0);
    // Playback starts on activation whenever the play button is enabled, which also resumes a
    // paused player.
    if (Button3->isEnabled())
        Button3Click();
}

bool TPlaysnd1::createplayer()
{
    // Every player in the process is stopped, and the old player is disconnected before it is
    // deleted so that none of its signals reach this dialog.
    FilePlayer::stopall();
    if (player_) {
        player_->disconnect(this);
        delete player_;
    }
    player_ = new FilePlayer(this);
    connect(player_, &FilePlayer::looped, this, &TPlaysnd1::LoopProcPlayer1);
    connect(player_, &FilePlayer::ended, this, &TPlaysnd1::ClosePlayer1);
    return player_->open(QFile::decodeName(playfile));
}

void TPlaysnd1::applyfile()
{
    // The position bar counts frames, and a length above the int range is cut to its largest
    // value. For example, 441000 frames give a maximum of 441000 and a tick every 22050.
    TrackBar2->setMaximum(int(qMin<qint64>(player_->lengthframes(), std::numeric_limits<int>::max())));
    TrackBar2->setTickInterval(qMax(1, TrackBar2->maximum() / 20));
    llength->setText(timetext(player_->lengthms()));
}

void TPlaysnd1::setwiedergabe()
{
    TrackBar1->setValue(Playvolume);
    Button3->setEnabled(QFileInfo(QFile::decodeName(playfile)).isFile());
    // A file that cannot be opened closes the dialog, and so does one with no length.
    if (!createplayer()) {
        close();
        return;
    }
    applyfile();
    TrackBar1Change();
    Button3->setEnabled(true);
    playercreated = true;
    if (player_->lengthms() <= 0)
        close();
}

void TPlaysnd1::Button3Click()
{
    Button5->setEnabled(true);
    Button6->setEnabled(true);
    // Three cases: tag 1 resumes a paused player, a prepared player starts where it is, and
    // otherwise a fresh player starts from the position bar's place.
    if (tag(Button3) == 1) {
        TrackBar2->setEnabled(true);
        resume();
        return;
    }
    settag(Button3, 0);
    if (playercreated) {
        player_->play();
        Button3->setEnabled(false);
        return;
    }
    // After a stop or the end: a fresh player from the position bar's place.
    if (!createplayer())
        return;
    applyfile();
    TrackBar2->setEnabled(soundloaded);
    TrackBar1Change();
    player_->seek(TrackBar2->value());
    player_->play();
    Button3->setEnabled(false);
    Button5->setEnabled(true);
    Button6->setEnabled(true);
}

void TPlaysnd1::resume()
{
    settag(Button3, 0);
    Button3->setEnabled(false);
    Button5->setEnabled(true);
    Button6->setEnabled(true);
    // The dialog can be deleted while events are processed, because it deletes itself on close;
    // the QPointer tells whether it still exists before any member is used.
    QPointer<TPlaysnd1> self(this);
    QCoreApplication::processEvents();
    if (!self || !player_)
        return;
    TrackBar1Change();
    player_->resume();
}

void TPlaysnd1::Button5Click()
{
    if (player_)
        player_->pause();
    Button6->setEnabled(true);
    Button5->setEnabled(false);
    setlevelbars(0, 0);
    // Tag 1 tells the next play click to resume rather than start anew.
    settag(Button3, 1);
    Button3->setEnabled(true);
}

void TPlaysnd1::Button6Click()
{
    if (player_)
        player_->stop();
    settag(Button3, 0);
    Button3->setEnabled(true);
    // With playercreated false, the next play click builds a fresh player.
    playercreated = false;
}

void TPlaysnd1::TrackBar1Change()
{
    // The bar's 0..100 becomes a gain for both channels, for example 75 gives 0.75. The raw value
    // goes to Playvolume, which setwiedergabe reads back.
    const double volume = TrackBar1->value() / 100.0;
    if (player_)
        player_->setvolume(volume, volume);
    Playvolume = TrackBar1->value();
}

void TPlaysnd1::TrackBar2MouseDown()
{
    // While the tag is 1, ShowPosition leaves the bar and the time label alone, so the drag is not
    // overwritten.
    settag(TrackBar2, 1);
}

void TPlaysnd1::TrackBar2MouseUp()
{
    if (player_)
        player_->seek(TrackBar2->value());
    settag(TrackBar2, 0);
}

void TPlaysnd1::LoopProcPlayer1()
{
    ShowPosition();
    ShowLevel();
}

void TPlaysnd1::ShowPosition()
{
    if (!player_)
        return;
    if (tag(TrackBar2) != 1) {
        TrackBar2->setValue(int(qMin<qint64>(player_->positionframes(), TrackBar2->maximum())));
        lposition->setText(timetext(player_->positionms()));
    }
    // Reaching the bar's maximum closes the dialog, even when the user has dragged the bar there.
    if (TrackBar2->value() == TrackBar2->maximum())
        close();
}

void TPlaysnd1::ShowLevel()
{
    if (player_)
        setlevelbars(player_->levelleft(), player_->levelright());
}

void TPlaysnd1::setlevelbars(double left, double right)
{
    // Levels are fractions of the bar height less 8 pixels. With TrackBar1 150 pixels high at y 0,
    // both h and bottom are 142, so a level of 0.5 gives a shape 71 high whose top is at 71.
    const int h = TrackBar1->height() - 8;
    const int bottom = TrackBar1->y() + TrackBar1->height() - 8;
    for (auto [shape, level] : {std::pair{ShapeLeft, left}, std::pair{ShapeRight, right}}) {
        const int height = int(std::lround(h * level));
        shape->setGeometry(shape->x(), bottom - height, shape->width(), height);
    }
}

void TPlaysnd1::ClosePlayer1()
{
    if (!isVisible())
        return;
    // An ended player has nothing left to resume, even if it ended while paused.
    settag(Button3, 0);
    Button3->setEnabled(true);
    Button5->setEnabled(false);
    Button6->setEnabled(false);
    TrackBar2->setEnabled(soundloaded);
    TrackBar2->setValue(0);
    setlevelbars(0, 0);
    lposition->setText(zerotime);
    playercreated = false;
}

void TPlaysnd1::closeEvent(QCloseEvent *event)
{
    FormClose();
    QDialog::closeEvent(event);
}

void TPlaysnd1::FormClose()
{
    // closing_ stops later activations from starting playback.
    closing_ = true;
    if (player_)
        player_->stop();
}

void TPlaysnd1::FormDestroy()
{
    // The play button is disabled while playing, so a disabled one makes the stop click run first.
    if (!Button3->isEnabled())
        Button6Click();
    // The player goes before the libraries are let go, its worker with it.
    delete player_;
    player_ = nullptr;
    if (librariesheld_) {
        librariesheld_ = false;
        releasesoundlibraries();
    }
}
