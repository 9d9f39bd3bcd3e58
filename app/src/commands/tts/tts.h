#pragma once

// Text to speech: vendor voices through the maker's relay or the direct
// cloud service, the local speech engine, and the merging of audio chunks.

#include <commands/command.h>
#include <span>

namespace vorlane::tts {

std::span<const CommandEntry> commands();

}
