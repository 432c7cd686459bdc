#include "store.h"

#include "hashing.h"
#include "textutil.h"

#include <sqlite3.h>

#include <chrono>
#include <set>
#include <utility>
#include <system_error>

namespace fs = std::filesystem;

// A statement prepared once and kept for the life of the connection; it is
// used only through a Query.
class Store::Statement {
public:
    Statement(sqlite3 *db, const char *sql)
    {
        if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr) != SQLITE_OK)
            throw StoreError(std::string("prepare: ") + sqlite3_errmsg(db));
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;
    sqlite3_stmt *handle() const { return stmt_; }

private:
    sqlite3_stmt *stmt_ = nullptr;
};

// One use of a prepared statement. However the use ends (all rows read, an
// early return, an exception), the statement is reset with its bindings
// cleared: an unfinished statement would keep its transaction open, so that
// later commits fail and confirmed changes never reach the file.
class Store::Query {
public:
    Query(sqlite3 *db, Statement &statement) : db_(db), stmt_(statement.handle()) {}
    Query(Query &&other) noexcept : db_(other.db_), stmt_(std::exchange(other.stmt_, nullptr)) {}
    Query &operator=(Query &&) = delete;
    ~Query() { done(); }

    Query &&bind(int i, const std::string &v) &&
    {
        check(sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT));
        return std::move(*this);
    }
    Query &&bind(int i, int64_t v) &&
    {
        check(sqlite3_bind_int64(stmt_, i, v));
        return std::move(*this);
    }
    // True while a row is there; the statement is reset after its last row.
    bool step()
    {
        const int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW)
            return true;
        if (rc == SQLITE_DONE) {
            sqlite3_reset(stmt_);
            return false;
        }
        fail("step");
    }
    // Runs a statement that returns no rows; answers the rows it changed.
    int run()
    {
        while (step()) {
        }
        return sqlite3_changes(db_);
    }
    std::string text(int col) const
    {
        const auto *p = reinterpret_cast<const char *>(sqlite3_column_text(stmt_, col));
        return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(stmt_, col))) : std::string();
    }
    int64_t integer(int col) const { return sqlite3_column_int64(stmt_, col); }
    // Ends the use before the scope does, so that a later statement runs alone.
    void done()
    {
        if (!stmt_)
            return;
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
    }

private:
    void check(int rc)
    {
        if (rc != SQLITE_OK)
            fail("bind");
    }
    [[noreturn]] void fail(const char *what)
    {
        const std::string message = std::string(what) + ": " + sqlite3_errmsg(db_);
        done();
        throw StoreError(message);
    }
    sqlite3 *db_;
    sqlite3_stmt *stmt_;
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

// The one owner of a write transaction: it commits only when asked to, and
// any other way out of its scope rolls back, so a failed request leaves the
// connection without an open transaction. Every change goes through one,
// which makes a confirmed change a committed one.
class Transaction {
public:
    explicit Transaction(sqlite3 *db) : db_(db)
    {
        if (sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
            throw StoreError(std::string("begin: ") + sqlite3_errmsg(db_));
    }
    ~Transaction()
    {
        // SQLite may have rolled back already after certain errors.
        if (!done_ && !sqlite3_get_autocommit(db_))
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

Store::Query Store::statement(const char *sql)
{
    auto &slot = statements_[sql];
    if (!slot)
        slot = std::make_unique<Statement>(db_, sql);
    return Query(db_, *slot);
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
    std::set<std::string> known;
    {
        Query all = statement("SELECT id FROM messages");
        while (all.step()) {
            const int64_t id = all.integer(0);
            known.insert(bodypath(id).filename().string());
            if (!fs::exists(bodypath(id), ec))
                lost.push_back(id);
        }
    }
    if (!lost.empty()) {
        Transaction t(db_);
        for (int64_t id : lost)
            statement("DELETE FROM messages WHERE id = ?1").bind(1, id).run();
        t.commit();
    }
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
        Query s = statement("SELECT pwdrecord, active FROM accounts WHERE idhash = ?1").bind(1, idhash);
        if (!s.step())
            return Login::refused;
        record = s.text(0);
        active = s.integer(1) != 0;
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
    Query s = statement("SELECT active FROM accounts WHERE idhash = ?1").bind(1, idhash);
    if (!s.step())
        return Presence::none;
    return s.integer(0) != 0 ? Presence::active : Presence::inactive;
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
    Transaction t(db_);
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
    t.commit();
    return n == 1 ? 0 : 1;
}

void Store::changepassword(const std::string &idhash, const std::string &newpwdhash)
{
    const std::string record = makepasswordrecord(newpwdhash);
    std::lock_guard lock(mutex_);
    Transaction t(db_);
    statement("UPDATE accounts SET pwdrecord = ?2 WHERE idhash = ?1").bind(1, idhash).bind(2, record).run();
    t.commit();
}

bool Store::emailmatches(const std::string &idhash, const std::string &emailhash)
{
    std::string email;
    {
        std::lock_guard lock(mutex_);
        Query s = statement("SELECT email FROM accounts WHERE idhash = ?1").bind(1, idhash);
        if (!s.step())
            return false;
        email = s.text(0);
    }
    return sametext(md5hex(asciilower(email)), emailhash);
}

void Store::removeaccount(const std::string &idhash)
{
    std::vector<int64_t> bodies;
    {
        std::lock_guard lock(mutex_);
        Transaction t(db_);
        {
            Query s = statement("SELECT id FROM messages WHERE recipient = ?1").bind(1, idhash);
            while (s.step())
                bodies.push_back(s.integer(0));
        }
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
    Transaction t(db_);
    // An account that is active already counts as found.
    const bool found =
        statement("UPDATE accounts SET active = 1 WHERE idhash = ?1").bind(1, idhash).run() == 1;
    t.commit();
    return found;
}

void Store::addremoval(const std::string &target, const std::string &remover)
{
    std::lock_guard lock(mutex_);
    Transaction t(db_);
    statement("INSERT OR IGNORE INTO removals(target, remover) VALUES(?1, ?2)")
        .bind(1, target)
        .bind(2, remover)
        .run();
    t.commit();
}

std::optional<std::string> Store::takeremoval(const std::string &target)
{
    std::lock_guard lock(mutex_);
    int64_t id = 0;
    std::string remover;
    {
        // Polls without a pending report only read, so they go on while
        // someone else holds the write lock.
        Query s = statement("SELECT id, remover FROM removals WHERE target = ?1 ORDER BY id LIMIT 1")
                      .bind(1, target);
        if (!s.step())
            return std::nullopt;
        id = s.integer(0);
        remover = s.text(1);
    }
    Transaction t(db_);
    statement("DELETE FROM removals WHERE id = ?1").bind(1, id).run();
    t.commit();
    return remover;
}

std::vector<Store::Waiting> Store::waiting(const std::string &recipient)
{
    std::lock_guard lock(mutex_);
    std::vector<Waiting> out;
    Query s = statement("SELECT name, size, sender FROM messages WHERE recipient = ?1 ORDER BY id")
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
    const fs::path body = bodypath(sqlite3_last_insert_rowid(db_));
    std::error_code ec;
    fs::rename(upload, body, ec);
    if (ec)
        throw StoreError("cannot file the message: " + ec.message());
    try {
        t.commit();
    } catch (const StoreError &) {
        // The body goes back to the upload, which the caller removes; left
        // here it would lie in the store without a row until the next start.
        fs::rename(body, upload, ec);
        throw;
    }
    return name;
}

std::optional<fs::path> Store::messagefile(const std::string &recipient, const std::string &name)
{
    std::lock_guard lock(mutex_);
    Query s = statement("SELECT id FROM messages WHERE name = ?1 AND recipient = ?2")
                  .bind(1, name)
                  .bind(2, recipient);
    if (!s.step())
        return std::nullopt;
    return bodypath(s.integer(0));
}

bool Store::deletemessage(const std::string &recipient, const std::string &name)
{
    int64_t id = 0;
    {
        std::lock_guard lock(mutex_);
        {
            Query s = statement("SELECT id FROM messages WHERE name = ?1 AND recipient = ?2")
                          .bind(1, name)
                          .bind(2, recipient);
            if (!s.step())
                return false;
            id = s.integer(0);
        }
        Transaction t(db_);
        const bool deleted = statement("DELETE FROM messages WHERE id = ?1").bind(1, id).run() == 1;
        t.commit();
        if (!deleted)
            return false;
    }
    std::error_code ec;
    fs::remove(bodypath(id), ec);
    return true;
}
