#include "loopcheck.h"
#include "processexit.h"

#include <QApplication>
#include <QDialog>
#include <QEventLoop>
#include <QProcess>
#include <QTimer>
#include <QtTest>

namespace {

// Each way in which a call may run the event loop.
void runloop(const QString &how)
{
    if (how == QLatin1String("processEvents") || how == QLatin1String("after a quiet inner scope")) {
        QCoreApplication::processEvents();
    } else if (how == QLatin1String("nested loop")) {
        QEventLoop loop;
        QTimer::singleShot(0, &loop, &QEventLoop::quit);
        loop.exec();
    } else if (how == QLatin1String("modal dialog")) {
        QDialog dialog;
        QTimer::singleShot(0, &dialog, &QDialog::accept);
        dialog.exec();
    }
}

} // namespace

class TestLoopcheck : public QObject {
    Q_OBJECT

private slots:
    // Scopes in which no event ran pass: nested ones, and one that begins
    // while events are pending from before it.
    void quietscopes()
    {
        QCoreApplication::postEvent(this, new QEvent(QEvent::User));
        {
            NoEventLoop outer("outer");
            NoEventLoop inner("inner");
        }
        QCoreApplication::processEvents();
        NoEventLoop again("again");
    }

    // The event loop run inside a checked scope ends the program with a
    // report that names the scope.
    void loopends_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("processEvents") << "processEvents";
        QTest::newRow("nested loop") << "nested loop";
        QTest::newRow("modal dialog") << "modal dialog";
        QTest::newRow("after a quiet inner scope") << "after a quiet inner scope";
    }
    void loopends()
    {
        QFETCH(QString, how);
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VARNHOLM_LOOPCHECK_CHILD"), how);
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("child")});
        // A sanitizer build starts slowly on a loaded machine; the test's own
        // time limit bounds the wait.
        QVERIFY(child.waitForFinished(-1));
        const QByteArray report = child.readAllStandardError() + child.readAllStandardOutput();
        QCOMPARE(processExitProblem(child, report, SIGABRT), QString());
        QVERIFY2(report.contains("checked scope let the event loop run"), report.constData());
    }

    // The program that loopends starts.
    void child()
    {
        const QString how = qEnvironmentVariable("VARNHOLM_LOOPCHECK_CHILD");
        if (how.isEmpty())
            QSKIP("runs as the child of loopends");
        NoEventLoop check("checked scope");
        if (how == QLatin1String("after a quiet inner scope")) {
            NoEventLoop inner("inner");
        }
        runloop(how);
    }
};

QTEST_MAIN(TestLoopcheck)
#include "tst_loopcheck.moc"
