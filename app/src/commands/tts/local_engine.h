#pragma once

// The local speech engine: the engine script of the resource folder run once
// per chunk as a hidden child process under a time-out, the chunk files
// merged and finished.

#include <base/json.h>
#include <base/result.h>
#include <commands/command.h>
#include <filesystem>
#include <optional>
#include <string_view>

namespace vorlane::tts {

// Where the engine lives: the resource folder, which holds indextts/cli.py
// and the default checkpoints and is the engine's working folder.
std::optional<std::filesystem::path> speech_resource_root();

// A configured model path: empty gives the fallback; a media reference that
// resolves, or an absolute path, is taken; anything else loses its leading
// ".", "/" and "\" and is looked for under the resource folder, then under
// the resources the program shipped when those lie elsewhere, then beside the
// executable (the resource folder's one when none exists).
std::filesystem::path resolve_model_path(const AppHandle& app, std::string_view configured, const std::filesystem::path& fallback,
    const std::filesystem::path& root, const std::optional<std::filesystem::path>& executable_dir,
    const std::optional<std::filesystem::path>& shipped_dir = std::nullopt);

// generate_local_tts {config, text, voiceConfig?, param?, promptAudio?}
Result<Json> generate_local_tts(AppHandle& app, const CommandArgs& args);

}
