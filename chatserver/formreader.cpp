#include "formreader.h"

#include "hashing.h"
#include "quotedprintable.h"
#include "textutil.h"

#include <httplib.h>

#include <fcntl.h>
#include <unistd.h>

#include <memory>

namespace fs = std::filesystem;

namespace {

constexpr size_t maxfieldsize = 8192;
constexpr size_t maxfields = 32;

} // namespace

Upload::~Upload()
{
    if (!path.empty()) {
        std::error_code ec;
        fs::remove(path, ec);
    }
}

const std::string *Form::field(const std::string &name) const
{
    auto it = fields.find(name);
    return it == fields.end() ? nullptr : &it->second;
}

std::optional<FormError> readform(const httplib::Request &req, httplib::Response &res,
                                  const httplib::ContentReader &reader, const std::string &filefield,
                                  const fs::path &incomingdir, Form &form)
{
    if (!req.is_multipart_form_data()) {
        // Read the body away so the connection stays in step, then refuse it.
        uint64_t seen = 0;
        reader([&](const char *, size_t n) {
            seen += n;
            return seen <= maxrequestbody;
        });
        return FormError{400, "Expected a multipart/form-data body"};
    }

    std::optional<FormError> error;
    std::string name, raw;
    bool infile = false, inpart = false;
    int fd = -1;
    std::unique_ptr<Upload> upload;
    uint64_t total = 0;

    // After a refusal the rest of the body is still read (and dropped), up to the
    // body limit, so the reply reaches a client that is still sending.
    auto fail = [&](int status, std::string message) {
        if (!error)
            error = FormError{status, std::move(message)};
        if (fd >= 0)
            ::close(fd);
        fd = -1;
        upload.reset();
        inpart = false;
        return true;
    };
    auto finishpart = [&]() {
        if (!inpart)
            return;
        inpart = false;
        if (infile) {
            ::close(fd);
            fd = -1;
            form.file = std::move(upload);
            return;
        }
        std::string value;
        if (!decodequotedprintable(raw, value)) {
            fail(400, "Malformed quoted-printable value in field " + name);
            return;
        }
        form.fields[name] = trimmed(value);
    };

    const bool ok = reader(
        [&](const httplib::MultipartFormData &part) {
            finishpart();
            if (error)
                return true;
            if (part.name.empty())
                return fail(400, "Form part without a name");
            if (form.fields.count(part.name) || (form.file && part.name == filefield))
                return fail(400, "Field " + part.name + " given twice");
            if (form.fields.size() >= maxfields)
                return fail(400, "Too many fields");
            name = part.name;
            raw.clear();
            infile = !part.filename.empty();
            inpart = true;
            if (infile) {
                if (filefield.empty() || part.name != filefield)
                    return fail(400, "Unexpected file part " + part.name);
                upload = std::make_unique<Upload>();
                upload->path = incomingdir / (randomhex(16) + ".part");
                fd = ::open(upload->path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
                if (fd < 0) {
                    upload->path.clear();
                    return fail(500, "Cannot store the upload");
                }
            } else if (part.name == filefield) {
                return fail(400, "Field " + part.name + " must be a file");
            }
            return true;
        },
        [&](const char *data, size_t n) {
            total += n;
            if (total > maxrequestbody)
                return false;
            if (error)
                return true;
            if (!inpart)
                return fail(400, "Malformed multipart body");
            if (!infile) {
                if (raw.size() + n > maxfieldsize)
                    return fail(400, "Field " + name + " is too long");
                raw.append(data, n);
                return true;
            }
            upload->size += n;
            if (upload->size > maxmessagefile)
                return fail(413, "Upload too large");
            while (n > 0) {
                const ssize_t w = ::write(fd, data, n);
                if (w < 0 && errno == EINTR)
                    continue;
                if (w <= 0)
                    return fail(500, "Cannot store the upload");
                data += w;
                n -= static_cast<size_t>(w);
            }
            return true;
        });
    if (ok)
        finishpart();
    if (fd >= 0)
        ::close(fd);
    if (!ok && !error) {
        if (res.status == 413 || total > maxrequestbody)
            error = FormError{413, "Upload too large"};
        else
            error = FormError{400, "Malformed multipart body"};
    }
    if (error)
        form.file.reset();
    return error;
}
