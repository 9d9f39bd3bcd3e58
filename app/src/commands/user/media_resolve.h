#pragma once

#include <base/result.h>
#include <chrono>
#include <commands/command.h>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// Turning the media references the page sends (local paths, file and asset
// URLs, application-relative paths, remote links, pasted share texts) into
// local files.
namespace vorlane {

namespace fs = std::filesystem;

struct RemoteMediaLimits {
    std::chrono::milliseconds total_timeout { 120'000 };
    std::chrono::milliseconds connect_timeout { 120'000 };
    uint64_t max_bytes = 1ull << 30;
};

// An existing local path for a local reference, or none; never fails.
std::optional<fs::path> resolve_local_media_path(const AppHandle& app, std::string_view reference);

// A local file for any reference: local ones through resolve_local_media_path,
// http(s) ones downloaded once into <app data>/<cache subfolder> and checked by
// their leading bytes. Blocks: call it from the runtime's pool.
Result<fs::path> resolve_media_to_local_file(const AppHandle& app, std::string_view reference,
    std::string_view cache_subfolder, std::string_view default_extension, const RemoteMediaLimits& limits = {});

// Whether the bytes (or the leading bytes of a file of `total_size` bytes)
// look like a file of that extension.
bool looks_like_media_file(std::string_view extension, std::string_view bytes);
bool looks_like_media_file(std::string_view extension, std::string_view leading_bytes, uint64_t total_size);

// What a file's leading bytes (the first 64 are enough, 189 for a transport
// stream) show it to be,
// whatever its name says: audio (a stream or a container that can carry
// one: MP3, AAC, WAV, FLAC, Ogg/Opus, MP4/M4A, WMA, WebM, AIFF, AMR), or a
// video container (MP4/MOV, WebM/MKV, AVI, FLV, WMV, MPEG-TS/PS).
bool looks_like_audio_file(std::string_view head);
bool looks_like_video_file(std::string_view head);
// The first `count` bytes of a file (fewer when it is shorter); none when it cannot be read.
std::optional<std::string> read_file_head(const fs::path& path, size_t count = 64);

// The first http(s) link of a pasted share text, its surrounding punctuation
// cut; the whole text trimmed when it holds none.
std::string extract_share_url(std::string_view text);

// The host of the video platform's short links (VORLANE_SHORT_LINK_HOST).
std::string short_link_host();

// SipHash-1-3 with zero keys over the text's bytes and a final 0xFF byte.
uint64_t media_cache_hash(std::string_view text);
// SipHash-c-d over plain bytes.
uint64_t siphash(std::string_view bytes, int compression_rounds, int finalization_rounds, uint64_t k0 = 0, uint64_t k1 = 0);

// The extension of the URL's last path component (query cut), lower-cased,
// when it has 1 to 8 characters; else the default without its leading dots.
std::string media_cache_extension(std::string_view url, std::string_view default_extension);
// "remote-{hash hex}.{extension}"
std::string media_cache_file_name(std::string_view url, std::string_view default_extension);

bool is_video_extension(std::string_view extension);

}
