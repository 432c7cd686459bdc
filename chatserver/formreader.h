#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace httplib {
struct Request;
struct Response;
class ContentReader;
} // namespace httplib

// Largest attachment the client sends, and what a message file may add around it.
constexpr uint64_t maxattachment = 50000000;
constexpr uint64_t messageheadallowance = 1048576;
constexpr uint64_t maxmessagefile = maxattachment + messageheadallowance;
// Whole request body: the message file plus the other fields and the form's framing.
constexpr uint64_t maxrequestbody = maxmessagefile + 65536;

// An uploaded file part, written to a private file of the incoming folder;
// the file goes with the object unless it was moved away.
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
    std::string message;
};

// Reads a multipart/form-data body part by part. A file part is accepted only
// under `filefield` (empty: none) and streamed into `incomingdir`.
std::optional<FormError> readform(const httplib::Request &req, httplib::Response &res,
                                  const httplib::ContentReader &reader, const std::string &filefield,
                                  const std::filesystem::path &incomingdir, Form &form);
