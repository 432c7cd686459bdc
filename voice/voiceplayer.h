#pragma once

#include <QByteArray>
#include <QDialog>
#include <QSlider>

class FilePlayer;
class QFrame;
class QLabel;
class QToolButton;

// The sound libraries held for one player dialog or one recording. Every
// holder keeps them loaded for itself, so one letting go never unloads them
// under another; `soundloaded` reads true while any holder has them.
bool loadsoundlibraries(); // true when loaded; each success needs one release
void releasesoundlibraries();

// A track bar that reports the mouse pressing and releasing it anywhere on it;
// the release is reported after the bar has taken its new position.
class TTrackBar : public QSlider {
    Q_OBJECT
public:
    using QSlider::QSlider;

signals:
    void mousedown();
    void mouseup();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
};

// The voice player dialog: plays one sound file with volume, position and
// level display. It starts playing when it becomes the active window and
// frees itself when closed.
class TPlaysnd1 : public QDialog {
    Q_OBJECT
public:
    explicit TPlaysnd1(QWidget *owner = nullptr);
    ~TPlaysnd1() override;

    QLabel *Label1;
    QSlider *TrackBar1; // volume in percent, top = 100
    QFrame *ShapeLeft;
    QFrame *ShapeRight;
    TTrackBar *TrackBar2; // position in frames
    QLabel *lposition;
    QLabel *Label8;
    QLabel *llength;
    QToolButton *Button3; // play
    QToolButton *Button5; // pause
    QToolButton *Button6; // stop

    // Set by the opener before showing: the file to play and the screen
    // position of the dialog's upper left corner.
    QByteArray playfile;
    qint32 showtop = 0;
    qint32 showleft = 0;

    // The prepared player, or none.
    FilePlayer *player() const { return player_; }
    // The flags the controls keep: Button3's is 1 while paused, TrackBar2's 1
    // while the mouse holds it.
    static int tag(const QObject *control);

    void FormCreate();
    void FormShow();
    void FormActivate();
    void FormClose();
    void FormDestroy();
    void Button3Click();
    void Button5Click();
    void Button6Click();
    void TrackBar1Change();
    void TrackBar2MouseDown();
    void TrackBar2MouseUp();
    void setwiedergabe();
    void resume();
    void LoopProcPlayer1();
    void ShowPosition();
    void ShowLevel();
    void ClosePlayer1();

protected:
    bool event(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    // A new player for playfile in place of the last one (whose callbacks
    // go with it); every other player stops, as they share one output. False,
    // leaving no file prepared, when the file cannot be opened.
    bool createplayer();
    // Volume, length, position bar and length label of the prepared file.
    void applyfile();
    void setlevelbars(double left, double right);
    static void settag(QObject *control, int value);

    FilePlayer *player_ = nullptr;
    bool playercreated = false; // prepared and neither stopped nor ended
    bool librariesheld_ = false;
    bool closing_ = false;
};
