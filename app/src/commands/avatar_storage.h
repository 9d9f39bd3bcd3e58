#pragma once

#include <commands/command.h>
#include <span>

// Storing the user's own avatars ("我的形象"): the video in the media folder
// with a poster frame, the copy in object storage, and renewing that copy's
// readable URL before a generation.
namespace vorlane {

std::span<const CommandEntry> avatar_storage_commands();

}
