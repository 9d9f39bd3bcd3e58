#pragma once

#include <commands/command.h>
#include <span>

namespace vorlane {

// Native GPU text: the font registry commands and the native text preview.
std::span<const CommandEntry> one_sentence_native_text_commands();

}
