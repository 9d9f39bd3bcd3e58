#pragma once

#include <base/json.h>
#include <base/result.h>
#include <chrono>
#include <commands/command.h>
#include <cstddef>
#include <optional>

// The page's overlay commands: raw overlay sessions (frames piped into one
// running ffmpeg), raw file sessions (frames collected in a scratch file, one
// ffmpeg at the end), the static image overlay, and the text-frame folder of a
// project. Their bodies are rows of the one-sentence command table.
//
// Sessions live in two process-wide maps, each behind its own mutex that is
// held only to find, add or remove an entry; every session has a lock of its
// own, so a frame write to one session never waits for another. A session
// that sees no call for ten minutes is cancelled (its ffmpeg stopped, its
// scratch files removed).
namespace vorlane::one_sentence_pixi {

Result<Json> begin_raw_overlay(AppHandle& app, const CommandArgs& args);
Result<Json> write_raw_overlay_frame(AppHandle& app, const CommandArgs& args);
Result<Json> finish_raw_overlay(AppHandle& app, const CommandArgs& args);
Result<Json> cancel_raw_overlay(AppHandle& app, const CommandArgs& args);

Result<Json> prepare_raw_file(AppHandle& app, const CommandArgs& args);
Result<Json> append_raw_file_chunk(AppHandle& app, const CommandArgs& args);
Result<Json> finish_raw_file_overlay(AppHandle& app, const CommandArgs& args);
Result<Json> cancel_raw_file(AppHandle& app, const CommandArgs& args);

Result<Json> overlay_static_image(AppHandle& app, const CommandArgs& args);

Result<Json> prepare_text_frames(AppHandle& app, const CommandArgs& args);
Result<Json> write_text_frame(AppHandle& app, const CommandArgs& args);
Result<Json> write_text_manifest(AppHandle& app, const CommandArgs& args);

// Sessions open in the two maps (for tests).
size_t open_raw_overlay_sessions();
size_t open_raw_file_sessions();
// How long a session may wait for its next call before it is cancelled
// (ten minutes; tests shorten it, nothing else does). None restores it.
void set_session_idle_limit_for_testing(std::optional<std::chrono::milliseconds> limit);

}
