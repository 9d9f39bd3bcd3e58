#pragma once

#include <base/json.h>
#include <base/result.h>
#include <base/sqlite.h>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vorlane::stand_in {

// The suffix of every guest account's e-mail.
inline constexpr const char* guest_email_suffix = "@guest.vorlane.invalid";

struct StoredUser {
    std::string id;
    std::string username;
    std::string email;
    std::string role = "user";
    int64_t created_at = 0;
    bool guest = false;
    std::string invite_code;

    // The user record of sign-in replies.
    Json to_json() const;
};

// Users and sessions in SQLite (a file under the data folder, or memory).
// Passwords are kept as libsodium password hashes; tokens are random.
class UserStore {
public:
    static Result<std::unique_ptr<UserStore>> open(const std::filesystem::path& data_dir);

    Result<StoredUser> create(const std::string& username, const std::string& email, const std::string& password,
        const std::string& role = "user", const std::string& invite_code = {});
    std::optional<StoredUser> find_by_name(const std::string& username);
    std::optional<StoredUser> find_by_email(const std::string& email);
    std::optional<StoredUser> find_by_token(const std::string& token);
    // The guest account of a device, made on first use.
    Result<StoredUser> guest_for_device(const std::string& device_id);
    // Turns a guest account into a registered one.
    Result<StoredUser> bind(const std::string& user_id, const std::string& username, const std::string& email,
        const std::string& password, const std::string& invite_code);

    bool check_password(const StoredUser& user, const std::string& password);
    Result<void> set_password(const std::string& user_id, const std::string& password);
    Result<void> set_role(const std::string& user_id, const std::string& role);
    std::vector<StoredUser> all();

    // A new session token for the user.
    Result<std::string> new_session(const std::string& user_id);

private:
    explicit UserStore(sqlite::Database database);
    std::optional<StoredUser> find(const std::string& where, const sqlite::Value& value);

    std::mutex m_mutex;
    sqlite::Database m_db;
};

}
