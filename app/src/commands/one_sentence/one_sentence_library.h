#pragma once

#include <commands/command.h>
#include <span>

// The one-sentence studios' own libraries in the application data folder:
// the user's components and the user's template presets, each one JSON
// document that the page reads and writes whole.
namespace vorlane {

std::span<const CommandEntry> one_sentence_library_commands();

}
