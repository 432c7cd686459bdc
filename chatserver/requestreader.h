#pragma once

#include "http.h"

#include <cstddef>
#include <memory>

class ChatService;
class Exchange;

// Reads one HTTP/1.x request from the bytes of a connection, without the
// connection: the head, then the body, handed to the endpoint's exchange as it
// arrives. The transport and the fuzz targets feed it the same way.
class RequestReader {
public:
    explicit RequestReader(ChatService &service);
    ~RequestReader();
    RequestReader(const RequestReader &) = delete;
    RequestReader &operator=(const RequestReader &) = delete;

    enum class Stage { head, body, complete };
    // Parses the next bytes received and answers how many it used. A head, a
    // chunk-size line and a trailer are parsed only once whole: bytes not used
    // must be offered again, followed by the next ones. They never exceed the
    // head limit (16 KiB): beyond it the request is complete and refused.
    size_t put(const char *data, size_t n);
    Stage stage() const;
    // The client waits for "100 Continue" before it sends the body.
    bool expectscontinue() const;
    // Once complete: whether the request was read to its end. When not, the
    // client may still be sending.
    bool whole() const;
    // Once complete: the endpoint's reply, or the refusal of a malformed request.
    // May block on the store.
    HttpResponse reply();

private:
    class Parser;
    std::unique_ptr<Parser> parser_;
};
