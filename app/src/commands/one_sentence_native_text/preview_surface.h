#pragma once

#include <commands/command.h>
#include <span>

// The native preview surface of a preview compositor session: attach, update
// and detach of the child window over the main window, and presenting the
// session's current frame in it.
namespace vorlane::native_text {

std::span<const CommandEntry> preview_surface_commands();

}
