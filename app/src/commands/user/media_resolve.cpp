/*
 * Turns a media reference from a page (an asset URL, a file URL, a path, or share text with a link
 * in it) into a file on disk. The local lookup strips URL prefixes, undoes a few escapes and then
 * tries known folders in a fixed order; the first hit wins. Only when that finds nothing does the
 * download path pick a link out of the text and fetch it into a cache folder under a name hashed
 * from the URL. Content is judged by leading bytes and size, for cached files as well as fresh
 * downloads. The state kept between calls is the cache on disk and the counter and per-thread
 * generator behind temporary names.
 */
#include "media_resolve.h"

#include "media_paths.h"
#include <algorithm>
#include <atomic>
#include <base/files.h>
#include <base/http_client.h>
#include <base/log.h>
#include <base/strings.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fmt/format.h>
#include <fstream>
#include <platform/folders.h>
#include <random>
#include <shell/shell.h>

namespace vorlane {

static constexpr std::string_view log_target = "vorlaneai::commands::media_resolve";

// Decodes one UTF-8 code point at `index` (advancing it); invalid bytes come
// back one at a time as themselves.
static char32_t next_code_point(std::string_view text, size_t& index)
{
    auto byte = static_cast<unsigned char>(text[index]);
    // The high bits of the lead byte give the length: 110xxxxx is 2, 1110xxxx is 3, 11110xxx is 4.
    // A stray continuation byte matches none of these and counts as 1.
    int length = byte < 0x80 ? 1 : (byte >> 5) == 6 ? 2 : (byte >> 4) == 14 ? 3 : (byte >> 3) == 30 ? 4 : 1;
    // A sequence cut off by the end of the text is read as a single byte, so the loop below never
    // reads past the end.
    if (index + length > text.size())
        length = 1;
    // The mask keeps the payload bits of the lead byte: 0x1f, 0x0f or 0x07 for lengths 2, 3 and 4.
    // E3 80 80 starts as 3, becomes 0xC0 and then 0x3000, the ideographic space.
    char32_t value = length == 1 ? byte : byte & (0x7f >> length);
    for (int i = 1; i < length; ++i) {
        auto next = static_cast<unsigned char>(text[index + i]);
        if ((next & 0xc0) != 0x80) {
            // Only the lead byte is consumed, so the bytes after it are decoded afresh and a valid
            // character among them is not lost.
            index += 1;
            return byte;
        }
        value = (value << 6) | (next & 0x3f);
    }
    index += length;
    return value;
}

// The code points with the Unicode White_Space property. Zero-width characters such as U+200B are
// not among them and stay in the text.
static bool is_unicode_space(char32_t c)
{
    return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200a)
        || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

// One decoded character with its half-open byte range in the source text, so that trimming can cut
// the original bytes without encoding anything again.
struct CodePoint {
    char32_t value;
    size_t begin;
    size_t end;
};

// The ranges follow each other without gaps and cover the whole text. The loop ends because each
// decode advances by at least one byte.
static std::vector<CodePoint> code_points(std::string_view text)
{
    std::vector<CodePoint> points;
    size_t index = 0;
    while (index < text.size()) {
        size_t begin = index;
        auto value = next_code_point(text, index);
        points.push_back({ value, begin, index });
    }
    return points;
}

// Cuts characters from both ends while `cut` accepts them; matches in the middle stay. The result
// is a view into `text`, so it must not outlive the caller's buffer.
template<typename Predicate>
static std::string_view trim_code_points(std::string_view text, Predicate cut)
{
    auto points = code_points(text);
    size_t first = 0, last = points.size();
    while (first < last && cut(points[first].value))
        ++first;
    while (last > first && cut(points[last - 1].value))
        --last;
    if (first == last)
        return {};
    return text.substr(points[first].begin, points[last - 1].end - points[first].begin);
}

static std::string_view trim_unicode_space(std::string_view text) { return trim_code_points(text, is_unicode_space); }

// Built into a new string: replacing in place moves the rest of the text at
// every match, which is quadratic in the page's input.
static void replace_all(std::string& text, std::string_view from, std::string_view to)
{
    std::string out;
    size_t copied = 0;
    // The search resumes after the match in the source, so inserted text is not scanned again.
    // `from` must not be empty: `copied` would then stop advancing and the loop would not end.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, copied)) {
        out.append(text, copied, at - copied);
        out += to;
        copied = at + from.size();
    }
    // A match moves `copied` past at least one byte, so zero means there was none and the text can
    // stay untouched.
    if (copied == 0)
        return;
    out.append(text, copied, std::string::npos);
    text = std::move(out);
}

// The environment is read on each call, and a variable set to an empty value counts as unset.
std::string short_link_host()
{
    const char* host = std::getenv("VORLANE_SHORT_LINK_HOST");
    return host && *host ? std::string(host) : std::string("v.douyin.com");
}

// ASCII and full-width marks that tend to stick to a link pasted from a sentence. The slash is not
// one of them, since it may belong to the link.
static bool is_share_punctuation(char32_t c)
{
    switch (c) {
    case U'!': case U'"': case U'\'': case U',': case U'.': case U':': case U';': case U'<': case U'>': case U'?':
    case U'！': case U'，': case U'：': case U'；': case U'？': case U'、': case U'。':
        return true;
    default:
        return false;
    }
}

std::string extract_share_url(std::string_view text)
{
    auto points = code_points(text);
    size_t index = 0;
    while (index < points.size()) {
        while (index < points.size() && is_unicode_space(points[index].value))
            ++index;
        if (index >= points.size())
            break;
        size_t start = index;
        while (index < points.size() && !is_unicode_space(points[index].value))
            ++index;
        auto piece = text.substr(points[start].begin, points[index - 1].end - points[start].begin);
        if (!piece.starts_with("http://") && !piece.starts_with("https://"))
            continue;
        std::string link(trim_code_points(piece, is_share_punctuation));
        // Final slashes are dropped for short links only; in other URLs they are left alone
        // because they may be significant.
        if (link.find(short_link_host()) != std::string::npos) {
            while (!link.empty() && link.back() == '/')
                link.pop_back();
        }
        return link;
    }
    return std::string(trim_unicode_space(text));
}

// `b` must lie between 1 and 63: with 0 the right shift would be by 64 bits, which is undefined.
static inline uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

// SipHash with a selectable number of rounds. The input is taken as 8-byte words, then a last word
// with the remaining bytes and the length, then the finalization rounds. Cache file names depend
// on the result, so a change here orphans files already cached.
uint64_t siphash(std::string_view bytes, int compression_rounds, int finalization_rounds, uint64_t k0, uint64_t k1)
{
    uint64_t v0 = 0x736f6d6570736575ull ^ k0, v1 = 0x646f72616e646f6dull ^ k1;
    uint64_t v2 = 0x6c7967656e657261ull ^ k0, v3 = 0x7465646279746573ull ^ k1;
    auto round = [&] {
        v0 += v1, v1 = rotl(v1, 13), v1 ^= v0, v0 = rotl(v0, 32);
        v2 += v3, v3 = rotl(v3, 16), v3 ^= v2;
        v0 += v3, v3 = rotl(v3, 21), v3 ^= v0;
        v2 += v1, v1 = rotl(v1, 17), v1 ^= v2, v2 = rotl(v2, 32);
    };
    auto absorb = [&](uint64_t m) {
        v3 ^= m;
        for (int i = 0; i < compression_rounds; ++i)
            round();
        v0 ^= m;
    };
    // Rounded down to a multiple of 8: for 20 bytes this is 16, leaving 4 for the last word.
    size_t whole = bytes.size() / 8 * 8;
    for (size_t at = 0; at < whole; at += 8) {
        uint64_t m = 0;
        // Assembled by shifts in little-endian order, so the hash is the same whatever the byte
        // order of the machine.
        for (int i = 0; i < 8; ++i)
            m |= uint64_t(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
        absorb(m);
    }
    // The length modulo 256 fills the top byte and up to 7 leftover bytes fill the rest. This word
    // is absorbed even when nothing is left over, so texts differing only in trailing zero bytes
    // still give different input.
    uint64_t last = uint64_t(bytes.size() & 0xff) << 56;
    for (size_t i = whole; i < bytes.size(); ++i)
        last |= uint64_t(static_cast<unsigned char>(bytes[i])) << (8 * (i - whole));
    absorb(last);
    v2 ^= 0xff;
    for (int i = 0; i < finalization_rounds; ++i)
        round();
    return v0 ^ v1 ^ v2 ^ v3;
}

uint64_t media_cache_hash(std::string_view text)
{
    std::string bytes(text);
    // The extra 0xff byte is part of what is hashed; without it the same URL would get another
    // cache name.
    bytes.push_back(static_cast<char>(0xff));
    return siphash(bytes, 1, 3);
}

// Lets callers pass an extension either as ".mp4" or as "mp4".
static std::string_view drop_leading_dots(std::string_view text)
{
    while (!text.empty() && text.front() == '.')
        text.remove_prefix(1);
    return text;
}

std::string media_cache_extension(std::string_view url, std::string_view default_extension)
{
    auto path = url.substr(0, url.find('?'));
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    auto slash = path.rfind('/');
    auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    std::string extension;
    auto dot = name.rfind('.');
    // A name that only starts with a dot (".hidden") or is ".." has no extension.
    if (dot != std::string_view::npos && dot > 0 && name != "..")
        extension = to_lower_ascii(drop_leading_dots(name.substr(dot + 1)));
    // Anything longer than 8 bytes is taken for part of a name rather than an extension, and the
    // default applies, as it does when there is none.
    if (!extension.empty() && extension.size() <= 8)
        return extension;
    return std::string(drop_leading_dots(default_extension));
}

// The hash covers the whole URL with its query, so the same path with another query is cached as a
// separate file.
std::string media_cache_file_name(std::string_view url, std::string_view default_extension)
{
    return fmt::format("remote-{:x}.{}", media_cache_hash(url), media_cache_extension(url, default_extension));
}

// The comparison is exact: the extension must be in lower case and without its dot.
bool is_video_extension(std::string_view extension)
{
    static constexpr std::string_view videos[] = { "mp4", "m4v", "mov", "webm", "mkv", "avi" };
    return std::find(std::begin(videos), std::end(videos), extension) != std::end(videos);
}

// For content held completely in memory, where the head and the whole are the same bytes.
bool looks_like_media_file(std::string_view extension, std::string_view bytes)
{
    return looks_like_media_file(extension, bytes, bytes.size());
}

// `head` holds the leading bytes and `size` is the length of the whole file. The minimum sizes are
// tested against `size`, the signatures against `head`, so a short head is enough for a large
// file.
bool looks_like_media_file(std::string_view extension_text, std::string_view head, uint64_t size)
{
    if (size == 0 || head.empty())
        return false;
    auto extension = to_lower_ascii(drop_leading_dots(extension_text));
    // The length is tested first, so a head too short for a signature is a mismatch and not a read
    // past its end.
    auto at = [&](size_t offset, std::string_view magic) { return head.size() >= offset + magic.size() && head.substr(offset, magic.size()) == magic; };
    if (extension == "mp4" || extension == "m4v" || extension == "mov") {
        if (size < 1024)
            return false;
        // The marker usually sits at offset 4, but any start up to 31 is accepted. The last one
        // needs 35 bytes of head.
        for (size_t offset = 0; offset <= 31; ++offset) {
            if (at(offset, "ftyp"))
                return true;
        }
        return false;
    }
    if (extension == "webm" || extension == "mkv")
        return size >= 1024 && at(0, "\x1a\x45\xdf\xa3");
    // RIFF files share their first four bytes; the form type at offset 8, after the length field,
    // tells AVI, WAVE and WEBP apart.
    if (extension == "avi")
        return size >= 12 && at(0, "RIFF") && at(8, "AVI ");
    if (extension == "mp3")
        return size >= 128 && (at(0, "ID3") || static_cast<unsigned char>(head[0]) == 0xff);
    if (extension == "wav")
        return size >= 12 && at(0, "RIFF") && at(8, "WAVE");
    if (extension == "png")
        return at(0, "\x89PNG\r\n\x1a\n");
    if (extension == "jpg" || extension == "jpeg")
        return at(0, "\xff\xd8\xff");
    if (extension == "webp")
        return size >= 12 && at(0, "RIFF") && at(8, "WEBP");
    if (extension == "bmp")
        return at(0, "BM");
    // For other extensions there is no signature to test, so 128 bytes or more are accepted.
    return size > 127;
}

// Uses the overload that does not throw; a path that cannot be examined counts as missing.
static bool path_exists(const fs::path& path)
{
    std::error_code error;
    return fs::exists(path, error);
}

// `base`/`rest` when it exists and, with every link resolved, still lies
// inside `base`: page text never reaches outside the folder it is joined to.
static std::optional<fs::path> existing_inside(const fs::path& base, std::string_view rest)
{
    // An empty rest would name the base folder itself, which is not a media file.
    if (rest.empty())
        return std::nullopt;
    // relative_path() drops a leading slash; joining an absolute path with "/" would otherwise
    // discard `base` altogether.
    auto candidate = base / fs::path(std::string(rest)).relative_path();
    std::error_code error;
    auto real_base = fs::canonical(base, error);
    if (error)
        return std::nullopt;
    // canonical() resolves links and ".." and fails for a missing file, so this is the existence
    // test as well.
    auto real = fs::canonical(candidate, error);
    if (error)
        return std::nullopt;
    // Compared component by component, not as text: "/data/uploads-old/a" does not count as inside
    // "/data/uploads". The base must be used up completely for the file to be inside.
    auto [end, unused] = std::mismatch(real_base.begin(), real_base.end(), real.begin(), real.end());
    if (end != real_base.end())
        return std::nullopt;
    // The joined path is returned, not the resolved one, so links in it stay visible to the
    // caller.
    return candidate;
}

// The text after the first occurrence of `marker`, up to its next occurrence.
static std::optional<std::string_view> after_marker(std::string_view text, std::string_view marker)
{
    auto at = text.find(marker);
    if (at == std::string_view::npos)
        return std::nullopt;
    auto rest = text.substr(at + marker.size());
    // For "/uploads/a.png/uploads/b.png" and the marker "/uploads/" this yields "a.png".
    auto next = rest.find(marker);
    return next == std::string_view::npos ? rest : rest.substr(0, next);
}

static std::string_view without_leading_slashes(std::string_view text)
{
    while (!text.empty() && text.front() == '/')
        text.remove_prefix(1);
    return text;
}

// The root of a development tree: walking up from the working folder, the
// first folder that holds resources/cover-engine, shell.conf.json, or
// package.json next to src-shell/shell.conf.json; the working folder itself
// when none does.
static fs::path media_project_root()
{
    std::error_code error;
    auto start = fs::current_path(error);
    if (error)
        start = ".";
    // Started from the shell's own folder, the parent is taken as the root without looking for the
    // marker files.
    if (start.filename() == "src-shell")
        return start.has_parent_path() ? start.parent_path() : start;
    for (auto folder = start;; folder = folder.parent_path()) {
        if (path_exists(folder / "resources" / "cover-engine") || path_exists(folder / "shell.conf.json")
            || (path_exists(folder / "package.json") && path_exists(folder / "src-shell" / "shell.conf.json")))
            return folder;
        // The parent of the filesystem root is the root itself, and "." has none; without both
        // tests the walk would not end.
        if (!folder.has_parent_path() || folder.parent_path() == folder)
            break;
    }
    return start;
}

// Removes `prefix` but keeps its final "/", so that the absolute path the
// prefix was put in front of stays absolute.
static bool strip_keeping_slash(std::string& text, std::string_view prefix)
{
    // An empty prefix must be refused here, because the size minus one below would wrap around.
    if (prefix.empty() || !prefix.ends_with('/') || !text.starts_with(prefix))
        return false;
    text.erase(0, prefix.size() - 1);
    return true;
}

// Tries, in order, the path itself, the media roots, the uploads, the program's data folder and
// last the development tree. The order decides which file wins when several places hold the same
// name. None means that no local file matches, and resolve_media_to_local_file then looks for a
// link.
std::optional<fs::path> resolve_local_media_path(const AppHandle& app, std::string_view reference)
{
    std::string text(trim_unicode_space(reference));
    if (text.empty())
        return std::nullopt;

    if (!strip_keeping_slash(text, "asset://localhost/") && !strip_keeping_slash(text, "http://asset.localhost/")) {
        // The shell's loopback media server is the other form of an asset URL.
        if (app.shell)
            strip_keeping_slash(text, app.shell->media_base_url());
    }
    strip_keeping_slash(text, "file:///");

    for (auto [from, to] : { std::pair { "%3A", ":" }, { "%3a", ":" }, { "%5C", "\\" }, { "%5c", "\\" }, { "%2F", "/" }, { "%2f", "/" }, { "%20", " " } })
        replace_all(text, from, to);
    // An asset URL of an encoded absolute path ends up with a doubled slash.
    if (text.starts_with("//"))
        text.erase(0, std::min(text.find_first_not_of('/'), text.size()) - 1);

    // Only absolute paths name a file directly: a relative one would depend on
    // the working folder of the process.
    fs::path direct(text);
    if (direct.is_absolute() && path_exists(direct))
        return direct;

    static constexpr std::pair<std::string_view, std::string_view> root_markers[] = {
        { "/generated-videos/", "generated-videos" },
        { "/api/generated-videos/", "generated-videos" },
        { "/generated-audio/", "generated-audio" },
        { "/generated-oral-video/", "generated-oral-video" },
        { "/api/generated-oral-video/", "generated-oral-video" },
    };
    if (auto roots = media_storage_roots(app); roots.has_value()) {
        // A custom root comes before the default one, so its copy is preferred and files saved
        // before the root was changed are still found.
        for (auto& root : roots.value()) {
            for (auto [marker, folder] : root_markers) {
                if (auto rest = after_marker(text, marker)) {
                    if (auto found = existing_inside(root / folder, *rest))
                        return found;
                }
            }
        }
    }

    if (auto data = app.app_data_dir(); data.has_value()) {
        if (auto rest = after_marker(text, "/uploads/")) {
            if (auto found = existing_inside(data.value() / "uploads", *rest))
                return found;
        }
    }

    if (auto resource = platform::program_data_dir()) {
        for (std::string_view folder : { "background-music", "voices", "avatars", "templates" }) {
            if (auto rest = after_marker(text, fmt::format("/{}/", folder))) {
                if (auto found = existing_inside(*resource / folder, *rest))
                    return found;
                if (auto found = existing_inside(*resource / "server" / folder, *rest))
                    return found;
            }
        }
        // Without a known folder marker, the whole text is tried as a path relative to the data
        // folder.
        if (auto found = existing_inside(*resource, without_leading_slashes(text)))
            return found;
    }

    auto project = media_project_root();
    auto pub = project / "public";
    for (std::string_view marker : { "/generated-videos/", "/api/generated-videos/" }) {
        if (auto rest = after_marker(text, marker)) {
            if (auto found = existing_inside(pub / "generated-videos", *rest))
                return found;
        }
    }
    if (auto rest = after_marker(text, "/uploads/")) {
        if (auto found = existing_inside(pub / "uploads", *rest))
            return found;
    }
    if (auto found = existing_inside(pub, without_leading_slashes(text)))
        return found;
    if (auto rest = after_marker(text, "/background-music/")) {
        if (auto found = existing_inside(project / "server" / "background-music", *rest))
            return found;
    }
    return std::nullopt;
}

// The counter separates calls within this process, the random part separates processes that share
// a cache folder. Each thread has its own generator, so no lock is needed.
static std::string unique_suffix()
{
    static std::atomic<uint64_t> counter { 0 };
    thread_local std::mt19937_64 random { std::random_device {}() };
    return fmt::format("{:x}-{:x}", counter.fetch_add(1), random());
}

// Returns up to `count` bytes and sets `size` to the length of the whole file; the caller may use
// `size` only when a value comes back.
static std::optional<std::string> read_leading_bytes(const fs::path& path, size_t count, uint64_t& size)
{
    std::error_code error;
    size = fs::file_size(path, error);
    if (error)
        return std::nullopt;
    std::ifstream stream(path, std::ios::binary);
    if (!stream)
        return std::nullopt;
    std::string head(count, '\0');
    stream.read(head.data(), static_cast<std::streamsize>(count));
    // A file shorter than `count` sets the end and fail bits but not the bad bit, so it is no
    // error; the buffer is then cut to what was read.
    if (stream.bad())
        return std::nullopt;
    head.resize(static_cast<size_t>(stream.gcount()));
    return head;
}

// Enough leading bytes for every test of looks_like_media_file.
static constexpr size_t media_head_bytes = 64;

std::optional<std::string> read_file_head(const fs::path& path, size_t count)
{
    uint64_t size = 0;
    return read_leading_bytes(path, count, size);
}

static bool starts_with_at(std::string_view head, size_t offset, std::string_view magic)
{
    return head.size() >= offset + magic.size() && head.substr(offset, magic.size()) == magic;
}

// Containers that hold audio, video or both.
static bool is_iso_media(std::string_view head) { return starts_with_at(head, 4, "ftyp"); }
static bool is_matroska(std::string_view head) { return starts_with_at(head, 0, "\x1a\x45\xdf\xa3"); }
static bool is_asf(std::string_view head) { return starts_with_at(head, 0, std::string_view("\x30\x26\xb2\x75\x8e\x66\xcf\x11", 8)); }

// Judges by leading bytes alone. ISO media, Matroska and ASF may hold sound or pictures, so the
// same head can pass both this test and looks_like_video_file.
bool looks_like_audio_file(std::string_view head)
{
    // The frame test reads bytes 0 and 1 directly, so very short heads are settled here.
    if (head.size() < 4)
        return head.size() >= 3 && starts_with_at(head, 0, "ID3");
    auto byte = [&](size_t at) { return static_cast<unsigned char>(head[at]); };
    // An MPEG audio frame (MP3) or an ADTS frame (AAC) starts with 11 set sync bits.
    bool frame_sync = byte(0) == 0xff && (byte(1) & 0xe0) == 0xe0;
    return starts_with_at(head, 0, "ID3") || frame_sync || (starts_with_at(head, 0, "RIFF") && starts_with_at(head, 8, "WAVE"))
        || starts_with_at(head, 0, "fLaC") || starts_with_at(head, 0, "OggS") || starts_with_at(head, 0, "#!AMR")
        || (starts_with_at(head, 0, "FORM") && (starts_with_at(head, 8, "AIFF") || starts_with_at(head, 8, "AIFC")))
        || starts_with_at(head, 0, "caff") || is_iso_media(head) || is_matroska(head) || is_asf(head);
}

// Recognising a transport stream takes a head of at least 189 bytes, because the second sync byte
// is at offset 188; a shorter head can match only the other formats.
bool looks_like_video_file(std::string_view head)
{
    if (head.size() < 4)
        return false;
    auto byte = [&](size_t at) { return static_cast<unsigned char>(head[at]); };
    // Older QuickTime files start with one of these atoms instead of ftyp.
    bool quicktime = starts_with_at(head, 4, "moov") || starts_with_at(head, 4, "mdat") || starts_with_at(head, 4, "wide")
        || starts_with_at(head, 4, "free");
    // The start code 00 00 01 followed by BA (a pack header) or B3 (a video sequence header).
    bool mpeg_program = byte(0) == 0 && byte(1) == 0 && byte(2) == 1 && (byte(3) == 0xba || byte(3) == 0xb3);
    // A transport stream is told by the sync byte of two packets in a row.
    bool transport_stream = head.size() > 188 && byte(0) == 0x47 && byte(188) == 0x47;
    return is_iso_media(head) || quicktime || is_matroska(head) || (starts_with_at(head, 0, "RIFF") && starts_with_at(head, 8, "AVI "))
        || starts_with_at(head, 0, "FLV") || is_asf(head) || mpeg_program || transport_stream;
}

Result<fs::path> resolve_media_to_local_file(const AppHandle& app, std::string_view reference,
    std::string_view cache_subfolder, std::string_view default_extension, const RemoteMediaLimits& limits)
{
    if (auto local = resolve_local_media_path(app, reference)) {
        // An error here ends the call; it does not fall through to the download.
        TRY(refuse_special_file(*local));
        return *local;
    }
    auto url = extract_share_url(reference);
    // extract_share_url hands back plain text when it finds no link, so this is where a reference
    // that is neither a file nor a URL fails.
    if (!url.starts_with("http://") && !url.starts_with("https://"))
        return Error(fmt::format("Unable to resolve local media path: {}", reference));

    auto extension = media_cache_extension(url, default_extension);
    auto name = media_cache_file_name(url, default_extension);
    auto data = app.app_data_dir();
    if (data.is_error())
        return Error("Failed to get app data dir: " + data.error().message);
    auto cache_dir = data.value() / std::string(cache_subfolder);
    std::error_code error;
    fs::create_directories(cache_dir, error);
    if (error)
        return Error("Failed to create media cache dir: " + error.message());
    auto cache_file = cache_dir / name;

    if (path_exists(cache_file)) {
        std::error_code ignored;
        // A cached video is not reused: it is removed and fetched again on each call. Other kinds
        // are reused when their leading bytes and size still fit the extension.
        if (is_video_extension(extension)) {
            fs::remove(cache_file, ignored);
        } else {
            uint64_t size = 0;
            auto head = read_leading_bytes(cache_file, media_head_bytes, size);
            if (head && looks_like_media_file(extension, *head, size))
                return cache_file;
            fs::remove(cache_file, ignored);
        }
    }

    // The body goes to a temporary file next to the cache file and is renamed
    // over it only when complete and checked: a reader never sees half a file.
    auto partial = cache_dir / fmt::format(".{}.{}.part", name, unique_suffix());
    std::ofstream stream(partial, std::ios::binary | std::ios::trunc);
    if (!stream)
        return Error(fmt::format("Failed to write remote media cache: {}", std::strerror(errno)));
    // Used on the failure paths before the final close: closes the temporary file and removes it,
    // so a failed download leaves nothing behind in the cache folder.
    auto discard = [&] {
        stream.close();
        std::error_code ignored;
        fs::remove(partial, ignored);
    };

    std::string head;
    uint64_t received = 0;
    // Set only by the body callback, to tell a failed disk write from a network failure once the
    // request has ended.
    std::optional<std::string> write_failure;
    http::Request request;
    request.url = url;
    request.no_proxy = true;
    request.total_timeout = limits.total_timeout;
    request.connect_timeout = limits.connect_timeout;
    request.max_body_bytes = limits.max_bytes;
    request.on_body = [&](const char* bytes, size_t size) {
        // The head may arrive in pieces: after chunks of 40 and 100 bytes it holds 40 + 24 = 64,
        // while `received` counts all 140.
        if (head.size() < media_head_bytes)
            head.append(bytes, std::min(size, media_head_bytes - head.size()));
        received += size;
        stream.write(bytes, static_cast<std::streamsize>(size));
        if (!stream) {
            write_failure = std::strerror(errno);
            return false;
        }
        return true;
    };
    auto outcome = http::perform(request);
    if (!outcome.ok()) {
        discard();
        // The local write error is tested first, since it is the real cause when the callback
        // stopped the transfer.
        if (write_failure)
            return Error("Failed to write remote media cache: " + *write_failure);
        if (outcome.failure.kind == http::FailureKind::TooLarge)
            return Error(fmt::format("Failed to download remote media: the body is larger than {} bytes", limits.max_bytes));
        // Bytes already received mean the transfer broke off midway; otherwise it failed before
        // any content came.
        if (received > 0)
            return Error("Failed to read remote media bytes: " + outcome.failure.message);
        return Error("Failed to download remote media: " + outcome.failure.message);
    }
    auto& response = *outcome.response;
    // The body of an error reply has gone to the temporary file too, so it must be discarded
    // before returning.
    if (response.status < 200 || response.status > 299) {
        discard();
        return Error("Failed to download remote media: HTTP " + http::status_line(response.status));
    }
    auto content_type = response.header("content-type").value_or("");
    // The header is quoted in an error message below, so text that is not valid UTF-8 is dropped.
    // The leading bytes then decide alone.
    if (!is_valid_utf8(content_type))
        content_type.clear();
    auto lowered = to_lower_ascii(content_type);
    for (std::string_view refused : { "text/html", "application/json", "text/plain", "application/xml", "text/xml" }) {
        // Searched for within the header, because parameters may follow the type, as in
        // "text/html; charset=utf-8".
        if (lowered.find(refused) != std::string::npos) {
            discard();
            return Error(fmt::format("远程媒体地址返回的不是音视频/图片内容（content-type: {}），请重新生成或导出后再试", content_type));
        }
    }
    if (!looks_like_media_file(extension, head, received)) {
        discard();
        return Error(fmt::format("远程媒体下载结果不像有效的 .{} 文件（{} bytes），请重新生成或导出后再试", extension, received));
    }
    // Flushed before the check so that an error in writing the last buffered bytes shows up here
    // and not after the rename.
    stream.flush();
    if (!stream) {
        // Copied before discard(), whose close and remove may change errno.
        auto message = std::string(std::strerror(errno));
        discard();
        return Error("Failed to write remote media cache: " + message);
    }
    stream.close();
    // Both names are in one folder, so the rename replaces the target in one step. When two calls
    // fetch the same URL, each writes its own temporary file and the later rename wins.
    fs::rename(partial, cache_file, error);
    if (error) {
        std::error_code ignored;
        fs::remove(partial, ignored);
        return Error("Failed to write remote media cache: " + error.message());
    }
    log::debug(log_target, "[vorlaneai] cached remote media {} bytes as {}", received, cache_file.string());
    return cache_file;
}

}
