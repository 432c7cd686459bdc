#pragma once

// The request and reply as the endpoints see them, whatever carries them.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

struct HttpRequest {
    std::string method;
    std::string path; // percent-decoded, without the query
    // Query parameters, decoded ("+" is a blank); a name may come more than once.
    std::multimap<std::string, std::string> query;
    std::string contenttype;
    // The first value of a query parameter, or null.
    const std::string *param(const std::string &name) const;
    // Fills path and query from a request target such as "/chat/x.php?a=1".
    void settarget(std::string_view target);
};

// A file sent as a reply body. The open descriptor keeps the bytes readable
// even if the file is deleted meanwhile.
class FileBody {
public:
    // Null when the path is not a regular file that can be opened.
    static std::shared_ptr<FileBody> open(const std::string &path);
    ~FileBody();
    FileBody(const FileBody &) = delete;
    FileBody &operator=(const FileBody &) = delete;
    int fd() const { return fd_; }
    uint64_t size() const { return size_; }

private:
    FileBody(int fd, uint64_t size) : fd_(fd), size_(size) {}
    int fd_;
    uint64_t size_;
};

struct HttpResponse {
    int status = 200;
    std::string contenttype = "text/plain";
    std::string body;
    std::shared_ptr<FileBody> file; // when set, the body is this file's content
    // For the log when the request failed: which request and why, in the
    // server's own words, never anything the client sent. Empty: nothing to log.
    std::string note;
    // The note tells of the server's own failure (database, disk), not of
    // what the client did: no crowd of clients may keep it out of the log.
    bool fault = false;

    uint64_t contentlength() const;
    // Status line and header fields up to the empty line. Every reply closes
    // its connection: the client opens a fresh one per operation anyway.
    std::string head() const;
};

// "%XX" escapes decoded; with plusisblank also "+" as a blank.
std::string percentdecoded(std::string_view text, bool plusisblank);
