/*
 * Declares the handlers that report, change and open the media storage folder, together with the
 * table that hands them to the dispatcher.
 */
#pragma once

#include <commands/command.h>
#include <span>

namespace vorlane {

// get_media_storage_root, set_media_storage_root, open_media_storage_root_folder.
std::span<const CommandEntry> media_storage_commands();

Result<Json> get_media_storage_root(AppHandle& app, const CommandArgs& args);
Result<Json> set_media_storage_root(AppHandle& app, const CommandArgs& args);
Result<Json> open_media_storage_root_folder(AppHandle& app, const CommandArgs& args);

}
