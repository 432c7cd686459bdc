#pragma once

#include "multipart.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// Largest attachment the client sends, and what a message file may add around it.
constexpr uint64_t maxattachment = 50000000;
constexpr uint64_t messageheadallowance = 1048576;
constexpr uint64_t maxmessagefile = maxattachment + messageheadallowance;
// Whole request body: the message file plus the other fields and the form's framing.
constexpr uint64_t maxrequestbody = maxmessagefile + 65536;

// An uploaded file part, written to a private file of the incoming folder;
// the file goes with the object unless it was moved away. No path: the part
// was read and dropped, never stored.
class Upload {
public:
    Upload() = default;
    ~Upload();
    Upload(const Upload &) = delete;
    Upload &operator=(const Upload &) = delete;
    std::filesystem::path path;
    uint64_t size = 0;
};

// One request's fields. Text parts arrive quoted-printable encoded and are
// kept decoded, with blanks and line breaks trimmed at both ends.
struct Form {
    std::map<std::string, std::string> fields;
    // The field's value, or null when the form has none of that name.
    const std::string *field(const std::string &name) const;
    std::unique_ptr<Upload> file; // only when a file part was allowed
};

struct FormError {
    int status;
    std::string message; // the reply's text; may name a part of the form
    std::string reason;  // for the log: the server's own words
};

// Reads a multipart/form-data body as it arrives. A file part is accepted only
// under `filefield` (empty: none) and streamed into `incomingdir`, once `gate`
// (if any) allowed it on the fields read before it; otherwise its bytes are
// dropped and only its size is counted. After a refusal the rest of the body is
// still taken (and dropped) up to the body limit, so the reply reaches a client
// that is still sending.
class FormReader : private MultipartSink {
public:
    using FileGate = std::function<bool(const Form &fieldssofar)>;
    FormReader(std::string_view contenttype, std::string filefield, std::filesystem::path incomingdir,
               FileGate gate = {});
    ~FormReader() override;
    FormReader(const FormReader &) = delete;
    FormReader &operator=(const FormReader &) = delete;

    // The next bytes of the body; false once it has passed the body limit.
    bool consume(const char *data, size_t n);
    // After the whole body: the form, or why it is refused.
    std::optional<FormError> finish(Form &form);

private:
    void part(const std::string &name, const std::string &filename) override;
    void data(const char *bytes, size_t n) override;
    // Refuses the form; the reply's text is `reason` unless `message` is given.
    void fail(int status, std::string reason, std::string message = {});
    void failstoring(int error); // errno of the failed open or write
    void finishpart();

    std::string filefield_;
    std::filesystem::path incomingdir_;
    FileGate gate_;
    std::optional<MultipartParser> parser_; // none: not a multipart/form-data body
    Form form_;
    std::optional<FormError> error_;
    std::string name_, raw_;
    bool infile_ = false, inpart_ = false;
    int fd_ = -1;
    std::unique_ptr<Upload> upload_;
    uint64_t total_ = 0;
};
