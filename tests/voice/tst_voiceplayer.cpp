#include "fileplayer.h"
#include "freshprogram.h"
#include "voiceplayer.h"
#include "state.h"
#include "tonefile.h"

#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

namespace {

// PulseAudio paces the sound in real time but may lag far behind on a loaded
// machine: waits for the sound to get somewhere are generous.
const int patience = 30000;
const int oggvorbis = SF_FORMAT_OGG | SF_FORMAT_VORBIS;

// The positions and levels the dialog shows after each buffer.
struct ShownPlay {
    explicit ShownPlay(TPlaysnd1 *dialog) : dialog_(dialog) { attach(); }
    // A fresh player brings fresh callbacks: follow the dialog's current one.
    void attach()
    {
        context.reset(new QObject);
        if (FilePlayer *player = dialog_->player())
            QObject::connect(player, &FilePlayer::looped, context.get(), [this] {
                // The dialog's own handler has run first: it was connected first.
                if (dialog_) {
                    positions.append(dialog_->TrackBar2->value());
                    left = dialog_->ShapeLeft->height();
                    right = dialog_->ShapeRight->height();
                }
            });
    }
    QPointer<TPlaysnd1> dialog_;
    std::unique_ptr<QObject> context;
    QList<int> positions;
    int left = -1, right = -1;
};

} // namespace

// Stopping PortAudio unloads ALSA's plugins; only the full unwinder finds the
// library frames that the leak suppressions name.
extern "C" const char *__asan_default_options()
{
    return "fast_unwind_on_malloc=0";
}

class TestPlaysnd : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    QString tone_; // 7.25 s, loud on the left, soft on the right

    QPointer<TPlaysnd1> open(const QString &file)
    {
        QPointer<TPlaysnd1> dialog = new TPlaysnd1;
        dialog->Label1->setText(QFileInfo(file).fileName());
        dialog->playfile = QFile::encodeName(file);
        dialog->showleft = 40;
        dialog->showtop = 30;
        dialog->show();
        return dialog;
    }
    static bool playing(const TPlaysnd1 *d)
    {
        return !d->Button3->isEnabled() && d->Button5->isEnabled() && d->Button6->isEnabled();
    }
    static void closeall()
    {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (qobject_cast<TPlaysnd1 *>(w))
                w->close();
        QTRY_VERIFY_WITH_TIMEOUT(!soundloaded, patience);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir_.isValid());
        tone_ = dir_.filePath("voicemsg_26_12_13_09_00_00.ogg");
        QVERIFY(writetone(tone_, oggvorbis, 44100, 7.25, 440, {0.8, 0.2}));
    }

    void init()
    {
        freshprogram();
        langtext = QStringList(126, QString());
        langtext[102] = "Voice message";
    }

    void cleanup() { closeall(); }

    // Playing starts by itself; the display follows the sound.
    void playsonactivation()
    {
        QPointer<TPlaysnd1> d = open(tone_);
        QVERIFY(QTest::qWaitForWindowActive(d));
        QCOMPARE(d->windowTitle(), QString("Voice message"));
        QCOMPARE(d->pos(), QPoint(40, 30));
        QCOMPARE(d->llength->text(), QString("00:00:07.250"));
        QCOMPARE(d->TrackBar2->maximum(), 319725);
        QVERIFY(playing(d));
        QVERIFY(soundloaded);
        ShownPlay shown(d);
        QTRY_VERIFY_WITH_TIMEOUT(shown.positions.size() >= 3, patience);
        QVERIFY(shown.positions.last() > shown.positions.first());
        QVERIFY(d->lposition->text() != "00:00:00.000");
        // The bars rise from a common line; left at 0.8, right at 0.2 of the bar's scale.
        const int h = d->TrackBar1->height() - 8;
        QVERIFY2(shown.left > h * 0.6 && shown.left <= h, qPrintable(QString::number(shown.left)));
        QVERIFY2(shown.right > h * 0.1 && shown.right < h * 0.3, qPrintable(QString::number(shown.right)));
        QCOMPARE(d->ShapeLeft->geometry().bottom(), d->ShapeRight->geometry().bottom());
        QCOMPARE(d->ShapeLeft->y() + d->ShapeLeft->height(), d->TrackBar1->y() + d->TrackBar1->height() - 8);
    }

    // Volume 35 plays at 0.35 and is kept for the next dialog.
    void volume()
    {
        QPointer<TPlaysnd1> d = open(tone_);
        QVERIFY(QTest::qWaitForWindowActive(d));
        QCOMPARE(d->TrackBar1->value(), 100);
        d->TrackBar1->setValue(35);
        QCOMPARE(Playvolume, 35);
        ShownPlay shown(d);
        const int h = d->TrackBar1->height() - 8;
        // 0.8 at 35 percent is 0.28 of the scale.
        QTRY_VERIFY_WITH_TIMEOUT(shown.positions.size() >= 3, patience);
        QVERIFY2(shown.left > h * 0.2 && shown.left < h * 0.36, qPrintable(QString::number(shown.left)));
        d->close();
        QTRY_VERIFY_WITH_TIMEOUT(!d, patience);

        QPointer<TPlaysnd1> next = open(tone_);
        QVERIFY(QTest::qWaitForWindowActive(next));
        QCOMPARE(next->TrackBar1->value(), 35);
    }

    // Pause keeps the position and takes both level bars down to 0; the buffer
    // that was being written when the pause came moves the position but
    // raises no bar. Play goes on from where the pause holds. Several rounds,
    // as a pause may come at any point of a buffer.
    void pauseandresume()
    {
        QPointer<TPlaysnd1> d = open(tone_);
        QVERIFY(QTest::qWaitForWindowActive(d));
        ShownPlay shown(d);
        for (int round = 1; round <= 3; ++round) {
            QTRY_VERIFY_WITH_TIMEOUT(d->TrackBar2->value() > round * 44100 && d->ShapeLeft->height() > 0,
                                     patience);
            QTest::mouseClick(d->Button5, Qt::LeftButton);
            QCOMPARE(TPlaysnd1::tag(d->Button3), 1);
            QVERIFY(d->Button3->isEnabled());
            QVERIFY(!d->Button5->isEnabled());
            QVERIFY(d->Button6->isEnabled());
            QCOMPARE(d->ShapeLeft->height(), 0);
            QTRY_VERIFY_WITH_TIMEOUT(d->player()->pauseheld(), patience);
            QCOMPARE(d->ShapeLeft->height(), 0);
            QCOMPARE(d->ShapeRight->height(), 0);
            const qint64 paused = d->player()->positionframes();
            QCOMPARE(qint64(d->TrackBar2->value()), paused);

            shown.positions.clear();
            QTest::mouseClick(d->Button3, Qt::LeftButton);
            QCOMPARE(TPlaysnd1::tag(d->Button3), 0);
            QVERIFY(playing(d));
            QTRY_VERIFY_WITH_TIMEOUT(shown.positions.size() >= 2, patience);
            QVERIFY2(shown.positions.first() > paused && shown.positions.first() <= paused + 3 * 4096,
                     qPrintable(QString::number(shown.positions.first() - paused)));
        }
    }

    // Becoming active again while paused goes on where the pause was.
    void reactivatedwhilepaused()
    {
        QPointer<TPlaysnd1> d = open(tone_);
        QVERIFY(QTest::qWaitForWindowActive(d));
        QTRY_VERIFY_WITH_TIMEOUT(d->TrackBar2->value() > 44100, patience);
        QTest::mouseClick(d->Button5, Qt::LeftButton);
        const FilePlayer *before = d->player();
        const qint64 paused = before->positionframes();

        QWidget elsewhere;
        elsewhere.show();
        elsewhere.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&elsewhere));
        d->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(d));
        QCOMPARE(d->player(), before);
        QVERIFY(playing(d));
        QTRY_VERIFY_WITH_TIMEOUT(d->player()->positionframes() > paused, patience);
        QVERIFY(d->TrackBar2->value() >= paused);
    }

    // Stop ends the player; play builds a fresh one from the position bar.
    void stopandplayfromslider()
    {
        QPointer<TPlaysnd1> d = open(tone_);
        QVERIFY(QTest::qWaitForWindowActive(d));
        QTRY_VERIFY_WITH_TIMEOUT(d->TrackBar2->value() > 0, patience);
        QTest::mouseClick(d->Button6, Qt::LeftButton);
        QVERIFY(d->Button3->isEnabled());
        // The end callback finishes the reset.
        QTRY_VERIFY_WITH_TIMEOUT(!d->Button5->isEnabled(), patience);
        QVERIFY(!d->Button6->isEnabled());
        QCOMPARE(d->TrackBar2->value(), 0);
        QCOMPARE(d->lposition->text(), QString("00:00:00.000"));

        const int from = 5 * 44100;
        d->TrackBar2->setValue(from);
        QTest::mouseClick(d->Button3, Qt::LeftButton);
        QVERIFY(playing(d));
        ShownPlay shown(d);
        QTRY_VERIFY_WITH_TIMEOUT(!shown.positions.isEmpty() || !d, patience);
        QVERIFY(d);
        QVERIFY2(shown.positions.first() > from && shown.positions.first() < from + 3 * 4096,
                 qPrintable(QString::number(shown.positions.first())));
    }

    // While the mouse holds the position bar, playing does not move it; the
    // release seeks to where it was left.
    void holdpositionbar()
    {
        QPointer<TPlaysnd1> d = open(tone_);
        QVERIFY(QTest::qWaitForWindowActive(d));
        ShownPlay shown(d);
        QTRY_VERIFY_WITH_TIMEOUT(shown.positions.size() >= 2, patience);
        const QPoint handle(d->TrackBar2->width() / 20, d->TrackBar2->height() / 2);
        QTest::mousePress(d->TrackBar2, Qt::LeftButton, {}, handle);
        QCOMPARE(TPlaysnd1::tag(d->TrackBar2), 1);
        const int held = 6 * 44100;
        d->TrackBar2->setValue(held);
        const int loops = shown.positions.size();
        QTRY_VERIFY_WITH_TIMEOUT(shown.positions.size() >= loops + 2, patience);
        QCOMPARE(d->TrackBar2->value(), held);
        QTest::mouseRelease(d->TrackBar2, Qt::LeftButton, {}, handle);
        QCOMPARE(TPlaysnd1::tag(d->TrackBar2), 0);
        const int chosen = d->TrackBar2->value();
        shown.positions.clear();
        QTRY_VERIFY_WITH_TIMEOUT(!shown.positions.isEmpty() || !d, patience);
        QVERIFY(d);
        QVERIFY2(shown.positions.first() >= chosen && shown.positions.first() < chosen + 3 * 4096,
                 qPrintable(QString::number(shown.positions.first())));
    }

    // Playing up to the end closes the dialog.
    void endcloses()
    {
        const QString shortone = dir_.filePath("voicemsg_26_12_13_09_00_01.ogg");
        QVERIFY(writetone(shortone, oggvorbis, 44100, 0.6, 440, {0.5}));
        QPointer<TPlaysnd1> d = open(shortone);
        QVERIFY(QTest::qWaitForWindowActive(d));
        QCOMPARE(d->llength->text(), QString("00:00:00.600"));
        QTRY_VERIFY_WITH_TIMEOUT(!d, patience);
        QTRY_VERIFY_WITH_TIMEOUT(!soundloaded, patience);
    }

    // A file that cannot be played closes the dialog as it becomes active.
    void unplayablefile_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("exists");
        QTest::newRow("missing") << QByteArray() << false;
        QTest::newRow("empty") << QByteArray() << true;
        QTest::newRow("corrupt")
            << (QByteArray("OggS") + QByteArray(2, '\0') + "garbage that is no Vorbis stream").repeated(200)
            << true;
        QTest::newRow("no sound") << QByteArray("RIFF") << true;
    }
    void unplayablefile()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, exists);
        const QString path =
            dir_.filePath(QStringLiteral("voicemsg_bad_%1.ogg").arg(QTest::currentDataTag()));
        if (exists) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
        }
        QPointer<TPlaysnd1> d = open(path);
        QTRY_VERIFY_WITH_TIMEOUT(!d, patience);
        QTRY_VERIFY_WITH_TIMEOUT(!soundloaded, patience);
    }

    // A silent file of no length has nothing to play either.
    void nolength()
    {
        const QString path = dir_.filePath("voicemsg_26_12_13_09_00_02.wav");
        QVERIFY(writetone(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 0, 440, {0.5}));
        QPointer<TPlaysnd1> d = open(path);
        QTRY_VERIFY_WITH_TIMEOUT(!d, patience);
    }

    // Each dialog holds the sound libraries for itself: closing one leaves
    // the other playing.
    void closingonekeepsother()
    {
        QPointer<TPlaysnd1> first = open(tone_);
        QVERIFY(QTest::qWaitForWindowActive(first));
        QTest::mouseClick(first->Button6, Qt::LeftButton);
        QPointer<TPlaysnd1> second = open(tone_);
        QVERIFY(QTest::qWaitForWindowActive(second));
        QVERIFY(playing(second));
        first->close();
        QTRY_VERIFY_WITH_TIMEOUT(!first, patience);
        QVERIFY(soundloaded);
        ShownPlay shown(second);
        QTRY_VERIFY_WITH_TIMEOUT(shown.positions.size() >= 3, patience);
        QVERIFY(shown.positions.last() > shown.positions.first());
        QVERIFY(playing(second));
    }

    // Under VARNHOLM_SCREENSHOT the playing dialog is saved as that PNG.
    void screenshot()
    {
        const QString target = qEnvironmentVariable("VARNHOLM_SCREENSHOT");
        if (target.isEmpty())
            QSKIP("VARNHOLM_SCREENSHOT not set");
        QPointer<TPlaysnd1> d = open(tone_);
        d->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(d));
        QTRY_VERIFY_WITH_TIMEOUT(d->TrackBar2->value() > 2 * 44100, patience);
        QVERIFY(d->grab().save(target));
    }

    // The end callback of a player whose dialog has gone reaches nothing.
    void closewhileplaying()
    {
        for (int i = 0; i < 3; ++i) {
            QPointer<TPlaysnd1> d = open(tone_);
            QVERIFY(QTest::qWaitForWindowActive(d));
            QTRY_VERIFY_WITH_TIMEOUT(d->TrackBar2->value() > 0, patience);
            delete d;
            QTest::qWait(50);
        }
        QVERIFY(!soundloaded);
    }
};

QTEST_MAIN(TestPlaysnd)
#include "tst_voiceplayer.moc"
