#include "library_support.h"

#include <algorithm>
#include <array>
#include <base/strings.h>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <mutex>
#include <sodium.h>
#include <sys/stat.h>
#include <unordered_map>

namespace vorlane::library {

int64_t now_millis()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}


static std::array<uint8_t, 16> random_uuid_bytes()
{
    std::array<uint8_t, 16> bytes {};
    if (sodium_init() < 0)
        abort();
    randombytes_buf(bytes.data(), bytes.size());
    bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0f) | 0x40);
    bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3f) | 0x80);
    return bytes;
}

std::string uuid_v4_hex()
{
    auto bytes = random_uuid_bytes();
    std::string text;
    for (auto byte : bytes)
        text += fmt::format("{:02x}", byte);
    return text;
}

std::string uuid_v4()
{
    auto hex = uuid_v4_hex();
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" + hex.substr(20);
}









// Decodes one UTF-8 scalar at `offset`; returns its length (1 for a bad byte).
static size_t decode_utf8(std::string_view text, size_t offset, char32_t& out)
{
    auto byte = static_cast<unsigned char>(text[offset]);
    size_t length = byte < 0x80 ? 1 : (byte >> 5) == 0x6 ? 2 : (byte >> 4) == 0xe ? 3 : (byte >> 3) == 0x1e ? 4 : 1;
    if (offset + length > text.size())
        length = 1;
    if (length == 1) {
        out = byte;
        return 1;
    }
    char32_t value = byte & (0x7f >> length);
    for (size_t i = 1; i < length; ++i)
        value = (value << 6) | (static_cast<unsigned char>(text[offset + i]) & 0x3f);
    out = value;
    return length;
}

static bool is_unicode_space(char32_t c)
{
    return c == ' ' || (c >= 0x09 && c <= 0x0d) || c == 0x85 || c == 0xa0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200a)
        || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

std::string trim_unicode(std::string_view text)
{
    size_t start = 0;
    size_t end = text.size();
    while (start < end) {
        char32_t c;
        size_t length = decode_utf8(text, start, c);
        if (!is_unicode_space(c))
            break;
        start += length;
    }
    // Walk forward to find where the trailing white space begins.
    size_t last_content_end = start;
    for (size_t offset = start; offset < end;) {
        char32_t c;
        size_t length = decode_utf8(text, offset, c);
        offset += length;
        if (!is_unicode_space(c))
            last_content_end = offset;
    }
    return std::string(text.substr(start, last_content_end - start));
}

size_t utf8_length(std::string_view text)
{
    size_t count = 0;
    for (size_t offset = 0; offset < text.size(); ++count) {
        char32_t c;
        offset += decode_utf8(text, offset, c);
    }
    return count;
}

std::optional<Json> parse_json(std::string_view text)
{
    // Most stored JSON columns of list rows hold these two.
    if (text == "null")
        return Json(nullptr);
    if (text == "{}")
        return Json::object();
    auto parsed = Json::parse(text.begin(), text.end(), nullptr, false);
    if (parsed.is_discarded())
        return std::nullopt;
    return parsed;
}

std::string to_json_text(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

Result<std::optional<int64_t>> integer_member(const CommandArgs& args, std::string_view argument, const Json& object, std::string_view key,
    bool cut_fractions)
{
    if (!object.is_object())
        return std::optional<int64_t>();
    auto found = object.find(key);
    if (found == object.end() || !found->is_number())
        return std::optional<int64_t>();
    auto refuse = [&]() -> Error {
        return args.invalid(argument, fmt::format("invalid value: {} for `{}`, expected i64", describe_json_value(*found), key));
    };
    if (found->is_number_unsigned()) {
        auto number = found->get<uint64_t>();
        if (number > static_cast<uint64_t>(INT64_MAX))
            return refuse();
        return std::optional<int64_t>(static_cast<int64_t>(number));
    }
    if (found->is_number_integer())
        return std::optional<int64_t>(found->get<int64_t>());
    if (!cut_fractions)
        return std::optional<int64_t>();
    double whole = std::trunc(found->get<double>());
    // 2^63 itself does not fit; every double below it that is whole does.
    if (!std::isfinite(whole) || whole < -9223372036854775808.0 || whole >= 9223372036854775808.0)
        return refuse();
    return std::optional<int64_t>(static_cast<int64_t>(whole));
}

Result<void> require_objects(const CommandArgs& args, std::string_view argument, const std::vector<Json>& elements)
{
    for (size_t index = 0; index < elements.size(); ++index) {
        if (!elements[index].is_object())
            return args.invalid(argument, fmt::format("invalid type: {} at index {}, expected a map", describe_json_value(elements[index]), index));
    }
    return {};
}

std::optional<std::string> column_text(const sqlite::Statement& statement, int index) { return statement.column_text(index); }

std::string column_text_or(const sqlite::Statement& statement, int index, std::string_view fallback)
{
    auto value = statement.column_text(index);
    return value ? std::move(*value) : std::string(fallback);
}

std::optional<int64_t> column_int(const sqlite::Statement& statement, int index)
{
    if (statement.column_is_null(index))
        return std::nullopt;
    return statement.column_int(index);
}

std::optional<double> column_real(const sqlite::Statement& statement, int index)
{
    if (statement.column_is_null(index))
        return std::nullopt;
    return statement.column_double(index);
}







std::string sanitize_file_component(std::string_view text, std::string_view fallback)
{
    std::string out;
    for (char c : text) {
        bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
        out += keep ? c : '_';
    }
    out.erase(0, std::min(out.find_first_not_of('.'), out.size()));
    if (out.size() > 80)
        out.resize(80);
    if (out.empty())
        return std::string(fallback);
    return out;
}

Result<fs::path> copy_to_unique_file(const fs::path& source, const fs::path& folder, std::string_view stem, std::string_view extension)
{
    auto safe_stem = sanitize_file_component(stem, "file");
    auto safe_extension = sanitize_file_component(extension, "bin");
    // The name is claimed exclusively, so two copies in the same millisecond
    // pick different names instead of overwriting each other.
    return copy_to_unique_output_path(source, folder, safe_stem, safe_extension);
}

StagedFiles::StagedFiles(StagedFiles&& other) noexcept
    : m_new(std::exchange(other.m_new, {}))
    , m_replaced(std::exchange(other.m_replaced, {}))
    , m_committed(other.m_committed)
{
}

StagedFiles& StagedFiles::operator=(StagedFiles&& other) noexcept
{
    if (this != &other) {
        discard();
        m_new = std::exchange(other.m_new, {});
        m_replaced = std::exchange(other.m_replaced, {});
        m_committed = other.m_committed;
    }
    return *this;
}

StagedFiles::~StagedFiles() { discard(); }

void StagedFiles::discard()
{
    if (m_committed)
        return;
    std::error_code ignored;
    for (auto& file : m_new)
        fs::remove(file, ignored);
    m_new.clear();
}

void StagedFiles::commit()
{
    m_committed = true;
    std::error_code ignored;
    for (auto& file : m_replaced) {
        // A file that is also one of the new ones is still named by the row.
        if (std::find(m_new.begin(), m_new.end(), file) == m_new.end())
            fs::remove(file, ignored);
    }
}

bool is_inside_folder(const fs::path& path, const fs::path& folder) { return is_inside_any_folder(path, { folder }); }

// The old, thorough test: both sides resolved link by link.
static bool resolves_inside_any_folder(const fs::path& path, const std::vector<fs::path>& folders)
{
    std::error_code error;
    auto canonical_path = fs::canonical(path, error);
    if (error)
        return false;
    for (size_t index = 0; index < folders.size(); ++index) {
        // The media roots are often one folder twice (current and default).
        if (std::find(folders.begin(), folders.begin() + index, folders[index]) != folders.begin() + index)
            continue;
        auto canonical_folder = fs::canonical(folders[index], error);
        if (error)
            continue;
        auto [folder_end, path_end] = std::mismatch(canonical_folder.begin(), canonical_folder.end(), canonical_path.begin(), canonical_path.end());
        if (folder_end == canonical_folder.end())
            return true;
    }
    return false;
}

// An absolute path whose every component is a name: no "." or "..", no
// doubled or trailing slash. Below a folder written so, a path written so
// means what its text says once none of its own components is a link.
static bool is_plain_absolute(std::string_view text)
{
    if (text.size() < 2 || text.front() != '/')
        return false;
    size_t start = 1;
    while (start <= text.size()) {
        auto end = std::min(text.find('/', start), text.size());
        auto part = text.substr(start, end - start);
        if (part.empty() || part == "." || part == "..")
            return false;
        start = end + 1;
    }
    return true;
}

// Whether `path` (plain) lies below `folder` (plain, a proper prefix of it)
// without a link among the components it adds: each is looked at without
// following it. None when one of them cannot be looked at.
static std::optional<bool> lies_below_without_links(std::string path, size_t folder_length)
{
    for (size_t end = path.find('/', folder_length + 1);; end = path.find('/', end + 1)) {
        char saved = 0;
        if (end != std::string::npos)
            saved = std::exchange(path[end], '\0');
        struct stat info {};
        bool seen = ::lstat(path.c_str(), &info) == 0;
        if (end != std::string::npos)
            path[end] = saved;
        if (!seen)
            return std::nullopt;
        if (S_ISLNK(info.st_mode))
            return false;
        if (end == std::string::npos)
            return true;
    }
}

static bool starts_with_folder(std::string_view path, std::string_view folder)
{
    return path.size() > folder.size() + 1 && path.starts_with(folder) && path[folder.size()] == '/';
}

namespace {

struct FolderIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FolderIdentity&) const = default;
};

std::optional<FolderIdentity> folder_identity(const std::string& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return std::nullopt;
    return FolderIdentity { info.st_dev, info.st_ino };
}

// The resolved form of folders asked about (the media roots, a handful),
// worked out once: a path may name a file through the folder's real place.
struct ResolvedFolder {
    std::string canonical;
    FolderIdentity identity;
};

std::mutex resolved_folders_mutex;
std::unordered_map<std::string, ResolvedFolder> resolved_folders;
constexpr size_t resolved_folders_limit = 32;

// The resolved form of `folder` when it still is the folder that `folder`
// names now (the same directory at both texts); worked out again otherwise.
std::optional<std::string> resolved_folder(const std::string& folder)
{
    auto identity = folder_identity(folder);
    if (!identity)
        return std::nullopt;
    {
        std::lock_guard lock(resolved_folders_mutex);
        auto found = resolved_folders.find(folder);
        if (found != resolved_folders.end() && found->second.identity == *identity) {
            auto canonical = found->second.canonical;
            // Links may have changed along the resolved text since.
            if (folder_identity(canonical) == identity)
                return canonical;
        }
    }
    std::error_code error;
    auto canonical = fs::canonical(folder, error).string();
    if (error || folder_identity(canonical) != identity)
        return std::nullopt;
    std::lock_guard lock(resolved_folders_mutex);
    if (resolved_folders.size() >= resolved_folders_limit)
        resolved_folders.clear();
    resolved_folders[folder] = ResolvedFolder { canonical, *identity };
    return canonical;
}

}

// A path written below a folder, as the program writes the paths it keeps,
// is settled by looking at the components below the folder alone; any other
// path, or one with a link below the folder, is resolved in full.
bool is_inside_any_folder(const fs::path& path, const std::vector<fs::path>& folders)
{
    const auto& text = path.native();
    if (is_plain_absolute(text)) {
        std::vector<std::string> plain_folders;
        for (auto& folder : folders) {
            auto folder_text = folder.native();
            while (folder_text.size() > 1 && folder_text.back() == '/')
                folder_text.pop_back();
            if (is_plain_absolute(folder_text))
                plain_folders.push_back(std::move(folder_text));
        }
        // The folders as written first (no look-up of their own), then their resolved forms.
        for (auto& folder : plain_folders) {
            if (starts_with_folder(text, folder) && lies_below_without_links(text, folder.size()) == true)
                return true;
        }
        for (auto& folder : plain_folders) {
            if (starts_with_folder(text, folder))
                continue;
            auto canonical = resolved_folder(folder);
            if (canonical && starts_with_folder(text, *canonical) && lies_below_without_links(text, canonical->size()) == true)
                return true;
        }
    }
    return resolves_inside_any_folder(path, folders);
}

Result<void> for_each_row(sqlite::Database& database, const std::string& sql, const std::vector<sqlite::Value>& values,
    std::string_view prepare_failure, std::string_view step_failure, const std::function<Result<void>(const sqlite::Statement&)>& read)
{
    auto prepared = database.prepare(sql);
    if (prepared.is_error())
        return Error(std::string(prepare_failure) + ": " + prepared.error().message);
    auto statement = prepared.release_value();
    if (auto bound = statement.bind_all(values); bound.is_error())
        return Error(std::string(prepare_failure) + ": " + bound.error().message);
    while (true) {
        auto stepped = statement.step();
        if (stepped.is_error())
            return Error(std::string(step_failure) + ": " + stepped.error().message);
        if (!stepped.value())
            return {};
        TRY(read(statement));
    }
}

Result<std::string> required_text(const sqlite::Statement& statement, int index, std::string_view name, std::string_view failure)
{
    auto text = column_text(statement, index);
    if (!text)
        return Error(std::string(failure) + ": Invalid column type Null at index: " + std::to_string(index) + ", name: " + std::string(name));
    return *text;
}

Result<void> in_transaction(sqlite::Database& database, std::string_view begin_failure, std::string_view commit_failure,
    const std::function<Result<void>()>& work)
{
    if (auto begun = database.execute("BEGIN IMMEDIATE"); begun.is_error())
        return Error(std::string(begin_failure) + begun.error().message);
    if (auto done = work(); done.is_error()) {
        (void)database.execute("ROLLBACK");
        return done.release_error();
    }
    if (auto committed = database.execute("COMMIT"); committed.is_error()) {
        (void)database.execute("ROLLBACK");
        return Error(std::string(commit_failure) + committed.error().message);
    }
    return {};
}

Result<void> run_bound(sqlite::Statement& statement, const std::vector<sqlite::Value>& values)
{
    (void)statement.reset();
    TRY(statement.bind_all(values));
    while (TRY(statement.step())) { }
    return {};
}

}
