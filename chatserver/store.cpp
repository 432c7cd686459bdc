#include "store.h"

#include "hashing.h"
#include "textutil.h"

#include <sqlite3.h>

#include <chrono>
#include <set>
#include <system_error>

namespace fs = std::filesystem;

class Store::Statement {
public:
    Statement(sqlite3 *db, const char *sql) : db_(db)
    {
        if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr) != SQLITE_OK)
            throw StoreError(std::string("prepare: ") + sqlite3_errmsg(db));
    }
    ~Statement() { sqlite3_finalize(stmt_); }

    // Starts a fresh use: earlier results and bindings are dropped.
    Statement &use()
    {
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
        return *this;
    }
    Statement &bind(int i, const std::string &v)
    {
        check(sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT));
        return *this;
    }
    Statement &bind(int i, int64_t v)
    {
        check(sqlite3_bind_int64(stmt_, i, v));
        return *this;
    }
    // True while a row is there.
    bool step()
    {
        const int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW)
            return true;
        if (rc == SQLITE_DONE) {
            sqlite3_reset(stmt_);
            return false;
        }
        throw StoreError(std::string("step: ") + sqlite3_errmsg(db_));
    }
    // Runs a statement that returns no rows; answers the rows it changed.
    int run()
    {
        step();
        const int n = sqlite3_changes(db_);
        sqlite3_reset(stmt_);
        return n;
    }
    std::string text(int col) const
    {
        const auto *p = reinterpret_cast<const char *>(sqlite3_column_text(stmt_, col));
        return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(stmt_, col))) : std::string();
    }
    int64_t integer(int col) const { return sqlite3_column_int64(stmt_, col); }
    void done() { sqlite3_reset(stmt_); }

private:
    void check(int rc)
    {
        if (rc != SQLITE_OK)
            throw StoreError(std::string("bind: ") + sqlite3_errmsg(db_));
    }
    sqlite3 *db_;
    sqlite3_stmt *stmt_ = nullptr;
};

namespace {

int64_t now()
{
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void makeprivatedir(const fs::path &p)
{
    std::error_code ec;
    fs::create_directories(p, ec);
    if (ec)
        throw StoreError("cannot create " + p.string() + ": " + ec.message());
    fs::permissions(p, fs::perms::owner_all, fs::perm_options::replace, ec);
}

// Commits on success, rolls back when an exception leaves the scope.
class Transaction {
public:
    explicit Transaction(sqlite3 *db) : db_(db)
    {
        if (sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
            throw StoreError(std::string("begin: ") + sqlite3_errmsg(db_));
    }
    ~Transaction()
    {
        if (!done_)
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    void commit()
    {
        if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
            throw StoreError(std::string("commit: ") + sqlite3_errmsg(db_));
        done_ = true;
    }

private:
    sqlite3 *db_;
    bool done_ = false;
};

} // namespace

Store::Store(const fs::path &datadir) : messages_(datadir / "messages"), incoming_(datadir / "incoming")
{
    makeprivatedir(datadir);
    makeprivatedir(messages_);
    makeprivatedir(incoming_);
    const fs::path dbfile = datadir / "chatserver.db";
    if (sqlite3_open_v2(dbfile.c_str(), &db_,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
        const std::string msg = db_ ? sqlite3_errmsg(db_) : "out of memory";
        sqlite3_close(db_);
        db_ = nullptr;
        throw StoreError("cannot open " + dbfile.string() + ": " + msg);
    }
    // A server command (confirm) may write while the server runs.
    sqlite3_busy_timeout(db_, 5000);
    exec("PRAGMA journal_mode=WAL");
    exec("PRAGMA foreign_keys=ON");
    exec("CREATE TABLE IF NOT EXISTS accounts("
         " idhash TEXT PRIMARY KEY, pwdrecord TEXT NOT NULL, email TEXT NOT NULL, lang TEXT NOT NULL,"
         " active INTEGER NOT NULL, created INTEGER NOT NULL)");
    exec("CREATE TABLE IF NOT EXISTS messages("
         " id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL UNIQUE, recipient TEXT NOT NULL,"
         " sender TEXT NOT NULL, size INTEGER NOT NULL, created INTEGER NOT NULL)");
    exec("CREATE INDEX IF NOT EXISTS messages_recipient ON messages(recipient, id)");
    exec("CREATE TABLE IF NOT EXISTS removals("
         " id INTEGER PRIMARY KEY AUTOINCREMENT, target TEXT NOT NULL, remover TEXT NOT NULL,"
         " UNIQUE(target, remover))");
}

Store::~Store()
{
    statements_.clear();
    sqlite3_close(db_);
}

void Store::exec(const char *sql)
{
    char *err = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
        const std::string msg = err ? err : "unknown error";
        sqlite3_free(err);
        throw StoreError(msg);
    }
}

Store::Statement &Store::statement(const char *sql)
{
    auto &slot = statements_[sql];
    if (!slot)
        slot = std::make_unique<Statement>(db_, sql);
    return slot->use();
}

fs::path Store::bodypath(int64_t id) const
{
    return messages_ / (std::to_string(id) + ".msg");
}

void Store::tidy()
{
    std::lock_guard lock(mutex_);
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(incoming_, ec))
        fs::remove(e.path(), ec);
    std::vector<int64_t> lost;
    Statement &all = statement("SELECT id FROM messages");
    std::set<std::string> known;
    while (all.step()) {
        const int64_t id = all.integer(0);
        known.insert(bodypath(id).filename().string());
        if (!fs::exists(bodypath(id), ec))
            lost.push_back(id);
    }
    for (int64_t id : lost)
        statement("DELETE FROM messages WHERE id = ?1").bind(1, id).run();
    for (const auto &e : fs::directory_iterator(messages_, ec))
        if (!known.count(e.path().filename().string()))
            fs::remove(e.path(), ec);
}

Store::Login Store::login(const std::string &idhash, const std::string &pwdhash)
{
    std::string record;
    bool active = false;
    {
        std::lock_guard lock(mutex_);
        Statement &s = statement("SELECT pwdrecord, active FROM accounts WHERE idhash = ?1").bind(1, idhash);
        if (!s.step())
            return Login::refused;
        record = s.text(0);
        active = s.integer(1) != 0;
        s.done();
    }
    const std::string digest = quickdigest(record, pwdhash);
    bool ok = false;
    {
        std::lock_guard lock(cachemutex_);
        auto it = verified_.find(idhash);
        ok = it != verified_.end() && sametext(it->second, digest);
    }
    if (!ok) {
        ok = checkpasswordrecord(record, pwdhash);
        if (ok) {
            std::lock_guard lock(cachemutex_);
            verified_[idhash] = digest;
        }
    }
    if (!ok)
        return Login::refused;
    return active ? Login::active : Login::inactive;
}

Store::Presence Store::presence(const std::string &idhash)
{
    std::lock_guard lock(mutex_);
    Statement &s = statement("SELECT active FROM accounts WHERE idhash = ?1").bind(1, idhash);
    if (!s.step())
        return Presence::none;
    const bool active = s.integer(0) != 0;
    s.done();
    return active ? Presence::active : Presence::inactive;
}

int Store::checkaccount(const std::string &idhash, const std::string &pwdhash)
{
    if (presence(idhash) == Presence::none)
        return 0;
    return login(idhash, pwdhash) == Login::refused ? 1 : 5;
}

int Store::createaccount(const std::string &idhash, const std::string &pwdhash, const std::string &email,
                         const std::string &lang, bool active)
{
    if (const int code = checkaccount(idhash, pwdhash); code != 0)
        return code;
    const std::string record = makepasswordrecord(pwdhash);
    std::lock_guard lock(mutex_);
    // Two creations of one ID may race; the primary key lets one win.
    const int n = statement("INSERT OR IGNORE INTO accounts(idhash, pwdrecord, email, lang, active, created)"
                            " VALUES(?1, ?2, ?3, ?4, ?5, ?6)")
                      .bind(1, idhash)
                      .bind(2, record)
                      .bind(3, email)
                      .bind(4, lang)
                      .bind(5, int64_t(active ? 1 : 0))
                      .bind(6, now())
                      .run();
    return n == 1 ? 0 : 1;
}

void Store::changepassword(const std::string &idhash, const std::string &newpwdhash)
{
    const std::string record = makepasswordrecord(newpwdhash);
    std::lock_guard lock(mutex_);
    statement("UPDATE accounts SET pwdrecord = ?2 WHERE idhash = ?1").bind(1, idhash).bind(2, record).run();
}

bool Store::emailmatches(const std::string &idhash, const std::string &emailhash)
{
    std::string email;
    {
        std::lock_guard lock(mutex_);
        Statement &s = statement("SELECT email FROM accounts WHERE idhash = ?1").bind(1, idhash);
        if (!s.step())
            return false;
        email = s.text(0);
        s.done();
    }
    return sametext(md5hex(asciilower(email)), emailhash);
}

void Store::removeaccount(const std::string &idhash)
{
    std::vector<int64_t> bodies;
    {
        std::lock_guard lock(mutex_);
        Transaction t(db_);
        Statement &s = statement("SELECT id FROM messages WHERE recipient = ?1").bind(1, idhash);
        while (s.step())
            bodies.push_back(s.integer(0));
        statement("DELETE FROM messages WHERE recipient = ?1").bind(1, idhash).run();
        statement("DELETE FROM removals WHERE target = ?1").bind(1, idhash).run();
        statement("DELETE FROM accounts WHERE idhash = ?1").bind(1, idhash).run();
        t.commit();
    }
    {
        std::lock_guard lock(cachemutex_);
        verified_.erase(idhash);
    }
    std::error_code ec;
    for (int64_t id : bodies)
        fs::remove(bodypath(id), ec);
}

bool Store::confirm(const std::string &idhash)
{
    std::lock_guard lock(mutex_);
    Statement &s = statement("SELECT 1 FROM accounts WHERE idhash = ?1").bind(1, idhash);
    const bool found = s.step();
    s.done();
    if (found)
        statement("UPDATE accounts SET active = 1 WHERE idhash = ?1").bind(1, idhash).run();
    return found;
}

void Store::addremoval(const std::string &target, const std::string &remover)
{
    std::lock_guard lock(mutex_);
    statement("INSERT OR IGNORE INTO removals(target, remover) VALUES(?1, ?2)")
        .bind(1, target)
        .bind(2, remover)
        .run();
}

std::optional<std::string> Store::takeremoval(const std::string &target)
{
    std::lock_guard lock(mutex_);
    Statement &s =
        statement("SELECT id, remover FROM removals WHERE target = ?1 ORDER BY id LIMIT 1").bind(1, target);
    if (!s.step())
        return std::nullopt;
    const int64_t id = s.integer(0);
    std::string remover = s.text(1);
    s.done();
    statement("DELETE FROM removals WHERE id = ?1").bind(1, id).run();
    return remover;
}

std::vector<Store::Waiting> Store::waiting(const std::string &recipient)
{
    std::lock_guard lock(mutex_);
    std::vector<Waiting> out;
    Statement &s = statement("SELECT name, size, sender FROM messages WHERE recipient = ?1 ORDER BY id")
                       .bind(1, recipient);
    while (s.step())
        out.push_back({s.text(0), s.integer(1), s.text(2)});
    return out;
}

std::string Store::addmessage(const std::string &recipient, const std::string &sender, const fs::path &upload,
                              int64_t size)
{
    const std::string name = randomhex(12);
    std::lock_guard lock(mutex_);
    Transaction t(db_);
    statement("INSERT INTO messages(name, recipient, sender, size, created) VALUES(?1, ?2, ?3, ?4, ?5)")
        .bind(1, name)
        .bind(2, recipient)
        .bind(3, sender)
        .bind(4, size)
        .bind(5, now())
        .run();
    const int64_t id = sqlite3_last_insert_rowid(db_);
    std::error_code ec;
    fs::rename(upload, bodypath(id), ec);
    if (ec)
        throw StoreError("cannot file the message: " + ec.message());
    t.commit();
    return name;
}

std::optional<fs::path> Store::messagefile(const std::string &recipient, const std::string &name)
{
    std::lock_guard lock(mutex_);
    Statement &s = statement("SELECT id FROM messages WHERE name = ?1 AND recipient = ?2")
                       .bind(1, name)
                       .bind(2, recipient);
    if (!s.step())
        return std::nullopt;
    const int64_t id = s.integer(0);
    s.done();
    return bodypath(id);
}

bool Store::deletemessage(const std::string &recipient, const std::string &name)
{
    int64_t id = 0;
    {
        std::lock_guard lock(mutex_);
        Statement &s = statement("SELECT id FROM messages WHERE name = ?1 AND recipient = ?2")
                           .bind(1, name)
                           .bind(2, recipient);
        if (!s.step())
            return false;
        id = s.integer(0);
        s.done();
        statement("DELETE FROM messages WHERE id = ?1").bind(1, id).run();
    }
    std::error_code ec;
    fs::remove(bodypath(id), ec);
    return true;
}
