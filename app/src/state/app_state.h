#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

namespace vorlane {

// The account the back end acts for: the user record and bearer token of the
// last successful sign-in, guest sign-in or binding of this process, or the
// session restored from the protected local configuration at start.
struct CurrentAccount {
    std::string id; // the server's `_id`; may be empty
    std::string username;
    std::string email;
    std::string role = "user";
    std::string token; // never empty in a held account; never log it
};

// The one shared record of the back end, built once at start-up. The first
// five fields never change after start-up and are read without locking;
// the administrator role is read and written under its mutex only.
struct AppState {
    std::filesystem::path temp_dir;
    std::filesystem::path ffmpeg_path;
    std::filesystem::path ffprobe_path;
    std::string api_base_url;
    std::optional<std::string> admin_api_key;

    std::optional<std::string> admin_role() const
    {
        std::lock_guard lock(m_admin_role_mutex);
        return m_admin_role;
    }
    void set_admin_role(std::optional<std::string> role)
    {
        std::lock_guard lock(m_admin_role_mutex);
        m_admin_role = std::move(role);
        m_admin_holder.clear();
    }
    // Remembers the role of the administrator `holder` (a user name or
    // e-mail); it is dropped when another account signs in.
    void set_admin_role_for(std::string holder, std::string role)
    {
        std::lock_guard lock(m_admin_role_mutex);
        m_admin_role = std::move(role);
        m_admin_holder = std::move(holder);
    }

    // A copy of the signed-in account, none when nobody is signed in.
    std::optional<CurrentAccount> current_account() const
    {
        std::lock_guard lock(m_account_mutex);
        return m_account;
    }
    // The bearer token of the signed-in account, none when nobody is.
    std::optional<std::string> current_token() const
    {
        std::lock_guard lock(m_account_mutex);
        if (!m_account)
            return std::nullopt;
        return m_account->token;
    }
    // Replaces the signed-in account (none signs out). A held administrator
    // role that belongs to someone else than the new account is dropped.
    void set_current_account(std::optional<CurrentAccount> account)
    {
        {
            std::lock_guard lock(m_account_mutex);
            m_account = account;
        }
        std::lock_guard lock(m_admin_role_mutex);
        bool same_holder = account && !m_admin_holder.empty()
            && (account->username == m_admin_holder || account->email == m_admin_holder);
        if (!same_holder) {
            m_admin_role.reset();
            m_admin_holder.clear();
        }
    }

private:
    mutable std::mutex m_admin_role_mutex;
    std::optional<std::string> m_admin_role;
    std::string m_admin_holder;
    mutable std::mutex m_account_mutex;
    std::optional<CurrentAccount> m_account;
};

}
