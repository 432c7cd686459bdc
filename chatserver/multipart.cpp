/*
 * Parses a multipart/form-data body incrementally. feed appends to pending_ and walks the stages:
 * preamble up to the opening boundary line, head lines until an empty one (then sink.part with the
 * name and filename gathered), body bytes passed to sink.data until the next delimiter, then
 * either another part or the closing "--". Whatever cannot be decided yet stays in pending_ for
 * the next feed. A failure is sticky and clears pending_, and after done later bytes are ignored.
 * formboundary and parameters read the header parameters this needs.
 */
#include "multipart.h"

#include "textutil.h"

namespace {

// One part's head may not grow beyond this.
constexpr size_t maxparthead = 8192;

bool startsnocase(std::string_view text, std::string_view prefix)
{
    // Only the prefix-length start of text is lowered, so the prefix must be given in lowercase.
    return text.size() >= prefix.size() && asciilower(text.substr(0, prefix.size())) == prefix;
}

bool blankchar(char c)
{
    return c == ' ' || c == '\t';
}

void skipblanks(std::string_view &s)
{
    while (!s.empty() && blankchar(s.front()))
        s.remove_prefix(1);
}

// Visits the "key=value" parameters after the first ";" of a header value. A
// value may be quoted, without escapes (the client writes a quote as "%22").
// False when the parameters are malformed.
template <class Visit> bool parameters(std::string_view text, Visit visit)
{
    const size_t first = text.find(';');
    if (first == std::string_view::npos)
        return true;
    std::string_view rest = text.substr(first + 1);
    for (;;) {
        skipblanks(rest);
        if (rest.empty())
            return true;
        const size_t eq = rest.find('=');
        if (eq == std::string_view::npos)
            return false;
        // Keys are compared lowercase; values keep their case.
        const std::string key = asciilower(trimmed(rest.substr(0, eq)));
        rest.remove_prefix(eq + 1);
        skipblanks(rest);
        std::string value;
        if (!rest.empty() && rest.front() == '"') {
            const size_t close = rest.find('"', 1);
            if (close == std::string_view::npos)
                return false;
            // Everything up to the next quote is the value, ";" included.
            value = std::string(rest.substr(1, close - 1));
            rest.remove_prefix(close + 1);
            skipblanks(rest);
            // After a quoted value only blanks may come before the next ";".
            if (!rest.empty() && rest.front() != ';')
                return false;
        } else {
            const size_t semi = rest.find(';');
            value = trimmed(rest.substr(0, semi));
            // Without a ";" the value runs to the end, and the loop ends below.
            rest.remove_prefix(semi == std::string_view::npos ? rest.size() : semi);
        }
        visit(key, value);
        if (rest.empty())
            return true;
        // Drops the ";" that separates parameters.
        rest.remove_prefix(1);
    }
}

} // namespace

std::string formboundary(std::string_view contenttype)
{
    // Example: "multipart/form-data; boundary=abc" gives "abc"; another type or a missing boundary
    // gives the empty string.
    if (!startsnocase(trimmed(contenttype), "multipart/form-data"))
        return {};
    std::string boundary;
    if (!parameters(contenttype, [&](const std::string &key, const std::string &value) {
            if (key == "boundary")
                boundary = value;
        }))
        return {};
    // RFC 2046: 1 to 70 characters, and none that would end a header line.
    if (boundary.size() > 70 || boundary.find_first_of("\r\n") != std::string::npos)
        return {};
    return boundary;
}

MultipartParser::MultipartParser(std::string boundary)
    : opening_("--" + boundary + "\r\n"), delimiter_("\r\n--" + boundary)
{
}

bool MultipartParser::headline(std::string_view line)
{
    static constexpr std::string_view disposition = "content-disposition:";
    if (!startsnocase(line, disposition))
        return true; // Content-Type, Content-Transfer-Encoding and others say nothing the form needs
    const std::string value = trimmed(line.substr(disposition.size()));
    if (!startsnocase(value, "form-data"))
        return true; // a part that is no form field: left without a name
    const std::string type = trimmed(std::string_view(value).substr(0, value.find(';')));
    // "form-datax" passes the prefix test but fails here, failing the parse.
    if (asciilower(type) != "form-data")
        return false;
    return parameters(value, [&](const std::string &key, const std::string &v) {
        if (key == "name")
            name_ = v;
        else if (key == "filename")
            filename_ = v;
    });
}

bool MultipartParser::feed(std::string_view bytes, MultipartSink &sink)
{
    if (stage_ == Stage::failed)
        return false;
    if (stage_ == Stage::done)
        return true; // the epilogue means nothing
    pending_.append(bytes);
    std::string_view buf = pending_;
    auto fail = [&] {
        stage_ = Stage::failed;
        pending_.clear();
        return false;
    };
    for (;;) {
        switch (stage_) {
        case Stage::preamble: {
            const size_t at = buf.find(opening_);
            if (at == std::string_view::npos) {
                // Only the end of what came may be the start of the first delimiter.
                if (buf.size() >= opening_.size())
                    buf.remove_prefix(buf.size() - opening_.size() + 1);
                pending_ = std::string(buf);
                return true;
            }
            buf.remove_prefix(at + opening_.size());
            stage_ = Stage::head;
            name_.clear();
            filename_.clear();
            headsize_ = 0;
            break;
        }
        case Stage::head: {
            const size_t end = buf.find("\r\n");
            if (end == std::string_view::npos) {
                // The limit counts all head lines of a part, including the one still waiting for
                // its CRLF.
                if (headsize_ + buf.size() > maxparthead)
                    return fail();
                pending_ = std::string(buf);
                return true;
            }
            headsize_ += end + 2;
            if (headsize_ > maxparthead)
                return fail();
            const std::string_view line = buf.substr(0, end);
            buf.remove_prefix(end + 2);
            if (line.empty()) {
                // A part with no Content-Disposition reaches the sink with an empty name.
                sink.part(name_, filename_);
                stage_ = Stage::body;
            } else if (!headline(line)) {
                return fail();
            }
            break;
        }
        case Stage::body: {
            const size_t at = buf.find(delimiter_);
            if (at == std::string_view::npos) {
                // Keep what may be the start of a delimiter; the rest is data.
                const size_t keep = std::min(buf.size(), delimiter_.size() - 1);
                if (buf.size() > keep)
                    sink.data(buf.data(), buf.size() - keep);
                pending_ = std::string(buf.substr(buf.size() - keep));
                return true;
            }
            if (at > 0)
                sink.data(buf.data(), at);
            buf.remove_prefix(at + delimiter_.size());
            stage_ = Stage::afterdelimiter;
            break;
        }
        case Stage::afterdelimiter: {
            if (buf.size() < 2) {
                pending_ = std::string(buf);
                return true;
            }
            // "--" right after a delimiter closes the body; what follows is the epilogue.
            if (buf.substr(0, 2) == "--") {
                stage_ = Stage::done;
                pending_.clear();
                return true;
            }
            // Anything other than CRLF or "--" after a delimiter fails the parse.
            if (buf.substr(0, 2) != "\r\n")
                return fail();
            buf.remove_prefix(2);
            stage_ = Stage::head;
            name_.clear();
            filename_.clear();
            headsize_ = 0;
            break;
        }
        case Stage::done:
        case Stage::failed:
            return stage_ == Stage::done;
        }
    }
}
