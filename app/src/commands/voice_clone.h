#pragma once

#include <commands/command.h>
#include <span>
#include <string_view>
#include <vector>

namespace vorlane {

// Local clean-up of cloned voices: head-artefact trimming and segment merging.
std::span<const CommandEntry> voice_clone_commands();

// Seconds of head artefact in the first 1.2 s of 16 kHz mono samples (0 for none).
double detect_head_artifact(const std::vector<float>& samples);
// Root mean square of the first 30 ms.
double start_loudness(const std::vector<float>& samples);

}
