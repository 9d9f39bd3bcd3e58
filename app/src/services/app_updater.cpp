#include "app_updater.h"

#include "resource_manager.h"
#include <archive/extract.h>
#include <archive/zip_reader.h>
#include <base/http_client.h>
#include <base/json.h>
#include <base/log.h>
#include <base/strings.h>
#include <cerrno>
#include <fcntl.h>
#include <fmt/format.h>
#include <functional>
#include <regex>
#include <unistd.h>

namespace vorlane {

namespace fs = std::filesystem;

namespace {

struct Version {
    uint64_t major = 0, minor = 0, patch = 0;
    std::string pre;
};

std::optional<Version> parse_version(std::string text)
{
    if (!text.empty() && (text[0] == 'v' || text[0] == 'V'))
        text = text.substr(1);
    static const std::regex pattern(R"(^(0|[1-9]\d*)\.(0|[1-9]\d*)\.(0|[1-9]\d*)(?:-([0-9A-Za-z.-]+))?(?:\+[0-9A-Za-z.-]+)?$)");
    std::smatch match;
    if (!std::regex_match(text, match, pattern))
        return std::nullopt;
    try {
        return Version { std::stoull(match[1]), std::stoull(match[2]), std::stoull(match[3]), match[4] };
    } catch (...) {
        return std::nullopt;
    }
}

// Pre-release identifiers compared as semantic versioning orders them.
int compare_pre(const std::string& a, const std::string& b)
{
    if (a == b)
        return 0;
    if (a.empty())
        return 1;
    if (b.empty())
        return -1;
    auto left = split(a, '.');
    auto right = split(b, '.');
    for (size_t i = 0; i < std::min(left.size(), right.size()); ++i) {
        bool left_number = !left[i].empty() && std::all_of(left[i].begin(), left[i].end(), ::isdigit);
        bool right_number = !right[i].empty() && std::all_of(right[i].begin(), right[i].end(), ::isdigit);
        if (left_number && right_number) {
            if (left[i].size() != right[i].size())
                return left[i].size() < right[i].size() ? -1 : 1;
        } else if (left_number != right_number) {
            return left_number ? -1 : 1;
        }
        if (left[i] != right[i])
            return left[i] < right[i] ? -1 : 1;
    }
    return left.size() < right.size() ? -1 : (left.size() > right.size() ? 1 : 0);
}

}

Result<bool> is_newer_version(const std::string& candidate, const std::string& current)
{
    auto a = parse_version(candidate);
    if (!a)
        return Error(fmt::format("invalid version `{}`", candidate));
    auto b = parse_version(current);
    if (!b)
        return Error(fmt::format("invalid version `{}`", current));
    if (std::tie(a->major, a->minor, a->patch) != std::tie(b->major, b->minor, b->patch))
        return std::tie(a->major, a->minor, a->patch) > std::tie(b->major, b->minor, b->patch);
    return compare_pre(a->pre, b->pre) > 0;
}

std::optional<std::string> format_update_date(const std::string& text)
{
    static const std::regex pattern(R"(^(\d{4})-(\d{2})-(\d{2})[Tt ](\d{2}):(\d{2}):(\d{2})(?:\.(\d{1,9}))?(?:([Zz])|([+-])(\d{2}):(\d{2}))$)");
    std::smatch match;
    if (!std::regex_match(text, match, pattern))
        return std::nullopt;
    std::string digits = match[7].matched ? match[7].str() : std::string();
    size_t kept = digits.find_last_not_of('0');
    std::string fraction = kept == std::string::npos ? std::string(1, '0') : digits.substr(0, kept + 1);
    std::string offset = match[8].matched ? "+00:00:00" : fmt::format("{}{}:{}:00", match[9].str(), match[10].str(), match[11].str());
    return fmt::format("{}-{}-{} {}:{}:{}.{} {}", match[1].str(), match[2].str(), match[3].str(), std::stoi(match[4]), match[5].str(), match[6].str(), fraction, offset);
}

Result<AppUpdater> AppUpdater::create(const std::string& endpoint, const std::string& public_key)
{
    if (!endpoint.starts_with("https://") && !endpoint.starts_with("http://"))
        return Error(fmt::format("invalid update endpoint `{}`", endpoint));
    auto key = parse_update_public_key(public_key);
    if (key.is_error())
        return key.release_error();
    return AppUpdater(endpoint, key.value());
}

Result<std::optional<AppUpdate>> AppUpdater::check(const std::string& current_version) const
{
    http::Request request;
    request.url = m_endpoint;
    request.headers.emplace_back("Accept", "application/json");
    request.connect_timeout = std::chrono::seconds(15);
    request.total_timeout = std::chrono::seconds(30);
    request.max_body_bytes = 1024 * 1024;
    auto response = TRY(http::send(request));
    if (response.status == 204)
        return std::optional<AppUpdate> {};
    if (response.status < 200 || response.status > 299)
        return Error(fmt::format("the update endpoint returned status {}", http::status_line(response.status)));
    Json feed;
    try {
        feed = Json::parse(response.body);
    } catch (const std::exception& error) {
        return Error(fmt::format("invalid update feed: {}", error.what()));
    }
    if (!feed.is_object() || !feed.contains("version") || !feed["version"].is_string())
        return Error("invalid update feed: missing field `version`");
    AppUpdate update;
    update.version = feed["version"].get<std::string>();
    if (!update.version.empty() && (update.version[0] == 'v' || update.version[0] == 'V'))
        update.version = update.version.substr(1);
    if (!TRY(is_newer_version(update.version, current_version)))
        return std::optional<AppUpdate> {};
    auto text = [&](const char* key) -> std::string {
        auto found = feed.find(key);
        return found != feed.end() && found->is_string() ? found->get<std::string>() : std::string();
    };
    update.notes = text("notes");
    if (auto date = text("pub_date"); !date.empty())
        update.date = format_update_date(date);
    update.url = text("url");
    update.signature = text("signature");
    if (update.url.empty())
        return Error("invalid update feed: missing field `url`");
    return std::optional<AppUpdate>(std::move(update));
}

namespace {

// Writes all of `size` bytes; an error text on failure.
std::optional<std::string> write_fully(int fd, const char* data, size_t size)
{
    size_t written = 0;
    while (written < size) {
        ssize_t n = ::write(fd, data + written, size - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return archive::os_error_text(errno);
        written += size_t(n);
    }
    return std::nullopt;
}

Result<void> download_package(const std::string& url, const fs::path& path, const AppUpdater::Callbacks& callbacks)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return Error(fmt::format("failed to create {}: {}", path.string(), archive::os_error_text(errno)));
    std::optional<uint64_t> length;
    std::optional<std::string> write_error;
    http::Request request;
    request.url = url;
    request.connect_timeout = std::chrono::seconds(20);
    request.total_timeout = std::chrono::milliseconds(0);
    request.on_response = [&](long status, const std::map<std::string, std::string>& headers) {
        if (auto found = headers.find("content-length"); found != headers.end()) {
            char* end = nullptr;
            auto value = std::strtoull(found->second.c_str(), &end, 10);
            if (end && *end == '\0')
                length = value;
        }
        return status >= 200 && status <= 299;
    };
    request.on_body = [&](const char* data, size_t size) {
        write_error = write_fully(fd, data, size);
        if (write_error)
            return false;
        if (callbacks.on_chunk)
            callbacks.on_chunk(size, length);
        return true;
    };
    auto outcome = http::perform(request);
    ::close(fd);
    if (write_error)
        return Error(fmt::format("failed to write the update package: {}", *write_error));
    long status = outcome.ok() ? outcome.response->status : outcome.failure.status;
    if ((outcome.ok() || outcome.failure.kind == http::FailureKind::Aborted) && (status < 200 || status > 299))
        return Error(fmt::format("the update package download returned status {}", http::status_line(status)));
    if (!outcome.ok())
        return Error(fmt::format("failed to download the update package: {}", outcome.failure.message));
    return {};
}

Result<void> move_entry(const fs::path& source, const fs::path& target)
{
    std::error_code error;
    fs::rename(source, target, error);
    if (!error)
        return {};
    if (error.value() != EXDEV)
        return Error(fmt::format("failed to move {} -> {}: {}", source.string(), target.string(), io_error_text(error)));
    std::error_code type_error;
    if (fs::is_directory(source, type_error))
        return copy_dir_recursive(source, target);
    fs::copy_file(source, target, fs::copy_options::overwrite_existing, error);
    if (error)
        return Error(fmt::format("failed to copy {} -> {}: {}", source.string(), target.string(), io_error_text(error)));
    return {};
}

}

Result<void> AppUpdater::download_and_install(const AppUpdate& update, const Callbacks& callbacks, const fs::path& work_dir, const fs::path& install_dir) const
{
    if (!is_safe_resource_component(update.version))
        return Error(fmt::format("invalid update version `{}`", update.version));
    if (update.signature.empty())
        return Error("the update carries no signature");
    std::error_code error;
    fs::create_directories(work_dir, error);
    if (error)
        return Error(fmt::format("failed to create {}: {}", work_dir.string(), io_error_text(error)));
    fs::path package = work_dir / ("vorlaneai-" + update.version + ".zip");
    auto downloaded = download_package(update.url, package, callbacks);
    if (downloaded.is_error()) {
        fs::remove(package, error);
        return downloaded;
    }
    if (callbacks.on_download_finished)
        callbacks.on_download_finished();

    // Nothing is unpacked, let alone run, before the signature holds.
    if (auto verified = verify_file_signature(package, update.signature, m_key); verified.is_error()) {
        fs::remove(package, error);
        return verified;
    }

    fs::path staging = work_dir / ("staging-" + update.version);
    fs::remove_all(staging, error);
    fs::create_directories(staging, error);
    if (error)
        return Error(fmt::format("failed to create {}: {}", staging.string(), io_error_text(error)));
    if (auto extracted = archive::extract_zip(package, staging, archive::ExtractMessages::Application); extracted.is_error()) {
        fs::remove_all(staging, error);
        return extracted;
    }

    // Each top-level entry replaces its namesake; the old one waits under a
    // backup name until every move has succeeded. The resources folder holds
    // the installed resource packages, so it is merged one level down instead
    // of being replaced as a whole.
    fs::create_directories(install_dir, error);
    std::vector<std::pair<fs::path, fs::path>> backups;
    std::vector<fs::path> placed;
    auto rollback = [&] {
        std::error_code ignored;
        for (auto it = placed.rbegin(); it != placed.rend(); ++it)
            fs::remove_all(*it, ignored);
        for (auto it = backups.rbegin(); it != backups.rend(); ++it)
            fs::rename(it->second, it->first, ignored);
        fs::remove_all(staging, ignored);
    };
    std::function<Result<void>(const fs::path&, const fs::path&, bool)> replace_entries = [&](const fs::path& from, const fs::path& into, bool top_level) -> Result<void> {
        std::vector<fs::path> entries;
        std::error_code list_error;
        for (fs::directory_iterator it(from, list_error); !list_error && it != fs::directory_iterator(); it.increment(list_error))
            entries.push_back(it->path());
        if (list_error)
            return Error(fmt::format("failed to read {}: {}", from.string(), io_error_text(list_error)));
        for (auto& entry : entries) {
            fs::path target = into / entry.filename();
            std::error_code step_error;
            if (top_level && entry.filename() == "resources" && fs::is_directory(entry, step_error)) {
                if (!fs::is_directory(target, step_error)) {
                    fs::create_directories(target, step_error);
                    if (step_error)
                        return Error(fmt::format("failed to create {}: {}", target.string(), io_error_text(step_error)));
                }
                TRY(replace_entries(entry, target, false));
                continue;
            }
            if (fs::exists(fs::symlink_status(target, step_error))) {
                fs::path backup = target;
                backup += ".update-old";
                fs::remove_all(backup, step_error);
                fs::rename(target, backup, step_error);
                if (step_error)
                    return Error(fmt::format("failed to back up {}: {}", target.string(), io_error_text(step_error)));
                backups.emplace_back(target, backup);
            }
            placed.push_back(target);
            TRY(move_entry(entry, target));
        }
        return {};
    };
    if (auto replaced = replace_entries(staging, install_dir, true); replaced.is_error()) {
        rollback();
        return replaced;
    }
    std::error_code ignored;
    for (auto& [original, backup] : backups)
        fs::remove_all(backup, ignored);
    fs::remove_all(staging, ignored);
    fs::remove(package, ignored);
    log::info("updater", "application updated to {} in {}", update.version, install_dir.string());
    return {};
}

}
