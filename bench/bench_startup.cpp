// Start-up until the main window is shown, with 500 contacts in user.ini,
// against the start-up of the same program without any data, in one run.

#include "mainwindow.h"
#include "application.h"
#include "benchutil.h"
#include "windowbench.h"
#include "cipher.h"
#include "modal.h"
#include "servicesettings.h"
#include "settingsfiles.h"
#include "state.h"
#include "textlines.h"
#include "windowinstances.h"

#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

// One start until the window is exposed; the window is deleted afterwards, so each round begins
// without one.
void startandshow()
{
    pointservicenowhere();
    auto *w = new TForm1;
    w->show();
    if (!QTest::qWaitForWindowExposed(w))
        std::printf("window not exposed\n");
    delete w;
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    prepareofflinehome(home);
    TApplication app(argc, argv);
    pointservicenowhere();

    // The folder that is cleared and filled below: the generic data location plus the executable's
    // name without its suffix.
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/" +
                         QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
    const int rounds = 7;

    QDir(data).removeRecursively();
    const double empty = besttime(rounds, [&] {
        // Removed before every round, since a start may write into it, so each timed start finds
        // no data.
        QDir(data).removeRecursively();
        startandshow();
    });

    QList<ContactRecord> records;
    // Varied records: the third field cycles through 0 to 39, the base64 field is repeated 0, 1 or
    // 2 times, and every fourth contact (i = 0, 4, 8, …) gets "false".
    for (int i = 0; i < 500; ++i)
        records.append({"Contact " + QByteArray::number(i), "user" + QByteArray::number(i), i % 40, "",
                        QByteArray("SGVsbG8=").repeated(i % 3), "chatpassword" + QByteArray::number(i),
                        i % 4 ? "true" : "false"});
    QDir().mkpath(data);
    writetextlines(data + "/user.ini", userlistlines(records), true);
    writetextlines(
        data + "/own.ini",
        {"OwnID=benchuser", "OwnEmail=bench@example.org", "OwnPWD=" + pwdtostored("benchpassword")}, true);
    // Untimed, so the folders made by the first start do not weigh on the best time.
    startandshow(); // the contacts' folders exist from the first start on
    const double full = besttime(rounds, startandshow);

    // The best of seven starts with contacts against the best of seven without data.
    report("start-up with 500 contacts", full, "start-up without data", empty, 1.5);
    return 0;
}
