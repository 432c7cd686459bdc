#include "endpoints.h"

#include "formreader.h"
#include "hashing.h"
#include "store.h"
#include "textutil.h"

#include <httplib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

namespace {

const char notauthorised[] = "Not authorised";

void reply(httplib::Response &res, const std::string &text)
{
    res.status = 200;
    res.set_content(text, "text/plain");
}

void refuse(httplib::Response &res, int status, const std::string &message)
{
    res.status = status;
    res.set_content(message + "\n", "text/plain");
}

// Handler paths are regular expressions: the dots of the file names must match only dots.
std::string literalpath(const std::string &path)
{
    std::string out;
    for (char c : path) {
        if (std::string_view(".^$|()[]{}*+?\\").find(c) != std::string_view::npos)
            out += '\\';
        out += c;
    }
    return out;
}

bool plausibleemail(const std::string &e)
{
    const size_t at = e.find('@');
    if (at == std::string::npos || at == 0 || at + 1 >= e.size() || e.size() > 254)
        return false;
    for (unsigned char c : e)
        if (c < 0x20 || c == 0x7f)
            return false;
    return true;
}

// Streams a file to the client without holding it in memory; the open
// descriptor keeps the bytes readable even if the file is deleted meanwhile.
bool sendfile(httplib::Response &res, const std::string &path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    auto holder = std::shared_ptr<int>(new int(fd), [](int *p) {
        ::close(*p);
        delete p;
    });
    res.status = 200;
    res.set_content_provider(static_cast<size_t>(st.st_size), "application/octet-stream",
                             [holder](size_t offset, size_t length, httplib::DataSink &sink) {
                                 char buf[65536];
                                 const size_t want = std::min(length, sizeof buf);
                                 const ssize_t n = ::pread(*holder, buf, want, static_cast<off_t>(offset));
                                 if (n <= 0)
                                     return false;
                                 return sink.write(buf, static_cast<size_t>(n));
                             });
    return true;
}

} // namespace

bool ismessagename(const std::string &name)
{
    return islowerhex(name, 24);
}

ChatService::ChatService(Store &store, const ServerOptions &options) : store_(store), options_(options) {}

void ChatService::install(httplib::Server &server)
{
    const Endpoint endpoints[] = {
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
    for (const Endpoint &e : endpoints)
        installpost(server, e);

    server.Get(literalpath("/chat/getmsg.php"), [this](const httplib::Request &req, httplib::Response &res) {
        for (const char *f : {"sign", "key", "pwd", "msg"})
            if (!req.has_param(f))
                return refuse(res, 400, std::string("Missing field ") + f);
        if (!sametext(req.get_param_value("sign"), options_.token))
            return reply(res, notauthorised);
        const std::string key = req.get_param_value("key"), pwd = req.get_param_value("pwd");
        const std::string msg = req.get_param_value("msg");
        if (!ismd5hex(key))
            return refuse(res, 400, "Malformed field key");
        if (!ismd5hex(pwd))
            return refuse(res, 400, "Malformed field pwd");
        if (!ismessagename(msg))
            return refuse(res, 400, "Malformed message name");
        try {
            if (store_.login(key, pwd) != Store::Login::active)
                return reply(res, notauthorised);
            const auto file = store_.messagefile(key, msg);
            if (!file || !sendfile(res, file->string()))
                return refuse(res, 404, "Unknown message");
        } catch (const StoreError &e) {
            std::fprintf(stderr, "chatserver: getmsg.php: %s\n", e.what());
            refuse(res, 500, "Database error");
        }
    });

    if (!options_.setupname.empty()) {
        server.Get(literalpath("/chat/" + options_.setupname + "_Setup"),
                   [this](const httplib::Request &, httplib::Response &res) {
                       if (!sendfile(res, options_.setupfile))
                           refuse(res, 404, "No setup program");
                   });
    }
}

void ChatService::installpost(httplib::Server &server, const Endpoint &e)
{
    server.Post(
        literalpath(std::string("/chat/") + e.name),
        [this, e](const httplib::Request &req, httplib::Response &res, const httplib::ContentReader &reader) {
            Form form;
            if (auto error = readform(req, res, reader, e.filefield, store_.incomingdir(), form))
                return refuse(res, error->status, error->message);
            if (!form.field("sign"))
                return refuse(res, 400, "Missing field sign");
            for (const std::string &f : e.fields)
                if (!form.field(f))
                    return refuse(res, 400, "Missing field " + f);
            if (*e.filefield && !form.file)
                return refuse(res, 400, std::string("Missing file part ") + e.filefield);
            if (!sametext(*form.field("sign"), options_.token))
                return reply(res, notauthorised);
            for (const std::string &f : e.md5fields)
                if (!ismd5hex(*form.field(f)))
                    return refuse(res, 400, "Malformed field " + f);
            try {
                (this->*e.handler)(form, res);
            } catch (const StoreError &error) {
                std::fprintf(stderr, "chatserver: %s: %s\n", e.name, error.what());
                if (e.accountcodes)
                    reply(res, "3");
                else
                    refuse(res, 500, "Database error");
            }
        });
}

bool ChatService::activeuser(const Form &form, httplib::Response &res)
{
    if (store_.login(*form.field("key"), *form.field("pwd")) == Store::Login::active)
        return true;
    reply(res, notauthorised);
    return false;
}

void ChatService::getmsgcount(const Form &form, httplib::Response &res)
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
        list += w.name + '|' + std::to_string(w.size) + '|' + w.sender;
    }
    reply(res, list);
}

void ChatService::delmsg(const Form &form, httplib::Response &res)
{
    const std::string msg = *form.field("msg");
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

void ChatService::msgsend(const Form &form, httplib::Response &res)
{
    if (form.file->size == 0)
        return refuse(res, 400, "Empty file part file1");
    if (!activeuser(form, res))
        return;
    const std::string recipient = *form.field("an");
    if (store_.presence(recipient) == Store::Presence::none)
        return reply(res, "6");
    store_.addmessage(recipient, *form.field("key"), form.file->path, static_cast<int64_t>(form.file->size));
    form.file->path.clear(); // moved into the store
    reply(res, "0");
}

void ChatService::usercheck(const Form &form, httplib::Response &res)
{
    if (!activeuser(form, res))
        return;
    reply(res, *form.field("key") + "|");
}

void ChatService::newuser(const Form &form, httplib::Response &res)
{
    const std::string checkonly = *form.field("checkonly");
    if (checkonly != "0" && checkonly != "1")
        return refuse(res, 400, "Malformed field checkonly");
    const std::string key = *form.field("key"), pwd = *form.field("pwd");
    if (checkonly == "1")
        return reply(res, std::to_string(store_.checkaccount(key, pwd)));
    const std::string email = *form.field("email");
    if (!plausibleemail(email))
        return reply(res, "2");
    reply(res, std::to_string(store_.createaccount(key, pwd, email, *form.field("lang"),
                                                   !options_.requireconfirmation)));
}

void ChatService::chpwd(const Form &form, httplib::Response &res)
{
    if (!activeuser(form, res))
        return;
    store_.changepassword(*form.field("key"), *form.field("newpwd"));
    reply(res, "0");
}

void ChatService::userred(const Form &form, httplib::Response &res)
{
    if (!activeuser(form, res))
        return;
    const std::string key = *form.field("key"), user = *form.field("user");
    if (user == key)
        return reply(res, "2");
    if (store_.presence(user) == Store::Presence::none)
        return reply(res, "6");
    store_.addremoval(user, key);
    reply(res, "0");
}

void ChatService::remuser(const Form &form, httplib::Response &res)
{
    const std::string key = *form.field("key");
    // An account that was never confirmed may still be deleted.
    if (store_.login(key, *form.field("pwd")) == Store::Login::refused)
        return reply(res, notauthorised);
    if (!store_.emailmatches(key, *form.field("email")))
        return reply(res, "2");
    store_.removeaccount(key);
    reply(res, "0");
}

void ChatService::checknew(const Form &form, httplib::Response &res)
{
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

void ChatService::checkversion(const Form &, httplib::Response &res)
{
    reply(res, options_.version);
}
