#include <base/sqlite.h>

#include <sqlite3.h>

namespace vorlane::sqlite {

Result<Database> Database::open(const std::filesystem::path& path)
{
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close(db);
        return Error(message);
    }
    sqlite3_extended_result_codes(db, 0);
    Database database(db);
    database.set_busy_timeout(5000);
    return database;
}

Result<Database> Database::open_in_memory() { return open(":memory:"); }

Database::Database(Database&& other) noexcept
    : m_db(std::exchange(other.m_db, nullptr))
{
}

Database& Database::operator=(Database&& other) noexcept
{
    if (this != &other) {
        if (m_db)
            sqlite3_close_v2(m_db);
        m_db = std::exchange(other.m_db, nullptr);
    }
    return *this;
}

Database::~Database()
{
    if (m_db)
        sqlite3_close_v2(m_db);
}

std::string Database::last_error() const { return m_db ? sqlite3_errmsg(m_db) : "database is closed"; }

void Database::set_busy_timeout(int milliseconds) { sqlite3_busy_timeout(m_db, milliseconds); }

int64_t Database::last_insert_rowid() const { return sqlite3_last_insert_rowid(m_db); }

int Database::changes() const { return sqlite3_changes(m_db); }

Result<void> Database::execute_script(const std::string& sql)
{
    char* message = nullptr;
    if (sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        std::string text = message ? message : last_error();
        sqlite3_free(message);
        return Error(text);
    }
    return {};
}

Result<Statement> Database::prepare(const std::string& sql)
{
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(m_db, sql.c_str(), static_cast<int>(sql.size()), &statement, nullptr) != SQLITE_OK)
        return Error(last_error());
    return Statement(m_db, statement);
}

Result<void> Database::execute(const std::string& sql, const std::vector<Value>& values)
{
    auto statement = TRY(prepare(sql));
    TRY(statement.bind_all(values));
    while (TRY(statement.step())) { }
    return {};
}

Result<std::vector<std::vector<Value>>> Database::query(const std::string& sql, const std::vector<Value>& values)
{
    auto statement = TRY(prepare(sql));
    TRY(statement.bind_all(values));
    std::vector<std::vector<Value>> rows;
    while (TRY(statement.step())) {
        std::vector<Value> row;
        for (int i = 0; i < statement.column_count(); ++i)
            row.push_back(statement.column(i));
        rows.push_back(std::move(row));
    }
    return rows;
}

Statement::Statement(Statement&& other) noexcept
    : m_db(other.m_db)
    , m_statement(std::exchange(other.m_statement, nullptr))
{
}

Statement& Statement::operator=(Statement&& other) noexcept
{
    if (this != &other) {
        if (m_statement)
            sqlite3_finalize(m_statement);
        m_db = other.m_db;
        m_statement = std::exchange(other.m_statement, nullptr);
    }
    return *this;
}

Statement::~Statement()
{
    if (m_statement)
        sqlite3_finalize(m_statement);
}

Result<void> Statement::bind(int index, const Value& value)
{
    int rc = std::visit(
        [&](auto& v) -> int {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, Null>)
                return sqlite3_bind_null(m_statement, index);
            else if constexpr (std::is_same_v<T, int64_t>)
                return sqlite3_bind_int64(m_statement, index, v);
            else if constexpr (std::is_same_v<T, double>)
                return sqlite3_bind_double(m_statement, index, v);
            else if constexpr (std::is_same_v<T, std::string>)
                return sqlite3_bind_text(m_statement, index, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
            else
                return sqlite3_bind_blob(m_statement, index, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
        },
        value);
    if (rc != SQLITE_OK)
        return Error(sqlite3_errmsg(m_db));
    return {};
}

Result<void> Statement::bind_all(const std::vector<Value>& values)
{
    for (size_t i = 0; i < values.size(); ++i)
        TRY(bind(static_cast<int>(i + 1), values[i]));
    return {};
}

Result<bool> Statement::step()
{
    int rc = sqlite3_step(m_statement);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    return Error(sqlite3_errmsg(m_db));
}

Result<void> Statement::reset()
{
    sqlite3_reset(m_statement);
    sqlite3_clear_bindings(m_statement);
    return {};
}

int Statement::column_count() const { return sqlite3_column_count(m_statement); }

std::string Statement::column_name(int index) const { return sqlite3_column_name(m_statement, index); }

Value Statement::column(int index) const
{
    switch (sqlite3_column_type(m_statement, index)) {
    case SQLITE_INTEGER:
        return static_cast<int64_t>(sqlite3_column_int64(m_statement, index));
    case SQLITE_FLOAT:
        return sqlite3_column_double(m_statement, index);
    case SQLITE_TEXT: {
        auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_statement, index));
        return std::string(text, static_cast<size_t>(sqlite3_column_bytes(m_statement, index)));
    }
    case SQLITE_BLOB: {
        auto* data = static_cast<const uint8_t*>(sqlite3_column_blob(m_statement, index));
        return Blob(data, data + sqlite3_column_bytes(m_statement, index));
    }
    default:
        return Null {};
    }
}

std::optional<std::string> Statement::column_text(int index) const { return as_text(column(index)); }

int64_t Statement::column_int(int index) const { return sqlite3_column_int64(m_statement, index); }

double Statement::column_double(int index) const { return sqlite3_column_double(m_statement, index); }

bool Statement::column_is_null(int index) const { return sqlite3_column_type(m_statement, index) == SQLITE_NULL; }

std::optional<std::string> as_text(const Value& value)
{
    if (auto* text = std::get_if<std::string>(&value))
        return *text;
    if (auto* number = std::get_if<int64_t>(&value))
        return std::to_string(*number);
    if (auto* real = std::get_if<double>(&value))
        return std::to_string(*real);
    return std::nullopt;
}

std::optional<int64_t> as_int(const Value& value)
{
    if (auto* number = std::get_if<int64_t>(&value))
        return *number;
    if (auto* real = std::get_if<double>(&value))
        return static_cast<int64_t>(*real);
    return std::nullopt;
}

}
