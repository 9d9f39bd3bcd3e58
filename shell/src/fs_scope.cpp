/*
 * Decides which paths the file commands may use. `allow_file` and `allow_directory` append entries
 * to a list under a mutex, and `is_allowed` compares a path with them in two forms, as written and
 * with links resolved. `admit_chosen_path` enters a chosen path both here and in the asset scope.
 * A separate wildcard matcher for URL patterns closes the code.
 */
#include <shell/asset_scope.h>
#include <shell/facilities.h>

namespace vorlane::shell {

namespace {

fs::path normal_form(const fs::path& path)
{
    auto normal = path.lexically_normal();
    // "/a/b/" and "/a/b" name the same thing.
    if (normal.has_relative_path() && normal.filename().empty())
        normal = normal.parent_path();
    return normal;
}

bool is_inside(const fs::path& child, const fs::path& parent)
{
    // Compares whole path components, not characters: "/a/bc" is not inside "/a/b". A path counts
    // as inside itself.
    auto [parent_end, child_at] = std::mismatch(parent.begin(), parent.end(), child.begin(), child.end());
    return parent_end == parent.end();
}

}

// Stores the path as written and, if different, its resolved form, because `is_allowed` looks for
// both. `weakly_canonical` accepts a file that does not exist yet, such as a save target.
void FileSystemScope::allow_file(const fs::path& path)
{
    std::lock_guard lock(m_mutex);
    m_entries.push_back({ normal_form(path), false, ScopeDepth::Entry });
    std::error_code error;
    auto real = fs::weakly_canonical(path, error);
    if (!error && real != normal_form(path))
        m_entries.push_back({ normal_form(real), false, ScopeDepth::Entry });
}

void FileSystemScope::allow_directory(const fs::path& path, ScopeDepth depth)
{
    std::lock_guard lock(m_mutex);
    m_entries.push_back({ normal_form(path), true, depth });
    std::error_code error;
    auto real = fs::weakly_canonical(path, error);
    if (!error && real != normal_form(path))
        m_entries.push_back({ normal_form(real), true, depth });
}

// The caller must hold `m_mutex` and pass a path that went through `normal_form`, as the entries
// did.
bool FileSystemScope::matches_locked(const fs::path& normal) const
{
    for (auto& entry : m_entries) {
        if (normal == entry.path)
            return true;
        if (!entry.directory)
            continue;
        // With depth `Entry`, "/a/b" admits itself and "/a/b/c" but not "/a/b/c/d"; otherwise
        // everything below it matches.
        if (entry.depth == ScopeDepth::Entry ? normal.parent_path() == entry.path : is_inside(normal, entry.path))
            return true;
    }
    return false;
}

bool FileSystemScope::is_allowed(const fs::path& path) const
{
    if (!path.is_absolute())
        return false;
    auto normal = normal_form(path);
    std::error_code error;
    // Links must not lead out of the scope: the resolved path has to pass as well.
    auto real = fs::weakly_canonical(normal, error);
    if (error)
        return false;
    // Locked only after the links are resolved, so this disk access does not block other threads.
    std::lock_guard lock(m_mutex);
    return matches_locked(normal) && matches_locked(normal_form(real));
}

void admit_chosen_path(Shell& shell, const fs::path& path, bool directory, ScopeDepth depth)
{
    // For a file `depth` has no effect.
    if (!directory) {
        shell.fs_scope().allow_file(path);
        shell.asset_scope().allow_file(path);
        return;
    }
    shell.fs_scope().allow_directory(path, depth);
    // A folder that cannot be resolved admits nothing more; the pick itself still answers.
    if (depth == ScopeDepth::EverythingBelow)
        (void)shell.asset_scope().allow_directory(path);
    else
        (void)shell.asset_scope().allow_directory_entries(path);
}

// A function-local static: all `Shell` objects share the one scope.
FileSystemScope& Shell::fs_scope()
{
    static FileSystemScope scope;
    return scope;
}

bool url_glob_matches(std::string_view pattern, std::string_view text)
{
    // Iterative wildcard match with one backtrack point.
    size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
    // A star first matches nothing; on a later mismatch it takes one more character and matching
    // resumes after it. With "a*c" and "abcc" the star grows from "" to "b" and then to "bc",
    // where the pattern ends together with the text.
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    // The text is used up, so what remains of the pattern may only be stars.
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

}
