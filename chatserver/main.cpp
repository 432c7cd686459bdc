// The local stand-in for the hosted chat service: the client's endpoints over
// HTTPS, accounts and waiting messages in a data folder.

#include "endpoints.h"
#include "formreader.h"
#include "hashing.h"
#include "options.h"
#include "store.h"

#include <httplib.h>

#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

int runcommand(const ServerOptions &o)
{
    const auto &cmd = o.command;
    if (cmd[0] == "confirm" && cmd.size() == 2) {
        Store store(o.datadir);
        if (!store.confirm(md5hex(cmd[1]))) {
            std::fprintf(stderr, "chatserver: no account %s\n", cmd[1].c_str());
            return 1;
        }
        std::printf("confirmed %s\n", cmd[1].c_str());
        return 0;
    }
    std::fprintf(stderr, "chatserver: unknown command\n%s", usagetext());
    return 2;
}

bool writeportfile(const std::string &path, int port)
{
    // Written beside and renamed, so a reader never sees half a number.
    const std::string temp = path + ".tmp";
    {
        std::ofstream out(temp, std::ios::trunc);
        out << port << '\n';
        if (!out.flush())
            return false;
    }
    std::error_code ec;
    std::filesystem::rename(temp, path, ec);
    return !ec;
}

int serve(const ServerOptions &o)
{
    // SIGINT and SIGTERM are taken by one thread that stops the server; every
    // thread started later inherits the mask.
    sigset_t stopsignals;
    sigemptyset(&stopsignals);
    sigaddset(&stopsignals, SIGINT);
    sigaddset(&stopsignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopsignals, nullptr);

    Store store(o.datadir);
    store.tidy();
    httplib::SSLServer server(o.certfile.c_str(), o.keyfile.c_str());
    if (!server.is_valid()) {
        std::fprintf(stderr, "chatserver: cannot use certificate %s with key %s\n", o.certfile.c_str(),
                     o.keyfile.c_str());
        return 1;
    }
    server.new_task_queue = [] { return new httplib::ThreadPool(16); };
    server.set_payload_max_length(maxrequestbody);
    server.set_read_timeout(20);
    server.set_write_timeout(20);
    // One request per connection: the client opens a fresh one per operation
    // anyway, and this server library keeps an idle kept-alive connection's
    // worker thread polling the socket every few milliseconds.
    server.set_keep_alive_max_count(1);
    // Replies are small and written in pieces; without this each one waits for
    // the client's delayed acknowledgement.
    server.set_tcp_nodelay(true);
    server.set_exception_handler([](const httplib::Request &req, httplib::Response &res,
                                    std::exception_ptr ep) {
        try {
            std::rethrow_exception(ep);
        } catch (const std::exception &e) {
            std::fprintf(stderr, "chatserver: %s %s: %s\n", req.method.c_str(), req.path.c_str(), e.what());
        } catch (...) {
            std::fprintf(stderr, "chatserver: %s %s: unknown error\n", req.method.c_str(), req.path.c_str());
        }
        res.status = 500;
        res.set_content("Server error\n", "text/plain");
    });
    // Only the path is logged: getmsg.php carries the credentials in its query.
    server.set_error_handler([](const httplib::Request &req, httplib::Response &res) {
        if (res.body.empty())
            res.set_content(res.status == 404 ? "Not found\n" : "Error " + std::to_string(res.status) + "\n",
                            "text/plain");
        std::fprintf(stderr, "chatserver: %s %s -> %d %s", req.method.c_str(), req.path.c_str(), res.status,
                     res.body.c_str());
    });

    ChatService service(store, o);
    service.install(server);

    int port = o.port;
    if (port == 0)
        port = server.bind_to_any_port(o.host);
    else if (!server.bind_to_port(o.host, port))
        port = -1;
    if (port <= 0) {
        std::fprintf(stderr, "chatserver: cannot listen on %s:%d\n", o.host.c_str(), o.port);
        return 1;
    }
    std::printf("listening on %s:%d\n", o.host.c_str(), port);
    std::fflush(stdout);
    if (!o.portfile.empty() && !writeportfile(o.portfile, port)) {
        std::fprintf(stderr, "chatserver: cannot write %s\n", o.portfile.c_str());
        return 1;
    }

    std::thread stopper([&] {
        int sig = 0;
        sigwait(&stopsignals, &sig);
        server.stop();
    });
    server.listen_after_bind();
    // The server may have ended on its own; wake the stopper either way.
    pthread_kill(stopper.native_handle(), SIGTERM);
    stopper.join();
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    ServerOptions options;
    std::string error;
    bool help = false;
    if (!parseoptions(argc, argv, options, error, help)) {
        std::fprintf(stderr, "chatserver: %s\n%s", error.c_str(), usagetext());
        return 2;
    }
    if (help) {
        std::printf("%s", usagetext());
        return 0;
    }
    umask(077);
    signal(SIGPIPE, SIG_IGN);
    try {
        return options.command.empty() ? serve(options) : runcommand(options);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "chatserver: %s\n", e.what());
        return 1;
    }
}
