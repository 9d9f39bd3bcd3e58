#pragma once

// The direct cloud speech client: one chunk of text synthesised at the cloud
// text-to-speech service with the key of the vendor speech configuration.
// Three request forms: the compatible speech endpoint, the service's own
// endpoint in plain mode (audio or a JSON document back) and the same in
// streaming mode (server-sent events with sentence timings). Stateless; every
// request builds its own client. Blocks: call it from the async runtime.

#include <base/json.h>
#include <base/result.h>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlane::tts {

enum class CloudTtsMode {
    Compatible,
    Plain,
    Streaming,
};

struct CloudTtsSettings {
    std::string base_url;
    std::string model;
    std::string voice;
    double speed = 1.0;
    int volume = 50;
    std::optional<double> intensity;
    std::optional<std::string> emotion;
    std::optional<std::string> instruction;
    std::optional<std::string> prompt_audio;
    std::optional<std::string> prompt_text;
    bool compatible = false;
    std::string endpoint;
};

// The service's public base URL: VORLANE_CLOUD_TTS_BASE_URL when set, else the built-in one.
std::string default_cloud_tts_base_url();

CloudTtsSettings resolve_cloud_tts_settings(const Json* voice_config, const Json* param, const Json& config);
CloudTtsMode cloud_tts_mode(const CloudTtsSettings& settings, bool word_timestamps);
// The request body of the mode for one chunk.
Json cloud_tts_request_body(const CloudTtsSettings& settings, CloudTtsMode mode, const std::string& text);
// "<speak rate=\"{speed within 0.5..2}\">{escaped text}</speak>".
std::string cloud_tts_ssml(const std::string& text, double speed);

struct CloudTtsResult {
    std::string audio;
    std::vector<Json> segments; // {text, start, end, tone}; streaming mode only
};

// The audio and sentence segments of a whole server-sent-event reply.
Result<CloudTtsResult> parse_cloud_tts_stream(std::string_view text);

Result<CloudTtsResult> aliyun_cloud_tts_request(const std::string& api_key, const std::string& text, const Json* voice_config,
    const Json* param, const Json& config, bool word_timestamps);

}
