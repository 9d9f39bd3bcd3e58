#pragma once

#include <commands/command.h>
#include <span>

// Opening the media folders of the histories and libraries in the file
// manager, and showing a given file in its folder.
namespace vorlane {

std::span<const CommandEntry> folder_commands();

}
