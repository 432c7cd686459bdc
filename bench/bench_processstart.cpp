// A real start of the messenger program, from the process start to its main
// window's first picture, with 500 and 5,000 contacts in user.ini against the
// same start without contacts, in one run. The program says "shown" on its
// standard output when VARNHOLM_REPORT_SHOWN asks it to.

#include "benchutil.h"
#include "cipher.h"
#include "servicesettings.h"
#include "settingsfiles.h"
#include "textlines.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <unistd.h>

namespace {

struct Home {
    int contacts;
    QString path;
    double best = 1e100;    // wall time
    double bestcpu = 1e100; // processor time of the program, all its threads
};

struct Start {
    double seconds = -1;
    double cpu = -1;
};

// User and system time of a running process, from /proc.
double cputime(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray stat = f.readAll();
    // The fields after the command name, which is in parentheses and may hold blanks.
    const QByteArrayList fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    return double(fields[11].toLongLong() + fields[12].toLongLong()) / double(sysconf(_SC_CLK_TCK));
}

QList<ContactRecord> contactrecords(int count)
{
    QList<ContactRecord> records;
    for (int i = 0; i < count; ++i)
        records.append({"Contact " + QByteArray::number(i), "user" + QByteArray::number(i), i % 40, "",
                        QByteArray("SGVsbG8=").repeated(i % 3), "chatpassword" + QByteArray::number(i),
                        i % 4 ? "true" : "false"});
    return records;
}

// A home folder whose data folder holds the own account and the contacts.
void preparehome(const Home &home)
{
    const QString data = home.path + QStringLiteral("/data/varnholm");
    QDir().mkpath(data);
    writetextlines(
        data + QStringLiteral("/own.ini"),
        {"OwnID=benchuser", "OwnEmail=bench@example.org", "OwnPWD=" + pwdtostored("benchpassword")}, true);
    writetextlines(data + QStringLiteral("/user.ini"), userlistlines(contactrecords(home.contacts)), true);
}

// Seconds from the process start to "shown"; negative when the program ended
// or said nothing.
Start startuntilshown(const Home &home, const QString &serviceini)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path);
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.path + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path + QStringLiteral("/config"));
    env.insert(QStringLiteral("VARNHOLM_SERVICE_INI"), serviceini);
    env.insert(QStringLiteral("VARNHOLM_REPORT_SHOWN"), QStringLiteral("1"));
    if (!env.contains(QStringLiteral("QT_QPA_PLATFORM")))
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    p.setProcessEnvironment(env);
    p.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer t;
    t.start();
    p.start(QStringLiteral(VARNHOLM_PROGRAM), {});
    QByteArray out;
    Start start;
    while (p.waitForReadyRead(-1)) {
        out += p.readAllStandardOutput();
        if (out.contains("shown\n")) {
            start.seconds = double(t.nsecsElapsed()) / 1e9;
            start.cpu = cputime(p.processId());
            break;
        }
    }
    p.kill();
    p.waitForFinished(-1);
    return start;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    defaultservicesettings(); // the key phrase that enciphers the stored password
    QTemporaryDir dir;
    // Nothing listens on the discard port: the start-up's requests fail at
    // once, so the figures are the program's own work.
    const QString serviceini = dir.filePath(QStringLiteral("service.ini"));
    writetextlines(serviceini, {"BaseURL=https://127.0.0.1:9/chat/"}, false);

    QList<Home> homes;
    for (int contacts : {0, 500, 5000})
        homes.append({contacts, dir.filePath(QStringLiteral("home%1").arg(contacts))});
    for (const Home &home : homes) {
        preparehome(home);
        // The contacts' folders exist from the first start on.
        if (startuntilshown(home, serviceini).seconds < 0) {
            std::printf("The program did not show its window (%d contacts).\n", home.contacts);
            return 1;
        }
    }
    // Taken in turns, so that a disturbance of the machine meets every size alike.
    const int rounds = 7;
    for (int r = 0; r < rounds; ++r)
        for (Home &home : homes)
            if (const Start s = startuntilshown(home, serviceini); s.seconds >= 0) {
                home.best = std::min(home.best, s.seconds);
                home.bestcpu = std::min(home.bestcpu, s.cpu);
            }

    const Home &none = homes.first();
    report(QStringLiteral("process start, 500 contacts"), homes[1].best, QStringLiteral("without contacts"),
           none.best);
    report(QStringLiteral("process start, 5000 contacts"), homes[2].best, QStringLiteral("without contacts"),
           none.best, 1.3);
    // Less disturbed by the other work of a loaded machine than the wall time.
    report(QStringLiteral("processor time, 500 contacts"), homes[1].bestcpu,
           QStringLiteral("without contacts"), none.bestcpu);
    report(QStringLiteral("processor time, 5000 contacts"), homes[2].bestcpu,
           QStringLiteral("without contacts"), none.bestcpu);
    return 0;
}
