/*
 * Turns the command line into ServerOptions. Text options are written straight into their fields
 * through a map of name to field pointer, and numeric ones are range-checked and then applied
 * through setter lambdas. The first argument not starting with '-' begins a server command, which
 * takes the rest of argv. After the loop, the file named by --config is read, and it can only set
 * the token; then the rules that join several options are checked. A --help before the command
 * returns at once and skips every check.
 */
#include "options.h"

#include "textutil.h"

#include <charconv>
#include <fstream>
#include <functional>
#include <map>

namespace {

// Only a token of exactly 20 ASCII letters and digits passes.
bool validtoken(const std::string &t)
{
    if (t.size() != 20)
        return false;
    for (char c : t)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')))
            return false;
    return true;
}

// The setup name becomes part of a URL path: letters, digits, "_", "-" and "." only.
bool validsetupname(const std::string &n)
{
    // A leading '.' is refused, so "." and ".." can never be a setup name.
    if (n.empty() || n.size() > 100 || n[0] == '.')
        return false;
    for (char c : n)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
              c == '-' || c == '.'))
            return false;
    return true;
}

// A whole decimal number within [low, high].
bool readnumber(const std::string &text, uint64_t low, uint64_t high, uint64_t &out)
{
    uint64_t n = 0;
    // from_chars takes no sign and no leading blanks, and it reports overflow as an error; the
    // end-pointer check then rejects trailing text, so "80x" fails.
    const auto r = std::from_chars(text.data(), text.data() + text.size(), n);
    if (r.ec != std::errc() || r.ptr != text.data() + text.size() || n < low || n > high)
        return false;
    out = n;
    return true;
}

// Runs after every argument is parsed, so a Token in the file replaces the built-in default.
bool readconfig(const std::string &path, ServerOptions &o, std::string &error)
{
    std::ifstream in(path);
    if (!in) {
        error = "cannot read configuration file " + path;
        return false;
    }
    std::string line;
    while (std::getline(in, line)) {
        line = trimmed(line);
        // Blank lines, ';' and '#' comments and '[section]' heads are skipped, so section names do
        // not matter.
        if (line.empty() || line[0] == ';' || line[0] == '#' || line[0] == '[')
            continue;
        const size_t eq = line.find('=');
        // A line without '=' and any key other than the case-sensitive "Token" are ignored without
        // an error.
        if (eq == std::string::npos)
            continue;
        const std::string key = trimmed(line.substr(0, eq));
        const std::string value = trimmed(line.substr(eq + 1));
        if (key == "Token") {
            // One bad token fails the whole parse rather than falling back to the default.
            if (!validtoken(value)) {
                error = "Token must be 20 letters and digits";
                return false;
            }
            o.token = value;
        }
    }
    return true;
}

} // namespace

const char *usagetext()
{
    return "usage: chatserver [options]              serve the chat endpoints over HTTPS\n"
           "       chatserver --data DIR confirm USERID  activate an account\n"
           "options:\n"
           "  --config FILE          ini file; key Token= (the access token)\n"
           "  --host ADDRESS         address to bind (default 127.0.0.1)\n"
           "  --port N               port, 0 for an ephemeral one (default 8443)\n"
           "  --port-file FILE       write the chosen port into FILE\n"
           "  --data DIR             data folder (default ./chatserver-data)\n"
           "  --cert FILE --key FILE PEM certificate and private key\n"
           "  --version TEXT         newest program version (default 0.0.0.0)\n"
           "  --setup FILE --setup-name NAME   serve FILE at /chat/NAME_Setup\n"
           "  --require-confirmation new accounts need `confirm` before they log in\n"
           "  --max-connections N    open connections at most (default 4096); when full, the\n"
           "                         one that has done least lately goes (see the README)\n"
           "  --max-per-address N    refuse connections beyond N from one address (default: off)\n"
           "  --min-rate BYTES       slowest average a body or reply may move at after the\n"
           "                         grace time, in bytes per second (default 1024; 0: off)\n"
           "  --rate-grace SECONDS   time before the minimum rate applies (default 10)\n"
           "  --head-deadline SECONDS\n"
           "                         time from a connection's start to the end of its\n"
           "                         request head, TLS handshake included (default 10)\n"
           "  --max-pause SECONDS    longest pause while a body arrives or a reply leaves\n"
           "                         (default 20)\n"
           "  --threads N            network threads (default 0: one per processor core)\n";
}

bool parseoptions(int argc, char **argv, ServerOptions &o, std::string &error, bool &help)
{
    // Cleared first, so a caller can tell a --help return from a normal success.
    help = false;
    std::string config;
    const std::map<std::string, std::string *> textoptions{
        {"--config", &config},     {"--host", &o.host},       {"--port-file", &o.portfile},
        {"--data", &o.datadir},    {"--cert", &o.certfile},   {"--key", &o.keyfile},
        {"--version", &o.version}, {"--setup", &o.setupfile}, {"--setup-name", &o.setupname}};
    struct Number {
        uint64_t low, high;
        std::function<void(uint64_t)> set;
    };
    TransportLimits &t = o.transport;
    // Each entry holds the inclusive range and the field it sets; for example "--port 65536" fails
    // because the high bound is 65535.
    const std::map<std::string, Number> numberoptions{
        {"--port", {0, 65535, [&](uint64_t n) { o.port = static_cast<int>(n); }}},
        {"--max-connections", {1, 1000000, [&](uint64_t n) { t.maxconnections = n; }}},
        {"--max-per-address", {0, 1000000, [&](uint64_t n) { t.maxperaddress = n; }}},
        {"--threads", {0, 1024, [&](uint64_t n) { t.threads = n; }}},
        {"--min-rate", {0, uint64_t(1) << 40, [&](uint64_t n) { t.minrate = n; }}},
        {"--rate-grace", {0, 86400, [&](uint64_t n) { t.rategrace = std::chrono::seconds(n); }}},
        {"--head-deadline", {1, 86400, [&](uint64_t n) { t.headdeadline = std::chrono::seconds(n); }}},
        {"--max-pause", {1, 86400, [&](uint64_t n) { t.idle = std::chrono::seconds(n); }}}};
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Consumes the next argument whatever it looks like, so "--host --port" sets host to
        // "--port".
        auto value = [&](std::string &target) {
            if (i + 1 >= argc) {
                error = "missing value for " + arg;
                return false;
            }
            target = argv[++i];
            return true;
        };
        if (arg == "--help" || arg == "-h") {
            help = true;
            // Returns before --config is read and before the checks after the loop, so "--help"
            // with a broken configuration still succeeds.
            return true;
        } else if (auto it = numberoptions.find(arg); it != numberoptions.end()) {
            std::string text;
            uint64_t n = 0;
            if (!value(text))
                return false;
            if (!readnumber(text, it->second.low, it->second.high, n)) {
                error = "bad value for " + arg + ": " + text;
                return false;
            }
            it->second.set(n);
        } else if (auto it = textoptions.find(arg); it != textoptions.end()) {
            if (!value(*it->second))
                return false;
        } else if (arg == "--require-confirmation") {
            o.requireconfirmation = true;
        } else if (!arg.empty() && arg[0] == '-') {
            error = "unknown option " + arg;
            return false;
        } else {
            // Everything from here on is the command, options included: "confirm alice --port 1"
            // yields four words and leaves port untouched.
            o.command.assign(argv + i, argv + argc);
            break;
        }
    }
    if (!config.empty() && !readconfig(config, o, error))
        return false;
    // The file and its name must be given together or not at all.
    if (o.setupfile.empty() != o.setupname.empty()) {
        error = "--setup and --setup-name go together";
        return false;
    }
    if (!o.setupname.empty() && !validsetupname(o.setupname)) {
        error = "--setup-name takes letters, digits, '_', '-' and '.'";
        return false;
    }
    // A command such as confirm runs without certificate or key; only serving needs them.
    if (o.command.empty() && (o.certfile.empty() || o.keyfile.empty())) {
        error = "--cert and --key are needed to serve";
        return false;
    }
    return true;
}
