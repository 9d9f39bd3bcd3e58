#include "one_sentence_native_text.h"

#include "font_registry.h"
#include <vector>

namespace vorlane {

std::span<const CommandEntry> one_sentence_native_text_commands()
{
    static const std::vector<CommandEntry> commands = [] {
        std::vector<CommandEntry> all;
        for (auto& entry : native_text::font_registry_commands())
            all.push_back(entry);
        return all;
    }();
    return commands;
}

}
