// The path helpers of the one-sentence commands: the page's references as
// local paths, the render framework's files, and the project area.

#include "vezozevudav.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <base/strings.h>
#include <commands/user/command_utils.h>

namespace vorlane {

// Turns loosely written references into local paths and tests whether a folder lies under the
// one-sentence projects root. A media reference is trimmed, unquoted and, when it is a file URL,
// percent-decoded and relieved of surplus slashes; the sound-effect lookup tries that result first
// and then searches the tool roots. Both project checks share one component-wise comparison of
// canonical paths, so root and folder must exist on disk. The byte reader and writer hand failures
// back as errno text. The functions share no state, so no order of calls is needed.
static int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::string percent_decode_lossy(std::string_view text)
{
    std::string bytes;
    bytes.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // An escape needs two characters after the percent sign. A cut-off or non-hex one, such as
        // "%4" or "%zz", falls through and is kept literally.
        if (text[i] == '%' && i + 2 < text.size()) {
            int high = hex_value(text[i + 1]);
            int low = hex_value(text[i + 2]);
            if (high >= 0 && low >= 0) {
                // "%2F" gives 2 * 16 + 15 = 47, a slash.
                bytes.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        bytes.push_back(text[i]);
    }
    // UTF-8 is repaired only once all bytes are joined, because one character may span several
    // escapes: "%C3%A9" is a single letter.
    return to_valid_utf8(bytes);
}

bool is_slash_drive_path(std::string_view text)
{
    // The shortest match is three characters, "C:/"; this check also keeps the indexing below in
    // range.
    if (text.size() <= 2)
        return false;
    char letter = text[0];
    bool ascii_letter = (letter >= 'a' && letter <= 'z') || (letter >= 'A' && letter <= 'Z');
    return ascii_letter && text[1] == ':' && text[2] == '/';
}

std::string strip_leading_slashes(std::string_view text)
{
    // With nothing but slashes there is no first other character: the rest is empty, and "///"
    // ends up as "/".
    auto first_other = text.find_first_not_of('/');
    auto rest = first_other == std::string_view::npos ? std::string_view() : text.substr(first_other);
    if (is_slash_drive_path(rest)) {
        // A Windows text: "/C:/x" -> "C:/x", "//C:/x" -> "/C:/x".
        if (!text.empty() && text[0] == '/')
            text.remove_prefix(1);
        return std::string(text);
    }
    // Relative and empty texts pass unchanged; only a text that began with a slash gets one back,
    // so "///home/x" becomes "/home/x".
    if (first_other == 0 || text.empty())
        return std::string(text);
    // A POSIX path stays absolute: the slashes before it become one.
    return "/" + std::string(rest);
}

static std::string_view strip_quote_runs(std::string_view text)
{
    // Quote kinds need not match or pair up: any mix of the three is cut from both ends, while
    // quotes inside the text stay.
    constexpr std::string_view quotes = "\"'`";
    auto start = text.find_first_not_of(quotes);
    if (start == std::string_view::npos)
        return {};
    auto end = text.find_last_not_of(quotes);
    return text.substr(start, end - start + 1);
}

fs::path local_path_from_media_reference(std::string_view reference)
{
    auto trimmed = trim(reference);
    std::string text(strip_quote_runs(trimmed));
    // Only file URLs are decoded. A plain path keeps its percent signs, since "50%20.mp4" can be a
    // real file name.
    if (!starts_with_ignore_case(text, "file://"))
        return fs::path(text);
    auto decoded = percent_decode_lossy(std::string_view(text).substr(7));
    // "localhost" goes, its slash stays: file://localhost/home/x is /home/x
    // here, and a Windows text's "/C:/x" loses the slash below.
    if (starts_with_ignore_case(decoded, "localhost/"))
        decoded.erase(0, 9);
    return fs::path(strip_leading_slashes(decoded));
}

bool is_page_server_path(std::string_view text)
{
    if (!text.starts_with('/'))
        return false;
    // Two leading slashes count as a server reference whatever follows them.
    if (text.starts_with("//"))
        return true;
    // The closing slash in each prefix makes it match a whole folder name: "/files/a" matches,
    // "/filesystem/a" does not. The comparison is case-sensitive.
    static constexpr std::string_view server_prefixes[] = { "/uploads/", "/file/", "/files/", "/api/", "/assets/", "/fonts/", "/static/",
        "/generated-videos/", "/generated-audio/", "/generated-oral-video/", "/background-music/", "/avatars/", "/voices/", "/templates/",
        "/sound-effects/", "/one-sentence-video/" };
    for (auto prefix : server_prefixes)
        if (text.starts_with(prefix))
            return true;
    return false;
}

std::optional<fs::path> find_render_framework_file(const ToolSearchRoots& roots, std::string_view relative)
{
    fs::path rel(relative);
    // The same relative path is offered both under the framework folder and directly under each
    // root, with the framework folder listed first.
    fs::path framework = fs::path("vezozevudav-framework") / rel;
    return find_tool_file(roots, {
                                     { ToolRoot::Executable, framework },
                                     { ToolRoot::Resources, framework },
                                     { ToolRoot::Executable, rel },
                                     { ToolRoot::Resources, rel },
                                 });
}

std::optional<fs::path> find_user_action_sound_file(const ToolSearchRoots& roots)
{
    fs::path sound = fs::path("avatars") / "chatUserActionRequired.mp3";
    return find_tool_file(roots, {
                                     { ToolRoot::Executable, sound },
                                     { ToolRoot::Resources, sound },
                                 });
}

static bool file_exists(const fs::path& path)
{
    // The error_code overload does not throw on a filesystem error; a path that cannot be examined
    // counts as absent.
    std::error_code error;
    return fs::exists(path, error);
}

std::optional<fs::path> find_sound_effect_file(const ToolSearchRoots& roots, std::string_view reference)
{
    auto trimmed = trim(reference);
    auto start = trimmed.find_first_not_of("\"'");
    std::string text = start == std::string::npos ? std::string() : trimmed.substr(start, trimmed.find_last_not_of("\"'") - start + 1);

    // Backslashes are turned only in this copy, used to find the part below the effects folder;
    // the direct file check further down still gets the text as written.
    std::string slashed = text;
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    constexpr std::string_view marker = "/sound-effects/";
    std::string relative;
    // "C:\app\sound-effects\ding.mp3" yields "ding.mp3", so a path from another installation can
    // still be found by its tail.
    if (auto at = slashed.find(marker); at != std::string::npos) {
        relative = slashed.substr(at + marker.size());
        // A second marker ends the name: "a.mp3/sound-effects/b.mp3" is cut to "a.mp3".
        if (auto again = relative.find(marker); again != std::string::npos)
            relative.erase(again);
    } else {
        constexpr std::string_view prefix = "resources/sound-effects/";
        size_t skipped = 0;
        while (std::string_view(slashed).substr(skipped).starts_with(prefix))
            skipped += prefix.size();
        relative = slashed.substr(skipped);
    }
    // One cut, not one per character: the reference may be megabytes long.
    relative.erase(0, std::min(relative.find_first_not_of('/'), relative.size()));

    // A file that exists at the reference itself wins over one of the same name under the tool
    // roots.
    auto itself = local_path_from_media_reference(text);
    if (!itself.empty() && file_exists(itself))
        return itself;
    // An empty remainder would name the effects folder itself, and one with "://" is still a URL;
    // neither is searched for.
    if (relative.empty() || relative.find("://") != std::string::npos)
        return std::nullopt;
    fs::path effects = fs::path("sound-effects") / relative;
    return find_tool_file(roots, {
                                     { ToolRoot::Executable, effects },
                                     { ToolRoot::Resources, effects },
                                 });
}

Result<fs::path> one_sentence_projects_root(const AppHandle& app)
{
    // The path is only composed here; nothing creates the folder or checks that it exists.
    auto data = TRY(app.app_data_dir());
    return data / "vezozevudav-one-sentence" / "projects";
}

// Whether `inner` starts with every component of `outer`.
static bool starts_with_components(const fs::path& inner, const fs::path& outer)
{
    auto a = inner.begin();
    // Comparing whole components keeps "/data/projects2" from passing as part of "/data/projects",
    // which a plain string prefix test would allow.
    for (auto b = outer.begin(); b != outer.end(); ++b, ++a) {
        if (b->empty())
            continue; // the empty last component of a trailing slash
        if (a == inner.end() || *a != *b)
            return false;
    }
    return true;
}

bool is_inside_one_sentence_projects(const fs::path& root, const fs::path& folder)
{
    std::error_code error;
    // Canonical paths have symlinks and ".." resolved, so a link inside the root that leads
    // elsewhere is judged by its target. A path that cannot be resolved counts as outside.
    auto canonical_root = fs::canonical(root, error);
    if (error)
        return false;
    auto canonical_folder = fs::canonical(folder, error);
    if (error)
        return false;
    return starts_with_components(canonical_folder, canonical_root);
}

Result<fs::path> resolve_pixi_project_dir(const AppHandle& app, std::string_view project_dir)
{
    auto normalized = normalize_input_path(project_dir);
    auto root = TRY(one_sentence_projects_root(app));
    std::error_code error;
    auto canonical_root = fs::canonical(root, error);
    if (error)
        return Error("Failed to resolve one-sentence project root: " + error.message());
    // The canonical form is both what gets checked and what is returned, so the caller works with
    // the very path that passed.
    auto canonical_project = fs::canonical(normalized, error);
    if (error)
        return Error("Failed to resolve one-sentence project dir: " + error.message());
    if (!starts_with_components(canonical_project, canonical_root))
        return Error("Pixi text frame project path is outside one-sentence projects");
    return canonical_project;
}

Result<std::string> read_file_bytes(const fs::path& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return Error(std::strerror(errno));
    struct stat info {};
    // Opening a directory read-only succeeds on POSIX, so it is turned away here with the matching
    // error text.
    if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        ::close(fd);
        return Error(std::strerror(EISDIR));
    }
    std::string data;
    char buffer[65536];
    while (true) {
        auto count = ::read(fd, buffer, sizeof buffer);
        // A signal may interrupt the read before any data arrives; that is retried, not reported.
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0) {
            // errno is saved first because close may overwrite it.
            int saved = errno;
            ::close(fd);
            return Error(std::strerror(saved));
        }
        if (count == 0)
            break;
        data.append(buffer, static_cast<size_t>(count));
    }
    ::close(fd);
    return data;
}

Result<void> write_file_bytes(const fs::path& path, std::string_view bytes)
{
    // Truncation happens on opening, so a later failure leaves the old contents gone and perhaps
    // only part of the new ones. The mode applies only to a newly created file and is narrowed by
    // the umask.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return Error(std::strerror(errno));
    size_t written = 0;
    // One write may take fewer bytes than asked, so the loop continues from the count so far.
    // Empty input skips it and leaves an empty file.
    while (written < bytes.size()) {
        auto count = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0) {
            int saved = errno;
            ::close(fd);
            return Error(std::strerror(saved));
        }
        written += static_cast<size_t>(count);
    }
    // Some file systems report a delayed write error only on close, so its result decides success
    // too.
    if (::close(fd) != 0)
        return Error(std::strerror(errno));
    return {};
}

bool is_project_media_file_name(const fs::path& path)
{
    static constexpr std::string_view extensions[] = { // pictures
        ".png", ".jpg", ".jpeg", ".gif", ".webp", ".bmp", ".svg", ".avif", ".ico", ".tif", ".tiff", ".heic", ".heif",
        // videos
        ".mp4", ".m4v", ".mov", ".webm", ".mkv", ".avi", ".flv", ".wmv", ".mpg", ".mpeg", ".ts", ".m2ts", ".mts", ".3gp", ".ogv",
        // audio
        ".mp3", ".wav", ".m4a", ".aac", ".flac", ".ogg", ".oga", ".opus", ".wma", ".aif", ".aiff", ".amr", ".weba" };
    // Only the last extension counts, in any ASCII case: "Clip.MP4" matches, "clip.mp4.part" does
    // not. The file itself is never opened.
    auto extension = to_lower_ascii(path.extension().string());
    for (auto known : extensions)
        if (extension == known)
            return true;
    return false;
}

}
