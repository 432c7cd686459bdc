#pragma once

#include "server.h"

#include <string>
#include <vector>

// What the server is told on its command line and in its configuration file.
struct ServerOptions {
    std::string host = "127.0.0.1";
    int port = 8443;
    std::string datadir = "chatserver-data";
    std::string certfile;
    std::string keyfile;
    std::string portfile;
    // The access token every request must carry; the same default as the client's.
    std::string token = "1GhYbA0UlIjCGrlMtjEV";
    // Answer of checkversion.php.
    std::string version = "0.0.0.0";
    // Setup program offered at "/chat/<setupname>_Setup".
    std::string setupfile;
    std::string setupname;
    // New accounts wait for `confirm` before they can log in.
    bool requireconfirmation = false;
    // Connection bounds and deadlines.
    TransportLimits transport;
    // A server command instead of serving, e.g. {"confirm", "alice"}.
    std::vector<std::string> command;
};

// Parses argv (and the file named by --config). On failure answers false with
// a message in `error`; `help` is set for --help.
bool parseoptions(int argc, char **argv, ServerOptions &options, std::string &error, bool &help);
const char *usagetext();
