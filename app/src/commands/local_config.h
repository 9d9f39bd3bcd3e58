#pragma once

#include <base/json.h>
#include <base/result.h>
#include <commands/command.h>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// The page's configuration record, kept as one text in <app data>/config.json
// inside the protected envelope (see security.h).
namespace vorlane {

// Seals `config_json` (any text, stored unchanged) and replaces config.json
// with its envelope. Writes go through a temporary file that is flushed and
// renamed over the old one, and saves of this process are serialised in the
// order they were called (a save overtaken by a later call that has already
// been written is dropped), so the file is always one whole envelope of the
// latest save.
Result<void> save_local_config_text(const AppHandle& app, std::string_view config_json);

// The stored text: decrypted from an envelope, or a plain file as it stands.
// Fails with "Config file does not exist" when there is none.
Result<std::string> load_local_config_text(const AppHandle& app);

// The stored configuration as a JSON value, for the back end's own use at
// start (the signed-in account's `auth` and `user`): none when config.json
// does not exist; a failure when it cannot be read or opened, or its text is
// not JSON ("Local config is not valid JSON: {reason}").
Result<std::optional<Json>> read_local_config(const AppHandle& app);

std::span<const CommandEntry> local_config_commands();

}
