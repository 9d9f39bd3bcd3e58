#include "dispatcher.h"

#include <commands/resource_update.h>
#include <commands/local_config.h>
#include <commands/media_storage.h>
#include <commands/tasks.h>
#include <state/inline_commands.h>

namespace vorlane {

std::vector<std::span<const CommandEntry>> command_modules()
{
    return {
        inline_commands(),
        resource_update_commands(),
        local_config_commands(),
        task_commands(),
        media_storage_commands(),
    };
}

}
