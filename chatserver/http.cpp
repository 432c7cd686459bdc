/*
 * Splits a request target into a decoded path and a multimap of query parameters, opens regular
 * files as reply bodies, and writes a reply's status line and headers. The head always ends with
 * Connection: close and takes its length from the file when one is set.
 */
#include "http.h"

#include "textutil.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char *reason(int status)
{
    switch (status) {
    case 100:
        return "Continue";
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 404:
        return "Not Found";
    case 413:
        return "Payload Too Large";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    default:
        // Unlisted codes get a generic reason phrase.
        return "Status";
    }
}

} // namespace

std::string percentdecoded(std::string_view text, bool plusisblank)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Example: "%41" becomes "A", while "%zz" or a "%" too near the end is kept as written.
        if (c == '%' && i + 2 < text.size()) {
            const int hi = hexdigitvalue(text[i + 1]), lo = hexdigitvalue(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += char(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += (plusisblank && c == '+') ? ' ' : c;
    }
    return out;
}

const std::string *HttpRequest::param(const std::string &name) const
{
    auto it = query.find(name);
    return it == query.end() ? nullptr : &it->second;
}

void HttpRequest::settarget(std::string_view target)
{
    const size_t q = target.find('?');
    // The path keeps "+" as it is; only query parts turn it into a blank.
    path = percentdecoded(target.substr(0, q), false);
    query.clear();
    if (q == std::string_view::npos)
        return;
    std::string_view rest = target.substr(q + 1);
    while (!rest.empty()) {
        const size_t amp = rest.find('&');
        const std::string_view pair = rest.substr(0, amp);
        rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
        // Empty pairs, as in "a=1&&b=2", are skipped.
        if (pair.empty())
            continue;
        const size_t eq = pair.find('=');
        const std::string_view name = pair.substr(0, eq);
        // A name without "=" gets an empty value.
        const std::string_view value =
            eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
        // Names and values are decoded after splitting, so an encoded "&" or "=" stays inside
        // them.
        query.emplace(percentdecoded(name, true), percentdecoded(value, true));
    }
}

std::shared_ptr<FileBody> FileBody::open(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat st {};
    // fstat works on the opened descriptor, so size and type belong to the file actually opened; a
    // directory is refused and its descriptor closed.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    return std::shared_ptr<FileBody>(new FileBody(fd, static_cast<uint64_t>(st.st_size)));
}

FileBody::~FileBody()
{
    ::close(fd_);
}

uint64_t HttpResponse::contentlength() const
{
    // With a file set, body is ignored.
    return file ? file->size() : body.size();
}

std::string HttpResponse::head() const
{
    return "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\nContent-Type: " + contenttype +
           "\r\nContent-Length: " + std::to_string(contentlength()) + "\r\nConnection: close\r\n\r\n";
}
