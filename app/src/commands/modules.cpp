#include "dispatcher.h"

#include <commands/resource_update.h>
#include <state/inline_commands.h>

namespace vorlane {

std::vector<std::span<const CommandEntry>> command_modules()
{
    return {
        inline_commands(),
        resource_update_commands(),
    };
}

}
