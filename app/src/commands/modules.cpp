#include "dispatcher.h"

#include <commands/download.h>
#include <commands/media.h>
#include <commands/local_config.h>
#include <commands/media_storage.h>
#include <commands/upload.h>
#include <commands/voice_clone.h>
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
        media_commands(),
        download_commands(),
        voice_clone_commands(),
        upload_commands(),
    };
}

}
