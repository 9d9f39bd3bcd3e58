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
// A Database is used by one thread at a time (open a connection per call).
namespace vorlane::sqlite {

using Null = std::monostate;
using Blob = std::vector<uint8_t>;
using Value = std::variant<Null, int64_t, double, std::string, Blob>;

class Statement;

class Database {
public:
    // Opens (creating when missing) the database file. Errors carry SQLite's text.
    static Result<Database> open(const std::filesystem::path& path);
    static Result<Database> open_in_memory();

    Database(Database&&) noexcept;
    Database& operator=(Database&&) noexcept;
    Database(const Database&) = delete;
    ~Database();

    // Runs one or more statements without results (schema scripts).
    Result<void> execute_script(const std::string& sql);
    // Prepares one statement.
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
    template<typename Work>
    auto transaction(Work&& work) -> decltype(work());

    sqlite3* handle() { return m_db; }

private:
    explicit Database(sqlite3* db)
        : m_db(db)
    {
    }
    sqlite3* m_db = nullptr;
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
    Statement(sqlite3* db, sqlite3_stmt* statement)
        : m_db(db)
        , m_statement(statement)
    {
    }
    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_statement = nullptr;
};

template<typename Work>
auto Database::transaction(Work&& work) -> decltype(work())
{
    if (auto begun = execute("BEGIN IMMEDIATE"); begun.is_error())
        return begun.release_error();
    auto outcome = work();
    if (outcome.is_error()) {
        (void)execute("ROLLBACK");
        return outcome;
    }
    if (auto committed = execute("COMMIT"); committed.is_error()) {
        (void)execute("ROLLBACK");
        return committed.release_error();
    }
    return outcome;
}

// Text of a value; none for NULL (and for blobs).
std::optional<std::string> as_text(const Value& value);
std::optional<int64_t> as_int(const Value& value);

}
