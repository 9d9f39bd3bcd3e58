#include "resource_manager.h"

#include "update_signature.h"
#include "versions.h"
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
#include <openssl/evp.h>
#include <platform/folders.h>
#include <set>
#include <sys/file.h>
#include <unistd.h>

namespace vorlane {

static constexpr std::string_view log_target = "resource_update";

std::string io_error_text(const std::error_code& error)
{
    return archive::os_error_text(error.value());
}

namespace {

// Incremental SHA-256.
class Sha256 {
public:
    Sha256()
        : m_context(EVP_MD_CTX_new())
    {
        reset();
    }
    ~Sha256() { EVP_MD_CTX_free(m_context); }
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void reset() { EVP_DigestInit_ex(m_context, EVP_sha256(), nullptr); }
    void update(const void* data, size_t size) { EVP_DigestUpdate(m_context, data, size); }
    std::string hex_digest()
    {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_DigestFinal_ex(m_context, digest, &length);
        static constexpr char digits[] = "0123456789abcdef";
        std::string out;
        for (unsigned int i = 0; i < length; ++i) {
            out.push_back(digits[digest[i] >> 4]);
            out.push_back(digits[digest[i] & 15]);
        }
        return out;
    }

private:
    EVP_MD_CTX* m_context;
};

}

const ResourceItem* ResourceManifest::find(std::string_view name) const
{
    for (auto& item : resources)
        if (item.name == name)
            return &item;
    return nullptr;
}

std::string default_resource_manifest_url()
{
    if (const char* value = std::getenv("VORLANE_RESOURCE_MANIFEST_URL"))
        return value;
    return update_server_origin() + "/updates/resource-manifest.json";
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

bool is_safe_resource_component(std::string_view text)
{
    if (text.empty() || text == "." || text == "..")
        return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-' || c == '+';
    });
}

bool is_resource_downgrade(std::string_view candidate, std::string_view installed)
{
    if (const char* allowed = std::getenv("VORLANE_RESOURCE_ALLOW_DOWNGRADE")) {
        auto value = to_lower_ascii(trim(allowed));
        if (value == "1" || value == "true")
            return false;
    }
    auto a = parse_package_version(candidate);
    auto b = parse_package_version(installed);
    return a && b && compare_versions(*a, *b) < 0;
}

// ---- manifest ----

namespace {

// Parses JSON and refuses an object that names one key twice.
Result<Json> parse_json_without_repeats(std::string_view text)
{
    std::vector<std::set<std::string>> keys;
    std::string repeated;
    Json::parser_callback_t callback = [&](int, Json::parse_event_t event, Json& parsed) {
        switch (event) {
        case Json::parse_event_t::object_start:
        case Json::parse_event_t::array_start:
            keys.emplace_back();
            break;
        case Json::parse_event_t::object_end:
        case Json::parse_event_t::array_end:
            if (!keys.empty())
                keys.pop_back();
            break;
        case Json::parse_event_t::key:
            if (!keys.empty() && !keys.back().insert(parsed.get<std::string>()).second && repeated.empty())
                repeated = parsed.get<std::string>();
            break;
        default:
            break;
        }
        return true;
    };
    try {
        Json value = Json::parse(text.begin(), text.end(), callback);
        if (!repeated.empty())
            return Error(fmt::format("duplicate field `{}`", repeated));
        return value;
    } catch (const std::exception& error) {
        return Error(error.what());
    }
}

Result<std::string> text_field(const Json& object, const char* key)
{
    auto found = object.find(key);
    if (found == object.end())
        return Error(fmt::format("missing field `{}`", key));
    if (!found->is_string())
        return Error(fmt::format("invalid type: {}, expected a string", describe_json_value(*found)));
    return found->get<std::string>();
}

}

Result<ResourceManifest> parse_resource_manifest(std::string_view text)
{
    auto parsed = parse_json_without_repeats(text);
    if (parsed.is_error())
        return parsed.release_error();
    const Json& root = parsed.value();
    if (!root.is_object())
        return Error(fmt::format("invalid type: {}, expected struct ResourceManifest", describe_json_value(root)));
    ResourceManifest manifest;
    if (auto found = root.find("format_version"); found != root.end()) {
        if (!found->is_number_unsigned() || found->get<uint64_t>() > UINT32_MAX)
            return Error(fmt::format("invalid type: {}, expected u32", describe_json_value(*found)));
        manifest.format_version = uint32_t(found->get<uint64_t>());
    }
    if (auto found = root.find("resources"); found != root.end()) {
        if (!found->is_array())
            return Error(fmt::format("invalid type: {}, expected a sequence", describe_json_value(*found)));
        for (const Json& entry : *found) {
            if (!entry.is_object())
                return Error(fmt::format("invalid type: {}, expected struct ResourceItem", describe_json_value(entry)));
            ResourceItem item;
            item.name = TRY(text_field(entry, "name"));
            item.version = TRY(text_field(entry, "version"));
            auto size = entry.find("size");
            if (size == entry.end())
                return Error("missing field `size`");
            if (!size->is_number_unsigned())
                return Error(fmt::format("invalid type: {}, expected u64", describe_json_value(*size)));
            item.size = size->get<uint64_t>();
            item.sha256 = TRY(text_field(entry, "sha256"));
            item.url = TRY(text_field(entry, "url"));
            manifest.resources.push_back(std::move(item));
        }
    }
    return manifest;
}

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

// Serialises read-modify-write of the state file: one mutex for the threads of
// this process and an advisory lock on a side file for the installer program.
class StateLock {
public:
    explicit StateLock(const fs::path& state_path)
        : m_guard(mutex())
    {
        fs::path lock_path = state_path;
        lock_path += ".lock";
        m_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (m_fd >= 0)
            ::flock(m_fd, LOCK_EX);
    }
    ~StateLock()
    {
        if (m_fd >= 0) {
            ::flock(m_fd, LOCK_UN);
            ::close(m_fd);
        }
    }

private:
    static std::recursive_mutex& mutex()
    {
        static std::recursive_mutex instance;
        return instance;
    }
    std::lock_guard<std::recursive_mutex> m_guard;
    int m_fd = -1;
};

Result<std::vector<InstalledResource>> parse_installed_state(const std::string& text)
{
    Json root;
    try {
        root = Json::parse(text);
    } catch (const std::exception& error) {
        return Error(error.what());
    }
    if (!root.is_object())
        return Error(fmt::format("invalid type: {}, expected struct InstalledResourceState", describe_json_value(root)));
    std::vector<InstalledResource> resources;
    auto list = root.find("resources");
    if (list == root.end())
        return resources;
    if (!list->is_array())
        return Error(fmt::format("invalid type: {}, expected a sequence", describe_json_value(*list)));
    for (const Json& entry : *list) {
        if (!entry.is_object())
            return Error(fmt::format("invalid type: {}, expected struct InstalledResource", describe_json_value(entry)));
        InstalledResource resource;
        resource.name = TRY(text_field(entry, "name"));
        resource.version = TRY(text_field(entry, "version"));
        if (auto pending = entry.find("installing"); pending != entry.end() && pending->is_object()) {
            PendingInstall install;
            install.version = TRY(text_field(*pending, "version"));
            if (auto previous = pending->find("previous"); previous != pending->end() && previous->is_string())
                install.previous = previous->get<std::string>();
            if (auto replaces = pending->find("replaces_folder"); replaces != pending->end() && replaces->is_boolean())
                install.replaces_folder = replaces->get<bool>();
            if (auto hash = pending->find("tree_hash"); hash != pending->end() && hash->is_string())
                install.tree_hash = hash->get<std::string>();
            resource.installing = std::move(install);
        }
        resources.push_back(std::move(resource));
    }
    return resources;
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
    StateLock lock(path);
    return read_state_file(path);
}

std::string serialize_installed_state(const std::vector<InstalledResource>& resources)
{
    Json list = Json::array();
    for (auto& resource : resources) {
        Json entry { { "name", resource.name }, { "version", resource.version } };
        if (resource.installing) {
            auto& pending = *resource.installing;
            Json install { { "version", pending.version } };
            if (pending.previous)
                install["previous"] = *pending.previous;
            install["replaces_folder"] = pending.replaces_folder;
            if (pending.tree_hash)
                install["tree_hash"] = *pending.tree_hash;
            entry["installing"] = std::move(install);
        }
        list.push_back(std::move(entry));
    }
    Json root { { "resources", list } };
    return root.dump(2);
}

namespace {

// Read, change and rewrite the state under the state lock.
template<typename Change>
Result<void> change_installed_state(const AppHandle& app, Change change)
{
    auto path = TRY(installed_state_path(app));
    StateLock lock(path);
    auto resources = TRY(read_state_file(path));
    change(resources);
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

void put_last(std::vector<InstalledResource>& resources, InstalledResource entry)
{
    std::erase_if(resources, [&](const InstalledResource& resource) { return resource.name == entry.name; });
    resources.push_back(std::move(entry));
}

}

Result<void> record_installed_resource(const AppHandle& app, const std::string& name, const std::string& version)
{
    return change_installed_state(app, [&](std::vector<InstalledResource>& resources) { put_last(resources, { name, version, std::nullopt }); });
}

Result<void> mark_resource_installing(const AppHandle& app, const std::string& name, const PendingInstall& pending)
{
    return change_installed_state(app, [&](std::vector<InstalledResource>& resources) { put_last(resources, { name, std::string(installing_version), pending }); });
}

Result<void> forget_installed_resource(const AppHandle& app, const std::string& name)
{
    return change_installed_state(app, [&](std::vector<InstalledResource>& resources) {
        std::erase_if(resources, [&](const InstalledResource& resource) { return resource.name == name; });
    });
}

// ---- folders and hashes ----

Result<fs::path> resource_install_root()
{
    // The same folder the tool lookup searches first.
    const char* configured = std::getenv("VORLANE_RESOURCE_INSTALL_DIR");
    if (!(configured && !trim(configured).empty()) && !platform::executable_dir())
        return Error("Failed to resolve resource dir: the executable's folder cannot be determined");
    fs::path root = platform::resource_dir();
    std::error_code error;
    fs::create_directories(root, error);
    if (error)
        return Error(fmt::format("Failed to create resource dir {}: {}", root.string(), io_error_text(error)));
    return root;
}

bool is_font_package(std::string_view name) { return name.starts_with("font-"); }

fs::path resource_target_dir(const fs::path& root, const std::string& name)
{
    return is_font_package(name) ? root / "font-packages" / name : root / name;
}

bool dir_has_files(const fs::path& folder)
{
    std::error_code error;
    if (!fs::is_directory(folder, error))
        return false;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error);
    if (error)
        return false;
    for (; it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (error)
            return false;
        std::error_code type_error;
        if (it->is_regular_file(type_error))
            return true;
    }
    return false;
}

bool resource_files_present(std::string_view name, const fs::path& folder)
{
    static const std::vector<std::string> cover_engine_markers = {
        "models/core_segment_engine_v2.onnx",
        "python-runtime/bin/python3",
        "python-runtime/extract_cover_person.py",
        "python-runtime/_compiled/extract_cover_person.so",
        "python-runtime/modules/segment.so",
    };
    static const std::vector<std::string> scripts_markers = {
        "vl_publish_runtime.cjs",
        "node_modules/playwright/package.json",
        "node_modules/playwright-core/package.json",
    };
    if (!dir_has_files(folder))
        return false;
    const std::vector<std::string>* markers = nullptr;
    if (name == "cover-engine")
        markers = &cover_engine_markers;
    else if (name == "scripts")
        markers = &scripts_markers;
    if (!markers)
        return true;
    std::error_code error;
    return std::all_of(markers->begin(), markers->end(), [&](const std::string& marker) { return fs::is_regular_file(folder / marker, error); });
}

bool installed_resource_present(const InstalledResource& entry, const fs::path& folder)
{
    if (!resource_files_present(entry.name, folder))
        return false;
    if (!entry.installing)
        return true;
    if (!entry.installing->tree_hash)
        return false;
    auto hash = resource_tree_hash(folder);
    return hash.has_value() && hash.value() == *entry.installing->tree_hash;
}

bool is_install_work_folder(std::string_view folder_name)
{
    return folder_name.ends_with(".bak") || (folder_name.starts_with(".") && folder_name.ends_with(".staging"));
}

Result<std::string> file_sha256_hex(const fs::path& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return Error(fmt::format("Failed to open {}: {}", path.string(), archive::os_error_text(errno)));
    Sha256 state;
    std::vector<unsigned char> buffer(65536);
    for (;;) {
        ssize_t count = ::read(fd, buffer.data(), buffer.size());
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0) {
            int code = errno;
            ::close(fd);
            return Error(fmt::format("Failed to read {}: {}", path.string(), archive::os_error_text(code)));
        }
        if (count == 0)
            break;
        state.update(buffer.data(), size_t(count));
    }
    ::close(fd);
    return state.hex_digest();
}

Result<std::vector<std::pair<std::string, std::string>>> collect_resource_files(const fs::path& base, const fs::path& folder)
{
    std::vector<std::pair<std::string, std::string>> files;
    std::vector<fs::path> pending { folder };
    while (!pending.empty()) {
        fs::path current = pending.back();
        pending.pop_back();
        std::error_code error;
        fs::directory_iterator it(current, error);
        if (error)
            return Error(fmt::format("Failed to read dir {}: {}", current.string(), io_error_text(error)));
        for (; it != fs::directory_iterator(); it.increment(error)) {
            if (error)
                break;
            std::error_code type_error;
            if (it->is_directory(type_error)) {
                pending.push_back(it->path());
                continue;
            }
            auto relative = it->path().lexically_relative(base);
            if (relative.empty() || relative.native().starts_with(".."))
                return Error(fmt::format("Failed to strip prefix: prefix not found"));
            std::string text = to_valid_utf8(relative.string());
            std::replace(text.begin(), text.end(), '\\', '/');
            files.emplace_back(std::move(text), TRY(file_sha256_hex(it->path())));
        }
    }
    return files;
}

Result<std::string> resource_tree_hash(const fs::path& folder)
{
    auto files = TRY(collect_resource_files(folder, folder));
    std::sort(files.begin(), files.end());
    Sha256 state;
    const char zero = 0;
    for (auto& [path, hash] : files) {
        state.update(path.data(), path.size());
        state.update(&zero, 1);
        state.update(hash.data(), hash.size());
        state.update(&zero, 1);
    }
    return state.hex_digest();
}

Result<void> copy_dir_recursive(const fs::path& source, const fs::path& destination)
{
    std::error_code error;
    fs::create_directories(destination, error);
    if (error)
        return Error(fmt::format("Failed to create dir {}: {}", destination.string(), io_error_text(error)));
    fs::directory_iterator it(source, error);
    if (error)
        return Error(fmt::format("Failed to read dir {}: {}", source.string(), io_error_text(error)));
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error)
            break;
        fs::path target = destination / it->path().filename();
        std::error_code type_error;
        if (it->is_directory(type_error)) {
            TRY(copy_dir_recursive(it->path(), target));
            continue;
        }
        std::error_code copy_error;
        fs::copy_file(it->path(), target, fs::copy_options::overwrite_existing, copy_error);
        if (copy_error)
            return Error(fmt::format("Failed to copy {} -> {}: {}", it->path().string(), target.string(), io_error_text(copy_error)));
    }
    return {};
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

int (*g_rename)(const char*, const char*) = ::rename;

// Serialises installs of one package, across processes: the installer program
// takes the same lock file. Released when the holder ends, however it ends.
class PackageLock {
public:
    PackageLock(const fs::path& update_dir, const std::string& name, bool wait)
    {
        fs::path path = update_dir / (name + ".install.lock");
        m_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (m_fd < 0) {
            m_error = archive::os_error_text(errno);
            return;
        }
        int result;
        while ((result = ::flock(m_fd, wait ? LOCK_EX : LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) { }
        if (result != 0) {
            m_error = archive::os_error_text(errno);
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~PackageLock()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    PackageLock(const PackageLock&) = delete;
    PackageLock& operator=(const PackageLock&) = delete;

    bool held() const { return m_fd >= 0; }
    const std::string& error() const { return m_error; }

private:
    int m_fd = -1;
    std::string m_error;
};

bool path_exists(const fs::path& path)
{
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

fs::path backup_dir_for(const fs::path& target) { return target.parent_path() / (target.filename().string() + ".bak"); }
fs::path staging_dir_for(const fs::path& target) { return target.parent_path() / ("." + target.filename().string() + ".staging"); }

std::optional<InstalledResource> state_entry(const std::vector<InstalledResource>& state, const std::string& name)
{
    for (auto& entry : state)
        if (entry.name == name)
            return entry;
    return std::nullopt;
}

// Puts the state entry back as it was before an install began.
Result<void> restore_state_entry(const AppHandle& app, const std::string& name, const PendingInstall& pending)
{
    if (pending.previous)
        return record_installed_resource(app, name, *pending.previous);
    return forget_installed_resource(app, name);
}

// Finishes or undoes what an earlier run of this package's install left; the
// caller holds the package lock.
Result<void> recover_package(const AppHandle& app, const fs::path& root, const std::string& name)
{
    fs::path target = resource_target_dir(root, name);
    fs::path backup = backup_dir_for(target);
    fs::path staging = staging_dir_for(target);
    auto entry = state_entry(TRY(read_installed_state(app)), name);
    if (entry && entry->installing) {
        const PendingInstall& pending = *entry->installing;
        // The old folder has left its place once the backup exists (or there
        // was none); from then on the target is either absent, the renamed
        // new tree, or a copy that is complete only when its hash says so.
        bool swap_started = !pending.replaces_folder || path_exists(backup);
        bool new_in_place = false;
        if (swap_started && path_exists(target)) {
            if (!pending.tree_hash) {
                new_in_place = true;
            } else {
                auto hash = resource_tree_hash(target);
                new_in_place = hash.has_value() && hash.value() == *pending.tree_hash;
            }
        }
        if (new_in_place) {
            TRY(record_installed_resource(app, name, pending.version));
            log::warn(log_target, "[ResourceUpdate] {} install of version {} was interrupted after the swap; completed", name, pending.version);
        } else {
            std::error_code error;
            if (swap_started && path_exists(backup)) {
                fs::remove_all(target, error);
                if (error)
                    return Error(fmt::format("Failed to remove {}: {}", target.string(), io_error_text(error)));
                fs::rename(backup, target, error);
                if (error)
                    return Error(fmt::format("Failed to restore {}: {}", backup.string(), io_error_text(error)));
            } else if (swap_started) {
                fs::remove_all(target, error);
                if (error)
                    return Error(fmt::format("Failed to remove {}: {}", target.string(), io_error_text(error)));
            }
            TRY(restore_state_entry(app, name, pending));
            log::warn(log_target, "[ResourceUpdate] {} install of version {} was interrupted; rolled back", name, pending.version);
        }
    } else if (path_exists(backup)) {
        // Recorded already (or left by an older build): the backup is spare,
        // unless the target never arrived.
        std::error_code error;
        if (!path_exists(target))
            fs::rename(backup, target, error);
        else
            fs::remove_all(backup, error);
        if (error)
            return Error(fmt::format("Failed to clean up {}: {}", backup.string(), io_error_text(error)));
    }
    remove_tree_quietly(backup);
    remove_tree_quietly(staging);
    return {};
}

// Moves the new tree into place: a rename, or, when the target lies on
// another file system after all, a copy whose tree hash is recorded first so
// that a half-copied folder never counts as installed.
Result<void> move_into_place(const AppHandle& app, const std::string& name, PendingInstall& pending, const fs::path& source, const fs::path& target)
{
    if (g_rename(source.c_str(), target.c_str()) == 0)
        return {};
    int code = errno;
    if (code != EXDEV)
        return Error(fmt::format("Failed to move {} -> {}: {}", source.string(), target.string(), archive::os_error_text(code)));
    pending.tree_hash = TRY(resource_tree_hash(source));
    TRY(mark_resource_installing(app, name, pending));
    log::warn(log_target, "[ResourceUpdate] rename across devices ({} -> {}), fallback to copy+remove", source.string(), target.string());
    TRY(copy_dir_recursive(source, target));
    std::error_code remove_error;
    fs::remove_all(source, remove_error);
    if (remove_error)
        return Error(fmt::format("Failed to remove source {}: {}", source.string(), io_error_text(remove_error)));
    return {};
}

}

void set_resource_rename_for_testing(int (*rename)(const char*, const char*)) { g_rename = rename ? rename : ::rename; }

void recover_interrupted_resource_installs(const AppHandle& app)
{
    // Looks without creating anything: a start-up that finds no state file
    // and no resource folder leaves none behind.
    auto data = app.app_data_dir();
    if (data.is_error())
        return;
    std::set<std::string> names;
    std::error_code error;
    if (fs::exists(data.value() / "update" / "installed-resources.json", error)) {
        auto state = read_installed_state(app);
        if (state.is_error())
            return;
        for (auto& entry : state.value())
            if (entry.installing)
                names.insert(entry.name);
    }
    const char* configured = std::getenv("VORLANE_RESOURCE_INSTALL_DIR");
    if (!(configured && !trim(configured).empty()) && !platform::executable_dir())
        return;
    auto root = platform::resource_dir();
    for (auto folder : { root, root / "font-packages" }) {
        for (fs::directory_iterator it(folder, error); !error && it != fs::directory_iterator(); it.increment(error)) {
            std::string file = it->path().filename().string();
            if (file.ends_with(".bak"))
                file.resize(file.size() - 4);
            else if (file.starts_with(".") && file.ends_with(".staging"))
                file = file.substr(1, file.size() - 9);
            else
                continue;
            if (is_safe_resource_component(file) && resource_target_dir(root, file).parent_path() == folder)
                names.insert(file);
        }
    }
    if (names.empty())
        return;
    auto update = update_root(app);
    if (update.is_error())
        return;
    for (auto& name : names) {
        if (!is_safe_resource_component(name))
            continue;
        PackageLock lock(update.value(), name, false);
        if (!lock.held()) {
            log::info(log_target, "[ResourceUpdate] {} is being installed by another process; left as it is", name);
            continue;
        }
        if (auto recovered = recover_package(app, root, name); recovered.is_error())
            log::warn(log_target, "[ResourceUpdate] {} could not be repaired after an interrupted install: {}", name, recovered.error().message);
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
    if (auto entry = state_entry(TRY(read_installed_state(app)), item.name); entry && !entry->installing && is_resource_downgrade(item.version, entry->version))
        return Error(fmt::format("Resource {} version {} is older than the installed version {}", item.name, item.version, entry->version));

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
    fs::path target = resource_target_dir(root, item.name);
    fs::create_directories(target.parent_path(), error);
    if (error)
        return Error(fmt::format("Failed to create resource parent {}: {}", target.parent_path().string(), io_error_text(error)));

    PackageLock lock(update, item.name, true);
    if (!lock.held())
        return Error(fmt::format("Failed to lock the install of {}: {}", item.name, lock.error()));
    TRY(recover_package(app, root, item.name));

    // Staging beside the install folder: the same file system, so the swap
    // below is a rename, never a copy.
    fs::path staging = staging_dir_for(target);
    remove_tree_quietly(staging);
    fs::create_directories(staging, error);
    if (error)
        return Error(fmt::format("Failed to create staging dir {}: {}", staging.string(), io_error_text(error)));
    if (auto extracted = archive::extract_zip(zip_path, staging, archive::ExtractMessages::Application); extracted.is_error()) {
        remove_tree_quietly(staging);
        return extracted.release_error();
    }
    fs::path backup = backup_dir_for(target);
    fs::path source = TRY(install_source(staging, item.name));

    PendingInstall pending;
    pending.version = item.version;
    if (auto entry = state_entry(TRY(read_installed_state(app)), item.name))
        pending.previous = entry->version;
    pending.replaces_folder = path_exists(target);
    TRY(mark_resource_installing(app, item.name, pending));

    if (pending.replaces_folder) {
        fs::rename(target, backup, error);
        if (error) {
            auto message = fmt::format("Failed to back up {}: {}", target.string(), io_error_text(error));
            (void)restore_state_entry(app, item.name, pending);
            remove_tree_quietly(staging);
            return Error(message);
        }
    }
    if (auto moved = move_into_place(app, item.name, pending, source, target); moved.is_error()) {
        std::string wrapped = fmt::format("Failed to install {}: {}", target.string(), moved.error().message);
        if (path_exists(target))
            remove_tree_quietly(target);
        if (path_exists(backup))
            fs::rename(backup, target, error);
        (void)restore_state_entry(app, item.name, pending);
        remove_tree_quietly(staging);
        return Error(fmt::format("Failed to install resource {}: {}", item.name, wrapped));
    }

    // The old version stays as the backup until the new one is recorded; a
    // failed record leaves both for the next start-up to settle.
    TRY(record_installed_resource(app, item.name, item.version));
    remove_tree_quietly(backup);
    remove_tree_quietly(staging);
    log::info(log_target, "[ResourceUpdate] {} installed successfully (version {})", item.name, item.version);
    app.emit("resource-update:progress", Json { { "name", item.name }, { "status", "installed" }, { "version", item.version } });
    return Json { { "success", true }, { "name", item.name }, { "version", item.version } };
}

}
