/*
 * Stores accounts and session tokens in two SQLite tables behind a single mutex. Opening prepares
 * libsodium and the tables before a store object exists. The public methods on a store take the
 * mutex themselves and share one private lookup that expects it to be held already. Hashing a
 * password happens before the lock is taken, while checks for taken names share a lock with the
 * write that follows them. Callers get copies of the rows without the password hash, which is read
 * only to check a password.
 */
#include "user_store.h"

#include <ctime>
#include <sodium.h>

namespace vorlane::stand_in {

namespace {

// Gives two characters for each byte, so 12 bytes make a 24-character id and 24 bytes a
// 48-character token. The buffer has one more place because sodium_bin2hex also writes a closing
// NUL, which is then dropped.
std::string random_hex(size_t bytes)
{
    std::vector<unsigned char> raw(bytes);
    randombytes_buf(raw.data(), raw.size());
    std::string out(bytes * 2 + 1, '\0');
    sodium_bin2hex(out.data(), out.size(), raw.data(), raw.size());
    out.pop_back();
    return out;
}

Result<std::string> hash_password(const std::string& password)
{
    // The weakest settings libsodium allows: this is a test server.
    char hashed[crypto_pwhash_STRBYTES];
    // The text written here is NUL-terminated and holds the salt and the settings beside the hash,
    // so a later check needs nothing else stored.
    if (crypto_pwhash_str(hashed, password.data(), password.size(), crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN) != 0)
        return Error("password hashing failed");
    return std::string(hashed);
}

// Run at every open, hence IF NOT EXISTS; a table already in the file keeps its old columns.
// SQLite lets a UNIQUE column hold many NULLs, so accounts without a device do not collide on
// device_id. An empty password_hash marks an account that has no password.
const char* const schema = R"(
CREATE TABLE IF NOT EXISTS users (
  id TEXT PRIMARY KEY,
  username TEXT NOT NULL UNIQUE,
  email TEXT NOT NULL UNIQUE,
  password_hash TEXT NOT NULL DEFAULT '',
  role TEXT NOT NULL DEFAULT 'user',
  created_at INTEGER NOT NULL,
  guest INTEGER NOT NULL DEFAULT 0,
  device_id TEXT UNIQUE,
  invite_code TEXT NOT NULL DEFAULT ''
);
CREATE TABLE IF NOT EXISTS sessions (
  token TEXT PRIMARY KEY,
  user_id TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
)";

// user_from_row reads these by position, 0 to 6, so a change in the order here must be made there
// too.
const char* const user_columns = "id, username, email, role, created_at, guest, invite_code";

StoredUser user_from_row(const std::vector<sqlite::Value>& row)
{
    StoredUser user;
    user.id = sqlite::as_text(row[0]).value_or("");
    user.username = sqlite::as_text(row[1]).value_or("");
    user.email = sqlite::as_text(row[2]).value_or("");
    user.role = sqlite::as_text(row[3]).value_or("user");
    user.created_at = sqlite::as_int(row[4]).value_or(0);
    user.guest = sqlite::as_int(row[5]).value_or(0) != 0;
    user.invite_code = sqlite::as_text(row[6]).value_or("");
    return user;
}

}

Json StoredUser::to_json() const
{
    Json out = Json::object();
    out["_id"] = id;
    out["username"] = username;
    out["email"] = email;
    out["created_at"] = created_at;
    out["role"] = role;
    // An empty invite code leaves the key out altogether.
    if (!invite_code.empty())
        out["invite_code"] = invite_code;
    return out;
}

UserStore::UserStore(sqlite::Database database)
    : m_db(std::move(database))
{
}

Result<std::unique_ptr<UserStore>> UserStore::open(const std::filesystem::path& data_dir)
{
    // A negative result is the only failure: libsodium returns 1 when it is already initialised,
    // so a second store opens normally.
    if (sodium_init() < 0)
        return Error("libsodium could not be initialised");
    std::optional<sqlite::Database> database;
    // An empty path selects a database in memory, whose users and sessions are gone once the store
    // is destroyed.
    if (data_dir.empty()) {
        database.emplace(TRY(sqlite::Database::open_in_memory()));
    } else {
        std::error_code error;
        std::filesystem::create_directories(data_dir, error);
        if (error)
            return Error("cannot create " + data_dir.string() + ": " + error.message());
        database.emplace(TRY(sqlite::Database::open(data_dir / "stand-in-users.sqlite")));
    }
    TRY(database->execute_script(schema));
    // Plain new, because std::make_unique cannot reach the private constructor.
    return std::unique_ptr<UserStore>(new UserStore(std::move(*database)));
}

// The caller must hold m_mutex, which is not recursive; that is why the locked methods use this
// and not find_by_name or find_by_email. The column name is joined into the SQL text, so pass only
// a fixed name; the value is bound. A failed query looks the same as no match.
std::optional<StoredUser> UserStore::find(const std::string& where, const sqlite::Value& value)
{
    auto rows = m_db.query(std::string("SELECT ") + user_columns + " FROM users WHERE " + where + " = ?", { value });
    if (rows.is_error() || rows.value().empty())
        return std::nullopt;
    return user_from_row(rows.value().front());
}

Result<StoredUser> UserStore::create(const std::string& username, const std::string& email, const std::string& password,
    const std::string& role, const std::string& invite_code)
{
    auto hashed = TRY(hash_password(password));
    // Held from the checks to the insert, so two threads cannot both find the same name free. The
    // checks also give readable messages where the UNIQUE columns would give a database error.
    std::lock_guard lock(m_mutex);
    if (find("username", username))
        return Error("用户名已存在");
    if (find("email", email))
        return Error("邮箱已被注册");
    auto id = random_hex(12);
    TRY(m_db.execute("INSERT INTO users (id, username, email, password_hash, role, created_at, invite_code) VALUES (?, ?, ?, ?, ?, ?, ?)",
        { id, username, email, hashed, role, static_cast<int64_t>(std::time(nullptr)), invite_code }));
    return *find("id", id);
}

std::optional<StoredUser> UserStore::find_by_name(const std::string& username)
{
    std::lock_guard lock(m_mutex);
    return find("username", username);
}

std::optional<StoredUser> UserStore::find_by_email(const std::string& email)
{
    std::lock_guard lock(m_mutex);
    return find("email", email);
}

std::optional<StoredUser> UserStore::find_by_token(const std::string& token)
{
    std::lock_guard lock(m_mutex);
    auto rows = m_db.query("SELECT user_id FROM sessions WHERE token = ?", { token });
    if (rows.is_error() || rows.value().empty())
        return std::nullopt;
    // A session whose user id matches no account gives nothing, like an unknown token.
    return find("id", sqlite::as_text(rows.value().front()[0]).value_or(""));
}

Result<StoredUser> UserStore::guest_for_device(const std::string& device_id)
{
    std::lock_guard lock(m_mutex);
    if (auto existing = find("device_id", device_id))
        return *existing;
    // An id starting with a1b2c3 gives a user name ending in those six characters, while the
    // e-mail carries all 24. No password hash is written, so check_password refuses the account
    // until one is set.
    auto id = random_hex(12);
    auto username = "体验用户" + id.substr(0, 6);
    auto email = "guest_" + id + guest_email_suffix;
    TRY(m_db.execute("INSERT INTO users (id, username, email, role, created_at, guest, device_id) VALUES (?, ?, ?, 'user', ?, 1, ?)",
        { id, username, email, static_cast<int64_t>(std::time(nullptr)), device_id }));
    return *find("id", id);
}

Result<StoredUser> UserStore::bind(const std::string& user_id, const std::string& username, const std::string& email,
    const std::string& password, const std::string& invite_code)
{
    auto hashed = TRY(hash_password(password));
    std::lock_guard lock(m_mutex);
    auto user = find("id", user_id);
    if (!user || !user->guest)
        return Error("当前账户不是游客账户");
    // A match on the account itself is allowed, so a guest may keep its present name or e-mail.
    if (auto other = find("username", username); other && other->id != user_id)
        return Error("用户名已存在");
    if (auto other = find("email", email); other && other->id != user_id)
        return Error("邮箱已被注册");
    // Clearing device_id frees the device: its next guest_for_device call makes a new guest
    // instead of returning this account. The id stays the same, so sessions opened as a guest now
    // lead to the registered user.
    TRY(m_db.execute("UPDATE users SET username = ?, email = ?, password_hash = ?, guest = 0, device_id = NULL, invite_code = ? WHERE id = ?",
        { username, email, hashed, invite_code, user_id }));
    return *find("id", user_id);
}

bool UserStore::check_password(const StoredUser& user, const std::string& password)
{
    std::lock_guard lock(m_mutex);
    auto rows = m_db.query("SELECT password_hash FROM users WHERE id = ?", { user.id });
    if (rows.is_error() || rows.value().empty())
        return false;
    auto hashed = sqlite::as_text(rows.value().front()[0]).value_or("");
    // No password was ever set, as with guests, so no input can match.
    if (hashed.empty())
        return false;
    return crypto_pwhash_str_verify(hashed.c_str(), password.data(), password.size()) == 0;
}

// An unknown id changes no row, which SQL does not count as an error. Sessions are not touched, so
// existing tokens keep working.
Result<void> UserStore::set_password(const std::string& user_id, const std::string& password)
{
    auto hashed = TRY(hash_password(password));
    std::lock_guard lock(m_mutex);
    return m_db.execute("UPDATE users SET password_hash = ? WHERE id = ?", { hashed, user_id });
}

// Tokens hold no role of their own, so the next find_by_token already returns the new one.
Result<void> UserStore::set_role(const std::string& user_id, const std::string& role)
{
    std::lock_guard lock(m_mutex);
    return m_db.execute("UPDATE users SET role = ? WHERE id = ?", { role, user_id });
}

std::vector<StoredUser> UserStore::all()
{
    std::lock_guard lock(m_mutex);
    std::vector<StoredUser> users;
    // created_at counts whole seconds; rowid settles the order of accounts made within the same
    // second.
    auto rows = m_db.query(std::string("SELECT ") + user_columns + " FROM users ORDER BY created_at, rowid");
    if (rows.has_value()) {
        for (auto& row : rows.value())
            users.push_back(user_from_row(row));
    }
    return users;
}

// Adds a row and replaces none, so a user can hold several tokens at once.
Result<std::string> UserStore::new_session(const std::string& user_id)
{
    auto token = random_hex(24);
    std::lock_guard lock(m_mutex);
    TRY(m_db.execute("INSERT INTO sessions (token, user_id, created_at) VALUES (?, ?, ?)",
        { token, user_id, static_cast<int64_t>(std::time(nullptr)) }));
    return token;
}

}
