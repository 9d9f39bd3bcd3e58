#pragma once

// Vendor voices: the configuration the maker's server hands out, then per
// chunk either the direct cloud service or the server's relay endpoints;
// every chunk becomes a 48 kHz mono 16-bit WAV part, joined and finished.

#include <base/json.h>
#include <base/result.h>
#include <commands/command.h>
#include <string>
#include <string_view>

namespace vorlane::tts {

// base + "/client/vendor/config/tts" when the base ends in "/api", else base + "/api/client/…".
std::string vendor_tts_config_url(std::string_view base);
// The relay URL of `call` ("soundTts" or "soundClone"), by the same rule.
std::string vendor_tts_relay_url(std::string_view base, std::string_view call);
// A copy of the configuration for the log: the value of every key whose name
// holds key, secret, token, password or authorization becomes "***".
Json masked_for_log(const Json& value);

// generate_vendor_cloud_tts {text, voiceConfig?, param?, serverUrl?, wordTimestampEnabled?, authToken?}
Result<Json> generate_vendor_cloud_tts(AppHandle& app, const CommandArgs& args);

}
