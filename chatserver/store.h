#pragma once

#include <cstdint>
#include <atomic>
#include <condition_variable>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

// A failure of the database itself (not of the request).
class StoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Accounts, waiting messages and pending removal reports in one SQLite file in
// the data folder; message bodies as files in its "messages" folder, named by
// the row id the store assigns. Every SQL statement is prepared once with bound
// parameters. Safe to use from the server's worker threads: reads go through a
// connection of their own and, with the write-ahead journal, never wait for a
// writer, ours or another program's.
class Store {
public:
    explicit Store(const std::filesystem::path &datadir); // throws StoreError
    ~Store();
    Store(const Store &) = delete;
    Store &operator=(const Store &) = delete;

    enum class Login { refused, inactive, active };
    // Checks the ID and password digests against the stored account.
    Login login(const std::string &idhash, const std::string &pwdhash);

    enum class Presence { none, inactive, active };
    Presence presence(const std::string &idhash);

    // Answers 0 (free), 1 (taken by someone else) or 5 (the caller's own).
    int checkaccount(const std::string &idhash, const std::string &pwdhash);
    // The same codes; on 0 the account now exists.
    int createaccount(const std::string &idhash, const std::string &pwdhash, const std::string &email,
                      const std::string &lang, bool active);
    void changepassword(const std::string &idhash, const std::string &newpwdhash);
    // Whether `emailhash` is the MD5 hex of the account's address in ASCII lower case.
    bool emailmatches(const std::string &idhash, const std::string &emailhash);
    // Removes the account, the messages waiting for it and its removal reports.
    void removeaccount(const std::string &idhash);
    // Activates an account; false when there is none.
    bool confirm(const std::string &idhash);

    // `remover` dropped `target` from its contacts: `target` is told once.
    void addremoval(const std::string &target, const std::string &remover);
    // The oldest pending report for `target` (the remover's ID digest), consumed.
    std::optional<std::string> takeremoval(const std::string &target);

    struct Waiting {
        std::string name;
        int64_t size;
        std::string sender;
    };
    std::vector<Waiting> waiting(const std::string &recipient);
    // Files an uploaded body (already complete in `upload`) for the recipient and
    // answers the message name handed out in the list.
    std::string addmessage(const std::string &recipient, const std::string &sender,
                           const std::filesystem::path &upload, int64_t size);
    // The stored file of a message waiting for `recipient`, if there is one.
    std::optional<std::filesystem::path> messagefile(const std::string &recipient, const std::string &name);
    // Deletes a message waiting for `recipient`; false when there is none.
    bool deletemessage(const std::string &recipient, const std::string &name);

    const std::filesystem::path &incomingdir() const { return incoming_; }

    // After a crash: drops unfinished uploads, rows without a body and bodies
    // without a row. Only the serving process may call it: a command running
    // beside the server would take its uploads in flight for leftovers.
    void tidy();

private:
    class Statement;
    class Query;
    // One SQLite connection with its prepared statements, one user at a time.
    struct Link {
        std::mutex mutex;
        sqlite3 *db = nullptr;
        std::map<const char *, std::unique_ptr<Statement>> statements;
    };
    void open(Link &link, const std::filesystem::path &file);
    Query statement(Link &link, const char *sql);
    static void exec(Link &link, const char *sql);
    std::filesystem::path bodypath(int64_t id) const;
    // The writer's connection to oneself until it goes; throws StoreError when
    // it cannot be had within the busy timeout.
    class Turn;
    Turn writeturn();
    class Write;
    static int busy(void *store, int count);
    // Empties the write-ahead journal when it has grown beyond its usual size.
    void trimjournal();

    Link reader_, writer_;
    std::filesystem::path messages_, incoming_, journal_;
    // While a writer waits out a write lock held by another program, the
    // writers after it do not wait beyond a few: each waiting one holds a
    // worker thread, and those must stay free for reads.
    std::mutex turnmutex_;
    std::condition_variable turnfree_;
    bool turntaken_ = false;
    int waiters_ = 0;
    std::atomic<bool> lockedout_{false};
    std::chrono::steady_clock::time_point writedeadline_;

    // Digest of (stored record, password digest) of each account's last good
    // login, so that polling clients skip the slow hash.
    std::mutex cachemutex_;
    std::map<std::string, std::string> verified_;
};
