#pragma once

#include <base/json.h>
#include <base/result.h>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

// A thin layer over SQLite: every value is bound, never spliced into SQL.
// A Database is used by one thread at a time. Each connection keeps the
// statements it prepared and hands them out again, reset, for the same SQL
// text; a Statement must not outlive the Database it came from.
namespace vorlane::sqlite {

using Null = std::monostate;
using Blob = std::vector<uint8_t>;
using Value = std::variant<Null, int64_t, double, std::string, Blob>;

class Statement;
struct SharedFile;
struct SharedFileState;
struct Connection;
struct KeptStatement;

class Database {
public:
    // Opens (creating when missing) the database file. Errors carry SQLite's text.
    static Result<Database> open(const std::filesystem::path& path);
    static Result<Database> open_in_memory();
    // Opens a file that another program owns and may be writing or holding
    // locked (a browser's cookie store): read-only through an `immutable`
    // URI, so the file is never created, written or locked, and a lock held
    // on it does not stop the read. Errors carry SQLite's text.
    static Result<Database> open_immutable(const std::filesystem::path& path);
    // Opens a file that many calls open, through the connections kept for it
    // (see SharedFile). Dropping the Database hands its connection back.
    static Result<Database> open_shared(const std::filesystem::path& path, const SharedFile& how);

    Database(Database&&) noexcept;
    Database& operator=(Database&&) noexcept;
    Database(const Database&) = delete;
    ~Database();

    // Runs one or more statements without results (schema scripts).
    Result<void> execute_script(const std::string& sql);
    // Prepares one statement (or hands out the one kept for this text).
    Result<Statement> prepare(const std::string& sql);
    // Prepares, binds the values in order and runs one statement to its end.
    Result<void> execute(const std::string& sql, const std::vector<Value>& values = {});
    // The rows of a query, each row as its column values.
    Result<std::vector<std::vector<Value>>> query(const std::string& sql, const std::vector<Value>& values = {});

    int64_t last_insert_rowid() const;
    int changes() const;
    std::string last_error() const;
    void set_busy_timeout(int milliseconds);

    // BEGIN IMMEDIATE ... COMMIT around `work`; rolls back when it fails.
    // `failure` goes before SQLite's text when BEGIN or COMMIT fails; the
    // errors of `work` pass through.
    template<typename Work>
    auto transaction(Work&& work) -> decltype(work());
    template<typename Work>
    auto transaction(std::string_view failure, Work&& work) -> decltype(work());

    sqlite3* handle() { return m_db; }

private:
    explicit Database(Connection* connection);
    void release();
    Connection* m_connection = nullptr;
    sqlite3* m_db = nullptr;
    // Set for a connection of a shared file: where it goes back when dropped.
    SharedFileState* m_shared = nullptr;
    uint64_t m_generation = 0;
};

// A database file that many commands and processes open, one connection
// each. Its connections are kept after use and handed to later calls (on any
// thread, one at a time), and its set-up (schema script, migrations) runs
// once per process for each state of the file: the file's identity (device
// and inode, so a file replaced or deleted behind the program is noticed) and
// its schema cookie (so a schema changed by another program is set up again).
//
// Every such file uses the write-ahead log with synchronous NORMAL: readers
// never wait for a writer, a commit costs no flush to disk, and every
// committed transaction survives a crash of the process (only a crash of the
// whole machine can undo the last ones). A connection waits up to
// `busy_timeout_ms` for a lock another holds.
struct SharedFile {
    // Put before SQLite's text when the file cannot be opened.
    std::string_view open_failure;
    // Put before SQLite's text when the file cannot be set up (settings,
    // schema state, the set-up transaction).
    std::string_view set_up_failure;
    // Settings of this file's connections beyond the common ones: runs once
    // on every new connection, which keeps them (callers do not change them).
    // Its errors are returned as they are.
    Result<void> (*configure)(Database&) = nullptr;
    // Brings the schema up to date, inside one BEGIN IMMEDIATE transaction, so
    // that another process never meets half a schema; must be idempotent. Its
    // errors are returned as they are.
    Result<void> (*set_up)(Database&) = nullptr;
    int busy_timeout_ms = 30000;
};

class Statement {
public:
    Statement(Statement&&) noexcept;
    Statement& operator=(Statement&&) noexcept;
    Statement(const Statement&) = delete;
    ~Statement();

    Result<void> bind(int index, const Value& value); // 1-based
    Result<void> bind_all(const std::vector<Value>& values);
    // True when a row is available, false when the statement is done.
    Result<bool> step();
    Result<void> reset();

    int column_count() const;
    std::string column_name(int index) const;
    Value column(int index) const;
    std::optional<std::string> column_text(int index) const; // none for NULL
    int64_t column_int(int index) const;
    double column_double(int index) const;
    bool column_is_null(int index) const;

private:
    friend class Database;
    Statement(sqlite3* db, sqlite3_stmt* statement, Connection* owner = nullptr, KeptStatement* kept = nullptr)
        : m_db(db)
        , m_statement(statement)
        , m_owner(owner)
        , m_kept(kept)
    {
    }
    void release();
    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_statement = nullptr;
    // Set for a statement the connection keeps: it goes back instead of being finalized.
    Connection* m_owner = nullptr;
    KeptStatement* m_kept = nullptr;
};

template<typename Work>
auto Database::transaction(Work&& work) -> decltype(work())
{
    return transaction(std::string_view(), std::forward<Work>(work));
}

template<typename Work>
auto Database::transaction(std::string_view failure, Work&& work) -> decltype(work())
{
    if (auto begun = execute("BEGIN IMMEDIATE"); begun.is_error())
        return Error(std::string(failure) + begun.error().message);
    auto outcome = work();
    if (outcome.is_error()) {
        (void)execute("ROLLBACK");
        return outcome;
    }
    if (auto committed = execute("COMMIT"); committed.is_error()) {
        (void)execute("ROLLBACK");
        return Error(std::string(failure) + committed.error().message);
    }
    return outcome;
}

// Text of a value; none for NULL (and for blobs).
std::optional<std::string> as_text(const Value& value);
std::optional<int64_t> as_int(const Value& value);

}
