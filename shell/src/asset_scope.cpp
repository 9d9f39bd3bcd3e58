/*
 * Keeps the list of local paths that may be loaded and opens files against it. Grants arrive
 * either as glob patterns, folders included, or as exact file names, and both lists are guarded by
 * one mutex and only grow. A lookup normalises the path as text, tries the exact names first and
 * then the patterns, so an empty scope refuses everything. Opening repeats that lookup on the
 * written path, the resolved path and the path of the open descriptor, and a failure at any stage
 * ends the call.
 */
#include <shell/asset_scope.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vorlane::shell {

// Matches one path component. On a mismatch after a star, the scan returns to just behind that
// star and gives it one more character. For "*.png" against "a.b.png", the first dot matches but
// "b" is not "p", so the star grows until it covers "a.b".
static bool component_matches(std::string_view pattern, std::string_view text)
{
    // Classic wildcard match with backtracking for "*" and "?".
    size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
            ++p, ++t;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    // Stars left over at the end stand for nothing, so "a*" accepts "a".
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

// Empty parts are dropped, so "/a//b/" and "a/b" split alike. The parts are views into the
// argument, whose text must outlive them.
static std::vector<std::string_view> components(std::string_view path)
{
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (start <= path.size()) {
        auto slash = path.find('/', start);
        auto part = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (!part.empty())
            parts.push_back(part);
        if (slash == std::string_view::npos)
            break;
        start = slash + 1;
    }
    return parts;
}

static bool match_components(const std::vector<std::string_view>& pattern, size_t p,
    const std::vector<std::string_view>& path, size_t i)
{
    while (p < pattern.size()) {
        if (pattern[p] == "**") {
            for (size_t skip = i; skip <= path.size(); ++skip) {
                if (match_components(pattern, p + 1, path, skip))
                    return true;
            }
            return false;
        }
        if (i >= path.size() || !component_matches(pattern[p], path[i]))
            return false;
        ++p, ++i;
    }
    return i == path.size();
}

bool glob_path_matches(std::string_view pattern, std::string_view path)
{
    return match_components(components(pattern), 0, components(path), 0);
}

void AssetScope::add_pattern(std::string pattern)
{
    std::lock_guard lock(m_mutex);
    m_patterns.push_back(std::move(pattern));
}

static std::string escape_glob(const std::string& text)
{
    std::string escaped;
    for (char c : text) {
        // Folder names with wildcard characters are rare; keep them literal by
        // matching any single character in their place.
        escaped += (c == '*' || c == '?' || c == '[') ? '?' : c;
    }
    return escaped;
}

// Resolves links in the part of the path that exists, so a folder can be admitted before it is
// created.
static Result<fs::path> canonical_folder(const fs::path& folder)
{
    std::error_code error;
    auto canonical = fs::weakly_canonical(folder, error);
    if (error || !canonical.is_absolute())
        return Error(fmt::format("invalid path {}: {}", folder.string(), error ? error.message() : "not absolute"));
    return canonical;
}

Result<void> AssetScope::allow_directory(const fs::path& folder)
{
    // The name is escaped before the suffix is added, which keeps the suffix a working wildcard.
    add_pattern(escape_glob(TRY(canonical_folder(folder)).string()) + "/**");
    return {};
}

Result<void> AssetScope::allow_directory_entries(const fs::path& folder)
{
    add_pattern(escape_glob(TRY(canonical_folder(folder)).string()) + "/*");
    return {};
}

void AssetScope::allow_file(const fs::path& file)
{
    // A relative path is ignored without an error.
    if (!file.is_absolute())
        return;
    auto normal = file.lexically_normal().string();
    std::error_code error;
    auto real = fs::weakly_canonical(file, error);
    std::lock_guard lock(m_mutex);
    m_files.push_back(normal);
    // Opening checks the resolved path too, so a file picked through a link is admitted by both names.
    if (!error && real.string() != normal)
        m_files.push_back(real.string());
}

std::vector<std::string> AssetScope::patterns() const
{
    std::lock_guard lock(m_mutex);
    return m_patterns;
}

// Takes the mutex itself, so a caller must not already hold it.
bool AssetScope::matches(const fs::path& path) const
{
    auto text = path.lexically_normal().string();
    std::lock_guard lock(m_mutex);
    for (auto& file : m_files) {
        if (file == text)
            return true;
    }
    for (auto& pattern : m_patterns) {
        if (glob_path_matches(pattern, text))
            return true;
    }
    return false;
}

Result<AssetScope::OpenFile> AssetScope::open_file(const fs::path& requested) const
{
    if (!requested.is_absolute())
        return Error("asset path is not absolute");
    auto normal = requested.lexically_normal();
    for (auto& part : normal) {
        if (part == "..")
            return Error("asset path leaves the scope");
    }
    if (!matches(normal))
        return Error(fmt::format("asset {} is not allowed by the scope", normal.string()));
    std::error_code error;
    auto canonical = fs::canonical(normal, error);
    if (error)
        return Error(fmt::format("asset {} not found", normal.string()));
    if (!matches(canonical))
        return Error(fmt::format("asset {} resolves outside the scope", normal.string()));
    // O_NONBLOCK keeps the open from hanging on a FIFO without a writer; the file type can only be
    // checked afterwards. O_NOFOLLOW guards just the last component, so a parent folder replaced
    // by a link is left to the descriptor check below.
    int fd = ::open(canonical.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return Error(fmt::format("failed to open asset {}: {}", canonical.string(), std::strerror(errno)));
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return Error(fmt::format("asset {} is not a regular file", canonical.string()));
    }
    // The file could have been swapped between the check and the open.
    auto real = fs::read_symlink(fmt::format("/proc/self/fd/{}", fd), error);
    if (error || !matches(real)) {
        ::close(fd);
        return Error(fmt::format("asset {} resolves outside the scope", normal.string()));
    }
    // Non-blocking mode was needed only for the open, so the caller gets an ordinary blocking
    // descriptor.
    int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return OpenFile { fd, static_cast<uint64_t>(info.st_size), real };
}

}
