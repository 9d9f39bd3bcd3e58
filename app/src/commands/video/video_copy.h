#pragma once

#include <commands/command.h>
#include <span>

// Working state of the voice-agent page kept across restarts: the subtitle
// segments and the video-copy form (single rows "current"), and one record
// per video-copy extraction run.
namespace vorlane {

std::span<const CommandEntry> video_copy_commands();

}
