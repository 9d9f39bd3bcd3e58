#include "local_config.h"

#include "security.h"
#include <commands/account_session.h>
#include <atomic>
#include <cerrno>
#include <map>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <mutex>
#include <sodium.h>
#include <sstream>
#include <unistd.h>

namespace vorlane {

namespace fs = std::filesystem;

namespace {

constexpr const char* config_file_name = "config.json";

Result<fs::path> config_dir(const AppHandle& app)
{
    auto folder = app.app_data_dir();
    if (folder.is_error())
        return Error("Failed to get config dir: " + folder.error().message);
    return folder.release_value();
}

// Saves of this process write one at a time, and each takes a ticket when it
// is called: a save whose ticket is older than the one already written for
// the same file is superseded and does not write, so a slow save can never
// put an older text over a newer one.
struct SaveOrder {
    std::mutex mutex;
    std::atomic<uint64_t> next_ticket { 1 };
    std::map<fs::path, uint64_t> written;
};

SaveOrder& save_order()
{
    static SaveOrder order;
    return order;
}

// Writes `text` to a fresh temporary file beside `target`, flushes it to disk
// and renames it over `target`: readers see the old file or the new one, never
// a part of either. The error is the system's text.
Result<void> replace_file_atomically(const fs::path& target, std::string_view text)
{
    auto folder = target.parent_path();
    auto temporary = folder / fmt::format(".{}.{}.{:08x}.tmp", target.filename().string(), ::getpid(), randombytes_random());
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return Error(std::strerror(errno));
    size_t done = 0;
    while (done < text.size()) {
        auto count = ::write(fd, text.data() + done, text.size() - done);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            int error = errno;
            ::close(fd);
            ::unlink(temporary.c_str());
            return Error(std::strerror(error));
        }
        done += static_cast<size_t>(count);
    }
    if (::fsync(fd) != 0) {
        int error = errno;
        ::close(fd);
        ::unlink(temporary.c_str());
        return Error(std::strerror(error));
    }
    ::close(fd);
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        int error = errno;
        ::unlink(temporary.c_str());
        return Error(std::strerror(error));
    }
    // The rename itself becomes durable with the folder.
    int folder_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder_fd >= 0) {
        ::fsync(folder_fd);
        ::close(folder_fd);
    }
    return {};
}

}

Result<void> save_local_config_text(const AppHandle& app, std::string_view config_json)
{
    auto ticket = save_order().next_ticket.fetch_add(1);
    auto folder = TRY(config_dir(app));
    std::error_code error;
    if (!fs::exists(folder, error)) {
        fs::create_directories(folder, error);
        if (error)
            return Error("Failed to create config dir: " + error.message());
    }
    auto blob = TRY(dpapi_encrypt(config_json));
    auto text = envelope_text(blob);
    auto& order = save_order();
    auto target = folder / config_file_name;
    std::lock_guard lock(order.mutex);
    auto& last_written = order.written[target];
    if (ticket < last_written)
        return {};
    if (auto written = replace_file_atomically(target, text); written.is_error())
        return Error("Failed to write config file: " + written.error().message);
    last_written = ticket;
    return {};
}

Result<std::string> load_local_config_text(const AppHandle& app)
{
    auto folder = TRY(config_dir(app));
    auto path = folder / config_file_name;
    std::error_code error;
    if (!fs::exists(path, error) || error)
        return Error("Config file does not exist");

    std::ifstream file(path, std::ios::binary);
    if (!file)
        return Error("Failed to read config file: " + std::string(std::strerror(errno)));
    std::ostringstream buffer;
    buffer << file.rdbuf();
    if (file.bad())
        return Error("Failed to read config file: " + std::string(std::strerror(errno)));
    auto text = buffer.str();
    if (utf8_fault(text))
        return Error("Failed to read config file: stream did not contain valid UTF-8");

    auto parsed = Json::parse(text, nullptr, false);
    if (parsed.is_discarded())
        return text;
    // Only the boolean true marks an envelope; anything else is a plain configuration.
    if (!parsed.is_object() || !parsed.contains("encrypted") || !parsed["encrypted"].is_boolean() || !parsed["encrypted"].get<bool>())
        return text;
    if (!parsed.contains("data") || !parsed["data"].is_string())
        return Error("Encrypted local config is missing data");
    auto blob = base64_decode(parsed["data"].get_ref<const std::string&>());
    if (blob.is_error())
        return Error("Failed to decode encrypted local config: " + blob.error().message);
    auto plain = TRY(dpapi_decrypt(blob.value()));
    if (auto fault = utf8_fault(plain))
        return Error("Decrypted local config is not valid UTF-8: " + *fault);
    return plain;
}

Result<std::optional<Json>> read_local_config(const AppHandle& app)
{
    auto folder = TRY(config_dir(app));
    std::error_code error;
    if (!fs::exists(folder / config_file_name, error))
        return std::optional<Json> {};
    auto text = TRY(load_local_config_text(app));
    auto parsed = Json::parse(text, nullptr, false);
    if (parsed.is_discarded())
        return Error("Local config is not valid JSON: the stored text does not parse");
    return std::optional<Json>(std::move(parsed));
}

static Result<Json> save_local_config(AppHandle& app, const CommandArgs& args)
{
    auto config_json = TRY(args.text("configJson"));
    TRY(save_local_config_text(app, config_json));
    // The page signs out by saving a record without a session.
    if (app.state)
        follow_saved_session(*app.state, config_json);
    return Json(nullptr);
}

static Result<Json> load_local_config(AppHandle& app, const CommandArgs&)
{
    return Json(TRY(load_local_config_text(app)));
}

static constexpr CommandEntry commands[] = {
    // save_local_config {configJson: text} -> null; seals the text into config.json
    { "save_local_config", CommandKind::Async, save_local_config },
    // load_local_config {} -> the stored configuration text
    { "load_local_config", CommandKind::Async, load_local_config },
};

std::span<const CommandEntry> local_config_commands() { return commands; }

}
