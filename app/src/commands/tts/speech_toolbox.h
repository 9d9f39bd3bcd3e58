#pragma once

// The shared toolbox of the three speech paths (vendor relay, direct cloud
// service, local engine): text preparation for a speech engine, the speech
// settings they share, and the finishing of audio with ffmpeg. Everything
// here is stateless and safe from any thread; the ffmpeg runs block their
// caller, so call them from the async runtime's pool.

#include <base/json.h>
#include <base/result.h>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlane::tts {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// Text
// ---------------------------------------------------------------------------

// One line without its list marker ("1. ", "第一、", "② ", …), trimmed; what is
// left is stripped again until nothing more goes. The rule's characters come
// from the file the page's script cleaning reads (listMarkerRule.json).
std::string strip_list_marker(std::string_view line);
// Every line without its list marker; the non-empty ones joined with nothing
// between them and trimmed (line breaks vanish, no punctuation is added).
std::string sanitize_tts_text(std::string_view text);
// The text cut into chunks of at most `max_chars` characters, at the last
// sentence end of each window, else its last pause, else hard.
std::vector<std::string> split_tts_text(std::string_view text, size_t max_chars);

// Number of Unicode scalar values (invalid bytes count one each).
size_t character_count(std::string_view text);
// The first `count` characters.
std::string character_prefix(std::string_view text, size_t count);
// Trimmed of Unicode White_Space at both ends.
std::string trim_text(std::string_view text);

// ---------------------------------------------------------------------------
// Settings (`config`: the speech path's settings object; `param`: the
// request's own, which wins)
// ---------------------------------------------------------------------------

inline constexpr size_t default_chunk_max_chars = 300;

// `chunkMaxChars` (else `longTextChunkMaxChars`) of `param`, then of `config`,
// clamped to 80..2000; 300 without a usable value.
size_t tts_chunk_max_chars(const Json& config, const Json* param);

enum class AudioPostProcessPreset {
    Off,
    Gentle,
    Standard,
    Strong,
};

AudioPostProcessPreset parse_post_process_preset(const Json& config, const Json* param);
// "Off", "Gentle", "Standard", "Strong".
std::string_view preset_name(AudioPostProcessPreset preset);
// The -af chain of the preset; empty for Off.
std::string_view preset_filter_chain(AudioPostProcessPreset preset);

// The key's string as stored when it is a string, else the default.
std::string config_string_or(const Json& value, std::string_view key, std::string_view fallback);
// The first of `keys` whose value is a string that is not blank, trimmed; else the default.
std::string first_non_blank_string(const Json& value, std::initializer_list<std::string_view> keys, std::string_view fallback);

// ---------------------------------------------------------------------------
// Audio data
// ---------------------------------------------------------------------------

// Recognises MP3 (ID3 or frame sync), WAV, Ogg, FLAC and MP4-family files by
// their first bytes.
bool looks_like_audio(std::string_view bytes);
// The elements of a JSON array that are non-negative integers, in order.
std::vector<uint64_t> json_byte_values(const Json& array);
// The low 8 bits of each of json_byte_values, as bytes.
std::string json_bytes(const Json& array);
// Word records moved by `offset` seconds: numeric "start" and "end" rounded
// to milliseconds; elements that are not objects are dropped.
Json shift_word_times(const Json& words, double offset);

// "{label} failed with {program}{: first 8 non-banner stderr lines}".
std::string tool_failure_message(std::string_view label, const fs::path& program, std::string_view stderr_bytes);

// ---------------------------------------------------------------------------
// Finishing with ffmpeg
// ---------------------------------------------------------------------------

// Joins the chunk files in order into `output` (concat demuxer, stream copy);
// one file is copied. The chunk files stay.
Result<void> merge_tts_audio_files(const fs::path& ffmpeg, const std::vector<fs::path>& files, const fs::path& output);
// Runs the preset's filter chain over the file in place. An ffmpeg run that
// fails keeps the original (a warning only); failing to start ffmpeg or to
// replace the file are errors.
Result<void> post_process_audio(const fs::path& ffmpeg, const fs::path& file, AudioPostProcessPreset preset);
// The ffmpeg arguments post_process_audio uses for `file` and its temporary output.
std::vector<std::string> post_process_arguments(const fs::path& file, const fs::path& temporary, AudioPostProcessPreset preset);
// "{stem}.post.{ext}" beside the file.
fs::path post_process_temporary_path(const fs::path& file);

// The duration of a finished part as measured by ffprobe, else the estimate
// of five characters per second for `text` (at least one character).
double measured_or_estimated_duration(const fs::path& ffprobe, const fs::path& file, std::string_view text);
// The file's size in bytes, 0 when it cannot be read.
uint64_t file_size_or_zero(const fs::path& file);

// "{prefix}-{uuid}.{extension}" and "{prefix}-{uuid}-part-{index:03}.{extension}",
// each with a fresh random UUID.
std::string output_file_name(std::string_view prefix, std::string_view extension);
std::string part_file_name(std::string_view prefix, size_t index, std::string_view extension);

// One chunk of a finished speech file as the replies list it:
// {index, filePath, audioUrl, start, duration, text, fileSize}.
Json chunk_entry(size_t index, const fs::path& file, double start, double duration, const std::string& text);

}
