#pragma once

#include <base/result.h>
#include <commands/command.h>
#include <span>
#include <string>
#include <string_view>

// Speech-recognition service configurations of the local library. API keys
// are kept only sealed by the per-user secret store, inside the protected
// envelope of security.h.
namespace vorlane {

// The envelope text of a key, and the key of an envelope (a text that is no
// envelope is a key stored before keys were sealed and comes back unchanged).
Result<std::string> seal_api_key(std::string_view key);
Result<std::string> open_api_key(std::string_view stored);

std::span<const CommandEntry> asr_config_commands();

}
