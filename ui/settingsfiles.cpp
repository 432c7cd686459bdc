/*
 * Reads and writes the key-value lines of own.ini and the settings file, and the fixed eight-line
 * contact records of user.ini. Every key helper goes through findkey, so lookup and replacement
 * agree on which line a key owns. Passwords pass through storedtopwd when read and pwdtostored
 * when written.
 */
#include "settingsfiles.h"

#include "cipher.h"
#include "random.h"
#include "state.h"

// Lines without '=' are skipped. The first match wins, so later duplicates are never read or
// replaced.
static qsizetype findkey(const QByteArrayList &lines, const QByteArray &key)
{
    const QByteArray lower = key.toLower();
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const qsizetype eq = lines.at(i).indexOf('=');
        if (eq >= 0 && lines.at(i).left(eq).toLower() == lower)
            return i;
    }
    return -1;
}

QByteArray inivalue(const QByteArrayList &lines, const QByteArray &key)
{
    const qsizetype i = findkey(lines, key);
    // The value is everything after the first '=': for "OwnID=a=b" it is "a=b". A missing key
    // gives an empty array.
    return i < 0 ? QByteArray() : lines.at(i).mid(lines.at(i).indexOf('=') + 1);
}

void setinivalue(QByteArrayList &lines, const QByteArray &key, const QByteArray &value)
{
    const qsizetype i = findkey(lines, key);
    // A replaced line takes the key as passed, so the key's letter case in the file may change.
    if (i < 0)
        lines.append(key + '=' + value);
    else
        lines[i] = key + '=' + value;
}

qint32 iniint(const QByteArrayList &lines, const QByteArray &key, qint32 def)
{
    bool ok = false;
    // A missing key gives an empty value, which fails to parse, so def comes back. "12x" also
    // gives def.
    const qint32 v = inivalue(lines, key).toInt(&ok, 10);
    return ok ? v : def;
}

bool inibool(const QByteArrayList &lines, const QByteArray &key)
{
    const QByteArray v = inivalue(lines, key).toLower();
    return v.isEmpty() || v == "true";
}

QByteArray boolvalue(bool value)
{
    return value ? QByteArrayLiteral("true") : QByteArrayLiteral("false");
}

QList<ContactRecord> parseuserlist(const QByteArrayList &lines, int imagecount)
{
    QList<ContactRecord> records;
    records.reserve(lines.size() / 8);
    qsizetype i = 0;
    while (i < lines.size()) {
        // A record needs its section line plus seven more. Any other line, and a last block cut
        // short, is skipped one line at a time.
        if (lines.at(i) != usersection || i + 7 >= lines.size()) {
            ++i;
            continue;
        }
        ContactRecord r;
        r.nickname = lines.at(i + 1);
        r.userid = lines.at(i + 2);
        bool ok = false;
        r.symbol = lines.at(i + 3).toInt(&ok, 10);
        if (!ok)
            r.symbol = -1;
        // A symbol of imagecount or more becomes a random one, or -1 when there are at most two
        // images. An unreadable symbol is -1.
        if (r.symbol > imagecount - 1)
            r.symbol = imagecount > 2 ? qint32(1 + randomint(quint32(imagecount - 2))) : -1;
        r.draftfile = lines.at(i + 4);
        r.drafttext = lines.at(i + 5);
        r.chatpwd = storedtopwd(lines.at(i + 6));
        // Any value other than "false", in any letter case, is normalised to "true".
        r.savechatpwd = boolvalue(lines.at(i + 7).toLower() != "false");
        records.append(std::move(r));
        i += 8;
    }
    return records;
}

QByteArrayList userlistlines(const QList<ContactRecord> &records)
{
    QByteArrayList lines;
    lines.reserve(records.size() * 8);
    for (const ContactRecord &r : records) {
        // This follows inibool's rule: an empty flag counts as saving. Otherwise the password line
        // is written empty.
        const bool storepwd = r.savechatpwd == "true" || r.savechatpwd.isEmpty();
        lines << usersection << r.nickname << r.userid << QByteArray::number(r.symbol) << r.draftfile
              << r.drafttext << (storepwd ? pwdtostored(r.chatpwd) : QByteArray()) << r.savechatpwd;
    }
    return lines;
}

OwnAccount parseowndata(const QByteArrayList &lines)
{
    OwnAccount a;
    a.email = inivalue(lines, "OwnEmail");
    a.id = inivalue(lines, "OwnID");
    a.pwd = storedtopwd(inivalue(lines, "OwnPWD"));
    return a;
}

void setowndata(QByteArrayList &lines, const OwnAccount &account, bool savepwd)
{
    setinivalue(lines, "OwnID", account.id);
    setinivalue(lines, "OwnEmail", account.email);
    // Without savepwd, the OwnPWD line is kept but emptied.
    setinivalue(lines, "OwnPWD", savepwd ? pwdtostored(account.pwd) : QByteArray());
}
