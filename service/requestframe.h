#pragma once

#include "busyguard.h"

#include <QByteArray>
#include <QIODevice>
#include <QList>
#include <QNetworkAccessManager>
#include <QString>
#include <functional>
#include <memory>
#include <stdexcept>

class ExclusiveFile;

// Result codes of the service requests; 0 and above come from the service.
constexpr qint64 noreply = -1;              // no usable reply (the upload: also no connection)
constexpr qint64 noconnection = -1000000;   // the request failed, or the reply was empty
constexpr qint64 notauthorised = -10000000; // the reply "Not authorised"
constexpr qint64 contactgone = 1000000000;  // the message count reports a removed contact

// Raised to the caller for faults outside the guarded send (the download's
// target file, the acknowledgement). Its message never holds a request's
// address, token or digests.
class RequestError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// 32 letters, each uniformly from "A" to "Y".
QByteArray randomstemp();

// The largest reply body taken from the service: the largest message file it
// carries, that is the largest attachment plus room for its head. A longer
// reply fails its request.
qint64 maxreplysize();
// The transfer timeout in milliseconds for a request timeout in seconds,
// bounded to 1 to maxrequesttimeout seconds.
qint64 transfertimeoutms(qint64 seconds);

// The reply with blanks and control characters (bytes up to 32) removed at both ends.
QByteArray trimreply(const QByteArray &reply);
// A whole signed decimal number, nothing around it; false when text is not
// one or does not fit (32 bits when bits32).
bool parsenumber(const QByteArray &text, qint64 &value, bool bits32);
// Quoted-printable (RFC 2045) with lines of at most 76 characters; line breaks
// inside value are encoded, so the value travels unchanged.
QByteArray quotedprintable(const QByteArray &value);
// The content type of a file part from its name's extension.
QByteArray contenttypeforfile(const QString &filename);

// A multipart/form-data body built byte for byte: one text part per field in
// the order added, then file parts, which are streamed from disk as the body is
// read. Open it (ReadOnly) only after the last part was added.
class FormBody : public QIODevice {
public:
    FormBody();
    ~FormBody() override;

    QByteArray boundary() const { return boundary_; }
    QByteArray contenttype() const;
    void addfield(const QByteArray &name, const QByteArray &value);
    // Holds the file open without sharing until the body is freed; false when it
    // cannot be opened.
    bool addfile(const QByteArray &name, const QString &path);

    bool open(OpenMode mode) override;
    bool isSequential() const override { return false; }
    qint64 size() const override;
    bool seek(qint64 pos) override;

protected:
    qint64 readData(char *data, qint64 maxlen) override;
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    struct Segment {
        QByteArray bytes;
        std::shared_ptr<ExclusiveFile> file;
        qint64 size = 0;
    };
    void append(const QByteArray &bytes);

    // Reads from a file part, through a block read ahead: the HTTP client asks
    // for small chunks.
    qint64 readfile(Segment &s, qint64 offset, char *data, qint64 len);

    QByteArray boundary_;
    QList<Segment> segments_;
    QByteArray ahead_;
    qint64 aheadat_ = -1; // file offset of ahead_, -1 when empty
    const ExclusiveFile *aheadfile_ = nullptr;
    qint64 at_ = 0;
    bool closed_ = false;
};

// One operation's connection to the chat service: holds the busy count, a
// fresh HTTP client with the main window's cookie jar and TLS settings, and
// frees both when it ends. Each call returns when the reply is in; meanwhile a
// local event loop runs (without user input when no progress is reported).
// A request that makes no progress for `requesttimeout` seconds fails.
class RequestFrame {
public:
    enum Progress { WithoutProgress, WithProgress };
    explicit RequestFrame(Progress progress);
    ~RequestFrame();
    RequestFrame(const RequestFrame &) = delete;
    RequestFrame &operator=(const RequestFrame &) = delete;

    // What a stop of the program (requeststop) does to a POST under way. A GET
    // changes nothing at the service and is always cut.
    enum OnStop {
        Finish,   // the reply is awaited: the service may have acted on the request
        CutUnsent // cut while part of the body has not gone out, which the service cannot act on
    };

    // POSTs form to endpoint under the base address. True with the reply's body
    // for a reply with a 2xx status; false for any failure (reply then empty).
    bool post(const QByteArray &endpoint, FormBody &form, QByteArray &reply, OnStop onstop = Finish);

    // GETs the HTTPS address url, handing each chunk of a 2xx reply's body to
    // sink (a sink answering false ends the transfer as failed). True when the
    // whole body arrived. serviceagent false sends the client's own User-Agent.
    using Sink = std::function<bool(const QByteArray &chunk)>;
    bool get(const QByteArray &url, const Sink &sink, bool serviceagent = true);

private:
    bool run(const QByteArray &method, const QByteArray &url, FormBody *form, const Sink &sink,
             bool serviceagent, OnStop onstop);

    BusyGuard busy_;
    Progress progress_;
    std::unique_ptr<QNetworkAccessManager> nam_;
};

// The program is closing: sets `stopping` and cuts every request under way
// that may be cut (RequestFrame::OnStop); such a request fails, and one that
// would start from now on fails at once. The others run to their reply.
void requeststop();

// Opens the verified connection to the service for a request that is about to
// follow (a message being saved for upload), so that its handshake runs while
// the event loop turns in the meantime. The first request to the service
// within a few seconds goes over it; later ones connect as always.
void prepareconnection();

// One form POST with the fields sign = token, then fields in order. Answers
// the trimmed reply; failed is set when the request failed.
QByteArray serviceformpost(const QByteArray &endpoint, const QList<QPair<QByteArray, QByteArray>> &fields,
                           RequestFrame::Progress progress, bool &failed);
// The frame's codes over a trimmed reply: a failed request or an empty reply
// gives noconnection, "Not authorised" gives notauthorised, else parsed.
qint64 frameresult(const QByteArray &reply, bool failed, qint64 parsed);
