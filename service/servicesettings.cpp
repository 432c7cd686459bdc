/*
 * Fills the service settings with compiled-in defaults, then overrides them from an INI-style file
 * of key=value lines. Each recognised key is checked before it replaces the current value. A line
 * with an unusable value keeps the earlier value, and a later valid line for the same key wins.
 */
#include "servicesettings.h"

#include "appinfo.h"
#include "state.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {
const char defaultbaseurl[] = "https://127.0.0.1:8443/chat/";
const char defaulttoken[] = "1GhYbA0UlIjCGrlMtjEV";
const char defaultkeyphrase[] =
    ")xH_K4$$WE]kJ--TS.VTxD-lWq(f0frg.<1$)yns<HBfrqA/8}K5t*Y_kr6+2?h~y?>1<ass9NMC)LxsRIHs)pi(qS";
const int defaulttimeout = 30;

bool isalnumascii(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// Exactly 20 ASCII letters or digits.
bool validtoken(const QByteArray &t)
{
    if (t.size() != 20)
        return false;
    for (char c : t)
        if (!isalnumascii(c))
            return false;
    return true;
}

bool validkeyphrase(const QByteArray &k)
{
    // Exactly 90 bytes from blank to tilde. A byte at or above 0x80 fails whether char is signed
    // (below 0x20) or unsigned (above 0x7e).
    if (k.size() != 90)
        return false;
    for (char c : k)
        if (c < 0x20 || c > 0x7e)
            return false;
    return true;
}
} // namespace

void defaultservicesettings()
{
    baseurl = defaultbaseurl;
    token = defaulttoken;
    keyphrase = defaultkeyphrase;
    cafile.clear();
    requesttimeout = defaulttimeout;
}

void loadservicesettings(const QString &inifile)
{
    defaultservicesettings();
    QFile f(inifile);
    if (!f.open(QIODevice::ReadOnly))
        return;
    // Values are taken as they stand after the first "=": the key phrase may hold
    // any printable character, blanks and "=" included.
    const QList<QByteArray> lines = f.readAll().split('\n');
    for (QByteArray line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
        const int eq = line.indexOf('=');
        // Skips lines without "=", lines that start with "=", and lines starting with "#" or ";".
        if (eq <= 0 || line.startsWith('#') || line.startsWith(';'))
            continue;
        const QByteArray key = line.left(eq).trimmed();
        const QByteArray value = line.mid(eq + 1);
        if (key == "BaseURL") {
            const QByteArray v = value.trimmed();
            if (v.startsWith("https://") && v.endsWith("/chat/"))
                baseurl = v;
        } else if (key == "Token") {
            if (validtoken(value.trimmed()))
                token = value.trimmed();
        } else if (key == "KeyPhrase") {
            // Untrimmed, so blanks at either end count toward the 90 bytes.
            if (validkeyphrase(value))
                keyphrase = value;
        } else if (key == "CAFile") {
            const QString path = QString::fromUtf8(value.trimmed());
            if (!path.isEmpty())
                cafile = QFileInfo(QDir(QFileInfo(inifile).absolutePath()), path).absoluteFilePath();
        } else if (key == "Timeout") {
            bool ok = false;
            const int t = value.trimmed().toInt(&ok);
            if (ok && t > 0 && t <= maxrequesttimeout)
                requesttimeout = t;
        }
    }
}

void loadservicesettings()
{
    // An empty or unset variable falls back to the file beside the program.
    QString path = qEnvironmentVariable("VARNHOLM_SERVICE_INI");
    if (path.isEmpty())
        path = QFileInfo(programfilepath()).absolutePath() + QStringLiteral("/service.ini");
    loadservicesettings(path);
}
