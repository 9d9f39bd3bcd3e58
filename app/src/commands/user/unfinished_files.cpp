#include "unfinished_files.h"

#include "library_support.h"
#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <fmt/format.h>
#include <mutex>
#include <platform/process.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace vorlane::unfinished {

namespace {

struct Ledger {
    std::mutex mutex;
    fs::path folder;
    int fd = -1;
};

Ledger& ledger()
{
    static Ledger instance;
    return instance;
}

bool all_hex(std::string_view text) { return text.find_first_not_of("0123456789abcdef") == std::string_view::npos; }

// A process is taken as running while a process of that pid and start time exists.
bool process_running(const std::string& identity)
{
    auto dot = identity.find('.');
    if (dot == std::string::npos)
        return false;
    auto pid = static_cast<pid_t>(std::strtol(identity.substr(0, dot).c_str(), nullptr, 10));
    if (pid <= 0)
        return false;
    auto start = platform::process_start_ticks(pid);
    return start && std::to_string(*start) == identity.substr(dot + 1);
}

}

void set_ledger_folder(const fs::path& folder)
{
    auto& book = ledger();
    std::lock_guard lock(book.mutex);
    if (book.folder == folder)
        return;
    book.folder = folder;
    if (book.fd >= 0)
        ::close(book.fd);
    book.fd = -1;
}

std::string partial_name(std::string_view stem, std::string_view extension)
{
    auto name = fmt::format(".{}.{}.partial", stem, library::uuid_v4_hex());
    if (!extension.empty())
        name += fmt::format(".{}", extension);
    return name;
}

bool is_partial_name(std::string_view name)
{
    if (!name.starts_with('.'))
        return false;
    auto marker = name.rfind(".partial");
    if (marker == std::string_view::npos || marker < 33)
        return false;
    auto rest = name.substr(marker + 8);
    if (!rest.empty() && (rest[0] != '.' || rest.find('/') != std::string_view::npos))
        return false;
    auto id = name.substr(marker - 32, 32);
    return name[marker - 33] == '.' && all_hex(id);
}

void note(const fs::path& path)
{
    auto& book = ledger();
    std::lock_guard lock(book.mutex);
    if (book.folder.empty())
        return;
    if (book.fd < 0) {
        std::error_code error;
        fs::create_directories(book.folder, error);
        auto file = book.folder / (platform::process_identity() + ".list");
        book.fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (book.fd < 0)
            return;
    }
    auto line = fs::absolute(path).string() + "\n";
    // One write of a short line: a kill leaves whole lines only.
    (void)!::write(book.fd, line.data(), line.size());
}

size_t sweep()
{
    fs::path folder;
    {
        auto& book = ledger();
        std::lock_guard lock(book.mutex);
        folder = book.folder;
    }
    if (folder.empty())
        return 0;
    size_t removed = 0;
    std::error_code error;
    for (auto it = fs::directory_iterator(folder, error); !error && it != fs::directory_iterator(); it.increment(error)) {
        auto name = it->path().filename().string();
        if (!name.ends_with(".list"))
            continue;
        auto identity = name.substr(0, name.size() - 5);
        if (identity == platform::process_identity() || process_running(identity))
            continue;
        std::ifstream list(it->path());
        std::string line;
        while (std::getline(list, line)) {
            fs::path listed(line);
            if (line.empty() || !listed.is_absolute() || !is_partial_name(listed.filename().string()))
                continue;
            std::error_code gone;
            auto status = fs::symlink_status(listed, gone);
            if (gone || !fs::exists(status))
                continue;
            // A link goes as a link; a folder (a project being saved) with all it holds.
            if (fs::is_directory(status))
                removed += fs::remove_all(listed, gone) > 0;
            else
                removed += fs::remove(listed, gone);
        }
        std::error_code ignored;
        fs::remove(it->path(), ignored);
    }
    return removed;
}

// `text` ends in 32 lower-case hex digits after `separator`, with at least
// `before` characters in front of the separator.
static bool ends_with_id(std::string_view text, char separator, size_t before)
{
    if (text.size() < before + 33)
        return false;
    return text[text.size() - 33] == separator && all_hex(text.substr(text.size() - 32));
}

// "{prefix}{32 hex}.{extension}", the extension a plain one.
static bool named_id_with_extension(std::string_view name, std::string_view prefix)
{
    if (!name.starts_with(prefix))
        return false;
    auto dot = name.find('.', prefix.size());
    if (dot != prefix.size() + 32 || dot + 1 >= name.size() || name.find('.', dot + 1) != std::string_view::npos)
        return false;
    return all_hex(name.substr(prefix.size(), 32));
}

bool is_scratch_leftover(std::string_view subfolder, std::string_view name, bool is_folder)
{
    if (name.find('/') != std::string_view::npos)
        return false;
    if (is_partial_name(name))
        return true;
    if (subfolder.empty()) {
        if (is_folder) {
            for (std::string_view prefix : { "one-sentence-render", "voice-clone-merge" })
                if (name.size() == prefix.size() + 33 && name.starts_with(prefix) && ends_with_id(name, '-', prefix.size()))
                    return true;
            return false;
        }
        if (named_id_with_extension(name, "base64_media_upload_") || named_id_with_extension(name, "remote_media_upload_"))
            return true;
        // ".{stem}.{id}.part.{ext}"
        auto marker = name.rfind(".part.");
        if (!name.starts_with('.') || marker == std::string_view::npos || marker + 6 >= name.size())
            return false;
        auto extension = name.substr(marker + 6);
        return extension.find('.') == std::string_view::npos && ends_with_id(name.substr(0, marker), '.', 2);
    }
    if (subfolder == "oral-pipeline")
        return !is_folder && name.ends_with(".txt") && named_id_with_extension(name, "oral-filter-");
    if (subfolder == "video-work") {
        // Every entry of it is a job's work folder "{job}-{id}".
        if (!is_folder || !ends_with_id(name, '-', 1))
            return false;
        auto job = name.substr(0, name.size() - 33);
        return job.find_first_not_of("abcdefghijklmnopqrstuvwxyz-") == std::string_view::npos;
    }
    return false;
}

size_t sweep_scratch_leftovers(const fs::path& scratch)
{
    size_t removed = 0;
    for (std::string_view subfolder : { "", "oral-pipeline", "video-work" }) {
        auto folder = subfolder.empty() ? scratch : scratch / subfolder;
        // Only our own folder is looked into: a link in its place is passed over.
        std::error_code error;
        if (!fs::is_directory(fs::symlink_status(folder, error)))
            continue;
        for (auto it = fs::directory_iterator(folder, error); !error && it != fs::directory_iterator(); it.increment(error)) {
            std::error_code gone;
            auto status = fs::symlink_status(it->path(), gone);
            if (gone)
                continue;
            bool is_folder = fs::is_directory(status);
            if (!is_scratch_leftover(subfolder, it->path().filename().string(), is_folder))
                continue;
            if (is_folder)
                removed += fs::remove_all(it->path(), gone) > 0;
            else
                removed += fs::remove(it->path(), gone);
        }
    }
    return removed;
}

bool is_cookie_copy_name(std::string_view name)
{
    constexpr std::string_view prefix = "vorlane-", middle = "-cookies-", suffix = ".sqlite";
    if (!name.starts_with(prefix) || !name.ends_with(suffix))
        return false;
    auto rest = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    auto at = rest.rfind(middle);
    if (at == std::string_view::npos || at == 0)
        return false;
    auto platform = rest.substr(0, at);
    auto stamp = rest.substr(at + middle.size());
    return platform.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_") == std::string_view::npos && !stamp.empty()
        && stamp.size() <= 20 && stamp.find_first_not_of("0123456789") == std::string_view::npos;
}

size_t sweep_cookie_copies(const fs::path& temp)
{
    size_t removed = 0;
    std::error_code error;
    for (auto it = fs::directory_iterator(temp, error); !error && it != fs::directory_iterator(); it.increment(error)) {
        std::error_code gone;
        if (is_cookie_copy_name(it->path().filename().string()) && !fs::is_directory(fs::symlink_status(it->path(), gone)) && !gone)
            removed += fs::remove(it->path(), gone);
    }
    return removed;
}

// The writer's pid of a name ".{name}.{pid}.{8 hex}.tmp", or 0.
pid_t state_writer_of(std::string_view name)
{
    constexpr std::string_view suffix = ".tmp";
    if (!name.starts_with('.') || !name.ends_with(suffix) || name.size() < 1 + 1 + 1 + 1 + 1 + 8 + suffix.size())
        return 0;
    auto rest = name.substr(0, name.size() - suffix.size());
    auto random = rest.substr(rest.size() - 8);
    if (!all_hex(random) || rest[rest.size() - 9] != '.')
        return 0;
    rest = rest.substr(0, rest.size() - 9);
    auto dot = rest.rfind('.');
    if (dot == std::string_view::npos || dot < 2)
        return 0;
    auto digits = rest.substr(dot + 1);
    if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string_view::npos)
        return 0;
    return static_cast<pid_t>(std::strtol(std::string(digits).c_str(), nullptr, 10));
}

size_t sweep_state_writer_leftovers(const fs::path& folder)
{
    size_t removed = 0;
    std::error_code error;
    for (auto it = fs::directory_iterator(folder, error); !error && it != fs::directory_iterator(); it.increment(error)) {
        auto pid = state_writer_of(it->path().filename().string());
        // Another writer of this moment, or of this process: its file is in use.
        if (pid <= 0 || pid == ::getpid() || ::kill(pid, 0) == 0 || errno == EPERM)
            continue;
        std::error_code gone;
        if (fs::is_regular_file(fs::symlink_status(it->path(), gone)))
            removed += fs::remove(it->path(), gone);
    }
    return removed;
}

}
