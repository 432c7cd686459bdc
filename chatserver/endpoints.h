#pragma once

#include "options.h"

#include <string>
#include <vector>

namespace httplib {
class Server;
struct Response;
} // namespace httplib

class Store;
struct Form;

// The chat endpoints under "/chat/": what each one reads, checks and answers.
class ChatService {
public:
    ChatService(Store &store, const ServerOptions &options);
    void install(httplib::Server &server);

private:
    using Handler = void (ChatService::*)(const Form &, httplib::Response &);
    struct Endpoint {
        const char *name;                // file name under "/chat/"
        std::vector<std::string> fields; // required text fields after `sign`
        std::vector<std::string> md5fields;
        const char *filefield; // "" when the form carries no file
        bool accountcodes;     // a database failure answers "3" rather than HTTP 500
        Handler handler;
    };
    void installpost(httplib::Server &server, const Endpoint &e);
    // True when the account is active; otherwise the refusal is already in `res`.
    bool activeuser(const Form &form, httplib::Response &res);

    void getmsgcount(const Form &form, httplib::Response &res);
    void delmsg(const Form &form, httplib::Response &res);
    void msgsend(const Form &form, httplib::Response &res);
    void usercheck(const Form &form, httplib::Response &res);
    void newuser(const Form &form, httplib::Response &res);
    void chpwd(const Form &form, httplib::Response &res);
    void userred(const Form &form, httplib::Response &res);
    void remuser(const Form &form, httplib::Response &res);
    void checknew(const Form &form, httplib::Response &res);
    void checkversion(const Form &form, httplib::Response &res);

    Store &store_;
    const ServerOptions &options_;
};

// Message names are 24 lowercase hex characters the server made.
bool ismessagename(const std::string &name);
