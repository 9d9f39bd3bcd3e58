#include "library_support.h"

#include "media_paths.h"
#include <algorithm>
#include <base/http_client.h>
#include <base/strings.h>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <fstream>
#include <limits>
#include <sodium.h>
#include <unistd.h>

namespace vorlane::library {

int64_t now_millis()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

uint64_t now_millis_or_zero()
{
    auto millis = now_millis();
    return millis < 0 ? 0 : static_cast<uint64_t>(millis);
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

static const Json* field(const Json& value, std::string_view key)
{
    if (!value.is_object())
        return nullptr;
    auto found = value.find(std::string(key));
    return found == value.end() ? nullptr : &*found;
}

std::string json_get_string(const Json& value, std::string_view key)
{
    auto* item = field(value, key);
    return item && item->is_string() ? trim_unicode(item->get<std::string>()) : std::string();
}

std::string json_get_string_or(const Json& value, std::string_view key, std::string_view fallback)
{
    auto* item = field(value, key);
    return item && item->is_string() ? item->get<std::string>() : std::string(fallback);
}

bool json_get_bool(const Json& value, std::string_view key)
{
    auto* item = field(value, key);
    return item && item->is_boolean() && item->get<bool>();
}

double json_get_f64_or(const Json& value, std::string_view key, double fallback)
{
    auto* item = field(value, key);
    return item && item->is_number() ? item->get<double>() : fallback;
}

int64_t json_get_u64_or(const Json& value, std::string_view key, int64_t fallback)
{
    auto* item = field(value, key);
    if (!item || !item->is_number())
        return fallback;
    if (item->is_number_integer()) {
        if (item->is_number_unsigned()) {
            auto number = item->get<uint64_t>();
            return number > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? std::numeric_limits<int64_t>::max() : static_cast<int64_t>(number);
        }
        return item->get<int64_t>();
    }
    double number = item->get<double>();
    if (std::isnan(number))
        return 0;
    if (number >= 9.223372036854775e18)
        return std::numeric_limits<int64_t>::max();
    if (number <= -9.223372036854775e18)
        return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(number);
}

std::string path_to_slash_string(const fs::path& path)
{
    auto text = to_valid_utf8(path.string());
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

std::string path_to_file_url(const fs::path& path)
{
    auto text = path_to_slash_string(path);
    if (text.starts_with("/"))
        return "file://" + text;
    return "file:///" + text;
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
    auto parsed = Json::parse(text.begin(), text.end(), nullptr, false);
    if (parsed.is_discarded())
        return std::nullopt;
    return parsed;
}

std::string to_json_text(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::optional<std::string> column_text(const sqlite::Statement& statement, int index)
{
    if (statement.column_is_null(index))
        return std::nullopt;
    return statement.column_text(index);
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

static void replace_all(std::string& text, std::string_view from, std::string_view to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

static bool path_exists(const fs::path& path)
{
    std::error_code error;
    return fs::exists(path, error);
}

// The text between the first occurrence of `marker` and the next one (or the end).
static std::optional<std::string> after_marker(const std::string& text, std::string_view marker)
{
    auto at = text.find(marker);
    if (at == std::string::npos)
        return std::nullopt;
    auto start = at + marker.size();
    auto next = text.find(marker, start);
    return text.substr(start, next == std::string::npos ? std::string::npos : next - start);
}

std::optional<fs::path> resolve_local_media_path(const AppHandle& app, std::string_view reference)
{
    auto text = trim(reference);
    if (text.empty())
        return std::nullopt;
    if (text.starts_with("asset://localhost/"))
        text.erase(0, std::strlen("asset://localhost/"));
    else if (text.starts_with("http://asset.localhost/"))
        text.erase(0, std::strlen("http://asset.localhost/"));
    // A POSIX file URL keeps the slash that starts the absolute path.
    if (text.starts_with("file:///"))
        text.erase(0, std::strlen("file://"));
    for (auto [from, to] : { std::pair { "%3A", ":" }, { "%3a", ":" }, { "%5C", "\\" }, { "%5c", "\\" }, { "%2F", "/" }, { "%2f", "/" }, { "%20", " " } })
        replace_all(text, from, to);
    if (text.empty())
        return std::nullopt;
    if (path_exists(text))
        return fs::path(text);

    // Application-relative forms: /generated-audio/x.mp3 and the like, looked
    // up under every media root. The rest must stay inside its folder.
    static constexpr std::pair<std::string_view, std::string_view> markers[] = {
        { "/generated-videos/", "generated-videos" },
        { "/api/generated-videos/", "generated-videos" },
        { "/generated-audio/", "generated-audio" },
        { "/generated-oral-video/", "generated-oral-video" },
        { "/api/generated-oral-video/", "generated-oral-video" },
    };
    auto roots = media_storage_roots(app);
    if (roots.has_value()) {
        for (auto& root : roots.value()) {
            for (auto [marker, folder] : markers) {
                auto rest = after_marker(text, marker);
                if (!rest || rest->empty())
                    continue;
                auto candidate = root / folder / *rest;
                if (path_exists(candidate) && is_inside_folder(candidate, root / folder))
                    return candidate;
            }
        }
    }
    if (auto data_dir = app.app_data_dir(); data_dir.has_value()) {
        if (auto rest = after_marker(text, "/uploads/"); rest && !rest->empty()) {
            auto candidate = data_dir.value() / "uploads" / *rest;
            if (path_exists(candidate) && is_inside_folder(candidate, data_dir.value() / "uploads"))
                return candidate;
        }
    }
    return std::nullopt;
}

std::string normalize_audio_extension(std::string_view file_name, std::string_view mime_hint, std::string_view fallback)
{
    std::string name(file_name);
    if (auto slash = name.find_last_of("/\\"); slash != std::string::npos)
        name.erase(0, slash + 1);
    std::string extension;
    if (auto dot = name.rfind('.'); dot != std::string::npos)
        extension = to_lower_ascii(name.substr(dot + 1));
    if (extension.empty()) {
        auto hint = std::string(mime_hint);
        if (hint.find("mpeg") != std::string::npos || hint.find("mp3") != std::string::npos)
            extension = "mp3";
        else if (hint.find("webm") != std::string::npos)
            extension = "webm";
        else if (hint.find("ogg") != std::string::npos)
            extension = "ogg";
        else if (hint.find("aac") != std::string::npos)
            extension = "aac";
        else if (hint.find("mp4") != std::string::npos || hint.find("m4a") != std::string::npos)
            extension = "m4a";
        else
            extension = std::string(fallback);
    }
    for (auto known : { "wav", "mp3", "m4a", "aac", "webm", "ogg" }) {
        if (extension == known)
            return extension;
    }
    return std::string(fallback);
}

Result<fs::path> save_base64_media_file(const AppHandle& app, std::string_view data, const std::string& subfolder,
    std::string_view prefix, std::string_view extension)
{
    std::string payload(data);
    if (auto comma = payload.find(','); comma != std::string::npos)
        payload.erase(0, comma + 1);
    payload = trim(payload);
    if (payload.empty())
        return Error("Base64 media data is empty");
    if (sodium_init() < 0)
        return Error("Failed to decode base64 media: sodium unavailable");
    std::string bytes(payload.size(), '\0');
    size_t decoded = 0;
    const char* end = nullptr;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), payload.data(), payload.size(), nullptr,
            &decoded, &end, sodium_base64_VARIANT_ORIGINAL)
            != 0
        || end != payload.data() + payload.size())
        return Error(fmt::format("Failed to decode base64 media: Invalid symbol or padding at offset {}",
            end ? static_cast<size_t>(end - payload.data()) : 0));
    bytes.resize(decoded);

    auto folder = TRY(ensure_media_storage_dir(app, subfolder));
    std::error_code error;
    fs::create_directories(folder, error);
    if (error)
        return Error("Failed to create media output dir: " + error.message());
    auto path = folder / fmt::format("{}-{}.{}", sanitize_file_component(prefix, "media"), uuid_v4(), sanitize_file_component(extension, "bin"));
    std::ofstream stream(path, std::ios::binary | std::ios::trunc);
    stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    stream.close();
    if (!stream)
        return Error("Failed to save base64 media: " + std::string(std::strerror(errno)));
    return path;
}

std::string sanitize_file_component(std::string_view text, std::string_view fallback)
{
    std::string out;
    for (char c : text) {
        bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
        out += keep ? c : '_';
    }
    while (!out.empty() && out.front() == '.')
        out.erase(0, 1);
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
    for (int attempt = 1; attempt <= 1000; ++attempt) {
        auto name = attempt == 1 ? fmt::format("{}.{}", safe_stem, safe_extension) : fmt::format("{}-{}.{}", safe_stem, attempt, safe_extension);
        auto target = folder / name;
        // Claiming the name with O_EXCL makes two copies in the same
        // millisecond pick different names instead of overwriting each other.
        int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return Error(std::strerror(errno));
        }
        ::close(fd);
        std::error_code error;
        fs::copy_file(source, target, fs::copy_options::overwrite_existing, error);
        if (error) {
            fs::remove(target, error);
            return Error(error.message());
        }
        return target;
    }
    return Error("no free file name");
}

bool is_inside_folder(const fs::path& path, const fs::path& folder)
{
    std::error_code error;
    auto canonical_path = fs::canonical(path, error);
    if (error)
        return false;
    auto canonical_folder = fs::canonical(folder, error);
    if (error)
        return false;
    auto [folder_end, path_end] = std::mismatch(canonical_folder.begin(), canonical_folder.end(), canonical_path.begin(), canonical_path.end());
    return folder_end == canonical_folder.end();
}

}

namespace vorlane::library {

bool looks_like_media_file(std::string_view extension, std::string_view bytes)
{
    if (bytes.empty())
        return false;
    std::string kind(extension);
    while (!kind.empty() && kind.front() == '.')
        kind.erase(0, 1);
    kind = to_lower_ascii(kind);
    auto at = [&](size_t offset, std::string_view magic) { return bytes.size() >= offset + magic.size() && bytes.substr(offset, magic.size()) == magic; };
    if (kind == "mp4" || kind == "m4v" || kind == "mov") {
        if (bytes.size() < 1024)
            return false;
        for (size_t offset = 0; offset <= 31; ++offset) {
            if (at(offset, "ftyp"))
                return true;
        }
        return false;
    }
    if (kind == "webm" || kind == "mkv")
        return bytes.size() >= 1024 && at(0, "\x1a\x45\xdf\xa3");
    if (kind == "avi")
        return bytes.size() >= 12 && at(0, "RIFF") && at(8, "AVI ");
    if (kind == "mp3")
        return bytes.size() >= 128 && (at(0, "ID3") || static_cast<unsigned char>(bytes[0]) == 0xff);
    if (kind == "wav")
        return bytes.size() >= 12 && at(0, "RIFF") && at(8, "WAVE");
    if (kind == "png")
        return at(0, "\x89PNG\r\n\x1a\n");
    if (kind == "jpg" || kind == "jpeg")
        return at(0, "\xff\xd8\xff");
    if (kind == "webp")
        return bytes.size() >= 12 && at(0, "RIFF") && at(8, "WEBP");
    if (kind == "bmp")
        return at(0, "BM");
    return bytes.size() > 127;
}

static std::string share_url(std::string_view text)
{
    size_t offset = 0;
    while (offset < text.size()) {
        while (offset < text.size() && std::isspace(static_cast<unsigned char>(text[offset])))
            ++offset;
        size_t end = offset;
        while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end])))
            ++end;
        auto piece = std::string(text.substr(offset, end - offset));
        if (piece.starts_with("http://") || piece.starts_with("https://")) {
            static const std::vector<std::string> edges = { "!", "\"", "'", ",", ".", ":", ";", "<", ">", "?", "！", "，", "：", "；", "？", "、", "。" };
            bool trimmed = true;
            while (trimmed && !piece.empty()) {
                trimmed = false;
                for (auto& edge : edges) {
                    if (piece.ends_with(edge)) {
                        piece.erase(piece.size() - edge.size());
                        trimmed = true;
                    }
                }
            }
            return piece;
        }
        offset = end;
    }
    return trim(text);
}

Result<fs::path> resolve_media_to_local_file(const AppHandle& app, std::string_view reference, const std::string& subfolder,
    std::string_view default_extension)
{
    if (auto local = resolve_local_media_path(app, reference))
        return *local;
    auto url = share_url(reference);
    if (!url.starts_with("http://") && !url.starts_with("https://"))
        return Error("Unable to resolve local media path: " + std::string(reference));

    auto without_query = url.substr(0, url.find('?'));
    auto last = without_query.substr(without_query.find_last_of('/') + 1);
    std::string extension;
    if (auto dot = last.rfind('.'); dot != std::string::npos)
        extension = to_lower_ascii(last.substr(dot + 1));
    if (extension.empty() || extension.size() > 8 || sanitize_file_component(extension, "") != extension) {
        extension = std::string(default_extension);
        while (!extension.empty() && extension.front() == '.')
            extension.erase(0, 1);
    }

    auto folder = ensure_media_storage_dir(app, subfolder);
    if (folder.is_error())
        return Error("Failed to create media cache dir: " + folder.error().message);
    unsigned char digest[8];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(url.data()), url.size(), nullptr, 0);
    std::string hash;
    for (auto byte : digest)
        hash += fmt::format("{:02x}", byte);
    auto target = folder.value() / fmt::format("remote-{}.{}", hash, sanitize_file_component(extension, "bin"));

    http::Request request;
    request.url = url;
    request.total_timeout = std::chrono::seconds(120);
    request.max_body_bytes = 2ull << 30;
    auto outcome = http::perform(request);
    if (!outcome.ok())
        return Error("Failed to download remote media: " + outcome.failure.message);
    auto& response = *outcome.response;
    if (response.status < 200 || response.status > 299)
        return Error("Failed to download remote media: HTTP " + http::status_line(response.status));
    auto content_type = response.header("content-type").value_or("");
    auto lowered = to_lower_ascii(content_type);
    for (auto refused : { "text/html", "application/json", "text/plain", "application/xml", "text/xml" }) {
        if (lowered.find(refused) != std::string::npos)
            return Error("远程媒体地址返回的不是音视频/图片内容（content-type: " + content_type + "），请重新生成或导出后再试");
    }
    if (!looks_like_media_file(extension, response.body))
        return Error(fmt::format("远程媒体下载结果不像有效的 .{} 文件（{} bytes），请重新生成或导出后再试", extension, response.body.size()));

    // Written beside the target and renamed, so no reader sees half a file.
    auto partial = target;
    partial += "." + uuid_v4_hex() + ".part";
    {
        std::ofstream stream(partial, std::ios::binary | std::ios::trunc);
        stream.write(response.body.data(), static_cast<std::streamsize>(response.body.size()));
        stream.close();
        if (!stream) {
            std::error_code ignored;
            fs::remove(partial, ignored);
            return Error("Failed to write remote media cache: " + std::string(std::strerror(errno)));
        }
    }
    std::error_code error;
    fs::rename(partial, target, error);
    if (error) {
        fs::remove(partial, error);
        return Error("Failed to write remote media cache: " + error.message());
    }
    return target;
}

}
