// Raw request bytes through the chat server's own request reading, endpoint
// handling and form reader, as any client reaches them before its token is
// checked; no socket, no TLS. The store lives in a temporary folder and holds
// the two accounts the sample requests use.

#include "../chatserver/endpoints.h"
#include "../chatserver/hashing.h"
#include "../chatserver/options.h"
#include "../chatserver/requestreader.h"
#include "../chatserver/store.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

struct Server {
    Server()
    {
        char pattern[] = "/tmp/fuzz_chatserverrequest.XXXXXX";
        if (!mkdtemp(pattern))
            std::abort();
        dir = pattern;
        store = std::make_unique<Store>(dir);
        for (const char *user : {"alice", "bob"})
            store->createaccount(md5hex(user), md5hex(std::string(user) + "password"),
                                 std::string(user) + "@x.example", "en", true);
        service = std::make_unique<ChatService>(*store, options);
    }
    ~Server()
    {
        service.reset();
        store.reset();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    fs::path dir;
    ServerOptions options;
    std::unique_ptr<Store> store;
    std::unique_ptr<ChatService> service;
};

bool isempty(const fs::path &folder)
{
    std::error_code ec;
    return fs::directory_iterator(folder, ec) == fs::directory_iterator();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Server server;
    const std::string input(reinterpret_cast<const char *>(data), size);
    {
        RequestReader reader(*server.service);
        // In pieces, as a socket hands them over; what the reader leaves comes
        // again with the next piece.
        const size_t piece = 1 + size % 61;
        std::string pending;
        for (size_t at = 0; at < size && reader.stage() != RequestReader::Stage::complete; at += piece) {
            pending.append(input, at, piece);
            size_t used = 0;
            while (used < pending.size() && reader.stage() != RequestReader::Stage::complete) {
                const size_t n = reader.put(pending.data() + used, pending.size() - used);
                if (n == 0)
                    break;
                if (n > pending.size() - used)
                    std::abort();
                used += n;
            }
            pending.erase(0, used);
            // What the reader leaves for later stays within the head limit.
            if (pending.size() > 16384)
                std::abort();
        }
        if (reader.stage() == RequestReader::Stage::complete) {
            const HttpResponse res = reader.reply();
            const std::string head = res.head();
            if (head.rfind("HTTP/1.1 ", 0) != 0 || head.find("\r\n\r\n") != head.size() - 4)
                std::abort();
            if (res.status != 200 && res.status != 400 && res.status != 404 && res.status != 413 &&
                res.status != 500)
                std::abort();
            if (res.status >= 400 && (res.file || res.body.empty()))
                std::abort();
        }
    }
    // Whatever the request was, no upload is left half-stored.
    if (!isempty(server.store->incomingdir()))
        std::abort();
    return 0;
}
