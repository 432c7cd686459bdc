#pragma once

#include "http.h"
#include "options.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

class Store;
struct Form;

// One request on its way through an endpoint: the body arrives in pieces,
// then the reply is made. The transport calls body() as the bytes come and
// reply() once, after the last one; reply() may block on the store and on
// files, so the transport runs it away from its network thread.
class Exchange {
public:
    // `route` names the request in the log (see ChatService::route).
    explicit Exchange(std::string route) : route_(std::move(route)) {}
    virtual ~Exchange() = default;
    // False once no more of the body is wanted: the reply is then made without the rest.
    virtual bool body(const char *data, size_t n) = 0;
    // The endpoint's reply, or 500 when it failed unexpectedly. A failure's
    // note names the route, the status and the reason.
    HttpResponse reply();

protected:
    virtual HttpResponse finish() = 0;

private:
    std::string route_;
};

// The chat endpoints under "/chat/": what each one reads, checks and answers.
class ChatService {
public:
    ChatService(Store &store, const ServerOptions &options);
    // The exchange for a request whose head has been read.
    std::unique_ptr<Exchange> open(const HttpRequest &request);
    // How the log names a request: the method and path of the endpoint it
    // reaches, or "unknown path"; never the client's own bytes, and never the
    // query (getmsg.php carries the credentials there).
    std::string route(const HttpRequest &request) const;

    using Handler = void (ChatService::*)(const Form &, HttpResponse &);
    struct Endpoint {
        const char *name;                // file name under "/chat/"
        std::vector<std::string> fields; // required text fields after `sign`
        std::vector<std::string> md5fields;
        const char *filefield; // "" when the form carries no file
        bool accountcodes;     // a database failure answers "3" rather than HTTP 500
        Handler handler;
    };
    // The reply to a POST whose form has been read.
    void post(const Endpoint &e, const Form &form, HttpResponse &res);
    // The checks of a form before its endpoint's work, in the order that
    // decides the answer: true when it passed, otherwise the refusal is in
    // `res`. Before its file part a form must hold the token and the
    // credentials the endpoint asks for; the other fields may follow the file.
    // Before the file, the account must also be active, so that nothing of a
    // request that will be refused reaches the disk.
    bool accepted(const Endpoint &e, const Form &form, bool beforefile, HttpResponse &res) const;
    void download(const HttpRequest &req, HttpResponse &res);
    void setup(HttpResponse &res);
    Store &store() { return store_; }

private:
    // True when the account is active; otherwise the refusal is already in `res`.
    bool activeuser(const Form &form, HttpResponse &res) const;
    enum class Target { form, download, setup, unknown };
    // What the request reaches; for a form, its endpoint goes to `form`.
    Target target(const HttpRequest &request, const Endpoint *&form) const;

    void getmsgcount(const Form &form, HttpResponse &res);
    void delmsg(const Form &form, HttpResponse &res);
    void msgsend(const Form &form, HttpResponse &res);
    void usercheck(const Form &form, HttpResponse &res);
    void newuser(const Form &form, HttpResponse &res);
    void chpwd(const Form &form, HttpResponse &res);
    void userred(const Form &form, HttpResponse &res);
    void remuser(const Form &form, HttpResponse &res);
    void checknew(const Form &form, HttpResponse &res);
    void checkversion(const Form &form, HttpResponse &res);

    Store &store_;
    const ServerOptions &options_;
    std::vector<Endpoint> endpoints_;
};

// Message names are 24 lowercase hex characters the server made.
bool ismessagename(const std::string &name);
