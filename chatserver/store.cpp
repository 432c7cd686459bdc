#include "store.h"

#include "hashing.h"
#include "textutil.h"

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

namespace fs = std::filesystem;

namespace {

// How long a writer may wait for the write lock, its turn included.
constexpr std::chrono::milliseconds busytimeout{5000};
// Writers that may queue behind one that waits out another program's lock.
constexpr int maxlockwaiters = 2;
// The write-ahead journal's size beyond its usual cycle (checkpoints every
// 1000 pages, some 4 MB). Another program's long read transaction keeps it
// from being reused, so it grows; once that reader is gone it is emptied.
constexpr int64_t journallimit = 8 << 20;

} // namespace

// The write connection held by one thread; the next writer waits for it.
class Store::Turn {
public:
    explicit Turn(Store &store) : store_(store) {}
    ~Turn()
    {
        {
            std::lock_guard lock(store_.turnmutex_);
            store_.turntaken_ = false;
        }
        store_.turnfree_.notify_one();
    }
    Turn(const Turn &) = delete;
    Turn &operator=(const Turn &) = delete;

private:
    Store &store_;
};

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
    // `waiting` is raised while BEGIN waits for another program's lock.
    Transaction(sqlite3 *db, std::atomic<bool> &waiting) : db_(db)
    {
        const int rc = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        waiting = false;
        if (rc != SQLITE_OK)
            throw StoreError(std::string("begin: ") + sqlite3_errmsg(db_));
    }
    Transaction(const Transaction &) = delete;
    Transaction &operator=(const Transaction &) = delete;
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

// A write transaction on the writer's connection, which is ours while it lasts.
class Store::Write {
public:
    explicit Write(Store &store)
        : store_(store), turn_(store.writeturn()), transaction_(store.writer_.db, store.lockedout_)
    {
    }
    void commit()
    {
        transaction_.commit();
        store_.trimjournal();
    }

private:
    Store &store_;
    Turn turn_;
    Transaction transaction_;
};

Store::Store(const fs::path &datadir)
    : messages_(datadir / "messages"), incoming_(datadir / "incoming"),
      journal_(datadir / "chatserver.db-wal")
{
    makeprivatedir(datadir);
    makeprivatedir(messages_);
    makeprivatedir(incoming_);
    const fs::path dbfile = datadir / "chatserver.db";
    open(writer_, dbfile);
    // A server command (confirm) may write while the server runs; our own
    // writers take turns before they ask SQLite for the lock.
    sqlite3_busy_handler(writer_.db, &Store::busy, this);
    // Readers never wait for a writer, and a commit is on disk when it returns.
    exec(writer_, "PRAGMA journal_mode=WAL");
    exec(writer_, "PRAGMA synchronous=FULL");
    exec(writer_, ("PRAGMA journal_size_limit=" + std::to_string(journallimit)).c_str());
    exec(writer_, "PRAGMA foreign_keys=ON");
    exec(writer_,
         "CREATE TABLE IF NOT EXISTS accounts("
         " idhash TEXT PRIMARY KEY, pwdrecord TEXT NOT NULL, email TEXT NOT NULL, lang TEXT NOT NULL,"
         " active INTEGER NOT NULL, created INTEGER NOT NULL)");
    exec(writer_, "CREATE TABLE IF NOT EXISTS messages("
                  " id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL UNIQUE, recipient TEXT NOT NULL,"
                  " sender TEXT NOT NULL, size INTEGER NOT NULL, created INTEGER NOT NULL)");
    exec(writer_, "CREATE INDEX IF NOT EXISTS messages_recipient ON messages(recipient, id)");
    exec(writer_, "CREATE TABLE IF NOT EXISTS removals("
                  " id INTEGER PRIMARY KEY AUTOINCREMENT, target TEXT NOT NULL, remover TEXT NOT NULL,"
                  " UNIQUE(target, remover))");
    open(reader_, dbfile);
    sqlite3_busy_timeout(reader_.db, static_cast<int>(busytimeout.count()));
    exec(reader_, "PRAGMA synchronous=FULL");
}

Store::~Store()
{
    for (Link *link : {&reader_, &writer_}) {
        link->statements.clear();
        sqlite3_close(link->db);
    }
}

void Store::open(Link &link, const fs::path &file)
{
    if (sqlite3_open_v2(file.c_str(), &link.db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
        const std::string msg = link.db ? sqlite3_errmsg(link.db) : "out of memory";
        sqlite3_close(link.db);
        link.db = nullptr;
        throw StoreError("cannot open " + file.string() + ": " + msg);
    }
}

void Store::exec(Link &link, const char *sql)
{
    char *err = nullptr;
    if (sqlite3_exec(link.db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
        const std::string msg = err ? err : "unknown error";
        sqlite3_free(err);
        throw StoreError(msg);
    }
}

Store::Query Store::statement(Link &link, const char *sql)
{
    auto &slot = link.statements[sql];
    if (!slot)
        slot = std::make_unique<Statement>(link.db, sql);
    return Query(link.db, *slot);
}

Store::Turn Store::writeturn()
{
    std::unique_lock lock(turnmutex_);
    const auto deadline = std::chrono::steady_clock::now() + busytimeout;
    if (turntaken_ && lockedout_ && waiters_ >= maxlockwaiters)
        throw StoreError("database is locked by another program; " + std::to_string(waiters_) +
                         " writers wait already");
    ++waiters_;
    const bool free = turnfree_.wait_until(lock, deadline, [this] { return !turntaken_; });
    --waiters_;
    if (!free)
        throw StoreError("database is locked: no turn to write within the busy timeout");
    turntaken_ = true;
    writedeadline_ = deadline;
    return Turn(*this);
}

// Called by SQLite while another connection holds the write lock: waits a
// little and asks again until the writer's deadline.
int Store::busy(void *store, int count)
{
    auto *self = static_cast<Store *>(store);
    if (std::chrono::steady_clock::now() >= self->writedeadline_)
        return 0;
    self->lockedout_ = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(count + 1, 20)));
    return 1;
}

// Called with the write turn, after a commit. The checkpoint never waits:
// while another program still reads an old state of the journal, or writes,
// it copies back what it can and gives up, and the next commit tries again.
void Store::trimjournal()
{
    std::error_code ec;
    const auto size = fs::file_size(journal_, ec);
    if (ec || size <= static_cast<uintmax_t>(journallimit))
        return;
    writedeadline_ = std::chrono::steady_clock::time_point::min(); // the busy handler gives up at once
    const int rc =
        sqlite3_wal_checkpoint_v2(writer_.db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    if (rc != SQLITE_OK && rc != SQLITE_BUSY)
        std::fprintf(stderr, "chatserver: the journal was not emptied: %s\n", sqlite3_errmsg(writer_.db));
}

fs::path Store::bodypath(int64_t id) const
{
    return messages_ / (std::to_string(id) + ".msg");
}

void Store::tidy()
{
    const Turn turn = writeturn();
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(incoming_, ec))
        fs::remove(e.path(), ec);
    std::vector<int64_t> lost;
    std::set<std::string> known;
    {
        Query all = statement(writer_, "SELECT id FROM messages");
        while (all.step()) {
            const int64_t id = all.integer(0);
            known.insert(bodypath(id).filename().string());
            if (!fs::exists(bodypath(id), ec))
                lost.push_back(id);
        }
    }
    if (!lost.empty()) {
        // Only when there is something to change: a start beside a program
        // that holds the write lock is no failure.
        Transaction t(writer_.db, lockedout_);
        for (int64_t id : lost)
            statement(writer_, "DELETE FROM messages WHERE id = ?1").bind(1, id).run();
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
        std::lock_guard lock(reader_.mutex);
        Query s =
            statement(reader_, "SELECT pwdrecord, active FROM accounts WHERE idhash = ?1").bind(1, idhash);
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
    std::lock_guard lock(reader_.mutex);
    Query s = statement(reader_, "SELECT active FROM accounts WHERE idhash = ?1").bind(1, idhash);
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
    Write t(*this);
    // Two creations of one ID may race; the primary key lets one win.
    const int n =
        statement(writer_, "INSERT OR IGNORE INTO accounts(idhash, pwdrecord, email, lang, active, created)"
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
    Write t(*this);
    statement(writer_, "UPDATE accounts SET pwdrecord = ?2 WHERE idhash = ?1")
        .bind(1, idhash)
        .bind(2, record)
        .run();
    t.commit();
}

bool Store::emailmatches(const std::string &idhash, const std::string &emailhash)
{
    std::string email;
    {
        std::lock_guard lock(reader_.mutex);
        Query s = statement(reader_, "SELECT email FROM accounts WHERE idhash = ?1").bind(1, idhash);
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
        Write t(*this);
        {
            Query s = statement(writer_, "SELECT id FROM messages WHERE recipient = ?1").bind(1, idhash);
            while (s.step())
                bodies.push_back(s.integer(0));
        }
        statement(writer_, "DELETE FROM messages WHERE recipient = ?1").bind(1, idhash).run();
        statement(writer_, "DELETE FROM removals WHERE target = ?1").bind(1, idhash).run();
        statement(writer_, "DELETE FROM accounts WHERE idhash = ?1").bind(1, idhash).run();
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
    Write t(*this);
    // An account that is active already counts as found.
    const bool found =
        statement(writer_, "UPDATE accounts SET active = 1 WHERE idhash = ?1").bind(1, idhash).run() == 1;
    t.commit();
    return found;
}

void Store::addremoval(const std::string &target, const std::string &remover)
{
    Write t(*this);
    statement(writer_, "INSERT OR IGNORE INTO removals(target, remover) VALUES(?1, ?2)")
        .bind(1, target)
        .bind(2, remover)
        .run();
    t.commit();
}

std::optional<std::string> Store::takeremoval(const std::string &target)
{
    static const char *const oldest =
        "SELECT id, remover FROM removals WHERE target = ?1 ORDER BY id LIMIT 1";
    {
        // Polls without a pending report only read, so they go on while
        // someone else holds the write lock.
        std::lock_guard lock(reader_.mutex);
        if (!statement(reader_, oldest).bind(1, target).step())
            return std::nullopt;
    }
    // Looked up again under the write lock: a poll beside this one may have
    // taken the report in between.
    Write t(*this);
    int64_t id = 0;
    std::string remover;
    {
        Query s = statement(writer_, oldest).bind(1, target);
        if (!s.step())
            return std::nullopt;
        id = s.integer(0);
        remover = s.text(1);
    }
    statement(writer_, "DELETE FROM removals WHERE id = ?1").bind(1, id).run();
    t.commit();
    return remover;
}

std::vector<Store::Waiting> Store::waiting(const std::string &recipient)
{
    std::lock_guard lock(reader_.mutex);
    std::vector<Waiting> out;
    Query s = statement(reader_, "SELECT name, size, sender FROM messages WHERE recipient = ?1 ORDER BY id")
                  .bind(1, recipient);
    while (s.step())
        out.push_back({s.text(0), s.integer(1), s.text(2)});
    return out;
}

std::string Store::addmessage(const std::string &recipient, const std::string &sender, const fs::path &upload,
                              int64_t size)
{
    const std::string name = randomhex(12);
    Write t(*this);
    statement(writer_,
              "INSERT INTO messages(name, recipient, sender, size, created) VALUES(?1, ?2, ?3, ?4, ?5)")
        .bind(1, name)
        .bind(2, recipient)
        .bind(3, sender)
        .bind(4, size)
        .bind(5, now())
        .run();
    const fs::path body = bodypath(sqlite3_last_insert_rowid(writer_.db));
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
    std::lock_guard lock(reader_.mutex);
    Query s = statement(reader_, "SELECT id FROM messages WHERE name = ?1 AND recipient = ?2")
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
        std::lock_guard lock(reader_.mutex);
        Query s = statement(reader_, "SELECT id FROM messages WHERE name = ?1 AND recipient = ?2")
                      .bind(1, name)
                      .bind(2, recipient);
        if (!s.step())
            return false;
        id = s.integer(0);
    }
    {
        Write t(*this);
        // A delete beside this one may have taken it in between.
        const bool deleted = statement(writer_, "DELETE FROM messages WHERE id = ?1").bind(1, id).run() == 1;
        t.commit();
        if (!deleted)
            return false;
    }
    std::error_code ec;
    fs::remove(bodypath(id), ec);
    return true;
}
