#include "progressbarlink.h"
#include "uitestutil.h"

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
        QTRY_COMPARE_WITH_TIMEOUT(bar.value(), shown, patience);
    }

    // A 50 MB cipher reports 1500 blocks in a fraction of a second, a small
    // file a handful at once: none of them may cost a paint of its own, yet
    // the bar must end on the last position reported.
    void burstofpositions_data()
    {
        QTest::addColumn<double>("size");
        QTest::addColumn<double>("upto");
        QTest::addColumn<bool>("reset");
        QTest::newRow("large file, midway") << 50e6 << 35e6 << false;
        QTest::newRow("large file, whole") << 50e6 << 50e6 << false;
        QTest::newRow("small file, whole and reset") << 80e3 << 80e3 << true;
    }
    void burstofpositions()
    {
        QFETCH(double, size);
        QFETCH(double, upto);
        QFETCH(bool, reset);
        QProgressBar bar;
        bar.resize(600, 28);
        bar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&bar));
        ProgressBarLink link(&bar);
        QTest::qWait(20);
        PaintCounter counter;
        bar.installEventFilter(&counter);
        link.setMaximum(size);
        for (double pos = 0; pos < upto; pos += 32768)
            link.setPosition(pos);
        link.setPosition(upto);
        if (reset)
            link.setPosition(0);
        QCOMPARE(counter.paints, 0);
        const int last = reset ? 0 : int(upto / size * 1000);
        QTRY_COMPARE_WITH_TIMEOUT(bar.value(), last, patience);
        // A later refresh must not bring back a position from before.
        QTest::qWait(50);
        QCOMPARE(bar.value(), last);
        if (reset)
            QCOMPARE(counter.paints, 0);
    }
};

QTEST_MAIN(TestProgressBarLink)
#include "tst_progressbarlink.moc"
