#pragma once

#include <base/json.h>
#include <commands/command.h>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// The stage histories of the voice-agent workflow: one `workflow_histories`
// row per run, one `workflow_steps` row per stored stage result, every row
// tagged with the page type it belongs to. The copy-extraction stage also
// reads and deletes the older `video_copy_extract_records`.
namespace vorlane {

// "{prefix}-{unix ms}-{sub-second ns in steps of 100}".
std::string new_history_id(std::string_view prefix);

// Words joined by single blanks; above 48 characters the first 48 and "...".
std::string normalize_history_title(std::string_view text);

// The title of a saved step: the input's title, the output's first text, the
// source URL, the source file's name, else `default_title`.
std::string derive_history_title(const Json& input, const Json& output, std::string_view default_title);

// The last run of at least ten ASCII digits in the path's file name, when it
// fits a signed 64-bit number.
std::optional<int64_t> file_name_timestamp(std::string_view path);

// The downloaded video when it still exists, else the mp4 beside the audio
// file whose name timestamp (or, without one, modification age) is closest,
// within 600000; else the trimmed downloaded path.
std::string resolve_downloaded_video_path(std::string_view downloaded, std::string_view audio);

std::span<const CommandEntry> workflow_history_commands();

}
