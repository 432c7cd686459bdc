#pragma once

// Speaks to the chat server the way the client does: HTTP/1.0 POSTs of
// multipart forms whose text parts are quoted-printable, over verified TLS.

#include "chatserverfixture.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>

#include <utility>

inline QByteArray md5hex(const QByteArray &data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex();
}

const QByteArray defaulttoken = "1GhYbA0UlIjCGrlMtjEV";
const QByteArray boundary = "--------121326073900123";

// RFC 2045 quoted-printable with soft line breaks every 76 characters.
inline QByteArray qpencode(const QByteArray &value)
{
    QByteArray out, line;
    for (unsigned char c : value) {
        QByteArray chunk;
        if ((c >= 33 && c <= 126 && c != '=') || c == ' ')
            chunk = QByteArray(1, char(c));
        else
            chunk = "=" + QByteArray::number(c, 16).rightJustified(2, '0').toUpper();
        if (line.size() + chunk.size() > 75) {
            out += line + "=\r\n";
            line.clear();
        }
        line += chunk;
    }
    if (!line.isEmpty() && line.endsWith(' '))
        line = line.chopped(1) + "=20";
    return out + line;
}

struct FormPart {
    QByteArray name;
    QByteArray value;
    QByteArray filename; // a file part when set
};
using FormParts = QList<FormPart>;

inline QByteArray textpart(const QByteArray &name, const QByteArray &encodedvalue)
{
    return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name +
           "\"\r\nContent-Type: text/plain\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n" +
           encodedvalue + "\r\n";
}

inline QByteArray filepart(const QByteArray &name, const QByteArray &filename, const QByteArray &bytes)
{
    return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"; filename=\"" +
           filename +
           "\"\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: binary\r\n\r\n" +
           bytes + "\r\n";
}

inline QByteArray formbody(const FormParts &parts)
{
    QByteArray body;
    for (const FormPart &p : parts)
        body += p.filename.isEmpty() ? textpart(p.name, qpencode(p.value))
                                     : filepart(p.name, p.filename, p.value);
    return body + "--" + boundary + "--\r\n";
}

inline QByteArray formtype()
{
    return "multipart/form-data; boundary=" + boundary;
}

struct Reply {
    int status = -1; // -1: no reply at all
    QByteArray body;
    bool closed = false; // the server ended the connection
};

class ChatWire {
public:
    explicit ChatWire(const ChatServerFixture &server) : server_(server) {}

    // Connects over TLS, trusting the server's certificate; true once encrypted.
    bool connectencrypted(QSslSocket &socket) const
    {
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.setCaCertificates(QSslCertificate::fromPath(server_.cafile()));
        config.setPeerVerifyMode(QSslSocket::VerifyPeer);
        socket.setSslConfiguration(config);
        socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), server_.port());
        return socket.waitForEncrypted(60000);
    }

    // One request on a fresh connection (from the address `from` when given),
    // written `piece` bytes at a time (each its own TLS record); the reply is
    // read until the server closes. A server may answer and close before it
    // has taken the whole request: that reply counts.
    Reply raw(const QByteArray &request, qsizetype piece = 1 << 20, const QHostAddress &from = {}) const
    {
        QSslSocket socket;
        if (!from.isNull() && !socket.bind(from, 0))
            return {};
        if (!connectencrypted(socket))
            return {};
        QByteArray data;
        for (qsizetype at = 0; at < request.size() && socket.state() == QAbstractSocket::ConnectedState;) {
            const qint64 n = socket.write(request.constData() + at, qMin(piece, request.size() - at));
            if (n < 0)
                break;
            at += n;
            while (socket.bytesToWrite() > 0 && socket.waitForBytesWritten(60000)) {
            }
            data += socket.readAll();
        }
        while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(60000))
            data += socket.readAll();
        data += socket.readAll();
        Reply r = parse(data);
        r.closed = socket.state() != QAbstractSocket::ConnectedState;
        return r;
    }

    // Sends bytes and hangs up without waiting for a reply; with tls false on a
    // plain TCP connection to the TLS port.
    bool sendandclose(const QByteArray &bytes, bool tls) const
    {
        QSslSocket socket;
        if (tls) {
            if (!connectencrypted(socket))
                return false;
        } else {
            socket.connectToHost(QStringLiteral("127.0.0.1"), server_.port());
            if (!socket.waitForConnected(60000))
                return false;
        }
        socket.write(bytes);
        while (socket.bytesToWrite() > 0)
            if (!socket.waitForBytesWritten(60000))
                return false;
        socket.disconnectFromHost();
        return true;
    }

    QByteArray posthead(const QByteArray &endpoint, qint64 length, const QByteArray &type = formtype()) const
    {
        return "POST /chat/" + endpoint +
               " HTTP/1.0\r\nHost: 127.0.0.1:" + QByteArray::number(server_.port()) +
               "\r\nUser-Agent: Kalvendrix\r\nContent-Type: " + type +
               "\r\nContent-Length: " + QByteArray::number(length) + "\r\n\r\n";
    }

    Reply post(const QByteArray &endpoint, const QByteArray &body, const QByteArray &type = formtype()) const
    {
        return raw(posthead(endpoint, body.size(), type) + body);
    }
    Reply post(const QByteArray &endpoint, const FormParts &parts) const
    {
        return post(endpoint, formbody(parts));
    }

    Reply get(const QByteArray &pathandquery) const
    {
        return raw("GET /chat/" + pathandquery + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                   QByteArray::number(server_.port()) + "\r\nConnection: close\r\n\r\n");
    }

private:
    static Reply parse(const QByteArray &data)
    {
        Reply r;
        const qsizetype headend = data.indexOf("\r\n\r\n");
        if (!data.startsWith("HTTP/1.") || headend < 0)
            return r;
        r.status = data.mid(9, 3).toInt();
        r.body = data.mid(headend + 4);
        return r;
    }
    const ChatServerFixture &server_;
};

// An account of the tests: its ID and password, and the fields every request opens with.
struct Account {
    QByteArray id, password, email;
    QByteArray key() const { return md5hex(id); }
    QByteArray pwd() const { return md5hex(password); }
    FormParts creds(const QByteArray &token = defaulttoken) const
    {
        return {{"sign", token, {}}, {"key", key(), {}}, {"pwd", pwd(), {}}};
    }
    FormParts create(bool checkonly) const
    {
        return creds() +
               FormParts{{"email", email, {}}, {"lang", "en", {}}, {"checkonly", checkonly ? "1" : "0", {}}};
    }
    FormParts send(const Account &to, const QByteArray &bytes) const
    {
        return creds() + FormParts{{"an", to.key(), {}},
                                   {"stemp", "ABCDEFGHIJKLMNOPQRSTUVWXYABCDEFG", {}},
                                   {"file1", bytes, "varnholm1234.tmp"}};
    }
    FormParts count() const { return creds(); }
    QByteArray getquery(const QByteArray &msg) const
    {
        return "getmsg.php?sign=" + defaulttoken + "&key=" + key() + "&pwd=" + pwd() + "&msg=" + msg;
    }
};

// The test users; alice's address has capitals for the account deletion's lower-casing.
const Account alice{"alice", "alicepassword", "Alice.Example@Mail.Example"};
const Account bob{"bob", "bobpassword1", "bob@mail.example"};
const Account carol{"carol", "carolpassword", "carol@mail.example"};
const Account nobody{"nobody", "whatever123", "nobody@mail.example"};

// The reply text of a POST, or "HTTP <status>" when it failed.
inline QByteArray answer(const ChatWire &wire, const QByteArray &endpoint, const FormParts &parts)
{
    const Reply r = wire.post(endpoint, parts);
    return r.status == 200 ? r.body : "HTTP " + QByteArray::number(r.status);
}

// Entries of a message list: name, size, sender.
inline QList<QByteArrayList> listentries(const QByteArray &reply)
{
    QList<QByteArrayList> out;
    if (reply.isEmpty())
        return out;
    for (const QByteArray &entry : reply.split(';'))
        out << entry.split('|');
    return out;
}

// Files in a folder of the server's data folder.
inline int filecount(const ChatServerFixture &server, const QString &sub)
{
    return int(QDir(server.datadir() + QLatin1Char('/') + sub).entryList(QDir::Files).size());
}
