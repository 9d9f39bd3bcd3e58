// Path, time and file helpers.

#include "command_utils.h"

#include <algorithm>
#include <base/strings.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <commands/user/media_paths.h>
#include <commands/user/output_files.h>
#include <cstdlib>
#include <fcntl.h>
#include <fmt/format.h>
#include <fstream>
#include <platform/folders.h>
#include <sodium.h>
#include <tasks/task_database.h>
#include <unistd.h>

namespace vorlane {

// Repairs the text to valid UTF-8 first, then turns each backslash into a slash. The result is
// meant for text and URLs: on POSIX a backslash is legal in a file name, so the result may no
// longer open the same file.
std::string path_to_slash_string(const fs::path& path)
{
    auto text = to_valid_utf8(path.string());
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

std::string path_to_file_url(const fs::path& path)
{
    auto text = path_to_slash_string(path);
    // An absolute POSIX path already starts with its own "/".
    if (text.starts_with("/"))
        return "file://" + text;
    return "file:///" + text;
}

// A path that ends in a separator, such as "/data/clips/", has an empty filename(); the whole path
// is returned then.
std::string file_name_or_path(const fs::path& path)
{
    auto name = path.filename();
    if (name.empty())
        return to_valid_utf8(path.string());
    return to_valid_utf8(name.string());
}

Result<fs::path> copy_to_unique_output_path(const fs::path& source, const fs::path& folder, std::string_view stem, std::string_view extension)
{
    // Copied under a partial name and named when whole: a kill never leaves
    // half a copy under the final name.
    auto output = TRY(StagedOutput::claim_named(folder, stem, extension));
    std::error_code error;
    // With its default options copy_file refuses an existing target, so nothing may be at the
    // partial path yet.
    fs::copy_file(source, output.partial_path(), error);
    if (error)
        return Error(error.message());
    TRY(output.commit());
    return output.path();
}

uint64_t now_millis_or_zero()
{
    using namespace std::chrono;
    // A clock set before 1970 gives a negative count, which the cast to unsigned would turn into a
    // huge time; such values become 0.
    auto millis = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    return millis > 0 ? static_cast<uint64_t>(millis) : 0;
}

Result<fs::path> douyin_browser_profile_dir(const AppHandle& app)
{
    auto data_dir = app.app_data_dir();
    if (data_dir.is_error())
        return Error("Failed to get app data dir: " + data_dir.error().message);
    return data_dir.value() / "douyin-browser-profile";
}

// An extension in the name outranks the MIME hint even when it is not allowed: "a.flac" with
// "audio/mpeg" gives the fallback, not "mp3". The fallback itself is not checked against the list.
std::string normalize_audio_extension(std::string_view file_name, std::string_view mime_hint, std::string_view fallback)
{
    std::string extension;
    bool has_extension = false;
    // Without a separator find_last_of gives npos, and npos + 1 wraps to 0, which keeps the whole
    // name. "a/b.MP3" gives 1 + 1 = 2 and leaves "b.MP3".
    auto last_component = file_name.substr(std::min(file_name.size(), file_name.find_last_of("/\\") + 1));
    // A leading dot starts a hidden name, not an extension.
    if (auto dot = last_component.rfind('.'); dot != std::string_view::npos && dot > 0) {
        extension = to_lower_ascii(last_component.substr(dot + 1));
        has_extension = true;
    }
    if (!has_extension) {
        auto hint = to_lower_ascii(mime_hint);
        auto has = [&](std::string_view word) { return hint.find(word) != std::string::npos; };
        if (has("mpeg") || has("mp3"))
            extension = "mp3";
        else if (has("webm"))
            extension = "webm";
        else if (has("ogg"))
            extension = "ogg";
        else if (has("aac"))
            extension = "aac";
        else if (has("mp4") || has("m4a"))
            extension = "m4a";
        else
            extension = std::string(fallback);
    }
    for (std::string_view allowed : { "wav", "mp3", "m4a", "aac", "webm", "ogg" }) {
        if (extension == allowed)
            return extension;
    }
    return std::string(fallback);
}

Result<fs::path> save_base64_media_file(const AppHandle& app, std::string_view data, const std::string& subfolder,
    const std::string& prefix, const std::string& extension)
{
    // Cuts the "data:audio/wav;base64," head of a data URL. Base64 has no comma, so bare data
    // passes unchanged.
    if (auto comma = data.find(','); comma != std::string_view::npos)
        data = data.substr(comma + 1);
    auto payload = trim(data);
    if (payload.empty())
        return Error("Base64 media data is empty");
    // An upper bound that survives the rounding division: 10 characters give 10 / 4 * 3 + 3 = 9
    // bytes, and they decode to at most 7.
    std::string bytes(payload.size() / 4 * 3 + 3, '\0');
    size_t decoded = 0;
    const char* end = nullptr;
    // Given an end pointer, sodium stops at a foreign character without failing, so end must also
    // be compared with the end of the payload.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), payload.data(), payload.size(), nullptr,
            &decoded, &end, sodium_base64_VARIANT_ORIGINAL)
            != 0
        || end != payload.data() + payload.size())
        return Error("Failed to decode base64 media: Invalid padding or symbol");
    bytes.resize(decoded);

    auto folder = TRY(ensure_media_storage_dir(app, subfolder));
    std::error_code error;
    fs::create_directories(folder, error);
    if (error)
        return Error("Failed to create media output dir: " + error.message());
    auto path = folder / (prefix + "-" + new_uuid_v4() + "." + extension);
    // Written under a partial name and named when whole: a failed or killed
    // write leaves nothing under the final name (and, failed, nothing at all).
    auto output = StagedOutput::claim(folder, prefix, extension, [path](int attempt) { return attempt == 1 ? path : fs::path(); });
    if (output.is_error())
        return Error("Failed to save base64 media: " + output.error().message);
    std::ofstream file(output.value().partial_path(), std::ios::binary | std::ios::trunc);
    if (file)
        file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffer, so a full disk may show only here; the stream is therefore
    // tested after the close and before the commit.
    file.close();
    if (!file)
        return Error("Failed to save base64 media: " + std::string(std::strerror(errno)));
    if (auto committed = output.value().commit(); committed.is_error())
        return Error("Failed to save base64 media: " + committed.error().message);
    return path;
}

}
