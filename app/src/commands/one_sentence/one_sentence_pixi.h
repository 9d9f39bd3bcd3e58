#pragma once

#include <base/json.h>
#include <base/result.h>
#include <chrono>
#include <commands/command.h>
#include <commands/user/command_utils.h>
#include "one_sentence_media_overlay.h"
#include <memory>
#include <string>
#include <vector>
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

// A stream session: the page's frames go straight into the encoder of a
// render (its base encode), which composites them in the same pass; a scene
// render keeps them in its project for its run encodes to draw. The page
// opens it, writes frames as to a raw overlay session and finishes or cancels
// it; the render claims it by id and runs its ffmpeg fed by it.
Result<Json> open_overlay_stream(AppHandle& app, const CommandArgs& args);

struct RawOverlaySession;

// A render's hold on a stream session. Letting go of it without run() fails
// the page's frames that wait for an encoder.
class OverlayStreamClaim {
public:
    explicit OverlayStreamClaim(std::shared_ptr<RawOverlaySession> session);
    ~OverlayStreamClaim();
    OverlayStreamClaim(const OverlayStreamClaim&) = delete;
    OverlayStreamClaim& operator=(const OverlayStreamClaim&) = delete;

    const OverlayPlacement& placement() const;
    double fps() const;
    // The raw RGBA input of the frames: "-f rawvideo … -i pipe:0".
    std::vector<std::string> input_arguments() const;
    // Runs `command` (an ffmpeg with input_arguments() among its inputs) with
    // the page's frames on its stdin until it ends; stops it when the task is
    // canceled ("Task canceled"). A run that succeeded although the page
    // cancelled the stream fails with the overlay failure text; otherwise
    // the caller words the exit status. Once only.
    Result<ToolRunOutput> run(const AppHandle& app, ChildCommand command, const std::optional<std::string>& task_id);

private:
    std::shared_ptr<RawOverlaySession> m_session;
};

// "Pixi raw overlay session not found" for an unknown id, one that is not a
// stream, or one already claimed.
Result<std::unique_ptr<OverlayStreamClaim>> claim_overlay_stream(const std::string& id);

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
