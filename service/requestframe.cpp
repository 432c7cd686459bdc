#include "requestframe.h"

#include "exclusivefile.h"
#include "keptfailures.h"
#include "lowdelay.h"
#include "mainwindowlink.h"
#include "random.h"
#include "servicesettings.h"
#include "state.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <memory>

namespace {
const QByteArray serviceuseragent = QByteArrayLiteral("Kalvendrix");
const QByteArray acceptheader = QByteArrayLiteral(
    "text/html,application/xhtml+xml,application/octet-string,application/xml;q=0.9,*/*;q=0.8");
const QByteArray crlf = QByteArrayLiteral("\r\n");

// A quoted string of a part header: the characters that would end the quote or
// the header line are percent-encoded.
QByteArray headerquoted(const QByteArray &text)
{
    QByteArray out;
    for (char c : text) {
        if (c == '"')
            out += "%22";
        else if (c == '\r')
            out += "%0D";
        else if (c == '\n')
            out += "%0A";
        else
            out += c;
    }
    return out;
}
} // namespace

QByteArray randomstemp()
{
    QByteArray s(32, 'A');
    for (char &c : s)
        c = char('A' + randomint(25));
    return s;
}

qint64 maxreplysize()
{
    // The head holds the date, the text and the attachment's name.
    constexpr qint64 headroom = 1 << 20;
    return qint64(maxfilesize) + headroom;
}

qint64 transfertimeoutms(qint64 seconds)
{
    return std::clamp<qint64>(seconds, 1, maxrequesttimeout) * 1000;
}

QByteArray trimreply(const QByteArray &reply)
{
    qsizetype b = 0, e = reply.size();
    while (b < e && quint8(reply.at(b)) <= 32)
        ++b;
    while (e > b && quint8(reply.at(e - 1)) <= 32)
        --e;
    return reply.mid(b, e - b);
}

bool parsenumber(const QByteArray &text, qint64 &value, bool bits32)
{
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text.at(i) == '-' || text.at(i) == '+'))
        negative = text.at(i++) == '-';
    if (i >= text.size())
        return false;
    const quint64 limit = bits32 ? (negative ? 2147483648ULL : 2147483647ULL)
                                 : (negative ? 9223372036854775808ULL : 9223372036854775807ULL);
    quint64 v = 0;
    for (; i < text.size(); ++i) {
        const char c = text.at(i);
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + quint64(c - '0');
        if (v > limit)
            return false;
    }
    value = negative ? qint64(0 - v) : qint64(v);
    return true;
}

QByteArray quotedprintable(const QByteArray &value)
{
    auto encoded = [](quint8 c) {
        static const char hex[] = "0123456789ABCDEF";
        QByteArray e("=");
        e += hex[c >> 4];
        e += hex[c & 15];
        return e;
    };
    QByteArray out;
    qsizetype linelen = 0;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const quint8 c = quint8(value.at(i));
        const bool last = i + 1 == value.size();
        QByteArray token;
        // Blanks stay literal only where no line ends right after them.
        if ((c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !last))
            token = QByteArray(1, char(c));
        else
            token = encoded(c);
        // A soft line break ("=") keeps each line at 76 characters at most; a
        // blank before it would end a line, so it is encoded there too.
        if (linelen + token.size() > (last ? 76 : 75)) {
            if (!out.isEmpty() && (out.endsWith(' ') || out.endsWith('\t'))) {
                const quint8 b = quint8(out.back());
                out.chop(1);
                out += "=\r\n";
                out += encoded(b);
                linelen = 3;
                if (linelen + token.size() > 75) {
                    out += "=\r\n";
                    linelen = 0;
                }
            } else {
                out += "=\r\n";
                linelen = 0;
            }
        }
        out += token;
        linelen += token.size();
    }
    return out;
}

QByteArray contenttypeforfile(const QString &filename)
{
    static const QMimeDatabase db;
    const QMimeType type = db.mimeTypeForFile(filename, QMimeDatabase::MatchExtension);
    if (!type.isValid() || type.isDefault())
        return QByteArrayLiteral("application/octet-stream");
    return type.name().toLatin1();
}

FormBody::FormBody()
    : boundary_(QByteArrayLiteral("--------") +
                QDateTime::currentDateTime().toString(QStringLiteral("MMddyyhhmmsszzz")).toLatin1())
{
}

FormBody::~FormBody() = default;

QByteArray FormBody::contenttype() const
{
    return QByteArrayLiteral("multipart/form-data; boundary=") + boundary_;
}

void FormBody::append(const QByteArray &bytes)
{
    if (!segments_.isEmpty() && !segments_.back().file) {
        segments_.back().bytes += bytes;
        segments_.back().size = segments_.back().bytes.size();
        return;
    }
    Segment s;
    s.bytes = bytes;
    s.size = bytes.size();
    segments_.append(s);
}

void FormBody::addfield(const QByteArray &name, const QByteArray &value)
{
    append("--" + boundary_ + crlf + "Content-Disposition: form-data; name=\"" + headerquoted(name) + "\"" +
           crlf + "Content-Type: text/plain" + crlf + "Content-Transfer-Encoding: quoted-printable" + crlf +
           crlf + quotedprintable(value) + crlf);
}

bool FormBody::addfile(const QByteArray &name, const QString &path)
{
    auto file = std::make_shared<ExclusiveFile>(path);
    if (!file->open(ExclusiveFile::ReadExisting))
        return false;
    const QString filename = QFileInfo(path).fileName();
    append("--" + boundary_ + crlf + "Content-Disposition: form-data; name=\"" + headerquoted(name) +
           "\"; filename=\"" + headerquoted(filename.toUtf8()) + "\"" + crlf + "Content-Type: " +
           contenttypeforfile(filename) + crlf + "Content-Transfer-Encoding: binary" + crlf + crlf);
    Segment s;
    s.file = file;
    s.size = file->size();
    segments_.append(s);
    append(crlf);
    return true;
}

bool FormBody::open(OpenMode mode)
{
    if ((mode & WriteOnly) != 0)
        return false;
    if (!closed_)
        append("--" + boundary_ + "--" + crlf);
    closed_ = true;
    at_ = 0;
    return QIODevice::open(mode | Unbuffered);
}

qint64 FormBody::size() const
{
    qint64 total = 0;
    for (const Segment &s : segments_)
        total += s.size;
    return total;
}

bool FormBody::seek(qint64 pos)
{
    if (pos < 0 || pos > size() || !QIODevice::seek(pos))
        return false;
    at_ = pos;
    return true;
}

qint64 FormBody::readData(char *data, qint64 maxlen)
{
    qint64 done = 0;
    qint64 start = 0;
    for (const Segment &s : segments_) {
        if (done >= maxlen)
            break;
        if (at_ >= start + s.size) {
            start += s.size;
            continue;
        }
        const qint64 offset = at_ - start;
        const qint64 want = qMin(maxlen - done, s.size - offset);
        qint64 got;
        if (s.file) {
            got = readfile(const_cast<Segment &>(s), offset, data + done, want);
            // A file that shrank while it was being sent cannot fill its part.
            if (got <= 0)
                return done > 0 ? done : -1;
        } else {
            memcpy(data + done, s.bytes.constData() + offset, size_t(want));
            got = want;
        }
        done += got;
        at_ += got;
        start += s.size;
        if (got < want)
            break;
    }
    return done;
}

qint64 FormBody::readfile(Segment &s, qint64 offset, char *data, qint64 len)
{
    constexpr qint64 block = 1 << 20;
    if (aheadfile_ != s.file.get() || offset < aheadat_ || offset >= aheadat_ + ahead_.size()) {
        ahead_.resize(qMin(block, s.size - offset));
        if (!s.file->seek(offset)) {
            aheadat_ = -1;
            return -1;
        }
        const qint64 got = s.file->read(ahead_.data(), ahead_.size());
        if (got <= 0) {
            aheadat_ = -1;
            return -1;
        }
        ahead_.resize(got);
        aheadat_ = offset;
        aheadfile_ = s.file.get();
    }
    const qint64 n = qMin(len, aheadat_ + ahead_.size() - offset);
    memcpy(data, ahead_.constData() + (offset - aheadat_), size_t(n));
    return n;
}

namespace {
// Lends the main window's cookie jar to a frame's client; the main window
// stays its owner.
void lendcookiejar(QNetworkAccessManager *nam)
{
    if (!Form1link)
        return;
    if (QNetworkCookieJar *jar = Form1link->cookiejar()) {
        QObject *owner = jar->parent();
        nam->setCookieJar(jar);
        jar->setParent(owner);
    }
}

// The client of one frame, without the cookie jar.
std::unique_ptr<QNetworkAccessManager> newmanager()
{
    auto nam = std::make_unique<QNetworkAccessManager>();
    // The redirect policy stays manual: a 3xx answer is a failed request, so no
    // reply ever comes from an address other than the one asked.
    nam->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    // Once a connection stands, the requests go out over it.
    QObject::connect(nam.get(), &QNetworkAccessManager::encrypted, nam.get(),
                     [](QNetworkReply *reply) { setlowdelay(quint16(reply->url().port(443))); });
    return nam;
}

// The client whose connection prepareconnection() opened, for one request.
// It belongs to the application until a frame takes it, so it never outlives
// the event loop it needs; it gets the cookie jar only then, since the main
// window that owns the jar may be gone before.
struct Prepared {
    QPointer<QNetworkAccessManager> nam;
    QUrl service; // scheme, host and port it is connected to
    // Set when the handshake has ended (either way); shared with the frame that
    // takes the client, which waits for it.
    std::shared_ptr<bool> settled;
    QElapsedTimer since; // from the start of the handshake, then from its end
};

Prepared &prepared()
{
    static Prepared p;
    return p;
}

// Well inside the time a server keeps an idle connection open.
constexpr qint64 preparedms = 3000;

qint64 timeoutms()
{
    return transfertimeoutms(requesttimeout);
}

// Whether the prepared client may carry a request to url: its handshake is
// still running (a request started now would open a second connection beside
// it, so the frame waits for it instead), or its connection has been idle for
// less than preparedms.
bool ready(const Prepared &p, const QUrl &url)
{
    if (!p.nam || p.service.scheme() != url.scheme() || p.service.host() != url.host() ||
        p.service.port(443) != url.port(443))
        return false;
    return p.since.elapsed() < (*p.settled ? preparedms : timeoutms());
}

// What requeststop() does to each wait for the service under way.
QList<const std::function<void()> *> &stopactions()
{
    static QList<const std::function<void()> *> actions;
    return actions;
}

// Registers a stop action for the lifetime of a wait.
class OnStopAction {
public:
    explicit OnStopAction(std::function<void()> action) : action_(std::move(action))
    {
        stopactions().append(&action_);
    }
    ~OnStopAction() { stopactions().removeOne(&action_); }
    OnStopAction(const OnStopAction &) = delete;
    OnStopAction &operator=(const OnStopAction &) = delete;

private:
    const std::function<void()> action_;
};

// Waits until the handshake of a prepared client has ended, at most one request
// timeout, or until the program stops; the event loop turns meanwhile.
void awaithandshake(QNetworkAccessManager *nam, const std::shared_ptr<bool> &settled,
                    QEventLoop::ProcessEventsFlags flags)
{
    if (*settled || stopping)
        return;
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    QObject::connect(nam, &QNetworkAccessManager::finished, &loop, &QEventLoop::quit);
    const OnStopAction stop([&loop] { loop.quit(); });
    timer.start(int(timeoutms()));
    loop.exec(flags);
}
} // namespace

void requeststop()
{
    stopping = true;
    // A cut ends its wait, which unregisters it.
    const QList<const std::function<void()> *> actions = stopactions();
    for (const std::function<void()> *action : actions)
        if (stopactions().contains(action))
            (*action)();
}

void prepareconnection()
{
    Prepared &p = prepared();
    const QUrl url = QUrl::fromEncoded(baseurl, QUrl::StrictMode);
    if (!Form1link || !url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty())
        return;
    if (ready(p, url))
        return;
    delete p.nam;
    p.nam = newmanager().release();
    p.nam->setParent(QCoreApplication::instance());
    p.service = url;
    p.settled = std::make_shared<bool>(false);
    p.since.start();
    // The only reply of this client before a frame takes it is the handshake's.
    QObject::connect(p.nam, &QNetworkAccessManager::finished, p.nam,
                     [settled = p.settled, nam = p.nam.data()](QNetworkReply *reply) {
                         reply->deleteLater();
                         if (*settled)
                             return;
                         *settled = true;
                         Prepared &now = prepared();
                         if (now.nam == nam)
                             now.since.start();
                     });
    p.nam->connectToHostEncrypted(url.host(), quint16(url.port(443)), Form1link->sslconfiguration());
}

RequestFrame::RequestFrame(Progress progress) : progress_(progress) {}

RequestFrame::~RequestFrame()
{
    nam_.reset();
}

bool RequestFrame::post(const QByteArray &endpoint, FormBody &form, QByteArray &reply, OnStop onstop)
{
    reply.clear();
    QByteArray body;
    const bool ok = run(
        "POST", baseurl + endpoint, &form,
        [&body](const QByteArray &chunk) {
            if (body.size() + chunk.size() > maxreplysize())
                return false;
            body += chunk;
            return true;
        },
        true, onstop);
    if (ok)
        reply = body;
    return ok;
}

bool RequestFrame::get(const QByteArray &url, const Sink &sink, bool serviceagent)
{
    return run("GET", url, nullptr, sink, serviceagent, CutUnsent);
}

bool RequestFrame::run(const QByteArray &method, const QByteArray &address, FormBody *form, const Sink &sink,
                       bool serviceagent, OnStop onstop)
{
    // A GET has no body: all of it is unsent as far as the service is concerned.
    const bool cuttable = onstop == CutUnsent;
    auto refusedforstop = [cuttable] {
        if (!stopping || !cuttable)
            return false;
        qCInfo(lckept, "Request: not started, the program is closing");
        return true;
    };
    if (refusedforstop())
        return false;
    const QUrl url = QUrl::fromEncoded(address, QUrl::StrictMode);
    // Only the verified connection is used: an address that is not HTTPS fails.
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty())
        return false;
    if (form && !form->isOpen() && !form->open(QIODevice::ReadOnly))
        return false;

    QNetworkRequest request(url);
    if (Form1link)
        request.setSslConfiguration(Form1link->sslconfiguration());
    else
        return false;
    if (serviceagent)
        request.setRawHeader("User-Agent", serviceuseragent);
    request.setRawHeader("Accept", acceptheader);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setTransferTimeout(int(timeoutms()));
    if (form) {
        request.setHeader(QNetworkRequest::ContentTypeHeader, form->contenttype());
        request.setHeader(QNetworkRequest::ContentLengthHeader, form->size());
    }

    if (!nam_) {
        Prepared &p = prepared();
        if (ready(p, url)) {
            p.nam->setParent(nullptr);
            nam_.reset(p.nam);
            p.nam = nullptr;
            const std::shared_ptr<bool> settled = std::move(p.settled);
            awaithandshake(nam_.get(), settled,
                           progress_ == WithProgress ? QEventLoop::AllEvents
                                                     : QEventLoop::ExcludeUserInputEvents);
        } else {
            delete p.nam;
            nam_ = newmanager();
        }
        lendcookiejar(nam_.get());
    }
    if (refusedforstop())
        return false;
    QNetworkReply *reply = form ? nam_->sendCustomRequest(request, method, form) : nam_->get(request);
    std::unique_ptr<QNetworkReply> holder(reply);

    bool sinkfailed = false;
    bool statusok = false;
    bool statusknown = false;
    auto takestatus = [&]() {
        if (statusknown)
            return;
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!status.isValid())
            return;
        statusknown = true;
        const int code = status.toInt();
        statusok = code >= 200 && code <= 299;
    };
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [&]() {
        takestatus();
        const QByteArray chunk = reply->readAll();
        if (!statusok || sinkfailed || chunk.isEmpty())
            return;
        if (!sink(chunk)) {
            sinkfailed = true;
            reply->abort();
        }
    });

    // The body has gone out once the client reports all of it written; before
    // the first report nothing is known to have gone.
    qint64 bodysent = 0;
    const qint64 bodysize = form ? form->size() : 0;
    bool cut = false;
    auto cutifunsent = [&] {
        if (!cuttable || reply->isFinished() || (form && bodysent >= bodysize))
            return;
        cut = true;
        reply->abort();
    };
    QObject::connect(reply, &QNetworkReply::uploadProgress, reply, [&](qint64 sent, qint64) {
        bodysent = sent;
        if (stopping)
            cutifunsent();
    });
    const OnStopAction stop(cutifunsent);

    // Progress, as the main window's handlers expect it: one begin and end per
    // direction (writing the request body, then reading the reply).
    enum { idle, writing, reading } direction = idle;
    if (progress_ == WithProgress && Form1link) {
        QObject::connect(reply, &QNetworkReply::uploadProgress, reply, [&](qint64 sent, qint64 total) {
            if (direction == reading || total <= 0)
                return;
            if (direction == idle) {
                direction = writing;
                Form1link->IdHTTP1WorkBegin(total);
            }
            Form1link->IdHTTP1Work(sent);
        });
        QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [&](qint64 received, qint64 total) {
            if (direction != reading) {
                if (direction == writing)
                    Form1link->IdHTTP1WorkEnd();
                direction = reading;
                Form1link->IdHTTP1WorkBegin(qMax<qint64>(total, 0));
            }
            Form1link->IdHTTP1Work(received);
        });
    }

    if (!reply->isFinished()) {
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec(progress_ == WithProgress ? QEventLoop::AllEvents : QEventLoop::ExcludeUserInputEvents);
    }
    if (direction != idle && Form1link)
        Form1link->IdHTTP1WorkEnd();
    // The loop also ends when the application quits: a reply that has not
    // ended by itself is not whole, whatever its status said.
    if (!reply->isFinished()) {
        cut = true;
        reply->abort();
    }
    if (cut) {
        qCWarning(lckept, "Request: cut short before its reply was complete; it counts as failed");
        return false;
    }

    takestatus();
    if (reply->error() == QNetworkReply::NoError && statusok && !sinkfailed) {
        const QByteArray rest = reply->readAll();
        if (!rest.isEmpty() && !sink(rest))
            sinkfailed = true;
    }
    return reply->error() == QNetworkReply::NoError && statusok && !sinkfailed;
}

QByteArray serviceformpost(const QByteArray &endpoint, const QList<QPair<QByteArray, QByteArray>> &fields,
                           RequestFrame::Progress progress, bool &failed)
{
    RequestFrame frame(progress);
    FormBody form;
    form.addfield("sign", token);
    for (const auto &f : fields)
        form.addfield(f.first, f.second);
    QByteArray reply;
    failed = !frame.post(endpoint, form, reply);
    return trimreply(reply);
}

qint64 frameresult(const QByteArray &reply, bool failed, qint64 parsed)
{
    if (failed || reply.isEmpty())
        return noconnection;
    if (reply == "Not authorised")
        return notauthorised;
    return parsed;
}
