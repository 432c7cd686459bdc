#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QList>

// Key-value lines of own.ini and the settings file: the key is the text before
// the first "=", the value the rest of the line, neither trimmed. Lookups take
// the first line whose key matches without regard to letter case.
QByteArray inivalue(const QByteArrayList &lines, const QByteArray &key);
// Replaces the first line of the key, or appends one.
void setinivalue(QByteArrayList &lines, const QByteArray &key, const QByteArray &value);
// A decimal integer; the default when the key is missing or no integer.
qint32 iniint(const QByteArrayList &lines, const QByteArray &key, qint32 def);
// True for "true" in any letter case and for the empty value (a missing key too).
bool inibool(const QByteArrayList &lines, const QByteArray &key);
QByteArray boolvalue(bool value);

// One contact record of user.ini, as the contact item holds it.
struct ContactRecord {
    QByteArray nickname;
    QByteArray userid;
    qint32 symbol = -1;
    QByteArray draftfile;
    QByteArray drafttext;
    QByteArray chatpwd;     // in plain
    QByteArray savechatpwd; // "true" or "false"
};
Q_DECLARE_TYPEINFO(ContactRecord, Q_RELOCATABLE_TYPE);

// The records of user.ini. A symbol beyond the symbol list (imagecount
// pictures) becomes a random one from 1 to imagecount - 2.
QList<ContactRecord> parseuserlist(const QByteArrayList &lines, int imagecount);
// Eight lines per record; the chat password is stored only when the save flag
// is "true" or empty.
QByteArrayList userlistlines(const QList<ContactRecord> &records);

struct OwnAccount {
    QByteArray id;
    QByteArray email;
    QByteArray pwd; // in plain
};
OwnAccount parseowndata(const QByteArrayList &lines);
// The own account written into the lines of own.ini, keeping every other line.
void setowndata(QByteArrayList &lines, const OwnAccount &account, bool savepwd);
