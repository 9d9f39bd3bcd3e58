#pragma once

#include <base/json.h>
#include <commands/command.h>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorlane {

// Voice cloning with the clone tool of the resource folder, and the local
// clean-up of cloned voices: head-artefact trimming and segment merging.
std::span<const CommandEntry> voice_clone_commands();

// What the clone tool prints and the command replies (snake_case keys, in this order).
struct VoiceCloneResult {
    bool success = false;
    std::optional<std::string> output_path;
    std::optional<uint64_t> file_size;
    std::optional<std::string> text;
    std::optional<std::string> error;

    Json to_json() const;
    // None when `success` is missing or a key holds the wrong type.
    static std::optional<VoiceCloneResult> from_json(const Json& value);
};

// The text from the first "{" to the last "}" of the tool's output read as a
// result; none when there is no such text or it does not read as one.
std::optional<VoiceCloneResult> parse_voice_clone_output(std::string_view output, std::string* read_error = nullptr);

// The clone tool: the first of scripts/voice_clone.py, voice_clone.py and
// resources/scripts/voice_clone.py in the resource folder.
std::optional<std::filesystem::path> find_voice_clone_script();

// Seconds of head artefact in the first 1.2 s of 16 kHz mono samples (0 for none).
double detect_head_artifact(const std::vector<float>& samples);
// Root mean square of the first 30 ms.
double start_loudness(const std::vector<float>& samples);

}
