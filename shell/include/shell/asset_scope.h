#pragma once

#include <base/result.h>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace vorlane::shell {

namespace fs = std::filesystem;

// Which local files the page may load (asset URLs and the media server).
// Patterns are absolute glob paths where "**" spans any number of components
// and "*" any run inside one; a pattern that starts with "**" matches at any
// depth. Folders admitted at run time join the scope with all they hold.
// Thread-safe.
class AssetScope {
public:
    void add_pattern(std::string pattern);
    // A folder with everything below it.
    Result<void> allow_directory(const fs::path& folder);
    // A folder's direct entries only.
    Result<void> allow_directory_entries(const fs::path& folder);
    // One file, as written and with its links resolved; no neighbour of it.
    void allow_file(const fs::path& file);

    // Lexical test of an absolute, normalised path.
    bool matches(const fs::path& path) const;

    struct OpenFile {
        int fd = -1;
        uint64_t size = 0;
        fs::path real_path;
    };
    // Opens a regular file for reading when it lies inside the scope both as
    // written and after resolving links: lexical normalisation, canonical path,
    // open(O_NOFOLLOW), then the real path of the open descriptor is checked
    // again. The caller owns the descriptor.
    Result<OpenFile> open_file(const fs::path& requested) const;

    std::vector<std::string> patterns() const;

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_patterns;
    std::vector<std::string> m_files;
};

bool glob_path_matches(std::string_view pattern, std::string_view path);

}
