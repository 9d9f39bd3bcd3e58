#pragma once

#include <base/json.h>
#include <base/result.h>
#include <base/sqlite.h>
#include <commands/command.h>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

// The user's own assets in the local library: custom voices (`custom_voices`,
// audio in the media folder "my-voices"), custom avatars (`custom_avatars`)
// and imported audio (rows of `generated_audios` with audioType 'import',
// files in "local-bgm").
namespace vorlane {

// Every custom voice, most recently updated first, as CustomVoiceRecord.
Result<Json> list_custom_voices(const AppHandle& app);
// Every custom avatar, most recently updated first, as CustomAvatarRecord.
Result<Json> list_custom_avatars(const AppHandle& app);

// The current row of the voice query (columns id, name, aliyunVoiceId,
// sourceType, inputDeviceKind, inputDeviceId, inputDeviceLabel, audioPath,
// audioUrl, originalFileName, mimeType, fileSize, durationSeconds,
// referenceText, targetModel, category, supportedLanguages, status,
// createdAt, updatedAt) as a CustomVoiceRecord.
Result<Json> custom_voice_row_to_json(const sqlite::Statement& row);

// The local file of a stored voice or avatar reference when it lies inside
// the asset's own media folder (`subfolder` of a media root), the only files
// the library ever removes; a local file elsewhere is logged and left alone.
std::optional<std::filesystem::path> owned_asset_file(const AppHandle& app, const std::string& reference, const std::string& subfolder);

std::span<const CommandEntry> asset_commands();

}
