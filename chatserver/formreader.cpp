/*
 * Collects a multipart/form-data request into a Form as its bytes arrive: consume counts them and
 * feeds the parser, which calls part at each part's head and data with that part's bytes. Text
 * parts are buffered in raw_ and decoded when the next part begins or when finish runs, while a
 * file part goes straight into a new file of the incoming folder. The first fail is kept in
 * error_, and after it the open file and pending Upload are dropped, which removes the file.
 * finish must come once the whole body has been consumed.
 */
#include "formreader.h"

#include "hashing.h"
#include "quotedprintable.h"
#include "textutil.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr size_t maxfieldsize = 8192;
constexpr size_t maxfields = 32;

} // namespace

Upload::~Upload()
{
    // An Upload with no path never stored anything; errors go into ec so the destructor does not
    // throw.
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

FormReader::FormReader(std::string_view contenttype, std::string filefield, fs::path incomingdir,
                       FileGate gate)
    : filefield_(std::move(filefield)), incomingdir_(std::move(incomingdir)), gate_(std::move(gate))
{
    // A type other than multipart/form-data leaves parser_ empty without an error; finish reports
    // it.
    const std::string lowertype = asciilower(trimmed(contenttype));
    if (lowertype.rfind("multipart/form-data", 0) != 0)
        return;
    const std::string boundary = formboundary(contenttype);
    if (boundary.empty())
        fail(400, "Malformed multipart body");
    else
        parser_.emplace(boundary);
}

FormReader::~FormReader()
{
    if (fd_ >= 0)
        ::close(fd_);
}

void FormReader::fail(int status, std::string reason, std::string message)
{
    // Only the first refusal is kept; later calls still release the file below.
    if (!error_)
        error_ = FormError{status, message.empty() ? reason : std::move(message), std::move(reason)};
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    // Resetting the upload removes its partial file through Upload's destructor.
    upload_.reset();
    inpart_ = false;
}

void FormReader::failstoring(int error)
{
    fail(500, std::string("Cannot store the upload: ") + std::strerror(error), "Cannot store the upload");
}

void FormReader::finishpart()
{
    if (!inpart_)
        return;
    inpart_ = false;
    // A file part the gate refused is kept too: its Upload has no path, only its counted size.
    if (infile_) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
        form_.file = std::move(upload_);
        return;
    }
    std::string value;
    if (!decodequotedprintable(raw_, value))
        return fail(400, "Malformed quoted-printable value",
                    "Malformed quoted-printable value in field " + name_);
    form_.fields[name_] = trimmed(value);
}

void FormReader::part(const std::string &name, const std::string &filename)
{
    finishpart();
    if (error_)
        return;
    if (name.empty())
        return fail(400, "Form part without a name");
    // A second part under the file field counts as a duplicate only once the first has been
    // finished into form_.file.
    if (form_.fields.count(name) || (form_.file && name == filefield_))
        return fail(400, "Field given twice", "Field " + name + " given twice");
    // Only text fields are counted, so the limit allows maxfields text fields besides the file.
    if (form_.fields.size() >= maxfields)
        return fail(400, "Too many fields");
    name_ = name;
    raw_.clear();
    infile_ = !filename.empty();
    inpart_ = true;
    if (infile_) {
        if (filefield_.empty() || name != filefield_)
            return fail(400, "Unexpected file part", "Unexpected file part " + name);
        upload_ = std::make_unique<Upload>();
        // The gate sees just the fields whose parts came before this one.
        if (gate_ && !gate_(form_))
            return; // no path: nothing of it reaches the disk
        // 16 random bytes give a 32-hex-character name, and O_EXCL refuses any file already there.
        upload_->path = incomingdir_ / (randomhex(16) + ".part");
        fd_ = ::open(upload_->path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd_ < 0) {
            const int error = errno;
            // The path is cleared so that Upload's destructor does not remove a file this call did
            // not create.
            upload_->path.clear();
            return failstoring(error);
        }
    } else if (name == filefield_) {
        return fail(400, "File sent as a text field", "Field " + name + " must be a file");
    }
}

void FormReader::data(const char *bytes, size_t n)
{
    if (error_ || !inpart_)
        return;
    if (!infile_) {
        if (raw_.size() + n > maxfieldsize)
            return fail(400, "Field too long", "Field " + name_ + " is too long");
        raw_.append(bytes, n);
        return;
    }
    // The size grows even when nothing is written, so a refused file still meets the 413 limit.
    upload_->size += n;
    if (upload_->size > maxmessagefile)
        return fail(413, "Upload too large");
    if (fd_ < 0)
        return;
    while (n > 0) {
        const ssize_t w = ::write(fd_, bytes, n);
        if (w < 0 && errno == EINTR)
            continue;
        // A write of zero bytes is reported as a full disk; partial writes loop until all n bytes
        // are out.
        if (w <= 0)
            return failstoring(w < 0 ? errno : ENOSPC);
        bytes += w;
        n -= static_cast<size_t>(w);
    }
}

bool FormReader::consume(const char *bytes, size_t n)
{
    total_ += n;
    // With the header's limits the body may reach 51114112 bytes. Only this returns false, so
    // after other refusals the rest is still read and dropped.
    if (total_ > maxrequestbody) {
        fail(413, "Upload too large");
        return false;
    }
    if (parser_ && !error_ && !parser_->feed(std::string_view(bytes, n), *this))
        fail(400, "Malformed multipart body");
    return true;
}

std::optional<FormError> FormReader::finish(Form &form)
{
    if (!error_ && !parser_)
        error_ = FormError{400, "Expected a multipart/form-data body", "Expected a multipart/form-data body"};
    if (!error_ && !parser_->complete())
        fail(400, "Malformed multipart body");
    if (error_) {
        upload_.reset();
        form_.file.reset();
        return error_;
    }
    // The last part ends with the closing delimiter rather than another part call, so it is
    // finished here.
    finishpart();
    if (error_) {
        form_.file.reset();
        return error_;
    }
    form = std::move(form_);
    return std::nullopt;
}
