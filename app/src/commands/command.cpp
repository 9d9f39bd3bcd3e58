/*
 * Asks the platform layer for the data folder and drops events when no sink is set.
 */
#include "command.h"

#include <platform/folders.h>
#include <shell/events.h>

namespace vorlane {

Result<std::filesystem::path> AppHandle::app_data_dir() const { return platform::app_data_dir(); }

void AppHandle::emit(const std::string& event, Json payload) const
{
    if (events)
        events->emit(event, std::move(payload));
}

}
