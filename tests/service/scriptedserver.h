#pragma once

// A small HTTPS server for the service tests' fault cases: it answers each
// request as its script says (a status and body, a dropped connection, a body
// that breaks off, one that stops with the connection kept open, or no answer
// at all) and keeps every request as it came in.
// It runs on the test's own thread: the requests under test wait in a local
// event loop, which serves this server's sockets too.

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QProcess>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTemporaryDir>

#include <memory>

// Undoes quoted-printable, to see the values that were sent.
inline QByteArray qpdecode(const QByteArray &text)
{
    QByteArray out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) != '=') {
            out += text.at(i);
        } else if (text.mid(i + 1, 2) == "\r\n") {
            i += 2;
        } else {
            out += char(text.mid(i + 1, 2).toInt(nullptr, 16));
            i += 2;
        }
    }
    return out;
}

inline QByteArray headervalue(const QByteArray &request, const QByteArray &name)
{
    const QByteArray head = request.left(request.indexOf("\r\n\r\n"));
    for (const QByteArray &line : head.split('\n'))
        if (line.toLower().startsWith(name.toLower() + ":"))
            return line.mid(name.size() + 1).trimmed();
    return {};
}

inline QByteArray bodyof(const QByteArray &request)
{
    return request.mid(request.indexOf("\r\n\r\n") + 4);
}

// The decoded value of a text field of a multipart request.
inline QByteArray formfield(const QByteArray &request, const QByteArray &name)
{
    const QByteArray body = bodyof(request);
    const qsizetype at = body.indexOf("form-data; name=\"" + name + "\"\r\n");
    if (at < 0)
        return "(missing)";
    const qsizetype start = body.indexOf("\r\n\r\n", at) + 4;
    return qpdecode(body.mid(start, body.indexOf("\r\n--", start) - start));
}

// A certificate for 127.0.0.1 made with openssl for this test process.
struct ScriptedCertificate {
    QTemporaryDir dir;
    QSslCertificate cert;
    QSslKey key;
    QString certfile() const { return dir.filePath(QStringLiteral("cert.pem")); }

    ScriptedCertificate()
    {
        const QString keyfile = dir.filePath(QStringLiteral("key.pem"));
        QProcess openssl;
        openssl.start(QStringLiteral("openssl"),
                      {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", keyfile, "-out",
                       certfile(), "-days", "2", "-subj", "/CN=localhost", "-addext",
                       "subjectAltName=IP:127.0.0.1,DNS:localhost"});
        openssl.waitForFinished(60000);
        QFile c(certfile()), k(keyfile);
        if (c.open(QIODevice::ReadOnly))
            cert = QSslCertificate(c.readAll(), QSsl::Pem);
        if (k.open(QIODevice::ReadOnly))
            key = QSslKey(k.readAll(), QSsl::Rsa, QSsl::Pem);
    }
};

class ScriptedServer : public QTcpServer {
public:
    struct Action {
        enum Kind { Answer, Drop, BreakOff, Hold, Stall } kind = Answer;
        int status = 200;
        QByteArray body;
    };
    static Action answer(const QByteArray &body, int status = 200) { return {Action::Answer, status, body}; }
    static Action drop() { return {Action::Drop, 0, {}}; }
    // Announces body plus as much again, sends body and closes the connection.
    static Action breakoff(const QByteArray &body) { return {Action::BreakOff, 200, body}; }
    // Announces body plus as much again, sends body and keeps the connection
    // open without sending more.
    static Action hold(const QByteArray &body) { return {Action::Hold, 200, body}; }
    static Action stall() { return {Action::Stall, 0, {}}; }

    explicit ScriptedServer(const ScriptedCertificate &certificate) : certificate_(certificate)
    {
        listen(QHostAddress::LocalHost, 0);
    }

    QByteArray baseurl() const { return "https://127.0.0.1:" + QByteArray::number(serverPort()) + "/chat/"; }

    QList<Action> script;           // one action per request, in order
    Action otherwise = answer("0"); // once the script has run out
    QList<QByteArray> requests;     // each request as received: head and body
    int connections = 0;            // accepted so far

protected:
    void incomingConnection(qintptr handle) override
    {
        ++connections;
        auto *socket = new QSslSocket(this);
        if (!socket->setSocketDescriptor(handle)) {
            delete socket;
            return;
        }
        socket->setLocalCertificate(certificate_.cert);
        socket->setPrivateKey(certificate_.key);
        socket->setPeerVerifyMode(QSslSocket::VerifyNone);
        auto *buffer = new QByteArray;
        QObject::connect(socket, &QObject::destroyed, [buffer]() { delete buffer; });
        QObject::connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
        QObject::connect(socket, &QIODevice::readyRead, socket, [this, socket, buffer]() {
            *buffer += socket->readAll();
            serve(socket, *buffer);
        });
        socket->startServerEncryption();
    }

private:
    void serve(QSslSocket *socket, QByteArray &buffer)
    {
        for (;;) {
            const qsizetype headend = buffer.indexOf("\r\n\r\n");
            if (headend < 0)
                return;
            qint64 length = 0;
            for (const QByteArray &line : buffer.left(headend).split('\n'))
                if (line.toLower().startsWith("content-length:"))
                    length = line.mid(15).trimmed().toLongLong();
            const qint64 total = headend + 4 + length;
            if (buffer.size() < total)
                return;
            requests.append(buffer.left(total));
            buffer.remove(0, total);
            const Action action = script.isEmpty() ? otherwise : script.takeFirst();
            switch (action.kind) {
            case Action::Answer:
                socket->write("HTTP/1.1 " + QByteArray::number(action.status) +
                              " Status\r\nContent-Length: " + QByteArray::number(action.body.size()) +
                              "\r\nContent-Type: text/html\r\nConnection: close\r\n\r\n");
                writeinpieces(socket, action.body, true);
                return;
            case Action::Drop:
                socket->abort();
                socket->deleteLater();
                return;
            case Action::BreakOff:
                socket->write(
                    "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(action.body.size() * 2) +
                    "\r\nConnection: close\r\n\r\n" + action.body);
                socket->flush();
                socket->disconnectFromHost();
                return;
            case Action::Hold:
                socket->write("HTTP/1.1 200 OK\r\nContent-Length: " +
                              QByteArray::number(action.body.size() * 2) + "\r\nConnection: close\r\n\r\n");
                writeinpieces(socket, action.body, false);
                return;
            case Action::Stall:
                return;
            }
        }
    }

    // A long body goes out a piece at a time, as a real server sends it: the
    // socket would otherwise encipher all of it in one turn of the event loop
    // that the client under test shares, which on a loaded machine outlasts
    // the client's timeout without progress.
    // close: the connection closes once all of it has gone out.
    static void writeinpieces(QSslSocket *socket, const QByteArray &body, bool close)
    {
        constexpr qsizetype piece = 256 * 1024;
        auto offset = std::make_shared<qsizetype>(0);
        auto next = [socket, body, offset, close]() {
            if (*offset >= body.size() || socket->encryptedBytesToWrite() + socket->bytesToWrite() > piece)
                return;
            socket->write(body.mid(*offset, piece));
            *offset += piece;
            if (*offset >= body.size() && close)
                socket->disconnectFromHost();
        };
        if (body.size() > piece)
            QObject::connect(socket, &QSslSocket::encryptedBytesWritten, socket, next);
        socket->write(body.left(piece));
        *offset = piece;
        if (body.size() <= piece && close)
            socket->disconnectFromHost();
    }

    const ScriptedCertificate &certificate_;
};

Q_DECLARE_METATYPE(ScriptedServer::Action)
