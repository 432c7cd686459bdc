#include "requestreader.h"

#include "endpoints.h"
#include "formreader.h"
#include "textutil.h"

#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>

#include <algorithm>
#include <limits>

namespace http = boost::beast::http;
using boost::beast::error_code;
using boost::beast::string_view;

namespace {

// The client's heads are a few hundred bytes.
constexpr uint32_t maxhead = 16384;
// Body bytes read away after the exchange wanted no more, so that its refusal
// reaches a client that is still sending; beyond this the reply goes at once.
constexpr uint64_t maxdiscard = maxrequestbody;

} // namespace

class RequestReader::Parser : public http::basic_parser<true> {
public:
    explicit Parser(ChatService &service) : service_(service)
    {
        header_limit(maxhead);
        // The exchange and maxdiscard bound the body (boost::none would mean no body at all here).
        body_limit(std::numeric_limits<std::uint64_t>::max());
    }

    Stage stage = Stage::head;
    bool expectscontinue = false;
    HttpRequest request;
    std::unique_ptr<Exchange> exchange;

    size_t put(const char *data, size_t n)
    {
        if (stage == Stage::complete)
            return 0;
        // Complete fields may be taken before the head is whole: the limit for
        // the rest of the head is what those left.
        const bool inhead = stage == Stage::head;
        if (inhead && headused_ > 0)
            header_limit(maxhead - headused_);
        error_code ec;
        const size_t used = basic_parser::put(boost::asio::const_buffer(data, n), ec);
        if (inhead && stage == Stage::head)
            headused_ += static_cast<uint32_t>(std::min<size_t>(used, maxhead - 1 - headused_));
        if (ec == http::error::need_more) {
            // A head, a chunk-size line with its extensions and a trailer are
            // parsed only once whole, and until then the caller keeps their
            // bytes: none of them may outgrow the head limit.
            if (n - used <= maxhead)
                return used;
            ec = http::error::header_limit;
        }
        if (ec) {
            // A broken head is refused; a body broken after a good head is
            // refused by the endpoint, which has seen only part of it, unless
            // a limit was passed.
            if (ec == http::error::header_limit) {
                failure = Failure::toolong;
                exchange.reset(); // and with it what an upload stored so far
            }
            stage = Stage::complete;
            return n;
        }
        if (is_done() || discarded_ > maxdiscard)
            stage = Stage::complete;
        return used;
    }

    enum class Failure { none, toolong, toolarge };
    Failure failure = Failure::none;
    const ChatService &service() const { return service_; }

private:
    void on_request_impl(http::verb, string_view method, string_view target, int, error_code &) override
    {
        request.method = std::string(method);
        request.settarget(std::string_view(target.data(), target.size()));
        // The head limit holds for the request line and the fields together:
        // the fields get what the line left ("METHOD SP target SP HTTP/1.x CRLF").
        const size_t line = method.size() + target.size() + 12;
        header_limit(static_cast<uint32_t>(maxhead - std::min<size_t>(line, maxhead - 2)));
    }
    void on_response_impl(int, string_view, int, error_code &) override {}
    void on_field_impl(http::field name, string_view, string_view value, error_code &) override
    {
        if (name == http::field::content_type)
            request.contenttype = std::string(value);
        else if (name == http::field::expect)
            expectscontinue =
                asciilower(trimmed(std::string_view(value.data(), value.size()))) == "100-continue";
    }
    void on_header_impl(error_code &ec) override
    {
        // Refused before any of the body is read, rather than after reading it away.
        if (const auto length = content_length(); length && *length > maxrequestbody) {
            failure = Failure::toolarge;
            ec = http::error::body_limit;
            return;
        }
        exchange = service_.open(request);
        stage = Stage::body;
    }
    void on_body_init_impl(const boost::optional<std::uint64_t> &, error_code &) override {}
    size_t on_body_impl(string_view body, error_code &) override
    {
        take(body.data(), body.size());
        return body.size();
    }
    void on_chunk_header_impl(std::uint64_t, string_view, error_code &) override {}
    size_t on_chunk_body_impl(std::uint64_t, string_view body, error_code &) override
    {
        take(body.data(), body.size());
        return body.size();
    }
    void on_finish_impl(error_code &) override {}

    void take(const char *data, size_t n)
    {
        if (wanted_)
            wanted_ = exchange->body(data, n);
        else
            discarded_ += n;
    }

    ChatService &service_;
    uint32_t headused_ = 0; // head bytes taken while the head is not yet whole
    bool wanted_ = true;
    uint64_t discarded_ = 0;
};

RequestReader::RequestReader(ChatService &service) : parser_(std::make_unique<Parser>(service)) {}

RequestReader::~RequestReader() = default;

size_t RequestReader::put(const char *data, size_t n)
{
    return parser_->put(data, n);
}

RequestReader::Stage RequestReader::stage() const
{
    return parser_->stage;
}

bool RequestReader::expectscontinue() const
{
    return parser_->expectscontinue && parser_->stage == Stage::body;
}

bool RequestReader::whole() const
{
    return parser_->is_done();
}

HttpResponse RequestReader::reply()
{
    HttpResponse res;
    switch (parser_->failure) {
    case Parser::Failure::toolarge:
        res.status = 413;
        res.body = "Upload too large\n";
        res.note =
            parser_->service().route(parser_->request) + " -> 413 declared body above the upload limit";
        return res;
    case Parser::Failure::toolong:
        res.status = 400;
        res.body = "Bad request\n";
        res.note = "request head, chunk line or trailer beyond " + std::to_string(maxhead) + " bytes -> 400";
        return res;
    case Parser::Failure::none:
        break;
    }
    if (parser_->exchange)
        return parser_->exchange->reply();
    res.status = 400;
    res.body = "Bad request\n";
    res.note = "malformed request head -> 400";
    return res;
}
