#pragma once

#include <commands/command.h>
#include <span>

// Video generation: subtitle videos burnt with libass (with background music
// when asked), and the digital-human chain around the lip-sync service: the
// driving audio cut into chunks and loudness-normalised, the generated clips
// merged in order, and the finished video with its audio replaced (upscaled
// and enhanced when asked).
//
// Every command runs its tools one after the other inside its own task on the
// async runtime; the results go to media folders under names claimed
// exclusively, and nothing half-written ever carries a result's name.
namespace vorlane {

std::span<const CommandEntry> video_generation_commands();

}
