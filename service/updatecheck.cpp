/*
 * Asks the chat service for the newest program version and, when it is newer and the user agrees,
 * downloads and launches the setup program. versionweight turns a dotted version into one number,
 * and isnewerversion compares two of them. checkversion posts the token to checkversion.php,
 * weighs the trimmed answer against progversion, asks through the installed question, streams the
 * setup file into tempdir and hands it to the main window. Timer5Timer then closes the window once
 * busy is clear.
 */
#include "updatecheck.h"

#include "appinfo.h"
#include "fileutils.h"
#include "mainwindowlink.h"
#include "requestframe.h"
#include "state.h"

#include <QFile>
#include <QFileInfo>
#include <QTimer>

namespace {
// The question is kept in the test seams, so a test can answer it in place of a message box.
UpdateQuestion &updatequestion()
{
    return testseams().updatequestion;
}

// Indexes into langtext for the update dialog's title, its "newer version" line and its install
// question.
constexpr int texttitle = 107;
constexpr int textnewer = 108;
constexpr int textinstall = 109;

// Number of a version part; 0 when it is not a number.
quint64 partvalue(const QByteArray &part)
{
    // Whitespace around a part is trimmed before parsing, and a part that fails to parse counts as
    // 0.
    qint64 v = 0;
    return parsenumber(part.trimmed(), v, false) ? quint64(v) : 0;
}
} // namespace

void setupdatequestion(UpdateQuestion question)
{
    updatequestion() = std::move(question);
}

qint64 versionweight(const QByteArray &version)
{
    // Unsigned arithmetic: absurdly large parts wrap instead of overflowing.
    quint64 w = 1000000000, total = 0;
    QByteArray text = version;
    qsizetype dot;
    while ((dot = text.indexOf('.')) >= 0) {
        total += partvalue(text.left(dot)) * w;
        text.remove(0, dot + 1);
        w /= 1000;
    }
    total += partvalue(text) * w;
    return qint64(total);
}

bool isnewerversion(const QByteArray &current, const QByteArray &offered)
{
    return versionweight(offered) > versionweight(current);
}

QByteArray getversion(const QString &file)
{
    if (file.isEmpty())
        return {};
    // canonicalFilePath resolves links and relative forms, and it is empty for a missing file, so
    // a missing program file never matches.
    const QString own = QFileInfo(programfilepath()).canonicalFilePath();
    const QString asked = QFileInfo(file).canonicalFilePath();
    if (own.isEmpty() || asked != own)
        return {};
    return programfileversion();
}

QByteArray checkversion(QByteArray &result)
{
    result.clear();
    // One frame carries both the version post and the later download.
    RequestFrame frame(RequestFrame::WithProgress);
    QByteArray offered;
    {
        FormBody form;
        form.addfield("sign", token);
        QByteArray reply;
        if (frame.post("checkversion.php", form, reply))
            offered = trimreply(reply);
        else
            result = "Error";
    }
    // After a failed request offered is empty and weighs 0, so no newer version is seen and the
    // check at the end sets Error.
    if (isnewerversion(progversion, offered)) {
        const QString text = langtext.value(textnewer) + QLatin1Char(' ') + QString::fromUtf8(offered) +
                             QStringLiteral("\n\r") + langtext.value(textinstall);
        const UpdateQuestion &ask = updatequestion();
        if (ask && ask(langtext.value(texttitle), text)) {
            const QString setupfile = addbackslashw(tempdir) + progname + QStringLiteral("_Setup.exe");
            QFile file(setupfile);
            bool complete = false;
            if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
                // Each chunk is written as it arrives; the callback reports false when fewer bytes
                // were written than arrived.
                complete = frame.get(
                    setupurl, [&file](const QByteArray &chunk) { return file.write(chunk) == chunk.size(); },
                    false);
                file.close();
                // Nothing of a failed or broken-off download is left to be launched.
                if (!complete)
                    file.remove();
            }
            // A launch needs a complete download, a non-empty file and a main window. Otherwise
            // result stays empty and updating stays false.
            if (complete && getfilesize(setupfile) > 0 && Form1link) {
                result = setupfile.toUtf8();
                Form1link->launchupdate(setupfile);
                updating = true;
            }
        }
    }
    // A request that succeeds with an empty reply also ends as Error.
    if (offered.isEmpty())
        result = "Error";
    return result;
}

void Timer5Timer(QTimer &timer5, const std::function<void()> &closewindow)
{
    // Stopping and then starting the timer again restarts its full interval for the next try.
    timer5.stop();
    if (busy) {
        timer5.start();
        return;
    }
    closewindow();
}
