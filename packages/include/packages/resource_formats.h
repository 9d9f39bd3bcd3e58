#pragma once

#include <base/json.h>
#include <base/result.h>
#include <base/files.h>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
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

// An install under way, recorded in the package's state entry before the old
// folder is moved aside, so that a start-up after a kill can tell a finished
// swap from a torn one. Written as the entry's "installing" object, with the
// entry's "version" set to "installing"; readers of the plain format see an
// unknown version and offer the package again.
struct PendingInstall {
    std::string version;                  // the manifest version going in
    std::optional<std::string> previous;  // the entry's version before, none for a first install
    bool replaces_folder = false;         // an install folder existed and goes to <name>.bak
    std::optional<std::string> tree_hash; // the new tree's hash, when it is copied rather than renamed
};

inline constexpr std::string_view installing_version = "installing";

struct InstalledResource {
    std::string name;
    std::string version;
    std::optional<PendingInstall> installing;
};

// The two programs word their failures differently.
enum class ResourceTexts {
    Application,
    Installer,
};

// Strict: a missing required key, a repeated key or a value of the wrong type
// makes the whole manifest invalid; other keys are ignored.
Result<ResourceManifest> parse_resource_manifest(std::string_view text);

// Names and versions end up in paths: [A-Za-z0-9._+-]+ and not "." or "..".
bool is_safe_resource_component(std::string_view text);

// True when `candidate` is an older version than `installed`, both read as
// package versions ("1.2.0", "2024.05.01", "1.0.0-beta+b1"); versions that do
// not read so (tree hashes, "local-files") are never older. Always false when
// VORLANE_RESOURCE_ALLOW_DOWNGRADE is "1" or "true" and the test switches are
// on (update_channel.h).
bool is_resource_downgrade(std::string_view candidate, std::string_view installed);

// installed-resources.json: {"resources": [{"name", "version", "installing"?}, ...]};
// other keys are ignored, a missing list is an empty one.
Result<std::vector<InstalledResource>> parse_installed_state(const std::string& text);
// The two-space pretty form without a final line break.
std::string serialize_installed_state(const std::vector<InstalledResource>& resources);

// Serialises read-modify-write of the state file: one mutex for the threads of
// this process and an advisory lock (flock) on "<state file>.lock" for the
// other program.
class InstalledStateLock {
public:
    explicit InstalledStateLock(const fs::path& state_path);

private:
    std::lock_guard<std::recursive_mutex> m_guard;
    FileLock m_file;
};

bool is_font_package(std::string_view name);
// <root>/<name>, or <root>/font-packages/<name> for names that begin with "font-".
fs::path resource_target_dir(const fs::path& root, const std::string& name);
// A folder (links followed) holding at least one file somewhere below it.
bool dir_has_files(const fs::path& folder);
// dir_has_files, and for "cover-engine" and "scripts" every marker file of the package.
bool resource_files_present(std::string_view name, const fs::path& folder);
// The presence rule for a state entry: its files are present and, while the
// entry is still marked "installing", only a copied tree whose hash is the
// recorded one counts; a folder in the middle of a swap never does.
bool installed_resource_present(const InstalledResource& entry, const fs::path& folder);
// Working folders of an install that sit beside the install folders and are
// never packages themselves: "<name>.bak" and ".<name>.staging".
bool is_install_work_folder(std::string_view folder_name);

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
