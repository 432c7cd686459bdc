// The local stand-in for the hosted chat service: the client's endpoints over
// HTTPS, accounts and waiting messages in a data folder.

#include "endpoints.h"
#include "hashing.h"
#include "options.h"
#include "server.h"
#include "store.h"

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
    ChatService service(store, o);
    HttpsServer server(service, o.transport);
    std::string error;
    if (!server.usecertificate(o.certfile, o.keyfile, error)) {
        std::fprintf(stderr, "chatserver: cannot use certificate %s with key %s: %s\n", o.certfile.c_str(),
                     o.keyfile.c_str(), error.c_str());
        return 1;
    }
    const int port = server.bind(o.host, o.port);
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
    bool served = false;
    try {
        served = server.run();
    } catch (const std::exception &e) {
        // Leaving with the stopper still waiting would abort.
        std::fprintf(stderr, "chatserver: %s\n", e.what());
    }
    // The server may have ended on its own; wake the stopper either way.
    pthread_kill(stopper.native_handle(), SIGTERM);
    stopper.join();
    return served ? 0 : 1;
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
