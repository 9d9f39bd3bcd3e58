/*
 * Answers the page's file, image and resource commands. A command name is looked up in the table
 * of bodies; the chosen body checks its JSON arguments, does blocking work and returns a JSON
 * value or an error text, which `answer` passes to the reply. Commands that name a path send it
 * through `scoped_path` before touching the disk. Files kept open and decoded images live in one
 * process-wide `ResourceTable`, and later commands reach them by the integer id that the opening
 * command returned, until `plugin:resources|close` removes it. The argument helpers at the top are
 * shared with the other facilities.
 */
#include "facility_support.h"

#include <base/strings.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <fstream>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <memory>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <variant>

namespace vorlane::shell {

namespace facility {

Result<std::string> text_arg(const Json& args, const char* key)
{
    // The order of the tests matters: `args` is const, and the const `operator[]` of the JSON
    // library requires the key to exist.
    if (!args.is_object() || !args.contains(key) || !args[key].is_string())
        return Error(fmt::format("missing or invalid `{}`", key));
    return args[key].get<std::string>();
}

std::optional<std::string> optional_text_arg(const Json& args, const char* key)
{
    // A value of the wrong type counts as absent, so the caller cannot tell `5` from a missing
    // key.
    if (!args.is_object() || !args.contains(key) || !args[key].is_string())
        return std::nullopt;
    return args[key].get<std::string>();
}

bool option_flag(const Json& args, const char* key)
{
    if (!args.is_object() || !args.contains("options") || !args["options"].is_object())
        return false;
    auto& options = args["options"];
    // Needs a JSON `true`; the text "true" or the number 1 gives false.
    return options.contains(key) && options[key].is_boolean() && options[key].get<bool>();
}

Result<std::filesystem::path> path_arg(const Json& args, const char* key)
{
    auto text = TRY(text_arg(args, key));
    if (text.starts_with("file://")) {
        auto rest = std::string_view(text).substr(7);
        // Removes 9 of the 10 characters so that the slash stays: "localhost/a/b" becomes "/a/b".
        // With another host the rest has no leading slash and fails the absolute-path test below.
        if (rest.starts_with("localhost/"))
            rest.remove_prefix(9);
        text = percent_decode(rest);
    }
    std::filesystem::path path(text);
    if (!path.is_absolute())
        return Error(fmt::format("forbidden path: {}, the path must be absolute", text));
    return path;
}

void answer(const ReplyPtr& reply, Result<Json> outcome)
{
    if (outcome.is_error())
        reply->reject(outcome.error().message);
    else
        reply->resolve(outcome.release_value());
}

}

namespace {

using namespace facility;

// Open files of `create` and the line readers of `read_text_file_lines`, by
// resource id; `plugin:resources|close` drops them.
struct LineReader {
    // Kept open between calls, so the read position carries over from one line to the next. The
    // stream closes its file when it is destroyed.
    std::unique_ptr<std::ifstream> stream;
};
// A bare descriptor without a destructor: dropping or copying the struct closes nothing.
// `ResourceTable::close` does that.
struct WriteHandle {
    // A negative value means that there is nothing to close.
    int fd = -1;
};
struct ImageResource {
    int width = 0;
    int height = 0;
    // Rows from top to bottom without padding, 4 bytes a pixel, so the size is width * height * 4:
    // a 2 by 3 image has 24 bytes. `image_new` checks this and `decode_image` builds it that way.
    std::string rgba;
};
using Resource = std::variant<WriteHandle, LineReader, ImageResource>;

// The mutex covers the counter and the map, not the work done on a resource. Entries are shared
// pointers so that an object found by one call stays allocated when another call removes its id.
struct ResourceTable {
    std::mutex mutex;
    // Counts up and does not reuse ids, so the id of a closed resource cannot come to name a newer
    // one. All kinds of resource share the one sequence.
    int64_t next_id = 1;
    std::map<int64_t, std::shared_ptr<Resource>> resources;

    int64_t add(Resource resource)
    {
        std::lock_guard lock(mutex);
        auto id = next_id++;
        resources[id] = std::make_shared<Resource>(std::move(resource));
        return id;
    }
    std::shared_ptr<Resource> find(int64_t id)
    {
        std::lock_guard lock(mutex);
        auto found = resources.find(id);
        return found == resources.end() ? nullptr : found->second;
    }
    // Gives false for an unknown id, which includes closing the same id twice. Readers and images
    // need no extra step, as their memory and stream go with the last shared pointer.
    bool close(int64_t id)
    {
        // Declared outside the locked block: the object outlives the erase, and closing or freeing
        // it does not hold up other users of the table.
        std::shared_ptr<Resource> resource;
        {
            std::lock_guard lock(mutex);
            auto found = resources.find(id);
            if (found == resources.end())
                return false;
            resource = found->second;
            resources.erase(found);
        }
        if (auto* handle = std::get_if<WriteHandle>(resource.get()); handle && handle->fd >= 0)
            ::close(handle->fd);
        return true;
    }
};

ResourceTable& resource_table()
{
    static ResourceTable table;
    return table;
}

// The gate for commands that take a path. A new one must use it instead of `path_arg`, which
// checks the form of the path but not the scope. Commands that take a resource id do not repeat
// the check; it was made when the resource was opened.
Result<std::filesystem::path> scoped_path(Shell& shell, const Json& args, const char* key)
{
    auto path = TRY(path_arg(args, key));
    if (!shell.fs_scope().is_allowed(path))
        return Error(fmt::format("forbidden path: {}", path.string()));
    return path;
}

Result<int64_t> resource_id(const Json& args)
{
    if (!args.is_object() || !args.contains("rid") || !args["rid"].is_number_integer())
        return Error("missing or invalid `rid`");
    return args["rid"].get<int64_t>();
}

// A missing `len` means 0, so a truncate command without it empties the file. A `len` that is
// present but null, negative or fractional is an error.
Result<uint64_t> length_arg(const Json& args)
{
    if (!args.is_object() || !args.contains("len"))
        return uint64_t { 0 };
    // The JSON library stores a parsed 12 as unsigned but one built from a C++ `int` as signed,
    // hence the two tests.
    if (!args["len"].is_number_unsigned() && !(args["len"].is_number_integer() && args["len"].get<int64_t>() >= 0))
        return Error("missing or invalid `len`");
    return args["len"].get<uint64_t>();
}

// File contents from the page: a text, or an array of byte values.
Result<std::string> data_arg(const Json& args)
{
    if (!args.is_object() || !args.contains("data"))
        return Error("missing or invalid `data`");
    auto& data = args["data"];
    if (data.is_string())
        return data.get<std::string>();
    if (!data.is_array())
        return Error("missing or invalid `data`");
    std::string bytes;
    bytes.reserve(data.size());
    // One bad element rejects the whole array, so nothing is written from a partly valid one. [72,
    // 105] gives "Hi"; 256, -1 or 1.5 gives the error.
    for (auto& value : data) {
        if (!value.is_number_integer() || value.get<int64_t>() < 0 || value.get<int64_t>() > 255)
            return Error("missing or invalid `data`");
        bytes.push_back(static_cast<char>(value.get<int64_t>()));
    }
    return bytes;
}

std::string system_error(const std::string& action, const std::filesystem::path& path, const std::error_code& error)
{
    return fmt::format("failed to {} {}: {}", action, path.string(), error.message());
}

// Reads the global `errno`, so call it straight after the failing call, before any cleanup that
// could overwrite the value.
std::string errno_error(const std::string& action, const std::filesystem::path& path)
{
    return fmt::format("failed to {} {}: {}", action, path.string(), std::strerror(errno));
}

Result<std::string> read_whole_file(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return Error(errno_error("open file at path", path));
    std::ostringstream buffer;
    // For an empty file this sets the fail bit on `buffer`, not on `file`, so the result is an
    // empty text and not an error.
    buffer << file.rdbuf();
    if (file.bad())
        return Error(errno_error("read file at path", path));
    return buffer.str();
}

// Writes in place. Without `append` an existing file is emptied at open, so a write that fails
// later leaves just the bytes written up to then. Without `create` a missing file is an error.
Result<void> write_whole_file(const std::filesystem::path& path, std::string_view bytes, bool append, bool create)
{
    int flags = O_WRONLY | O_CLOEXEC | (append ? O_APPEND : O_TRUNC) | (create ? O_CREAT : 0);
    int fd = ::open(path.c_str(), flags, 0644);
    if (fd < 0)
        return Error(errno_error("open file at path", path));
    size_t done = 0;
    // `write` may take fewer bytes than offered: if it takes 4096 of 10000, the next round starts
    // at offset 4096. A call interrupted by a signal is repeated with nothing counted.
    while (done < bytes.size()) {
        auto count = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0) {
            // The text is built before the close, which may change `errno`.
            auto message = errno_error("write file at path", path);
            ::close(fd);
            return Error(message);
        }
        done += static_cast<size_t>(count);
    }
    ::close(fd);
    return {};
}

using Body = Result<Json> (*)(Shell&, const Json&);

Result<Json> fs_exists(Shell& shell, const Json& args)
{
    auto path = TRY(scoped_path(shell, args, "path"));
    std::error_code error;
    // Looks at the link itself, so a link whose target is gone still exists. A failed lookup gives
    // a status that counts as not existing, and the page gets false instead of an error.
    return Json(std::filesystem::exists(std::filesystem::symlink_status(path, error)));
}

Result<Json> fs_mkdir(Shell& shell, const Json& args)
{
    auto path = TRY(scoped_path(shell, args, "path"));
    std::error_code error;
    // With `recursive`, missing parents are created and an existing directory is fine. Without it,
    // `create_directory` reports an existing directory by returning false with no error set, which
    // is turned into "file exists" here.
    if (option_flag(args, "recursive"))
        std::filesystem::create_directories(path, error);
    else if (!std::filesystem::create_directory(path, error) && !error)
        error = std::make_error_code(std::errc::file_exists);
    if (error)
        return Error(system_error("create directory at path", path, error));
    return Json(nullptr);
}

Result<Json> fs_read_dir(Shell& shell, const Json& args)
{
    auto path = TRY(scoped_path(shell, args, "path"));
    std::error_code error;
    Json entries = Json::array();
    std::filesystem::directory_iterator iterator(path, error);
    if (error)
        return Error(system_error("read directory at path", path, error));
    // The iterator leaves out "." and ".." and gives the entries in no defined order.
    for (auto end = std::filesystem::directory_iterator(); iterator != end; iterator.increment(error)) {
        if (error)
            return Error(system_error("read directory at path", path, error));
        // `status` follows links and `symlink_status` does not. A link to a folder therefore has
        // both isDirectory and isSymlink true, and a dangling link has isSymlink alone.
        auto status = iterator->symlink_status(error);
        auto target = iterator->status(error);
        entries.push_back(Json {
            { "name", to_valid_utf8(iterator->path().filename().string()) },
            { "isDirectory", std::filesystem::is_directory(target) },
            { "isFile", std::filesystem::is_regular_file(target) },
            { "isSymlink", std::filesystem::is_symlink(status) },
        });
    }
    return entries;
}

Result<Json> fs_read_file(Shell& shell, const Json& args)
{
    auto path = TRY(scoped_path(shell, args, "path"));
    auto bytes = TRY(read_whole_file(path));
    Json values = Json::array();
    // The loop variable must be unsigned: with a signed `char` the byte 0xFF would reach the page
    // as -1 instead of 255.
    for (unsigned char byte : bytes)
        values.push_back(static_cast<int>(byte));
    return values;
}

Result<Json> fs_read_text_file(Shell& shell, const Json& args)
{
    auto path = TRY(scoped_path(shell, args, "path"));
    return Json(to_valid_utf8(TRY(read_whole_file(path))));
}

// Opens the file and returns an id without reading a line. The page then calls
// `read_text_file_lines_next` until `done` is true and closes the id itself, as reaching the end
// leaves the entry in the table.
Result<Json> fs_read_text_file_lines(Shell& shell, const Json& args)
{
    auto path = TRY(scoped_path(shell, args, "path"));
    auto stream = std::make_unique<std::ifstream>(path, std::ios::binary);
    if (!*stream)
        return Error(errno_error("open file at path", path));
    return Json(resource_table().add(LineReader { std::move(stream) }));
}

Result<Json> fs_read_text_file_lines_next(Shell&, const Json& args)
{
    auto id = TRY(resource_id(args));
    auto resource = resource_table().find(id);
    // `get_if` gives null when the id belongs to another kind of resource, so a write handle or an
    // image gets the same error as an unknown id.
    auto* reader = resource ? std::get_if<LineReader>(resource.get()) : nullptr;
    if (!reader)
        return Error("the resource id is invalid");
    std::string line;
    // "a\n\nb" gives "a", "", "b" and then done. A last line without a newline is still returned,
    // and a final newline adds no empty line.
    if (!std::getline(*reader->stream, line))
        return Json { { "line", nullptr }, { "done", true } };
    // `getline` cuts at the newline and the stream is binary, so the carriage return of a "\r\n"
    // ending is still there. One is removed.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return Json { { "line", to_valid_utf8(line) }, { "done", false } };
}

Result<Json> fs_remove(Shell& shell, const Json& args)
{
    auto path = TRY(scoped_path(shell, args, "path"));
    std::error_code error;
    // `remove` returns false with no error when nothing is there, which becomes an error here;
    // `remove_all` accepts a missing path. Without `recursive` a folder must be empty.
    if (option_flag(args, "recursive"))
        std::filesystem::remove_all(path, error);
    else if (!std::filesystem::remove(path, error) && !error)
        error = std::make_error_code(std::errc::no_such_file_or_directory);
    if (error)
        return Error(system_error("remove path", path, error));
    return Json(nullptr);
}

Result<Json> fs_rename(Shell& shell, const Json& args)
{
    auto from = TRY(scoped_path(shell, args, "oldPath"));
    // Both ends must pass the scope check, since a rename removes a file at one place and can
    // replace one at the other.
    auto to = TRY(scoped_path(shell, args, "newPath"));
    std::error_code error;
    std::filesystem::rename(from, to, error);
    if (error)
        return Error(system_error("rename path", from, error));
    return Json(nullptr);
}

Result<Json> fs_copy_file(Shell& shell, const Json& args)
{
    auto from = TRY(scoped_path(shell, args, "fromPath"));
    auto to = TRY(scoped_path(shell, args, "toPath"));
    std::error_code error;
    // Replaces an existing target file; without this option the copy would fail on it.
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, error);
    if (error)
        return Error(system_error("copy file from path", from, error));
    return Json(nullptr);
}

Result<Json> fs_truncate(Shell& shell, const Json& args)
{
    auto path = TRY(scoped_path(shell, args, "path"));
    auto length = TRY(length_arg(args));
    // A length beyond the present size extends the file with zero bytes.
    if (::truncate(path.c_str(), static_cast<off_t>(length)) != 0)
        return Error(errno_error("truncate file at path", path));
    return Json(nullptr);
}

// Serves both `write_file` and `write_text_file`, as `data_arg` takes a text as well as a byte
// array.
Result<Json> fs_write_file(Shell& shell, const Json& args)
{
    auto path = TRY(scoped_path(shell, args, "path"));
    auto bytes = TRY(data_arg(args));
    // A missing file is created by default; the page must pass `create` as false to get an error
    // instead.
    bool create = !(args.contains("options") && args["options"].is_object() && args["options"].value("create", true) == false);
    TRY(write_whole_file(path, bytes, option_flag(args, "append"), create));
    return Json(nullptr);
}

// An existing file is emptied at once, before the first write. The returned id goes to `fs_write`,
// `fs_ftruncate` and finally `resources_close`.
Result<Json> fs_create(Shell& shell, const Json& args)
{
    auto path = TRY(scoped_path(shell, args, "path"));
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return Error(errno_error("create file at path", path));
    return Json(resource_table().add(WriteHandle { fd }));
}

Result<Json> fs_write(Shell&, const Json& args)
{
    auto id = TRY(resource_id(args));
    auto bytes = TRY(data_arg(args));
    auto resource = resource_table().find(id);
    auto* handle = resource ? std::get_if<WriteHandle>(resource.get()) : nullptr;
    if (!handle)
        return Error("the resource id is invalid");
    // A single call, without the loop of `write_whole_file`: the count returned can be smaller
    // than the data, and the page has to send the rest again.
    auto count = ::write(handle->fd, bytes.data(), bytes.size());
    if (count < 0)
        return Error(fmt::format("failed to write: {}", std::strerror(errno)));
    return Json(static_cast<int64_t>(count));
}

Result<Json> fs_ftruncate(Shell&, const Json& args)
{
    auto id = TRY(resource_id(args));
    auto length = TRY(length_arg(args));
    auto resource = resource_table().find(id);
    auto* handle = resource ? std::get_if<WriteHandle>(resource.get()) : nullptr;
    if (!handle)
        return Error("the resource id is invalid");
    // Does not move the write position. After 10 written bytes and a truncate to 0, the next write
    // lands at offset 10 and the gap reads as zeros.
    if (::ftruncate(handle->fd, static_cast<off_t>(length)) != 0)
        return Error(fmt::format("failed to truncate: {}", std::strerror(errno)));
    return Json(nullptr);
}

// Decodes PNG, JPEG and the other formats of the image loader into RGBA.
Result<ImageResource> decode_image(std::string_view bytes)
{
    GError* error = nullptr;
    auto* loader = gdk_pixbuf_loader_new();
    // The data goes in as one piece, and the close then marks its end. An image that is cut short
    // may be reported only there, so both results count.
    bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), &error)
        && gdk_pixbuf_loader_close(loader, &error);
    if (!ok) {
        // Copies the text, because `g_error_free` releases the original.
        std::string message = error ? error->message : "the image could not be decoded";
        if (error)
            g_error_free(error);
        gdk_pixbuf_loader_close(loader, nullptr);
        g_object_unref(loader);
        return Error(message);
    }
    auto* decoded = gdk_pixbuf_loader_get_pixbuf(loader);
    // `decoded` belongs to the loader. Taking a reference here, or getting a new pixbuf from
    // `gdk_pixbuf_add_alpha`, leaves one reference to release in either case. Added alpha is fully
    // opaque.
    auto* pixbuf = gdk_pixbuf_get_has_alpha(decoded) ? GDK_PIXBUF(g_object_ref(decoded)) : gdk_pixbuf_add_alpha(decoded, FALSE, 0, 0, 0);
    ImageResource image { gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf), {} };
    auto stride = gdk_pixbuf_get_rowstride(pixbuf);
    auto* pixels = gdk_pixbuf_read_pixels(pixbuf);
    image.rgba.reserve(static_cast<size_t>(image.width) * image.height * 4);
    // Rows may be padded, so `stride` and the pixel width are kept apart: at width 10 and stride
    // 48, 40 bytes are copied and 8 skipped. The casts make the products 64-bit before they can
    // overflow an `int`.
    for (int row = 0; row < image.height; ++row)
        image.rgba.append(reinterpret_cast<const char*>(pixels) + static_cast<size_t>(row) * stride, static_cast<size_t>(image.width) * 4);
    g_object_unref(pixbuf);
    g_object_unref(loader);
    return image;
}

Result<Json> image_new(Shell&, const Json& args)
{
    // Wrapped under the key `data` so that `data_arg` can be reused; its error text therefore
    // names `data`, not `rgba`.
    auto rgba = TRY(data_arg(Json { { "data", args.value("rgba", Json()) } }));
    auto dimension = [&](const char* key) {
        return args.contains(key) && args[key].is_number_integer() && args[key].get<int64_t>() >= 0;
    };
    if (!dimension("width") || !dimension("height"))
        return Error("missing or invalid `width` or `height`");
    auto width = args["width"].get<uint64_t>();
    auto height = args["height"].get<uint64_t>();
    // The limits are tested first and keep the product small: 65535 * 65535 * 4 is about 17
    // billion, far below the 64-bit maximum. A 2 by 2 image needs exactly 16 bytes.
    if (width > 65535 || height > 65535 || rgba.size() != width * height * 4)
        return Error("the RGBA data does not match the size");
    return Json(resource_table().add(ImageResource { static_cast<int>(width), static_cast<int>(height), std::move(rgba) }));
}

Result<Json> image_from_bytes(Shell&, const Json& args)
{
    // These are the bytes of an encoded image file, unlike the bare pixels that `image_new` takes.
    auto bytes = TRY(data_arg(Json { { "data", args.value("bytes", Json()) } }));
    return Json(resource_table().add(TRY(decode_image(bytes))));
}

Result<Json> image_from_path(Shell& shell, const Json& args)
{
    auto path = TRY(scoped_path(shell, args, "path"));
    return Json(resource_table().add(TRY(decode_image(TRY(read_whole_file(path))))));
}

// The returned pointer points into the object owned by `holder`. The caller must keep `holder` for
// as long as it uses the pointer, as another call may close the id meanwhile.
Result<const ImageResource*> image_of(const Json& args, std::shared_ptr<Resource>& holder)
{
    auto id = TRY(resource_id(args));
    holder = resource_table().find(id);
    auto* image = holder ? std::get_if<ImageResource>(holder.get()) : nullptr;
    if (!image)
        return Error("the resource id is invalid");
    return static_cast<const ImageResource*>(image);
}

Result<Json> image_rgba(Shell&, const Json& args)
{
    std::shared_ptr<Resource> holder;
    auto* image = TRY(image_of(args, holder));
    Json values = Json::array();
    for (unsigned char byte : image->rgba)
        values.push_back(static_cast<int>(byte));
    return values;
}

Result<Json> image_size(Shell&, const Json& args)
{
    std::shared_ptr<Resource> holder;
    auto* image = TRY(image_of(args, holder));
    return Json { { "width", image->width }, { "height", image->height } };
}

Result<Json> resources_close(Shell&, const Json& args)
{
    auto id = TRY(resource_id(args));
    if (!resource_table().close(id))
        return Error("the resource id is invalid");
    return Json(nullptr);
}

}

namespace facility {

void add_file_system_facility(std::map<std::string, FacilityHandler>& facilities)
{
    static const std::pair<const char*, Body> bodies[] = {
        { "plugin:fs|exists", fs_exists },
        { "plugin:fs|mkdir", fs_mkdir },
        { "plugin:fs|read_dir", fs_read_dir },
        { "plugin:fs|read_file", fs_read_file },
        { "plugin:fs|read_text_file", fs_read_text_file },
        { "plugin:fs|read_text_file_lines", fs_read_text_file_lines },
        { "plugin:fs|read_text_file_lines_next", fs_read_text_file_lines_next },
        { "plugin:fs|remove", fs_remove },
        { "plugin:fs|rename", fs_rename },
        { "plugin:fs|copy_file", fs_copy_file },
        { "plugin:fs|truncate", fs_truncate },
        { "plugin:fs|write_file", fs_write_file },
        { "plugin:fs|write_text_file", fs_write_file },
        { "plugin:fs|create", fs_create },
        { "plugin:fs|write", fs_write },
        { "plugin:fs|ftruncate", fs_ftruncate },
        { "plugin:resources|close", resources_close },
        { "plugin:image|new", image_new },
        { "plugin:image|from_bytes", image_from_bytes },
        { "plugin:image|from_path", image_from_path },
        { "plugin:image|rgba", image_rgba },
        { "plugin:image|size", image_size },
    };
    for (auto& [key, body] : bodies) {
        // `try_emplace` keeps a handler already registered under the same name, so the earlier
        // registration wins. The body runs to its end on the calling thread, and the reply is
        // settled before the handler returns.
        facilities.try_emplace(key, [body](Shell& shell, const Json& args, const PermissionScope&, ReplyPtr reply) {
            answer(reply, body(shell, args));
        });
    }
}

}

void add_standard_facilities(std::map<std::string, FacilityHandler>& facilities)
{
    facility::add_file_system_facility(facilities);
    facility::add_path_facility(facilities);
    facility::add_opener_facility(facilities);
    facility::add_dialog_facility(facilities);
}

}
