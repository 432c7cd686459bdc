#pragma once

#include <string>
#include <string_view>

// What a multipart body holds, part by part, as the parser finds it.
class MultipartSink {
public:
    virtual ~MultipartSink() = default;
    // A part begins; `name` is empty when its head gives none, `filename`
    // empty for a text part.
    virtual void part(const std::string &name, const std::string &filename) = 0;
    // The next bytes of the current part.
    virtual void data(const char *bytes, size_t n) = 0;
};

// Splits a multipart/form-data body into its parts as the bytes arrive, in
// pieces of any size. Keeps only what a delimiter or a part head may still
// need, so a file part of any length passes through in bounded memory.
class MultipartParser {
public:
    explicit MultipartParser(std::string boundary);
    // False once the body is malformed; nothing after that is parsed.
    bool feed(std::string_view bytes, MultipartSink &sink);
    // Whether the closing delimiter has been seen.
    bool complete() const { return stage_ == Stage::done; }

private:
    enum class Stage { preamble, head, body, afterdelimiter, done, failed };
    bool headline(std::string_view line);

    std::string opening_;   // "--" boundary CRLF: the first delimiter line
    std::string delimiter_; // CRLF "--" boundary: ends every part
    std::string pending_;   // bytes kept until the next piece decides them
    std::string name_, filename_;
    size_t headsize_ = 0;
    Stage stage_ = Stage::preamble;
};

// The boundary of a "multipart/form-data; boundary=..." content type, or
// empty when the type is another or names no usable boundary.
std::string formboundary(std::string_view contenttype);
