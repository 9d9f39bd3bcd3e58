/*
 * Reads and writes the studio's two JSON documents below the app's data folder. A request names a
 * library, which is mapped to a fixed place; the folders are then walked down to an open
 * descriptor, and the document is opened, created or renamed relative to that descriptor rather
 * than by its full path. Reading returns the stored text or reports that there is none, while
 * writing checks the text first and then swaps in a complete new file. Nothing is kept in memory
 * between calls.
 */
#include "one_sentence_library.h"

#include <base/files.h>
#include <base/strings.h>
#include <cerrno>
#include <fcntl.h>
#include <fmt/format.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace vorlane {

namespace fs = std::filesystem;

// Both documents hold at most a hundred components or twelve presets; a file
// far beyond that is not one of them.
static constexpr uintmax_t max_library_bytes = 32 * 1024 * 1024;

// The page names a library; the path is ours, never the page's.
struct LibraryPlace {
    fs::path data;
    std::string group;  // "one-sentence-video"
    std::string folder; // "component-templates" | "template-presets"
    std::string file;   // "components.json" | "presets.json"

    // Used for replies and error texts only; the file itself is reached through the folder
    // descriptor. For "presets" it gives data/one-sentence-video/template-presets/presets.json.
    fs::path path() const { return data / group / folder / file; }
};

// The name must match exactly; anything else is an error, so no text from the page ever becomes
// part of a path.
static Result<LibraryPlace> library_place(const AppHandle& app, const CommandArgs& args)
{
    auto library = TRY(args.text("library"));
    auto data = TRY(app.app_data_dir());
    if (library == "components")
        return LibraryPlace { data, "one-sentence-video", "component-templates", "components.json" };
    if (library == "presets")
        return LibraryPlace { data, "one-sentence-video", "template-presets", "presets.json" };
    return Error("Unsupported studio library: " + library);
}

// Sole owner of a file descriptor, with -1 meaning none. Declaring the moves removes copying, so
// two objects can't close the same number.
class Descriptor {
public:
    explicit Descriptor(int fd = -1)
        : m_fd(fd)
    {
    }
    Descriptor(Descriptor&& other) noexcept
        : m_fd(std::exchange(other.m_fd, -1))
    {
    }
    Descriptor& operator=(Descriptor&& other) noexcept
    {
        // Without this test a self-move would close the descriptor and then keep its dead number.
        if (this != &other) {
            if (m_fd >= 0)
                ::close(m_fd);
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // Lends the number; the object still closes it.
    int get() const { return m_fd; }

private:
    int m_fd;
};

static Error link_refused(const fs::path& path) { return Error(fmt::format("Refusing {}: it is a symbolic link", path.string())); }

// Reading passes Absent, so that looking for a document never creates folders; writing passes
// Create.
enum class MissingFolder {
    Absent,
    Create,
};

// The library's folder, opened one component at a time below the data folder
// without following a link: a link planted at any step (a folder that points
// elsewhere) is refused, so the documents are only ever read from and written
// to the data folder itself. None when a step is missing and not to be made.
static Result<std::optional<Descriptor>> open_library_folder(const LibraryPlace& place, MissingFolder missing)
{
    Descriptor current(::open(place.data.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (current.get() < 0) {
        // A missing data folder is a normal result for a reader; any other failure to open it is
        // an error in both modes.
        if (errno == ENOENT && missing == MissingFolder::Absent)
            return std::optional<Descriptor>();
        if (errno != ENOENT)
            return Error(os_error_text(errno));
        std::error_code error;
        fs::create_directories(place.data, error);
        if (error)
            return Error(error.message());
        current = Descriptor(::open(place.data.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (current.get() < 0)
            return Error(os_error_text(errno));
    }
    auto walked = place.data;
    for (auto& part : { place.group, place.folder }) {
        // Kept only to name the refused step in the error text; the walk itself goes through the
        // descriptors.
        walked /= part;
        int next = ::openat(current.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0 && errno == ENOENT) {
            if (missing == MissingFolder::Absent)
                return std::optional<Descriptor>();
            // EEXIST is accepted because another process may have made the folder since the failed
            // open. The second open, again with O_NOFOLLOW, decides whether what is there may be
            // used.
            if (::mkdirat(current.get(), part.c_str(), 0755) != 0 && errno != EEXIST)
                return Error(os_error_text(errno));
            next = ::openat(current.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        if (next < 0) {
            // O_NOFOLLOW on a link fails with ELOOP, or ENOTDIR with O_DIRECTORY.
            struct stat info {};
            // The error code can't settle it, since ENOTDIR also comes from a plain file, so the
            // entry itself is examined.
            if (::fstatat(current.get(), part.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode))
                return link_refused(walked);
            return Error(os_error_text(errno));
        }
        // Closes the parent once its child is open, and the next part is looked up inside that
        // child.
        current = Descriptor(next);
    }
    return std::optional<Descriptor>(std::move(current));
}

// Gives none when the folder or the file is missing, the bytes when it was read, and an error for
// everything else.
static Result<std::optional<std::string>> read_library_file(const LibraryPlace& place)
{
    auto folder = TRY(open_library_folder(place, MissingFolder::Absent));
    if (!folder)
        return std::optional<std::string>();
    // O_NONBLOCK keeps a FIFO under this name from hanging the open before the file type is
    // checked; O_NOCTTY keeps a terminal from becoming the controlling one.
    Descriptor file(::openat(folder->get(), place.file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.get() < 0) {
        if (errno == ENOENT)
            return std::optional<std::string>();
        if (errno == ELOOP)
            return link_refused(place.path());
        return Error(os_error_text(errno));
    }
    // Asks the open descriptor, not the path, so type and size belong to the very file that is
    // read below.
    struct stat info {};
    if (::fstat(file.get(), &info) != 0)
        return Error(os_error_text(errno));
    if (!S_ISREG(info.st_mode))
        return Error(fmt::format("Refusing {}: it is not a regular file", place.path().string()));
    if (static_cast<uintmax_t>(info.st_size) > max_library_bytes)
        return Error(fmt::format("the file is larger than {} bytes", max_library_bytes));
    std::string content(static_cast<size_t>(info.st_size), '\0');
    size_t done = 0;
    // A read may return less than asked, so it continues at done until the size seen by fstat is
    // reached.
    while (done < content.size()) {
        auto count = ::read(file.get(), content.data() + done, content.size() - done);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return Error(os_error_text(errno));
        // The file became shorter after fstat; the resize below drops the unfilled zero bytes.
        if (count == 0)
            break;
        done += static_cast<size_t>(count);
    }
    content.resize(done);
    return std::optional<std::string>(std::move(content));
}

// A missing document is a successful reply with exists false and text null. The text is not parsed
// here.
static Result<Json> read_one_sentence_studio_library_local(AppHandle& app, const CommandArgs& args)
{
    auto place = TRY(library_place(app, args));
    auto path = place.path();
    Json reply { { "path", to_valid_utf8(path.string()) }, { "exists", false }, { "text", nullptr } };
    auto content = read_library_file(place);
    if (content.is_error())
        return Error("Failed to read studio library: " + content.error().message);
    if (!content.value())
        return reply;
    reply["exists"] = true;
    reply["text"] = to_valid_utf8(*content.value());
    return reply;
}

// Written beside and renamed over the old file, all within the opened
// folder: a reader sees the old list or the new one, and a link put where
// the document was is replaced, never written through.
static Result<void> write_library_file(const Descriptor& folder, const LibraryPlace& place, std::string_view text)
{
    std::random_device random;
    // Process id and random number keep writers apart, as in .presets.json.4321.00c0ffee.tmp;
    // should a name exist already, O_EXCL makes the open fail instead of reusing that file.
    auto temporary = fmt::format(".{}.{}.{:08x}.tmp", place.file, ::getpid(), random());
    Descriptor file(::openat(folder.get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (file.get() < 0)
        return Error(os_error_text(errno));
    // Takes the error code by value, because unlinkat may change errno before the message is made.
    auto fail = [&](int code) -> Result<void> {
        ::unlinkat(folder.get(), temporary.c_str(), 0);
        return Error(os_error_text(code));
    };
    size_t written = 0;
    while (written < text.size()) {
        auto count = ::write(file.get(), text.data() + written, text.size() - written);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return fail(errno);
        written += static_cast<size_t>(count);
    }
    // The data must reach the disk before the rename, or a crash could leave the final name on an
    // incomplete file.
    if (::fsync(file.get()) != 0)
        return fail(errno);
    if (::renameat(folder.get(), temporary.c_str(), folder.get(), place.file.c_str()) != 0)
        return fail(errno);
    return {};
}

// All checks on the text come before the folder is opened, so a rejected document creates and
// changes nothing. Accepted text is stored as received, not reformatted.
static Result<Json> write_one_sentence_studio_library_local(AppHandle& app, const CommandArgs& args)
{
    auto place = TRY(library_place(app, args));
    auto path = place.path();
    auto text = TRY(args.text("text"));
    if (text.size() > max_library_bytes)
        return Error(fmt::format("Invalid studio library document: larger than {} bytes", max_library_bytes));
    // With false as the last argument a syntax error gives a discarded value instead of an
    // exception. Empty text fails that way, while [] parses but is refused as no object.
    auto parsed = Json::parse(text, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object())
        return Error("Invalid studio library document: not a JSON object");
    auto folder = open_library_folder(place, MissingFolder::Create);
    if (folder.is_error())
        return Error("Failed to create studio library dir: " + folder.error().message);
    // The dereference relies on Create mode, in which a successful open_library_folder always
    // holds a descriptor.
    if (auto written = write_library_file(*folder.value(), place, text); written.is_error())
        return Error("Failed to write studio library: " + written.error().message);
    return Json { { "path", to_valid_utf8(path.string()) } };
}

static constexpr CommandEntry commands[] = {
    // read_one_sentence_studio_library_local {library: "components" | "presets"} -> {path, exists, text}
    { "read_one_sentence_studio_library_local", CommandKind::Sync, read_one_sentence_studio_library_local },
    // write_one_sentence_studio_library_local {library, text} -> {path}; the text must be a JSON object
    { "write_one_sentence_studio_library_local", CommandKind::Sync, write_one_sentence_studio_library_local },
};

std::span<const CommandEntry> one_sentence_library_commands() { return commands; }

}
