#include <packages/resource_install.h>

#include "resource_texts.h"
#include <base/files.h>
#include <base/http_client.h>
#include <base/strings.h>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <packages/update_channel.h>
#include <packages/update_signature.h>
#include <set>
#include <sstream>
#include <unistd.h>

namespace vorlane {

using packages_detail::io_error;
using packages_detail::Note;
using packages_detail::note;
using packages_detail::say;
using packages_detail::texts_of;

namespace {

bool is_success(long status) { return status >= 200 && status <= 299; }

// The state as the file holds it; the caller holds the state lock.
Result<std::vector<InstalledResource>> read_state_file(const fs::path& path, ResourceTexts texts)
{
    auto& words = texts_of(texts);
    std::error_code error;
    if (!fs::exists(path, error))
        return std::vector<InstalledResource> {};
    std::ifstream stream(path, std::ios::binary);
    if (!stream)
        return Error(say(words.read_state, path.string(), os_error_text(errno)));
    std::stringstream buffer;
    buffer << stream.rdbuf();
    if (stream.bad())
        return Error(say(words.read_state, path.string(), os_error_text(errno)));
    auto text = buffer.str();
    if (texts == ResourceTexts::Installer && !is_valid_utf8(text))
        return Error(say(words.read_state, path.string(), "stream did not contain valid UTF-8"));
    auto parsed = parse_installed_state(text);
    if (parsed.has_value())
        return parsed;
    if (texts == ResourceTexts::Installer)
        return Error(say(words.parse_state, parsed.error().message));
    // A damaged state must not block every later check and install: keep it
    // aside for inspection and start from an empty state, which the next check
    // rebuilds from the folders on disk.
    fs::path aside = path;
    aside += ".broken";
    fs::rename(path, aside, error);
    note(texts, Note::Warn, fmt::format("installed state is unreadable ({}); moved to {} and starting empty", parsed.error().message, aside.string()));
    if (error)
        return Error(say(words.parse_state, parsed.error().message));
    return std::vector<InstalledResource> {};
}

void put_last(std::vector<InstalledResource>& resources, InstalledResource entry)
{
    std::erase_if(resources, [&](const InstalledResource& resource) { return resource.name == entry.name; });
    resources.push_back(std::move(entry));
}

}

// ---- the installed-state file ----

InstalledStateFile::InstalledStateFile(fs::path update_dir, ResourceTexts texts)
    : m_path(std::move(update_dir) / "installed-resources.json")
    , m_texts(texts)
{
}

Result<std::vector<InstalledResource>> InstalledStateFile::read() const
{
    std::error_code error;
    if (!fs::exists(m_path, error))
        return std::vector<InstalledResource> {};
    InstalledStateLock lock(m_path);
    return read_state_file(m_path, m_texts);
}

Result<std::optional<InstalledResource>> InstalledStateFile::entry(const std::string& name) const
{
    for (auto& entry : TRY(read()))
        if (entry.name == name)
            return std::optional<InstalledResource>(entry);
    return std::optional<InstalledResource>();
}

Result<void> InstalledStateFile::change(const std::function<void(std::vector<InstalledResource>&)>& change) const
{
    auto& words = texts_of(m_texts);
    // The lock lives beside the file, so its folder comes first.
    std::error_code error;
    fs::create_directories(m_path.parent_path(), error);
    if (error)
        return Error(say(words.create_dir, m_path.parent_path().string(), io_error(error)));
    InstalledStateLock lock(m_path);
    auto resources = TRY(read_state_file(m_path, m_texts));
    change(resources);
    std::string text;
    try {
        text = serialize_installed_state(resources);
    } catch (const std::exception& failure) {
        return Error(say(words.serialize_state, failure.what()));
    }
    // A new file renamed over the old one: a reader never sees half a state,
    // and a crash leaves the previous one.
    if (auto written = write_file_atomically(m_path, text); written.is_error())
        return Error(say(words.write_state, m_path.string(), written.error().message));
    return {};
}

Result<void> InstalledStateFile::record(const std::string& name, const std::string& version) const
{
    return change([&](std::vector<InstalledResource>& resources) { put_last(resources, { name, version, std::nullopt }); });
}

Result<void> InstalledStateFile::mark_installing(const std::string& name, const PendingInstall& pending) const
{
    return change([&](std::vector<InstalledResource>& resources) { put_last(resources, { name, std::string(installing_version), pending }); });
}

Result<void> InstalledStateFile::forget(const std::string& name) const
{
    return change([&](std::vector<InstalledResource>& resources) {
        std::erase_if(resources, [&](const InstalledResource& resource) { return resource.name == name; });
    });
}

// ---- the manifest ----

Result<ResourceManifest> fetch_signed_resource_manifest(const std::string& address, ResourceTexts texts)
{
    auto& words = texts_of(texts);
    http::Request request;
    request.url = address;
    request.connect_timeout = std::chrono::seconds(15);
    request.total_timeout = std::chrono::seconds(30);
    request.max_body_bytes = 8 * 1024 * 1024;
    auto outcome = http::perform(request);
    if (!outcome.ok()) {
        if (outcome.failure.body_started || outcome.failure.kind == http::FailureKind::TooLarge)
            return Error(say(words.read_manifest, outcome.failure.message));
        return Error(say(words.fetch_manifest, address, outcome.failure.message));
    }
    const auto& response = *outcome.response;
    if (!is_success(response.status))
        return Error(say(words.manifest_status, http::status_line(response.status)));

    // The manifest names code that will run on this machine: it counts only
    // with the update channel's signature.
    http::Request signature_request = request;
    signature_request.url = address + ".minisig";
    signature_request.max_body_bytes = 64 * 1024;
    auto signature = http::perform(signature_request);
    if (!signature.ok())
        return Error(say(words.fetch_manifest_signature, signature_request.url, signature.failure.message));
    if (!is_success(signature.response->status))
        return Error(say(words.manifest_signature_status, http::status_line(signature.response->status)));
    auto key = parse_update_public_key(update_public_key());
    if (key.is_error())
        return Error(say(words.manifest_key, key.error().message));
    if (auto verified = verify_signature(response.body, signature.response->body, key.value()); verified.is_error())
        return Error(say(words.manifest_signature, verified.error().message));

    auto manifest = parse_resource_manifest(to_valid_utf8(response.body));
    if (manifest.is_error())
        return Error(say(words.parse_manifest, manifest.error().message));
    // A package may be named relative to the manifest, so that a signed set of
    // packages can be served from any folder of any server.
    for (auto& item : manifest.value().resources) {
        auto url = http::resolve_url(address, item.url);
        if (url.is_error())
            return Error(say(words.parse_manifest, "invalid url of " + item.name + ": " + url.error().message));
        item.url = url.release_value();
    }
    return manifest;
}

// ---- a package download ----

Result<PackageDownload> download_package_file(const ResourceItem& item, const fs::path& part, const fs::path& package,
    ResourceTexts texts, const DownloadProgress& progress)
{
    auto& words = texts_of(texts);
    auto finish = [&](PackageDownload outcome) -> Result<PackageDownload> {
        std::error_code error;
        fs::rename(part, package, error);
        if (error)
            return Error(say(words.finish_part, io_error(error)));
        return outcome;
    };
    std::error_code error;
    uint64_t offset = fs::file_size(part, error);
    if (error)
        offset = 0;
    // Asking for the bytes after a complete file's end would be refused; the
    // checksum decides what the file is worth.
    if (item.size > 0 && offset >= item.size)
        return finish({ std::nullopt, true, false });

    int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return Error(say(words.open_part, part.string(), os_error_text(errno)));
    // The digest is taken while the bytes are written, so the finished
    // package needs no second reading; the kept prefix is read once first.
    Sha256 hash;
    bool hashed = true;
    if (offset > 0) {
        int prefix = ::open(part.c_str(), O_RDONLY | O_CLOEXEC);
        uint64_t read_bytes = 0;
        if (prefix >= 0) {
            std::vector<unsigned char> buffer(65536);
            for (;;) {
                ssize_t count = ::read(prefix, buffer.data(), buffer.size());
                if (count < 0 && errno == EINTR)
                    continue;
                if (count <= 0)
                    break;
                hash.update(buffer.data(), static_cast<size_t>(count));
                read_bytes += static_cast<uint64_t>(count);
            }
            ::close(prefix);
        }
        hashed = read_bytes == offset;
    }

    uint64_t total = item.size == 0 ? 1 : item.size;
    uint64_t downloaded = offset;
    bool restarted = false;
    std::string write_error;
    http::Request request;
    request.url = item.url;
    request.connect_timeout = std::chrono::seconds(20);
    request.total_timeout = std::chrono::milliseconds(0);
    if (offset > 0)
        request.range = fmt::format("{}-", offset);
    request.on_response = [&](long status, const std::map<std::string, std::string>&) {
        if (!is_success(status))
            return false;
        // A server that ignores the range sends the whole package again: it
        // replaces the partial file instead of being appended to it.
        if (offset > 0 && status != 206) {
            if (::ftruncate(fd, 0) != 0) {
                write_error = os_error_text(errno);
                return false;
            }
            downloaded = 0;
            hash.reset();
            hashed = true;
            restarted = true;
        }
        return true;
    };
    request.on_body = [&](const char* data, size_t size) {
        size_t written = 0;
        while (written < size) {
            ssize_t count = ::write(fd, data + written, size - written);
            if (count < 0 && errno == EINTR)
                continue;
            if (count < 0) {
                write_error = os_error_text(errno);
                return false;
            }
            written += static_cast<size_t>(count);
        }
        hash.update(data, size);
        downloaded += size;
        if (progress)
            progress(downloaded, total);
        return true;
    };
    auto outcome = http::perform(request);
    if (::close(fd) != 0 && write_error.empty() && outcome.ok())
        write_error = os_error_text(errno);
    if (!write_error.empty())
        return Error(say(words.write_part, write_error));

    long status = outcome.ok() ? outcome.response->status : outcome.failure.status;
    // 416 on a resumed download: the part already reaches the end of the file
    // (or past it); the checksum decides what it is worth.
    if (offset > 0 && status == 416)
        return finish({ std::nullopt, true, false });
    bool answered = outcome.ok() || outcome.failure.kind == http::FailureKind::Aborted;
    if (answered && !is_success(status))
        return Error(say(words.download_status, item.name, http::status_line(status)));
    if (!outcome.ok()) {
        if (outcome.failure.body_started)
            return Error(say(words.download_stream, outcome.failure.message));
        return Error(say(words.download_failed, item.name, outcome.failure.message));
    }
    return finish({ hashed ? std::optional<std::string>(hash.hex_digest()) : std::nullopt, false, restarted });
}

Result<VerifiedPackage> fetch_verified_package(const ResourceItem& item, const fs::path& cache, ResourceTexts texts,
    const DownloadProgress& progress, bool refetch_stale_part)
{
    auto& words = texts_of(texts);
    std::error_code error;
    fs::create_directories(cache, error);
    if (error)
        return Error(say(words.create_cache, cache.string(), io_error(error)));
    std::string base = item.name + "-" + item.version;
    VerifiedPackage verified { cache / (base + ".zip") };
    fs::path part = cache / (base + ".zip.part");

    if (fs::exists(verified.file, error)) {
        auto cached = file_sha256_hex(verified.file, texts);
        if (cached.has_value() && cached.value() == item.sha256)
            return verified;
    }
    // The digest taken while the bytes were written is the file's; only a
    // part finished without one is read again.
    auto download = [&]() -> Result<std::pair<std::string, bool>> {
        auto downloaded = TRY(download_package_file(item, part, verified.file, texts, progress));
        verified.restarted = verified.restarted || downloaded.restarted;
        auto digest = downloaded.digest ? *downloaded.digest : TRY(file_sha256_hex(verified.file, texts));
        return std::pair { digest, downloaded.from_complete_part };
    };
    auto [digest, from_complete_part] = TRY(download());
    if (digest != item.sha256 && from_complete_part && refetch_stale_part) {
        fs::remove(verified.file, error);
        digest = TRY(download()).first;
    }
    if (digest != item.sha256) {
        fs::remove(verified.file, error);
        return Error(say(words.checksum, item.name, item.sha256, digest));
    }
    return verified;
}

// ---- putting a package in place ----

namespace {

int (*g_rename)(const char*, const char*) = ::rename;

void remove_tree_quietly(const fs::path& path)
{
    std::error_code error;
    fs::remove_all(path, error);
}

bool path_exists(const fs::path& path)
{
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

fs::path backup_dir_for(const fs::path& target) { return target.parent_path() / (target.filename().string() + ".bak"); }
fs::path staging_dir_for(const fs::path& target) { return target.parent_path() / ("." + target.filename().string() + ".staging"); }

// Serialises installs of one package, across processes: both programs take
// the same lock file.
fs::path install_lock_path(const fs::path& update_dir, const std::string& name) { return update_dir / (name + ".install.lock"); }

// The unpacked tree, or its only entry when that is a folder named like the package.
fs::path install_source(const fs::path& staging, const std::string& name)
{
    std::vector<fs::directory_entry> entries;
    std::error_code error;
    for (fs::directory_iterator it(staging, error); !error && it != fs::directory_iterator(); it.increment(error))
        entries.push_back(*it);
    std::error_code type_error;
    if (entries.size() == 1 && entries[0].is_directory(type_error) && to_valid_utf8(entries[0].path().filename().string()) == name)
        return entries[0].path();
    return staging;
}

// Puts the state entry back as it was before an install began.
Result<void> restore_state_entry(const InstalledStateFile& state, const std::string& name, const PendingInstall& pending)
{
    if (pending.previous)
        return state.record(name, *pending.previous);
    return state.forget(name);
}

// Finishes or undoes what an earlier run of this package's install left; the
// caller holds the package's install lock.
Result<void> recover_package(const ResourcePlaces& places, const std::string& name)
{
    auto& words = texts_of(places.texts);
    auto state = places.state();
    fs::path target = resource_target_dir(places.root, name);
    fs::path backup = backup_dir_for(target);
    fs::path staging = staging_dir_for(target);
    auto entry = TRY(state.entry(name));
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
                auto hash = resource_tree_hash(target, places.texts);
                new_in_place = hash.has_value() && hash.value() == *pending.tree_hash;
            }
        }
        if (new_in_place) {
            TRY(state.record(name, pending.version));
            note(places.texts, Note::Warn, fmt::format("{} install of version {} was interrupted after the swap; completed", name, pending.version));
        } else {
            std::error_code error;
            if (swap_started && path_exists(backup)) {
                fs::remove_all(target, error);
                if (error)
                    return Error(say(words.remove, target.string(), io_error(error)));
                fs::rename(backup, target, error);
                if (error)
                    return Error(say(words.restore, backup.string(), io_error(error)));
            } else if (swap_started) {
                fs::remove_all(target, error);
                if (error)
                    return Error(say(words.remove, target.string(), io_error(error)));
            }
            TRY(restore_state_entry(state, name, pending));
            note(places.texts, Note::Warn, fmt::format("{} install of version {} was interrupted; rolled back", name, pending.version));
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
            return Error(say(words.clean_up, backup.string(), io_error(error)));
    }
    remove_tree_quietly(backup);
    remove_tree_quietly(staging);
    return {};
}

// Moves the new tree into place: a rename, or, when the target lies on
// another file system after all, a copy whose tree hash is recorded first so
// that a half-copied folder never counts as installed.
Result<void> move_into_place(const ResourcePlaces& places, const std::string& name, PendingInstall& pending, const fs::path& source, const fs::path& target)
{
    auto& words = texts_of(places.texts);
    if (g_rename(source.c_str(), target.c_str()) == 0)
        return {};
    int code = errno;
    if (code != EXDEV)
        return Error(say(words.move, source.string(), target.string(), os_error_text(code)));
    pending.tree_hash = TRY(resource_tree_hash(source, places.texts));
    TRY(places.state().mark_installing(name, pending));
    note(places.texts, Note::Warn, fmt::format("rename across devices ({} -> {}), fallback to copy+remove", source.string(), target.string()));
    TRY(copy_dir_recursive(source, target, places.texts));
    std::error_code remove_error;
    fs::remove_all(source, remove_error);
    if (remove_error)
        return Error(say(words.remove_source, source.string(), io_error(remove_error)));
    return {};
}

}

Result<void> install_package_tree(const ResourcePlaces& places, const std::string& name, const std::string& version, const UnpackPackage& unpack)
{
    auto& words = texts_of(places.texts);
    auto state = places.state();
    fs::path target = resource_target_dir(places.root, name);
    std::error_code error;
    fs::create_directories(target.parent_path(), error);
    if (error)
        return Error(say(words.create_parent, target.parent_path().string(), io_error(error)));

    fs::create_directories(places.update_dir, error);
    FileLock lock(install_lock_path(places.update_dir, name));
    if (!lock.held())
        return Error(say(words.lock_install, name, os_error_text(lock.error())));
    TRY(recover_package(places, name));

    // Staging beside the install folder: the same file system, so the swap
    // below is a rename, never a copy.
    fs::path staging = staging_dir_for(target);
    remove_tree_quietly(staging);
    fs::create_directories(staging, error);
    if (error)
        return Error(say(words.create_staging, staging.string(), io_error(error)));
    if (auto unpacked = unpack(staging); unpacked.is_error()) {
        remove_tree_quietly(staging);
        return unpacked.release_error();
    }
    fs::path backup = backup_dir_for(target);
    fs::path source = install_source(staging, name);
    if (!path_exists(source))
        return Error(say(words.missing_source, source.string()));

    PendingInstall pending;
    pending.version = version;
    if (auto entry = TRY(state.entry(name)))
        pending.previous = entry->version;
    pending.replaces_folder = path_exists(target);
    TRY(state.mark_installing(name, pending));

    if (pending.replaces_folder) {
        fs::rename(target, backup, error);
        if (error) {
            auto message = say(words.back_up, target.string(), io_error(error));
            (void)restore_state_entry(state, name, pending);
            remove_tree_quietly(staging);
            return Error(message);
        }
    }
    if (auto moved = move_into_place(places, name, pending, source, target); moved.is_error()) {
        auto message = say(words.install_failed, name, target.string(), moved.error().message);
        if (path_exists(target))
            remove_tree_quietly(target);
        if (path_exists(backup))
            fs::rename(backup, target, error);
        (void)restore_state_entry(state, name, pending);
        remove_tree_quietly(staging);
        return Error(message);
    }

    // The old version stays as the backup until the new one is recorded; a
    // failed record leaves both for the next start-up to settle.
    TRY(state.record(name, version));
    remove_tree_quietly(backup);
    remove_tree_quietly(staging);
    return {};
}

void recover_interrupted_installs(const ResourcePlaces& places)
{
    // Looks without creating anything: a start-up that finds no state file
    // and no resource folder leaves none behind.
    auto state = places.state();
    std::set<std::string> names;
    std::error_code error;
    if (fs::exists(state.path(), error)) {
        auto entries = state.read();
        if (entries.is_error())
            return;
        for (auto& entry : entries.value())
            if (entry.installing)
                names.insert(entry.name);
    }
    for (auto folder : { places.root, places.root / "font-packages" }) {
        for (fs::directory_iterator it(folder, error); !error && it != fs::directory_iterator(); it.increment(error)) {
            std::string file = it->path().filename().string();
            if (file.ends_with(".bak"))
                file.resize(file.size() - 4);
            else if (file.starts_with(".") && file.ends_with(".staging"))
                file = file.substr(1, file.size() - 9);
            else
                continue;
            if (is_safe_resource_component(file) && resource_target_dir(places.root, file).parent_path() == folder)
                names.insert(file);
        }
    }
    if (names.empty())
        return;
    fs::create_directories(places.update_dir, error);
    if (error)
        return;
    for (auto& name : names) {
        if (!is_safe_resource_component(name))
            continue;
        FileLock lock(install_lock_path(places.update_dir, name), false);
        if (!lock.held()) {
            note(places.texts, Note::Info, fmt::format("{} is being installed by another process; left as it is", name));
            continue;
        }
        if (auto recovered = recover_package(places, name); recovered.is_error())
            note(places.texts, Note::Warn, fmt::format("{} could not be repaired after an interrupted install: {}", name, recovered.error().message));
    }
}

void set_resource_rename_for_testing(int (*rename)(const char*, const char*)) { g_rename = rename ? rename : ::rename; }

}
