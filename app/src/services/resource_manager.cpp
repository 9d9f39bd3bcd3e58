#include "resource_manager.h"

#include <algorithm>
#include <archive/extract.h>
#include <archive/zip_reader.h>
#include <base/http_client.h>
#include <base/log.h>
#include <base/strings.h>
#include <cerrno>
#include <commands/command.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <fstream>
#include <main/app_config.h>
#include <mutex>
#include <packages/update_signature.h>
#include <platform/folders.h>
#include <unistd.h>

namespace vorlane {

static constexpr std::string_view log_target = "resource_update";

std::string io_error_text(const std::error_code& error)
{
    return archive::os_error_text(error.value());
}

std::string resolve_manifest_url(const std::optional<std::string>& manifest_url)
{
    return manifest_url ? *manifest_url : default_resource_manifest_url();
}

Result<std::string> resolve_page_manifest_url(const std::optional<std::string>& manifest_url)
{
    if (manifest_url && *manifest_url != default_resource_manifest_url() && !is_development_build())
        return Error("A manifest URL from the page is accepted only in development builds");
    return resolve_manifest_url(manifest_url);
}

// ---- manifest ----

Result<ResourceManifest> fetch_resource_manifest(const std::string& url)
{
    http::Request request;
    request.url = url;
    request.connect_timeout = std::chrono::seconds(15);
    request.total_timeout = std::chrono::seconds(30);
    auto outcome = http::perform(request);
    if (!outcome.ok())
        return Error(fmt::format("Failed to fetch resource manifest {}: {}", url, outcome.failure.message));
    const auto& response = *outcome.response;
    if (response.status < 200 || response.status > 299)
        return Error(fmt::format("Resource manifest returned status {}", http::status_line(response.status)));

    // The manifest points at code that will run: it must carry our signature.
    http::Request signature_request = request;
    signature_request.url = url + ".minisig";
    signature_request.max_body_bytes = 64 * 1024;
    auto signature = http::perform(signature_request);
    if (!signature.ok())
        return Error(fmt::format("Failed to fetch resource manifest signature {}: {}", signature_request.url, signature.failure.message));
    if (signature.response->status < 200 || signature.response->status > 299)
        return Error(fmt::format("Resource manifest signature returned status {}", http::status_line(signature.response->status)));
    auto key = parse_update_public_key(updater_config().pubkey);
    if (key.is_error())
        return Error(fmt::format("Resource manifest signature cannot be checked: {}", key.error().message));
    if (auto verified = verify_signature(response.body, signature.response->body, key.value()); verified.is_error())
        return Error(fmt::format("Resource manifest signature is invalid: {}", verified.error().message));

    auto manifest = parse_resource_manifest(response.body);
    if (manifest.is_error())
        return Error(fmt::format("Failed to parse resource manifest: {}", manifest.error().message));
    return manifest;
}

// ---- installed state ----

namespace {

Result<fs::path> update_root(const AppHandle& app)
{
    auto data = app.app_data_dir();
    if (data.is_error())
        return Error(fmt::format("Failed to resolve app data dir: {}", data.error().message));
    fs::path root = data.value() / "update";
    std::error_code error;
    fs::create_directories(root, error);
    if (error)
        return Error(fmt::format("Failed to create update dir {}: {}", root.string(), io_error_text(error)));
    return root;
}

Result<std::vector<InstalledResource>> read_state_file(const fs::path& path)
{
    std::error_code error;
    if (!fs::exists(path, error))
        return std::vector<InstalledResource> {};
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return Error(fmt::format("Failed to read installed state {}: {}", path.string(), archive::os_error_text(errno)));
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return Error(fmt::format("Failed to read installed state {}: {}", path.string(), archive::os_error_text(errno)));
    auto parsed = parse_installed_state(text);
    if (parsed.has_value())
        return parsed;
    // A damaged state must not block every later check and install: keep it
    // aside for inspection and start from an empty state, which the next check
    // rebuilds from the folders on disk.
    fs::path aside = path;
    aside += ".broken";
    fs::rename(path, aside, error);
    log::warn(log_target, "[ResourceUpdate] installed state is unreadable ({}); moved to {} and starting empty", parsed.error().message, aside.string());
    if (error)
        return Error(fmt::format("Failed to parse installed state: {}", parsed.error().message));
    return std::vector<InstalledResource> {};
}

}

Result<fs::path> installed_state_path(const AppHandle& app)
{
    return TRY(update_root(app)) / "installed-resources.json";
}

Result<std::vector<InstalledResource>> read_installed_state(const AppHandle& app)
{
    auto path = TRY(installed_state_path(app));
    InstalledStateLock lock(path);
    return read_state_file(path);
}

Result<void> record_installed_resource(const AppHandle& app, const std::string& name, const std::string& version)
{
    auto path = TRY(installed_state_path(app));
    InstalledStateLock lock(path);
    auto resources = TRY(read_state_file(path));
    std::erase_if(resources, [&](const InstalledResource& resource) { return resource.name == name; });
    resources.push_back({ name, version });
    std::string text;
    try {
        text = serialize_installed_state(resources);
    } catch (const std::exception& error) {
        return Error(fmt::format("Failed to serialize state: {}", error.what()));
    }
    // A new file renamed over the old one: a failed write never leaves half a state.
    fs::path temporary = path;
    temporary += ".tmp";
    auto fail = [&](int code) {
        ::unlink(temporary.c_str());
        return Error(fmt::format("Failed to write installed state {}: {}", path.string(), archive::os_error_text(code)));
    };
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return fail(errno);
    size_t written = 0;
    while (written < text.size()) {
        ssize_t count = ::write(fd, text.data() + written, text.size() - written);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0) {
            int code = errno;
            ::close(fd);
            return fail(code);
        }
        written += size_t(count);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0)
        return fail(errno);
    if (::rename(temporary.c_str(), path.c_str()) != 0)
        return fail(errno);
    return {};
}

// ---- folders and hashes ----

Result<fs::path> resource_install_root()
{
    fs::path root;
    const char* configured = std::getenv("VORLANE_RESOURCE_INSTALL_DIR");
    std::string trimmed = configured ? trim(configured) : std::string();
    if (!trimmed.empty()) {
        root = trimmed;
    } else {
        auto executable = platform::executable_dir();
        if (!executable)
            return Error("Failed to resolve resource dir: the executable's folder cannot be determined");
        root = *executable / "resources";
    }
    std::error_code error;
    fs::create_directories(root, error);
    if (error)
        return Error(fmt::format("Failed to create resource dir {}: {}", root.string(), io_error_text(error)));
    return root;
}

// ---- download ----

namespace {

struct DownloadRun {
    const AppHandle* app;
    const ResourceItem* item;
    int fd = -1;
    uint64_t offset = 0;
    uint64_t downloaded = 0;
    uint64_t total = 1;
    bool restarted = false;
    std::string write_error;
    // SHA-256 of the part file so far, so that the finished zip needs no
    // second pass to be verified.
    Sha256 hash;
};

void emit_downloading(DownloadRun& run)
{
    double percent = double(run.downloaded) / double(run.total) * 100.0;
    percent = std::clamp(percent, 0.0, 100.0);
    run.app->emit("resource-update:progress", Json { { "name", run.item->name }, { "status", "downloading" }, { "downloaded", run.downloaded }, { "total", run.total }, { "percent", int(percent) } });
}

bool start_part(DownloadRun& run, long status)
{
    if (status < 200 || status > 299)
        return false;
    // A server that ignores the range sends the whole file again.
    if (run.offset > 0 && status != 206) {
        if (::ftruncate(run.fd, 0) != 0) {
            run.write_error = archive::os_error_text(errno);
            return false;
        }
        run.offset = 0;
        run.downloaded = 0;
        run.restarted = true;
        run.hash.reset();
    }
    return true;
}

bool append_to_part(DownloadRun& run, const char* data, size_t bytes)
{
    size_t written = 0;
    while (written < bytes) {
        ssize_t n = ::write(run.fd, data + written, bytes - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            run.write_error = archive::os_error_text(errno);
            return false;
        }
        written += size_t(n);
    }
    run.hash.update(data, bytes);
    run.downloaded += bytes;
    emit_downloading(run);
    return true;
}

// Downloads the rest of the part and renames it to the zip. Returns the zip's
// SHA-256 when it was computed along the way.
Result<std::optional<std::string>> download_part(const AppHandle& app, const ResourceItem& item, const fs::path& part_path, const fs::path& zip_path)
{
    DownloadRun run;
    run.app = &app;
    run.item = &item;
    std::error_code error;
    auto length = fs::file_size(part_path, error);
    run.offset = error ? 0 : length;
    run.total = item.size == 0 ? 1 : item.size;

    auto finalize = [&](std::optional<std::string> digest) -> Result<std::optional<std::string>> {
        std::error_code rename_error;
        fs::rename(part_path, zip_path, rename_error);
        if (rename_error)
            return Error(fmt::format("Failed to finalize zip file: {}", io_error_text(rename_error)));
        return digest;
    };
    // A part that already holds every byte only needs checking; asking the
    // server for the bytes after its end would be refused.
    if (item.size > 0 && run.offset >= item.size)
        return finalize(std::nullopt);

    run.fd = ::open(part_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (run.fd < 0)
        return Error(fmt::format("Failed to open part file {}: {}", part_path.string(), archive::os_error_text(errno)));
    run.downloaded = run.offset;
    bool hashed_prefix = run.offset == 0;
    if (!hashed_prefix) {
        int prefix = ::open(part_path.c_str(), O_RDONLY | O_CLOEXEC);
        if (prefix >= 0) {
            std::vector<unsigned char> buffer(65536);
            uint64_t total = 0;
            for (;;) {
                ssize_t count = ::read(prefix, buffer.data(), buffer.size());
                if (count < 0 && errno == EINTR)
                    continue;
                if (count <= 0)
                    break;
                run.hash.update(buffer.data(), size_t(count));
                total += uint64_t(count);
            }
            ::close(prefix);
            hashed_prefix = total == run.offset;
        }
    }
    http::Request request;
    request.url = item.url;
    request.connect_timeout = std::chrono::seconds(20);
    request.total_timeout = std::chrono::milliseconds(0);
    if (run.offset > 0)
        request.range = fmt::format("{}-", run.offset);
    request.on_response = [&](long status, const std::map<std::string, std::string>&) { return start_part(run, status); };
    request.on_body = [&](const char* data, size_t size) { return append_to_part(run, data, size); };
    auto outcome = http::perform(request);
    long status = outcome.ok() ? outcome.response->status : outcome.failure.status;
    if (::close(run.fd) != 0 && run.write_error.empty() && outcome.ok())
        run.write_error = archive::os_error_text(errno);

    if (!run.write_error.empty())
        return Error(fmt::format("Failed to write part file: {}", run.write_error));
    // 416 on a resumed download: the part already reaches the end of the file
    // (or past it); the checksum decides what it is worth.
    if (run.offset > 0 && status == 416)
        return finalize(std::nullopt);
    bool answered = outcome.ok() || outcome.failure.kind == http::FailureKind::Aborted;
    if (answered && (status < 200 || status > 299))
        return Error(fmt::format("Download {} returned status {}", item.name, http::status_line(status)));
    if (!outcome.ok()) {
        if (outcome.failure.body_started)
            return Error(fmt::format("Download stream error: {}", outcome.failure.message));
        return Error(fmt::format("Failed to download {}: {}", item.name, outcome.failure.message));
    }
    if (run.restarted)
        log::info(log_target, "[ResourceUpdate] {} server ignored the range request, download restarted", item.name);
    std::optional<std::string> digest;
    if (hashed_prefix || run.restarted)
        digest = run.hash.hex_digest();
    return finalize(digest);
}

Result<fs::path> install_source(const fs::path& staging, const std::string& name)
{
    std::vector<fs::directory_entry> entries;
    std::error_code error;
    for (fs::directory_iterator it(staging, error); !error && it != fs::directory_iterator(); it.increment(error))
        entries.push_back(*it);
    std::error_code type_error;
    if (entries.size() == 1 && entries[0].is_directory(type_error) && entries[0].path().filename() == name)
        return entries[0].path();
    return staging;
}

void remove_tree_quietly(const fs::path& path)
{
    std::error_code error;
    fs::remove_all(path, error);
}

Result<void> move_into_place(const fs::path& source, const fs::path& target)
{
    std::error_code error;
    fs::rename(source, target, error);
    if (!error)
        return {};
    if (error.value() == EXDEV || error.value() == 17) {
        log::warn(log_target, "[ResourceUpdate] rename across devices ({} -> {}), fallback to copy+remove", source.string(), target.string());
        TRY(copy_dir_recursive(source, target));
        std::error_code remove_error;
        fs::remove_all(source, remove_error);
        if (remove_error)
            return Error(fmt::format("Failed to remove source {}: {}", source.string(), io_error_text(remove_error)));
        return {};
    }
    return Error(fmt::format("Failed to move {} -> {}: {}", source.string(), target.string(), io_error_text(error)));
}

}

Result<Json> install_resource_package(const AppHandle& app, const std::string& name, const std::optional<std::string>& manifest_url)
{
    auto manifest = TRY(fetch_resource_manifest(resolve_manifest_url(manifest_url)));
    const ResourceItem* found = manifest.find(name);
    if (!found)
        return Error(fmt::format("Resource '{}' not found in manifest", name));
    const ResourceItem item = *found;
    if (!is_safe_resource_component(item.name))
        return Error(fmt::format("Invalid resource name '{}'", item.name));
    if (!is_safe_resource_component(item.version))
        return Error(fmt::format("Invalid resource version '{}' for {}", item.version, item.name));

    auto data = app.app_data_dir();
    if (data.is_error())
        return Error(fmt::format("Failed to resolve app data dir: {}", data.error().message));
    fs::path update = data.value() / "update";
    fs::path cache = update / "cache";
    std::error_code error;
    fs::create_directories(cache, error);
    if (error)
        return Error(fmt::format("Failed to create cache dir: {}", io_error_text(error)));

    std::string base = item.name + "-" + item.version;
    fs::path zip_path = cache / (base + ".zip");
    fs::path part_path = cache / (base + ".zip.part");

    std::optional<std::string> known_digest;
    if (fs::exists(zip_path, error)) {
        auto hash = file_sha256_hex(zip_path);
        if (hash.has_value() && hash.value() == item.sha256)
            known_digest = hash.value();
    }
    if (!known_digest)
        known_digest = TRY(download_part(app, item, part_path, zip_path));

    // The digest taken while the bytes were written (or while checking the
    // cached zip) is the file's; only a part finished without one is read again.
    auto computed = known_digest ? *known_digest : TRY(file_sha256_hex(zip_path));
    if (computed != item.sha256) {
        fs::remove(zip_path, error);
        return Error(fmt::format("Checksum mismatch for {}: expected {}, got {}", item.name, item.sha256, computed));
    }

    fs::path root = TRY(resource_install_root());
    fs::path staging_root = update / "staging";
    fs::create_directories(staging_root, error);
    if (error)
        return Error(fmt::format("Failed to create staging dir: {}", io_error_text(error)));
    fs::path staging = staging_root / base;
    if (fs::exists(staging, error))
        remove_tree_quietly(staging);
    fs::create_directories(staging, error);
    if (error)
        return Error(fmt::format("Failed to create staging dir {}: {}", staging.string(), io_error_text(error)));

    TRY(archive::extract_zip(zip_path, staging, archive::ExtractMessages::Application));

    fs::path target = resource_target_dir(root, item.name);
    fs::path backup = target.parent_path() / (item.name + ".bak");
    if (fs::exists(backup, error))
        remove_tree_quietly(backup);
    fs::path source = TRY(install_source(staging, item.name));

    if (fs::exists(target, error)) {
        fs::rename(target, backup, error);
        if (error)
            return Error(fmt::format("Failed to back up {}: {}", target.string(), io_error_text(error)));
    }
    fs::create_directories(target.parent_path(), error);
    if (error)
        return Error(fmt::format("Failed to create resource parent {}: {}", target.parent_path().string(), io_error_text(error)));
    if (auto moved = move_into_place(source, target); moved.is_error()) {
        std::string wrapped = fmt::format("Failed to install {}: {}", target.string(), moved.error().message);
        if (fs::exists(target, error))
            remove_tree_quietly(target);
        if (fs::exists(backup, error))
            fs::rename(backup, target, error);
        return Error(fmt::format("Failed to install resource {}: {}", item.name, wrapped));
    }

    if (fs::exists(backup, error))
        remove_tree_quietly(backup);
    remove_tree_quietly(staging);
    TRY(record_installed_resource(app, item.name, item.version));
    log::info(log_target, "[ResourceUpdate] {} installed successfully (version {})", item.name, item.version);
    app.emit("resource-update:progress", Json { { "name", item.name }, { "status", "installed" }, { "version", item.version } });
    return Json { { "success", true }, { "name", item.name }, { "version", item.version } };
}

}
