#pragma once

#include <base/json.h>
#include <base/result.h>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The resource-package formats the application and the installer share: the
// manifest, the installed-state document, the folders packages install into,
// the files that prove a package is whole, and the SHA-256 fingerprints of
// files and installed folders. Both programs read and write the same files in
// the application's data folder, so the rules live here once. Blocking.
namespace vorlane {

namespace fs = std::filesystem;

struct ResourceItem {
    std::string name;
    std::string version;
    uint64_t size = 0;
    std::string sha256;
    std::string url;
};

struct ResourceManifest {
    uint32_t format_version = 1;
    std::vector<ResourceItem> resources;

    // The first item with exactly this name.
    const ResourceItem* find(std::string_view name) const;
};

struct InstalledResource {
    std::string name;
    std::string version;
};

// The two programs word their failures differently.
enum class ResourceTexts {
    Application,
    Installer,
};

// Strict: a missing required key, a repeated key or a value of the wrong type
// makes the whole manifest invalid; other keys are ignored.
Result<ResourceManifest> parse_resource_manifest(std::string_view text);

// Names and versions end up in paths: [A-Za-z0-9._-]+ and not "." or "..".
bool is_safe_resource_component(std::string_view text);

// installed-resources.json: {"resources": [{"name", "version"}, ...]}; other
// keys are ignored, a missing list is an empty one.
Result<std::vector<InstalledResource>> parse_installed_state(const std::string& text);
// The two-space pretty form without a final line break.
std::string serialize_installed_state(const std::vector<InstalledResource>& resources);

// Serialises read-modify-write of the state file: one mutex for the threads of
// this process and an advisory lock (flock) on "<state file>.lock" for the
// other program.
class InstalledStateLock {
public:
    explicit InstalledStateLock(const fs::path& state_path);
    ~InstalledStateLock();
    InstalledStateLock(const InstalledStateLock&) = delete;
    InstalledStateLock& operator=(const InstalledStateLock&) = delete;

private:
    std::lock_guard<std::recursive_mutex> m_guard;
    int m_fd = -1;
};

bool is_font_package(std::string_view name);
// <root>/<name>, or <root>/font-packages/<name> for names that begin with "font-".
fs::path resource_target_dir(const fs::path& root, const std::string& name);
// A folder (links followed) holding at least one file somewhere below it.
bool dir_has_files(const fs::path& folder);
// dir_has_files, and for "cover-engine" and "scripts" every marker file of the package.
bool resource_files_present(std::string_view name, const fs::path& folder);

// Incremental SHA-256 with the processor's hash instructions.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void reset();
    void update(const void* data, size_t size);
    // 64 lower-case hexadecimal characters; ends this round of hashing.
    std::string hex_digest();

private:
    struct Context;
    Context* m_context;
};

// The file's digest, read in blocks of 64 KiB.
Result<std::string> file_sha256_hex(const fs::path& path, ResourceTexts texts = ResourceTexts::Application);
// (path relative to `base` with "/" separators, file digest) of every file below `folder`.
Result<std::vector<std::pair<std::string, std::string>>> collect_resource_files(const fs::path& base, const fs::path& folder,
    ResourceTexts texts = ResourceTexts::Application);
// The folder's fingerprint: SHA-256 over the sorted (path, NUL, digest, NUL) of its files.
Result<std::string> resource_tree_hash(const fs::path& folder, ResourceTexts texts = ResourceTexts::Application);

// Copies a folder tree, replacing files that exist (permission bits kept).
Result<void> copy_dir_recursive(const fs::path& source, const fs::path& destination, ResourceTexts texts = ResourceTexts::Application);

}
