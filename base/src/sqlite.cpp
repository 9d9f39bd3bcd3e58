#include <base/sqlite.h>
#include <base/strings.h>

#include <chrono>
#include <map>
#include <mutex>
#include <unordered_map>
#include <sqlite3.h>
#include <sys/stat.h>
#include <thread>

namespace vorlane::sqlite {

namespace {

struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

std::optional<FileIdentity> identity_of(const std::filesystem::path& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return std::nullopt;
    return FileIdentity { info.st_dev, info.st_ino };
}

// Idle connections kept per file; more callers than this at once simply open
// their own and close them afterwards.
constexpr size_t max_idle_connections = 8;

}

struct KeptStatement {
    sqlite3_stmt* statement = nullptr;
    bool in_use = false;
};

// One SQLite connection and the statements it keeps for reuse.
struct Connection {
    sqlite3* db = nullptr;
    std::unordered_map<std::string, KeptStatement> kept;
    int borrowed = 0;      // kept statements handed out right now
    bool orphaned = false; // its Database was dropped while statements were still out

    ~Connection()
    {
        for (auto& entry : kept)
            sqlite3_finalize(entry.second.statement);
        sqlite3_close_v2(db);
    }
};

// Enough for every statement a command of this program runs more than once.
constexpr size_t max_kept_statements = 64;

struct SharedFileState {
    // The file the idle connections were opened on, and its schema cookie once
    // this process has set it up; both forgotten when the file changes.
    std::optional<FileIdentity> identity;
    std::optional<int64_t> set_up_cookie;
    // Raised whenever the file is found replaced: connections of an older
    // generation are closed instead of kept.
    uint64_t generation = 0;
    std::vector<Connection*> idle;
    // One set-up at a time per file; the others wait and then find it done.
    std::mutex set_up_mutex;
};

static std::mutex& shared_files_mutex()
{
    static std::mutex mutex;
    return mutex;
}

// Entries are never removed, so pointers to them stay valid.
static std::map<std::string, SharedFileState>& shared_files()
{
    static std::map<std::string, SharedFileState> files;
    return files;
}

// Switching a file to the write-ahead log needs it to itself for a moment;
// SQLite then answers "busy" at once instead of waiting, so this waits here,
// as long as a connection waits for any other lock.
static Result<void> use_write_ahead_log(Database& database, int timeout_ms)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (int attempt = 1;; ++attempt) {
        auto switched = database.query("PRAGMA journal_mode = WAL");
        if (switched.has_value())
            return {};
        bool busy = (sqlite3_errcode(database.handle()) & 0xff) == SQLITE_BUSY;
        if (!busy || std::chrono::steady_clock::now() >= deadline)
            return switched.release_error();
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(attempt, 20)));
    }
}

static Result<int64_t> schema_cookie(Database& database)
{
    auto rows = TRY(database.query("PRAGMA schema_version"));
    if (rows.empty() || rows.front().empty())
        return Error("no schema version");
    return as_int(rows.front().front()).value_or(0);
}

Database::Database(Connection* connection)
    : m_connection(connection)
    , m_db(connection->db)
{
}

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
    auto* connection = new Connection;
    connection->db = db;
    Database database(connection);
    database.set_busy_timeout(5000);
    return database;
}

Result<Database> Database::open_immutable(const std::filesystem::path& path)
{
    // Every character that means something in a URI is escaped, so the path
    // cannot add query parameters of its own.
    auto uri = "file:" + percent_encode_path(path.string()) + "?mode=ro&immutable=1";
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(uri.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close(db);
        return Error(message);
    }
    sqlite3_extended_result_codes(db, 0);
    auto* connection = new Connection;
    connection->db = db;
    return Database(connection);
}

Result<Database> Database::open_shared(const std::filesystem::path& path, const SharedFile& how)
{
    auto before = identity_of(path);
    Connection* reused = nullptr;
    SharedFileState* state = nullptr;
    uint64_t generation = 0;
    std::vector<Connection*> stale;
    {
        std::lock_guard lock(shared_files_mutex());
        state = &shared_files()[path.string()];
        if (!before || state->identity != before) {
            // Deleted, replaced, or not seen yet: whatever is kept belongs to
            // another file. Those connections are closed before a new one is
            // opened, so the new file never shares a log with the old one.
            stale = std::exchange(state->idle, {});
            state->identity.reset();
            state->set_up_cookie.reset();
            ++state->generation;
        } else if (!state->idle.empty()) {
            reused = state->idle.back();
            state->idle.pop_back();
        }
        generation = state->generation;
    }
    if (!stale.empty()) {
        // SQLite leaves the write-ahead log of a file that moved away from its
        // path untouched when its connections close, and a new file at the
        // path would take that log for its own. Emptying the log first (its
        // frames go into the old file) keeps the new file clean.
        sqlite3_wal_checkpoint_v2(stale.front()->db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    }
    for (auto* connection : stale)
        delete connection;

    std::optional<Database> holder;
    if (reused) {
        holder.emplace(Database(reused));
    } else {
        auto opened = open(path);
        if (opened.is_error())
            return Error(std::string(how.open_failure) + opened.error().message);
        holder.emplace(opened.release_value());
    }
    auto& database = *holder;
    database.m_shared = state;
    database.m_generation = generation;
    // Settings stay with a connection: only a new one needs them. The busy
    // time-out is set every time, as a caller may have changed it.
    database.set_busy_timeout(how.busy_timeout_ms);
    if (!reused) {
        if (auto synchronous = database.execute("PRAGMA synchronous = NORMAL"); synchronous.is_error())
            return Error(std::string(how.set_up_failure) + synchronous.error().message);
        if (how.configure)
            TRY(how.configure(database));
    }

    auto identity = reused ? before : identity_of(path);
    auto is_set_up = [&]() -> Result<bool> {
        auto cookie = schema_cookie(database);
        if (cookie.is_error())
            return Error(std::string(how.set_up_failure) + cookie.error().message);
        std::lock_guard lock(shared_files_mutex());
        return identity && state->generation == generation && state->identity == identity && state->set_up_cookie == cookie.value();
    };
    if (!TRY(is_set_up())) {
        std::lock_guard set_up_lock(state->set_up_mutex);
        if (!TRY(is_set_up())) {
            if (auto wal = use_write_ahead_log(database, how.busy_timeout_ms); wal.is_error())
                return Error(std::string(how.set_up_failure) + wal.error().message);
            if (how.set_up)
                TRY(database.transaction(how.set_up_failure, [&] { return how.set_up(database); }));
            auto after = schema_cookie(database);
            if (after.is_error())
                return Error(std::string(how.set_up_failure) + after.error().message);
            std::lock_guard lock(shared_files_mutex());
            if (identity && state->generation == generation) {
                state->identity = identity;
                state->set_up_cookie = after.value();
            }
        }
    }
    return std::move(database);
}

void Database::release()
{
    auto* connection = std::exchange(m_connection, nullptr);
    m_db = nullptr;
    auto* shared = std::exchange(m_shared, nullptr);
    if (!connection)
        return;
    if (connection->borrowed > 0) {
        // A Statement outlived its Database: the last one to go closes it.
        connection->orphaned = true;
        return;
    }
    if (shared) {
        // A caller that failed half-way may have left a transaction open.
        if (!sqlite3_get_autocommit(connection->db))
            sqlite3_exec(connection->db, "ROLLBACK", nullptr, nullptr, nullptr);
        if (sqlite3_get_autocommit(connection->db)) {
            std::lock_guard lock(shared_files_mutex());
            if (shared->generation == m_generation && shared->idle.size() < max_idle_connections) {
                shared->idle.push_back(connection);
                return;
            }
        }
    }
    delete connection;
}

Result<Database> Database::open_in_memory() { return open(":memory:"); }

Database::Database(Database&& other) noexcept
    : m_connection(std::exchange(other.m_connection, nullptr))
    , m_db(std::exchange(other.m_db, nullptr))
    , m_shared(std::exchange(other.m_shared, nullptr))
    , m_generation(other.m_generation)
{
}

Database& Database::operator=(Database&& other) noexcept
{
    if (this != &other) {
        release();
        m_connection = std::exchange(other.m_connection, nullptr);
        m_db = std::exchange(other.m_db, nullptr);
        m_shared = std::exchange(other.m_shared, nullptr);
        m_generation = other.m_generation;
    }
    return *this;
}

Database::~Database() { release(); }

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
    auto& kept = m_connection->kept;
    auto found = kept.find(sql);
    if (found != kept.end() && !found->second.in_use) {
        found->second.in_use = true;
        ++m_connection->borrowed;
        return Statement(m_db, found->second.statement, m_connection, &found->second);
    }
    if (found == kept.end() && kept.size() >= max_kept_statements) {
        // Full: one not in use makes room (texts built per call end up here).
        for (auto entry = kept.begin(); entry != kept.end(); ++entry) {
            if (!entry->second.in_use) {
                sqlite3_finalize(entry->second.statement);
                kept.erase(entry);
                break;
            }
        }
    }
    bool keep = found == kept.end() && kept.size() < max_kept_statements;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v3(m_db, sql.c_str(), static_cast<int>(sql.size()), keep ? SQLITE_PREPARE_PERSISTENT : 0, &statement, nullptr) != SQLITE_OK)
        return Error(last_error());
    if (!keep || !statement)
        return Statement(m_db, statement);
    auto& entry = kept.emplace(sql, KeptStatement { statement, true }).first->second;
    ++m_connection->borrowed;
    return Statement(m_db, statement, m_connection, &entry);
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
    , m_owner(std::exchange(other.m_owner, nullptr))
    , m_kept(std::exchange(other.m_kept, nullptr))
{
}

Statement& Statement::operator=(Statement&& other) noexcept
{
    if (this != &other) {
        release();
        m_db = other.m_db;
        m_statement = std::exchange(other.m_statement, nullptr);
        m_owner = std::exchange(other.m_owner, nullptr);
        m_kept = std::exchange(other.m_kept, nullptr);
    }
    return *this;
}

Statement::~Statement() { release(); }

void Statement::release()
{
    auto* statement = std::exchange(m_statement, nullptr);
    auto* owner = std::exchange(m_owner, nullptr);
    auto* kept = std::exchange(m_kept, nullptr);
    if (!statement)
        return;
    if (!owner) {
        sqlite3_finalize(statement);
        return;
    }
    // Back to its connection, ready for the next caller of the same text.
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    kept->in_use = false;
    if (--owner->borrowed == 0 && owner->orphaned)
        delete owner;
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

std::optional<std::string> Statement::column_text(int index) const
{
    // As as_text(column(index)), without building the Value first.
    switch (sqlite3_column_type(m_statement, index)) {
    case SQLITE_TEXT: {
        auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_statement, index));
        return std::string(text, static_cast<size_t>(sqlite3_column_bytes(m_statement, index)));
    }
    case SQLITE_INTEGER:
    case SQLITE_FLOAT:
        return as_text(column(index));
    default:
        return std::nullopt;
    }
}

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
