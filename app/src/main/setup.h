#pragma once

#include <base/result.h>
#include <commands/command.h>

namespace vorlane {

// The setup step: runs once when the event loop starts (or when the headless
// tool starts), before the first command call. `shell` is null when headless.
Result<void> setup_app_dirs(AppHandle& app, shell::Shell* shell);

}
