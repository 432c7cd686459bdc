#pragma once

#include <QByteArray>

// The account and contact requests. Result codes as in requestframe.h; the
// service's own codes are 0 and above.

// Checks (checkonly) or creates the account id; the reply's number, negative
// numbers included.
qint64 newuser(const QByteArray &id, const QByteArray &password, const QByteArray &email, bool checkonly);
// Changes the password; the reply's number, negative numbers included.
qint64 chpwd(const QByteArray &id, const QByteArray &password, const QByteArray &newpassword,
             const QByteArray &email);
// Deletes the own account; the reply's number when it is 0 or more.
qint32 remuser();
// Tells the service that the user dropped contactid.
qint64 userred(const QByteArray &contactid);
// Asks whether contactid may be added to the contact list.
qint64 checknew(const QByteArray &contactid);

// A plausible e-mail address: a non-empty local part, "@", a non-empty first
// label, "." and at least two more bytes. Nothing else is tested.
bool isvalidemail(const QByteArray &text);
// Only the ASCII capitals become small letters.
QByteArray asciilower(const QByteArray &text);
