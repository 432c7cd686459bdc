/*
 * Serves the chat endpoints under /chat/. target() sorts each request by method and path into a
 * form POST, a message download, the setup program or an unknown path, and open() builds the
 * matching Exchange. A FormExchange streams the body into a FormReader that runs accepted() in its
 * before-file mode on the fields read so far, then at finish either replays that early refusal or
 * calls post(), which repeats all checks and runs the handler from the endpoints_ table.
 * PlainExchange reads the body away and answers through a callback. Exchange::reply wraps every
 * answer, turning exceptions into 500 and writing the log note.
 */
#include "endpoints.h"

#include "formreader.h"
#include "hashing.h"
#include "store.h"
#include "textutil.h"

#include <functional>

namespace {

// Answered with status 200 as plain text, both for a wrong token and for failed credentials.
const char notauthorised[] = "Not authorised";

// Drops any file set earlier, so a later reply replaces a sendfile answer completely.
void reply(HttpResponse &res, const std::string &text)
{
    res.status = 200;
    res.contenttype = "text/plain";
    res.body = text;
    res.file.reset();
}

// The message is the server's own words: it goes to the log too.
void refuse(HttpResponse &res, int status, const std::string &message)
{
    // reply() sets 200 first, so the status must be written after it; the note keeps the message
    // without the newline.
    reply(res, message + "\n");
    res.status = status;
    res.note = message;
}

// A request the store failed: HTTP 500, or the account endpoints' code 3.
void storefailed(HttpResponse &res, const StoreError &error, bool accountcodes)
{
    // Account endpoints answer code 3 with status 200, but the note and the fault flag are set
    // either way, so the log keeps the store's reason.
    if (accountcodes)
        reply(res, "3");
    else
        refuse(res, 500, "Database error");
    res.note = std::string("Database error: ") + error.what();
    res.fault = true;
}

bool plausibleemail(const std::string &e)
{
    const size_t at = e.find('@');
    // Needs an '@' that is neither first nor last, and at most 254 characters: "a@b" passes, "@b"
    // and "a@" fail. Only the first '@' is looked at.
    if (at == std::string::npos || at == 0 || at + 1 >= e.size() || e.size() > 254)
        return false;
    // Control characters and DEL are refused; bytes above 0x7f pass.
    for (unsigned char c : e)
        if (c < 0x20 || c == 0x7f)
            return false;
    return true;
}

// Sends a file to the client without holding it in memory.
bool sendfile(HttpResponse &res, const std::string &path)
{
    // False when the file cannot be opened; the caller then picks the refusal.
    auto file = FileBody::open(path);
    if (!file)
        return false;
    res.status = 200;
    res.contenttype = "application/octet-stream";
    res.body.clear();
    res.file = std::move(file);
    return true;
}

// A POST to one of the form endpoints.
class FormExchange : public Exchange {
public:
    // The reader is given a check that runs accepted() in its before-file mode on the fields read
    // so far; any refusal it writes goes to early_, to be sent by finish().
    FormExchange(ChatService &service, const ChatService::Endpoint &endpoint, const HttpRequest &request,
                 std::string route)
        : Exchange(std::move(route)), service_(service), endpoint_(endpoint),
          reader_(request.contenttype, endpoint.filefield, service.store().incomingdir(),
                  [this](const Form &sofar) { return service_.accepted(endpoint_, sofar, true, early_); })
    {
    }
    bool body(const char *data, size_t n) override { return reader_.consume(data, n); }

protected:
    HttpResponse finish() override
    {
        HttpResponse res;
        Form form;
        // A body the reader could not take: its status and message go to the client, its reason
        // only to the log.
        if (auto error = reader_.finish(form)) {
            refuse(res, error->status, error->message);
            res.note = error->reason;
        } else if (form.file && form.file->path.empty()) {
            // The file came before a valid token and credentials and was
            // dropped: the whole form's own refusal, or else the early one.
            if (service_.accepted(endpoint_, form, false, res))
                res = early_;
        } else
            service_.post(endpoint_, form, res);
        return res;
    }

private:
    ChatService &service_;
    const ChatService::Endpoint &endpoint_;
    HttpResponse early_; // why a file part was kept off the disk
    // Declared last, so it is built after service_, endpoint_ and early_, which the check it holds
    // uses.
    FormReader reader_;
};

// A request whose body means nothing: it is read away up to the body limit.
class PlainExchange : public Exchange {
public:
    PlainExchange(std::string route, std::function<void(HttpResponse &)> answer)
        : Exchange(std::move(route)), answer_(std::move(answer))
    {
    }
    // Bytes are counted, never kept; once more than maxrequestbody have come, the body is refused
    // and the reply made at once.
    bool body(const char *, size_t n) override
    {
        seen_ += n;
        return seen_ <= maxrequestbody;
    }

protected:
    HttpResponse finish() override
    {
        HttpResponse res;
        answer_(res);
        return res;
    }

private:
    std::function<void(HttpResponse &)> answer_;
    uint64_t seen_ = 0;
};

} // namespace

// Any exception from finish(), of whatever type, becomes a 500 whose note keeps the reason.
HttpResponse Exchange::reply()
{
    HttpResponse res;
    try {
        res = finish();
    } catch (const std::exception &e) {
        refuse(res, 500, "Server error");
        res.note = std::string("Unexpected error: ") + e.what();
    } catch (...) {
        refuse(res, 500, "Server error");
        res.note = "Unexpected error";
    }
    // Error replies without text get a short body: 404 gives "Not found", 403 gives "Error 403".
    if (res.status >= 400 && res.body.empty() && !res.file)
        res.body = res.status == 404 ? "Not found\n" : "Error " + std::to_string(res.status) + "\n";
    // Every 5xx is marked a fault, including ones the endpoint set itself.
    if (res.status >= 500)
        res.fault = true;
    // Successes are logged only when they carry a note. A download refused with "Unknown message"
    // is noted "GET /chat/getmsg.php -> 404 Unknown message".
    if (res.status >= 400 || !res.note.empty())
        res.note = route_ + " -> " + std::to_string(res.status) + (res.note.empty() ? "" : " " + res.note);
    return res;
}

bool ismessagename(const std::string &name)
{
    // Exactly 24 lowercase hex digits, so no path characters can be in a name given to the store.
    return islowerhex(name, 24);
}

ChatService::ChatService(Store &store, const ServerOptions &options) : store_(store), options_(options)
{
    // Only msgsend.php takes a file part, and only the five account endpoints answer database
    // failures with code 3. checkversion.php checks nothing beyond sign.
    endpoints_ = {
        {"getmsgcount.php", {"key", "pwd"}, {"key", "pwd"}, "", false, &ChatService::getmsgcount},
        {"delmsg.php", {"key", "pwd", "msg", "del"}, {"key", "pwd"}, "", false, &ChatService::delmsg},
        {"msgsend.php",
         {"key", "pwd", "an", "stemp"},
         {"key", "pwd", "an"},
         "file1",
         false,
         &ChatService::msgsend},
        {"usercheck.php", {"key", "pwd", "lang"}, {"key", "pwd"}, "", false, &ChatService::usercheck},
        {"new.php",
         {"key", "pwd", "email", "lang", "checkonly"},
         {"key", "pwd"},
         "",
         true,
         &ChatService::newuser},
        {"chpwd.php",
         {"key", "pwd", "newpwd", "email", "lang"},
         {"key", "pwd", "newpwd"},
         "",
         true,
         &ChatService::chpwd},
        {"userred.php", {"key", "pwd", "user"}, {"key", "pwd", "user"}, "", true, &ChatService::userred},
        {"remuser.php", {"key", "pwd", "email"}, {"key", "pwd", "email"}, "", true, &ChatService::remuser},
        {"checknew.php", {"key", "pwd", "user"}, {"key", "pwd", "user"}, "", true, &ChatService::checknew},
        {"checkversion.php", {}, {}, "", false, &ChatService::checkversion},
    };
}

ChatService::Target ChatService::target(const HttpRequest &req, const Endpoint *&form) const
{
    static const std::string prefix = "/chat/";
    // Paths outside /chat/ are unknown; the rest of the path is matched whole against the names.
    if (req.path.compare(0, prefix.size(), prefix) != 0)
        return Target::unknown;
    const std::string name = req.path.substr(prefix.size());
    // A known name reached with another method, such as GET on msgsend.php, falls through to
    // unknown.
    if (req.method == "POST") {
        for (const Endpoint &e : endpoints_)
            if (name == e.name) {
                form = &e;
                return Target::form;
            }
    } else if (req.method == "GET") {
        if (name == "getmsg.php")
            return Target::download;
        // Only when a setup name is configured: setupname "client" makes "GET /chat/client_Setup"
        // the setup download.
        if (!options_.setupname.empty() && name == options_.setupname + "_Setup")
            return Target::setup;
    }
    return Target::unknown;
}

std::string ChatService::route(const HttpRequest &req) const
{
    const Endpoint *form = nullptr;
    switch (target(req, form)) {
    case Target::form:
        return std::string("POST /chat/") + form->name;
    case Target::download:
        return "GET /chat/getmsg.php";
    case Target::setup:
        return "GET /chat/" + options_.setupname + "_Setup";
    case Target::unknown:
        break;
    }
    return "unknown path";
}

std::unique_ptr<Exchange> ChatService::open(const HttpRequest &req)
{
    const Endpoint *form = nullptr;
    switch (target(req, form)) {
    case Target::form:
        return std::make_unique<FormExchange>(*this, *form, req, route(req));
    case Target::download:
        return std::make_unique<PlainExchange>(route(req),
                                               [this, req](HttpResponse &res) { download(req, res); });
    case Target::setup:
        return std::make_unique<PlainExchange>(route(req), [this](HttpResponse &res) { setup(res); });
    case Target::unknown:
        break;
    }
    // Unknown paths still have their body read away before the 404 is sent.
    return std::make_unique<PlainExchange>(route(req),
                                           [](HttpResponse &res) { refuse(res, 404, "Not found"); });
}

void ChatService::download(const HttpRequest &req, HttpResponse &res)
{
    // Every field is checked for presence before any is read, so the dereferences below always
    // find a value.
    for (const char *f : {"sign", "key", "pwd", "msg"})
        if (!req.param(f))
            return refuse(res, 400, std::string("Missing field ") + f);
    if (!sametext(*req.param("sign"), options_.token))
        return reply(res, notauthorised);
    const std::string key = *req.param("key"), pwd = *req.param("pwd");
    const std::string msg = *req.param("msg");
    if (!ismd5hex(key))
        return refuse(res, 400, "Malformed field key");
    if (!ismd5hex(pwd))
        return refuse(res, 400, "Malformed field pwd");
    if (!ismessagename(msg))
        return refuse(res, 400, "Malformed message name");
    try {
        // An inactive or refused account gets the same answer.
        if (store_.login(key, pwd) != Store::Login::active)
            return reply(res, notauthorised);
        const auto file = store_.messagefile(key, msg);
        // A missing message and a file that cannot be opened both answer 404.
        if (!file || !sendfile(res, file->string()))
            return refuse(res, 404, "Unknown message");
    } catch (const StoreError &e) {
        storefailed(res, e, false);
    }
}

void ChatService::setup(HttpResponse &res)
{
    // A setup file that cannot be opened answers 404.
    if (!sendfile(res, options_.setupfile))
        refuse(res, 404, "No setup program");
}

bool ChatService::accepted(const Endpoint &e, const Form &form, bool beforefile, HttpResponse &res) const
{
    // Before the file only key and pwd among the endpoint's fields are checked; after it, all of
    // them. For delmsg.php, msg and del may still be absent at the early check.
    const auto needed = [beforefile](const std::string &f) {
        return !beforefile || f == "key" || f == "pwd";
    };
    // sign is checked first and for every endpoint, checkversion.php included.
    if (!form.field("sign")) {
        refuse(res, 400, "Missing field sign");
        return false;
    }
    for (const std::string &f : e.fields)
        if (needed(f) && !form.field(f)) {
            refuse(res, 400, "Missing field " + f);
            return false;
        }
    // Only on the whole form: an endpoint with a file field must have received its file part.
    if (!beforefile && *e.filefield && !form.file) {
        refuse(res, 400, std::string("Missing file part ") + e.filefield);
        return false;
    }
    // The token is compared only once the required fields are present, so a form both incomplete
    // and wrongly signed gets 400, not "Not authorised".
    if (!sametext(*form.field("sign"), options_.token)) {
        reply(res, notauthorised);
        return false;
    }
    // Each md5 field is also in fields, so the presence check above covers this dereference.
    for (const std::string &f : e.md5fields)
        if (needed(f) && !ismd5hex(*form.field(f))) {
            refuse(res, 400, "Malformed field " + f);
            return false;
        }
    // After the file, each handler checks the account itself, which lets remuser.php and
    // checknew.php treat inactive accounts their own way.
    if (!beforefile)
        return true;
    // A store failure during the early check answers as one in the handler would: code 3 or 500.
    try {
        return activeuser(form, res);
    } catch (const StoreError &error) {
        storefailed(res, error, e.accountcodes);
        return false;
    }
}

void ChatService::post(const Endpoint &e, const Form &form, HttpResponse &res)
{
    // The whole form runs every check again, since fields after the file part were not seen by the
    // early check.
    if (!accepted(e, form, false, res))
        return;
    try {
        (this->*e.handler)(form, res);
    } catch (const StoreError &error) {
        storefailed(res, error, e.accountcodes);
    }
}
bool ChatService::activeuser(const Form &form, HttpResponse &res) const
{
    if (store_.login(*form.field("key"), *form.field("pwd")) == Store::Login::active)
        return true;
    reply(res, notauthorised);
    return false;
}

void ChatService::getmsgcount(const Form &form, HttpResponse &res)
{
    if (!activeuser(form, res))
        return;
    const std::string key = *form.field("key");
    // A pending removal report is the whole reply; the list follows at the next poll.
    if (auto remover = store_.takeremoval(key))
        return reply(res, "1000000000+++---" + *remover);
    std::string list;
    for (const Store::Waiting &w : store_.waiting(key)) {
        if (!list.empty())
            list += ';';
        // Entries are name|size|sender joined by ';': two waiting messages give
        // "n1|120|k1;n2|64|k2"; none gives an empty reply.
        list += w.name + '|' + std::to_string(w.size) + '|' + w.sender;
    }
    reply(res, list);
}

void ChatService::delmsg(const Form &form, HttpResponse &res)
{
    const std::string msg = *form.field("msg");
    // del must be exactly "1", and the message name is checked before the account, so malformed
    // requests never reach the store.
    if (*form.field("del") != "1")
        return refuse(res, 400, "Malformed field del");
    if (!ismessagename(msg))
        return refuse(res, 400, "Malformed message name");
    if (!activeuser(form, res))
        return;
    if (!store_.deletemessage(*form.field("key"), msg))
        return refuse(res, 404, "Unknown message");
    reply(res, "0");
}

void ChatService::msgsend(const Form &form, HttpResponse &res)
{
    // accepted() has already made sure the file part exists; an empty one is refused before the
    // account lookup.
    if (form.file->size == 0)
        return refuse(res, 400, "Empty file part file1");
    if (!activeuser(form, res))
        return;
    const std::string recipient = *form.field("an");
    // Unknown recipients answer code 6; inactive ones still get the message.
    if (store_.presence(recipient) == Store::Presence::none)
        return reply(res, "6");
    store_.addmessage(recipient, *form.field("key"), form.file->path, static_cast<int64_t>(form.file->size));
    form.file->path.clear(); // moved into the store
    reply(res, "0");
}

void ChatService::usercheck(const Form &form, HttpResponse &res)
{
    if (!activeuser(form, res))
        return;
    // An active account answers its own key followed by "|".
    reply(res, *form.field("key") + "|");
}

void ChatService::newuser(const Form &form, HttpResponse &res)
{
    // checkonly must be "0" or "1"; "1" answers the store's check code without creating anything.
    const std::string checkonly = *form.field("checkonly");
    if (checkonly != "0" && checkonly != "1")
        return refuse(res, 400, "Malformed field checkonly");
    const std::string key = *form.field("key"), pwd = *form.field("pwd");
    if (checkonly == "1")
        return reply(res, std::to_string(store_.checkaccount(key, pwd)));
    const std::string email = *form.field("email");
    // An implausible address answers code 2 without reaching the store.
    if (!plausibleemail(email))
        return reply(res, "2");
    reply(res, std::to_string(store_.createaccount(key, pwd, email, *form.field("lang"),
                                                   !options_.requireconfirmation)));
}

void ChatService::chpwd(const Form &form, HttpResponse &res)
{
    if (!activeuser(form, res))
        return;
    store_.changepassword(*form.field("key"), *form.field("newpwd"));
    reply(res, "0");
}

void ChatService::userred(const Form &form, HttpResponse &res)
{
    if (!activeuser(form, res))
        return;
    const std::string key = *form.field("key"), user = *form.field("user");
    // Reporting oneself answers code 2 and nothing is stored.
    if (user == key)
        return reply(res, "2");
    if (store_.presence(user) == Store::Presence::none)
        return reply(res, "6");
    // Kept for user until their next getmsgcount.php poll, which answers with this key instead of
    // the message list.
    store_.addremoval(user, key);
    reply(res, "0");
}

void ChatService::remuser(const Form &form, HttpResponse &res)
{
    const std::string key = *form.field("key");
    // An account that was never confirmed may still be deleted.
    if (store_.login(key, *form.field("pwd")) == Store::Login::refused)
        return reply(res, notauthorised);
    // An email that does not match answers code 2 and the account stays.
    if (!store_.emailmatches(key, *form.field("email")))
        return reply(res, "2");
    store_.removeaccount(key);
    reply(res, "0");
}

void ChatService::checknew(const Form &form, HttpResponse &res)
{
    // Codes follow the order of checks: 4 for the caller's own inactive account, then for the
    // other user 6 when unknown, 7 when inactive, 0 when active.
    switch (store_.login(*form.field("key"), *form.field("pwd"))) {
    case Store::Login::refused:
        return reply(res, notauthorised);
    case Store::Login::inactive:
        return reply(res, "4");
    case Store::Login::active:
        break;
    }
    switch (store_.presence(*form.field("user"))) {
    case Store::Presence::none:
        return reply(res, "6");
    case Store::Presence::inactive:
        return reply(res, "7");
    case Store::Presence::active:
        return reply(res, "0");
    }
}

void ChatService::checkversion(const Form &, HttpResponse &res)
{
    // The configured version text is the whole answer; only the token is required.
    reply(res, options_.version);
}
