#include "inline_commands.h"

#include "app_state.h"
#include <base/strings.h>

namespace vorlane {

static Result<Json> greet(AppHandle&, const CommandArgs& args)
{
    auto name = TRY(args.text("name"));
    return Json("Hello, " + name + "! Frontend and backend are connected.");
}

static Result<Json> get_temp_dir(AppHandle& app, const CommandArgs&)
{
    return Json(to_valid_utf8(app.state->temp_dir.string()));
}

static constexpr CommandEntry commands[] = {
    // greet {name} -> "Hello, {name}! Frontend and backend are connected."
    { "greet", CommandKind::Sync, greet },
    // get_temp_dir {} -> the scratch folder path (not created)
    { "get_temp_dir", CommandKind::Sync, get_temp_dir },
};

std::span<const CommandEntry> inline_commands() { return commands; }

}
