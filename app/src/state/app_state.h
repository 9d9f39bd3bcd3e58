#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

namespace vorlane {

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
    }

private:
    mutable std::mutex m_admin_role_mutex;
    std::optional<std::string> m_admin_role;
};

}
