#include "dispatcher.h"

#include <commands/local_models/local_models.h>
#include <state/inline_commands.h>

namespace vorlane {

std::vector<std::span<const CommandEntry>> command_modules()
{
    return {
        inline_commands(),
        local_models::commands(),
    };
}

}
