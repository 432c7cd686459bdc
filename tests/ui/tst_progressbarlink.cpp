#include "progressbarlink.h"

#include <QElapsedTimer>
#include <QProgressBar>
#include <QtTest>

namespace {
// Counts the bar's paints: each one is a synchronous repaint on the UI thread.
class PaintCounter : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject *, QEvent *e) override
    {
        if (e->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};
} // namespace

class TestProgressBarLink : public QObject {
    Q_OBJECT

private slots:
    // Byte counts of any size come out as the same share of the bar.
    void ratio_data()
    {
        QTest::addColumn<double>("minimum");
        QTest::addColumn<double>("maximum");
        QTest::addColumn<double>("position");
        QTest::addColumn<int>("shown");
        QTest::newRow("empty") << 0.0 << 50e6 << 0.0 << 0;
        QTest::newRow("full") << 0.0 << 50e6 << 50e6 << 1000;
        QTest::newRow("beyond the maximum") << 0.0 << 100.0 << 250.0 << 1000;
        QTest::newRow("six gigabytes") << 0.0 << 6e9 << 3e9 << 500;
        QTest::newRow("raised minimum") << 1000.0 << 2000.0 << 1250.0 << 250;
        QTest::newRow("no span") << 0.0 << 0.0 << 10.0 << 0;
    }
    void ratio()
    {
        QFETCH(double, minimum);
        QFETCH(double, maximum);
        QFETCH(double, position);
        QFETCH(int, shown);
        QProgressBar bar;
        ProgressBarLink link(&bar);
        link.setMinimum(minimum);
        link.setMaximum(maximum);
        link.setPosition(position);
        QTRY_COMPARE(bar.value(), shown);
    }

    // A 50 MB cipher reports 1500 blocks in a fraction of a second: the bar
    // must not be repainted for each, yet must end on the last position and
    // show the ends at once.
    void burstofpositions()
    {
        QProgressBar bar;
        bar.resize(600, 28);
        bar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&bar));
        PaintCounter counter;
        bar.installEventFilter(&counter);
        ProgressBarLink link(&bar);
        const double size = 50e6;
        link.setMaximum(size);
        double last = 0;
        QElapsedTimer clock;
        clock.start();
        for (double pos = 0; pos < size * 0.7; pos += 32768)
            link.setPosition(last = pos);
        // At most one paint per refresh interval, however long the burst took.
        const qint64 allowed = clock.elapsed() / 16 + 2;
        QVERIFY2(counter.paints <= allowed,
                 qPrintable(QStringLiteral("%1 paints, %2 allowed").arg(counter.paints).arg(allowed)));
        QTRY_COMPARE(bar.value(), int(last / size * 1000));
        link.setPosition(size);
        QCOMPARE(bar.value(), 1000);
        link.setPosition(0);
        QCOMPARE(bar.value(), 0);
        // A later timer must not bring back a position from before the reset.
        QTest::qWait(50);
        QCOMPARE(bar.value(), 0);
    }
};

QTEST_MAIN(TestProgressBarLink)
#include "tst_progressbarlink.moc"
