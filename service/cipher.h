#pragma once

#include <QByteArray>
#include <QString>

// The program's own byte-stream cipher for message texts and stored passwords.
// Keys come from a password: the MD5 hex of its UTF-8 bytes and the key phrase.

QString makekey(const QString &password);
int mod256(qint32 value);
QByteArray encodetxt(const QByteArray &data, const QString &password);
QByteArray decodetxt(const QByteArray &data, const QString &password);
// Decodes standard Base64; stops quietly at the first group of four that holds
// a character outside the alphabet.
QByteArray base64decode(const QByteArray &text);

// 32 lowercase hexadecimal digits of the MD5 digest.
QByteArray md5hex(const QByteArray &data);

// The running-sum state that both ciphers share. T0 includes the mixing byte
// of an attachment file (0 for texts). Blocks may be fed one after the other;
// the state runs on from one block into the next.
class CipherState {
public:
    CipherState(const QString &password, int mixingbyte);
    void encode(char *data, qint64 len);
    void decode(char *data, qint64 len);

private:
    QByteArray key_;
    int t0_;
    int t_;
    int p_;
    int j_; // 0-based key position
};

// How user.ini and own.ini keep a password: Base64 of the text cipher under
// the empty password.
QByteArray pwdtostored(const QByteArray &password);
QByteArray storedtopwd(const QByteArray &stored);
