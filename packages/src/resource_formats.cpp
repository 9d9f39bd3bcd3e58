/*
 * Turns the JSON texts of the resource manifest and the installed state into structs and back, and
 * answers questions about package folders: where one belongs, whether its files are there and what
 * its tree hashes to. A manifest reaches parse_resource_manifest only after
 * fetch_signed_resource_manifest has verified its signature. The installed state goes through
 * parse_installed_state and serialize_installed_state while InstalledStateFile holds an
 * InstalledStateLock. Hashing is layered: Sha256 digests bytes, file_sha256_hex a file,
 * resource_tree_hash a whole folder. The tree hash tells a finished cross-device copy from a
 * half-copied one, so the install code and installed_resource_present depend on its exact byte
 * layout.
 */
#include <packages/resource_formats.h>

#include "resource_texts.h"
#include <algorithm>
#include <base/files.h>
#include <base/strings.h>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <fmt/format.h>
#include <openssl/evp.h>
#include <packages/update_channel.h>
#include <packages/versions.h>
#include <set>
#include <unistd.h>

namespace vorlane {

using packages_detail::io_error;
using packages_detail::say;
using packages_detail::texts_of;

namespace {

// Parses JSON and refuses an object that names one key twice.
Result<Json> parse_json_without_repeats(std::string_view text)
{
    // One set of seen keys per open container, innermost last. {"a":{"a":1}} passes because the
    // inner object has its own set, while {"a":1,"a":2} is refused.
    std::vector<std::set<std::string>> keys;
    std::string repeated;
    Json::parser_callback_t callback = [&](int, Json::parse_event_t event, Json& parsed) {
        switch (event) {
        case Json::parse_event_t::object_start:
        // Arrays push a set too, although they have no keys, so that each end event pops exactly
        // what its start event pushed.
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
        // True keeps the value in the result; the callback only watches. A repeat is therefore
        // reported after the parse, and a syntax error anywhere in the text takes precedence over
        // it.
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

// A single mutex for the whole process, whatever the state path. It is recursive, so a thread that
// already holds it can lock it again without blocking itself.
std::recursive_mutex& state_mutex()
{
    static std::recursive_mutex instance;
    return instance;
}

}

// Returns the first match, since parsing does not refuse two entries of one name. The pointer
// refers into `resources` and is valid only until that vector changes or the manifest is
// destroyed.
const ResourceItem* ResourceManifest::find(std::string_view name) const
{
    for (auto& item : resources)
        if (item.name == name)
            return &item;
    return nullptr;
}

// Accepts a text that can stand as one path component: no separators, and neither "." nor "..".
// The ranges are spelled out so that the locale plays no part and bytes outside ASCII fail.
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
    if (const char* allowed = std::getenv("VORLANE_RESOURCE_ALLOW_DOWNGRADE"); allowed && test_switches_on()) {
        auto value = to_lower_ascii(trim(allowed));
        if (value == "1" || value == "true")
            return false;
    }
    // Only two versions that both parse can be ordered; a tree hash on either side means "not a
    // downgrade". Candidate "1.9" against installed "1.10" is one, because 9 < 10 as numbers,
    // while "1.2" against "1.2.0" compares equal and is not.
    auto a = parse_package_version(candidate);
    auto b = parse_package_version(installed);
    return a && b && compare_versions(*a, *b) < 0;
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
        // The JSON library stores non-negative integers as unsigned, so -1 and 1.0 both fail here.
        // The range test has to precede the cast below, which would turn 4294967296 into 0.
        if (!found->is_number_unsigned() || found->get<uint64_t>() > UINT32_MAX)
            return Error(fmt::format("invalid type: {}, expected u32", describe_json_value(*found)));
        manifest.format_version = uint32_t(found->get<uint64_t>());
    }
    // A manifest without `resources` is valid and yields an empty list, but one malformed entry
    // rejects the whole manifest, because TRY returns its error at once. Unknown fields are
    // ignored.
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
            // Zero is accepted: download_package_file then skips its test for an already complete
            // part and reports progress against a total of 1.
            item.size = size->get<uint64_t>();
            item.sha256 = TRY(text_field(entry, "sha256"));
            item.url = TRY(text_field(entry, "url"));
            manifest.resources.push_back(std::move(item));
        }
    }
    return manifest;
}

// Takes the process-wide mutex and a lock file beside the state. The `+=` extends the file name of
// a temporary copy, giving "installed-resources.json.lock", where `/` would add a component.
InstalledStateLock::InstalledStateLock(const fs::path& state_path)
    : m_guard(state_mutex())
    , m_file(fs::path(state_path) += ".lock")
{
}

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
        // An `installing` object marks an install that has not been settled. Its version is
        // required, while the other fields are taken only when present with the right type.
        // Without `previous`, a rollback removes the entry instead of restoring an older version.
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

// Leaves unset optionals out rather than writing null, so that parse_installed_state reads them
// back as unset. The dump throws on strings that are not valid UTF-8; InstalledStateFile::change
// catches that before it touches the file.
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

bool is_font_package(std::string_view name) { return name.starts_with("font-"); }

// Fonts go one level deeper: "font-x" lands in root/font-packages/font-x. `name` must be a single
// relative component, as `/` lets an absolute path replace `root`. recover_interrupted_installs
// scans both parent folders, so a new location has to be added there too.
fs::path resource_target_dir(const fs::path& root, const std::string& name)
{
    return is_font_package(name) ? root / "font-packages" / name : root / name;
}

// True as soon as a regular file turns up at any depth; a tree of empty folders counts as having
// none. A folder that cannot be opened gives false rather than an error.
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
    // Packages without a marker list count as present with a single file; the two listed ones need
    // each of their markers.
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
    // Without a tree hash nothing here can show that the folder is the new version, so it counts
    // as absent until recover_package settles the entry. With one, the folder counts only if it
    // hashes to the recorded value, which means reading every file in it.
    if (!entry.installing->tree_hash)
        return false;
    auto hash = resource_tree_hash(folder);
    return hash.has_value() && hash.value() == *entry.installing->tree_hash;
}

// Matches the names that backup_dir_for and staging_dir_for build: "scripts.bak" and
// ".scripts.staging". The three have to change together.
bool is_install_work_folder(std::string_view folder_name)
{
    return folder_name.ends_with(".bak") || (folder_name.starts_with(".") && folder_name.ends_with(".staging"));
}

struct Sha256::Context {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
};

Sha256::Sha256()
    : m_context(new Context)
{
    reset();
}

Sha256::~Sha256()
{
    // Context has no destructor of its own, so the OpenSSL context must be freed before the struct
    // that holds the pointer to it.
    EVP_MD_CTX_free(m_context->context);
    delete m_context;
}

// Starts a new digest in the same context and drops the bytes fed so far. download_package_file
// relies on this when a server answers a resumed request with the whole package.
void Sha256::reset() { EVP_DigestInit_ex(m_context->context, EVP_sha256(), nullptr); }

void Sha256::update(const void* data, size_t size) { EVP_DigestUpdate(m_context->context, data, size); }

// Finishes the digest, so reset() must come before further updates. Each byte gives two lower-case
// digits, high half first (0xAF becomes "af"), 64 characters in all. Callers compare the result as
// plain text, so the case matters.
std::string Sha256::hex_digest()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(m_context->context, digest, &length);
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        out.push_back(digits[digest[i] >> 4]);
        out.push_back(digits[digest[i] & 15]);
    }
    return out;
}

Result<std::string> file_sha256_hex(const fs::path& path, ResourceTexts texts)
{
    auto& words = texts_of(texts);
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return Error(say(words.open_file, path.string(), os_error_text(errno)));
    Sha256 state;
    std::vector<unsigned char> buffer(65536);
    for (;;) {
        ssize_t count = ::read(fd, buffer.data(), buffer.size());
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0) {
            // Saved first because close() may overwrite errno.
            int code = errno;
            ::close(fd);
            return Error(say(words.read_file, path.string(), os_error_text(code)));
        }
        if (count == 0)
            break;
        state.update(buffer.data(), size_t(count));
    }
    ::close(fd);
    return state.hex_digest();
}

Result<std::vector<std::pair<std::string, std::string>>> collect_resource_files(const fs::path& base, const fs::path& folder, ResourceTexts texts)
{
    auto& words = texts_of(texts);
    std::vector<std::pair<std::string, std::string>> files;
    // Folders still to visit, kept as a list instead of recursing. The resulting order depends on
    // the file system, so a caller that needs a stable one must sort.
    std::vector<fs::path> pending { folder };
    while (!pending.empty()) {
        fs::path current = pending.back();
        pending.pop_back();
        std::error_code error;
        fs::directory_iterator it(current, error);
        if (error)
            return Error(say(words.read_dir, current.string(), io_error(error)));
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
                return Error(say(words.relative_path, "prefix not found"));
            std::string text = to_valid_utf8(relative.string());
            // Paths use "/" in the list, so the text that gets hashed has one separator style.
            std::replace(text.begin(), text.end(), '\\', '/');
            files.emplace_back(std::move(text), TRY(file_sha256_hex(it->path(), texts)));
        }
    }
    return files;
}

Result<std::string> resource_tree_hash(const fs::path& folder, ResourceTexts texts)
{
    auto files = TRY(collect_resource_files(folder, folder, texts));
    // Sorting makes the hash independent of directory order. Each file then adds its path, a zero
    // byte, its hex digest and another zero byte; neither text can contain a zero, so the
    // boundaries stay unambiguous. Empty folders and file modes do not count. Changing this layout
    // would invalidate the tree hashes already stored in installed states.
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

// Merges into `destination`: files of the same name are overwritten and others stay. A failure
// leaves what was copied so far; install_package_tree then removes the target, and after a crash
// recover_package compares it with the tree hash recorded before the copy began.
Result<void> copy_dir_recursive(const fs::path& source, const fs::path& destination, ResourceTexts texts)
{
    auto& words = texts_of(texts);
    std::error_code error;
    fs::create_directories(destination, error);
    if (error)
        return Error(say(words.create_dir, destination.string(), io_error(error)));
    fs::directory_iterator it(source, error);
    if (error)
        return Error(say(words.read_dir, source.string(), io_error(error)));
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error)
            break;
        fs::path target = destination / it->path().filename();
        std::error_code type_error;
        if (it->is_directory(type_error)) {
            TRY(copy_dir_recursive(it->path(), target, texts));
            continue;
        }
        std::error_code copy_error;
        fs::copy_file(it->path(), target, fs::copy_options::overwrite_existing, copy_error);
        if (copy_error)
            return Error(say(words.copy, it->path().string(), target.string(), io_error(copy_error)));
    }
    return {};
}

}
