#include "dispatcher.h"

#include <commands/local_config.h>
#include <commands/local_models/local_models.h>
#include <commands/media_storage.h>
#include <commands/tasks.h>
#include <state/inline_commands.h>

namespace vorlane {

std::vector<std::span<const CommandEntry>> command_modules()
{
    return {
        inline_commands(),
        local_config_commands(),
        task_commands(),
        media_storage_commands(),
        local_models::commands(),
    };
}

}
