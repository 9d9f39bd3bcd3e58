#pragma once

#include <commands/command.h>
#include <span>

// Watermark removal: rectangles the user drew on a picture are filled from
// their surroundings by inpainting, and rectangles on a video's frame are
// removed from every frame by ffmpeg while the sound is carried over.
//
// Both commands run to their end inside their own task on the async
// runtime; the video's encode reports its progress on the task row and stops
// when that row is canceled. Results are written beside the input (or into
// the chosen folder) under a name of their own and appear only when whole.
namespace vorlane {

std::span<const CommandEntry> watermark_removal_commands();

}
