/*
 * Turns one chunk of text into audio through the cloud speech service. aliyun_cloud_tts_request
 * drives the work: it resolves settings from the page's objects and the vendor configuration,
 * picks a mode, builds the JSON body for it, posts it and decodes the reply. Streaming replies go
 * through parse_cloud_tts_stream, the others through audio_of_reply, which may make a second
 * request to fetch the audio. The mode must come from the same settings as the body, because the
 * endpoint was chosen together with the compatible flag that decides the mode.
 */
#include "cloud_speech.h"

#include "speech_toolbox.h"

#include <base/http_client.h>
#include <base/log.h>
#include <base/strings.h>
#include <cmath>
#include <commands/media.h>
#include <commands/security.h>
#include <commands/user/json_helpers.h>
#include <cstdlib>
#include <fmt/format.h>

namespace vorlane::tts {

static constexpr std::string_view log_target = "vorlaneai::commands::tts::cloud";
static constexpr const char* built_in_base_url = "https://dashscope.aliyuncs.com";
// A chunk is at most 2,000 characters: even uncompressed audio of it stays far below.
static constexpr uint64_t reply_limit = 256ull << 20;

std::string default_cloud_tts_base_url()
{
    // A variable that holds nothing but blanks counts as unset, so the built-in address still
    // applies.
    if (const char* configured = std::getenv("VORLANE_CLOUD_TTS_BASE_URL")) {
        auto trimmed = trim(configured);
        if (!trimmed.empty())
            return trimmed;
    }
    return built_in_base_url;
}

// ---------------------------------------------------------------------------
// Settings and bodies
// ---------------------------------------------------------------------------

static const Json* first_of_type(std::initializer_list<std::pair<const Json*, std::string_view>> places, bool (Json::*is_type)() const noexcept)
{
    // The list order is the precedence. A member of the wrong type is passed over and not
    // reported: with a speed of "1.2" (a string) in param and 1.1 in voiceConfig, the lookup for
    // numbers yields 1.1.
    for (auto& [object, key] : places) {
        auto* found = json_member(object, key);
        if (found && (found->*is_type)())
            return found;
    }
    return nullptr;
}

// Missing and non-string values give the same nullopt, so callers can chain fallbacks. An empty
// string still counts as a text here; callers that want it treated as absent test for that
// themselves.
static std::optional<std::string> text_of(const Json* value)
{
    if (!value || !value->is_string())
        return std::nullopt;
    return value->get<std::string>();
}

// The page's prompt field: `param` first when it holds a text, else `voiceConfig`;
// a blank choice means none.
static std::optional<std::string> prompt_field(const Json* param, const Json* voice_config, std::string_view key)
{
    // The choice is made before the blank test: a blank text in param hides a filled one in
    // voiceConfig, and the result is none. The chosen text is returned untrimmed.
    auto chosen = text_of(json_member(param, key));
    if (!chosen)
        chosen = text_of(json_member(voice_config, key));
    if (!chosen || trim_text(*chosen).empty())
        return std::nullopt;
    return chosen;
}

// The longest prefix whose width (1 per ASCII character, 2 per other) is at most `limit`.
static std::string width_prefix(const std::string& text, size_t limit)
{
    // Counting code points instead of bytes keeps the cut from splitting a UTF-8 sequence. With
    // limit 5, "ab你好" has running widths 1, 2, 4 and 6, so the loop stops at the fourth character
    // and "ab你" remains.
    auto characters = utf8_to_code_points(text);
    size_t width = 0;
    size_t count = 0;
    for (char32_t c : characters) {
        width += c < 0x80 ? 1 : 2;
        // Tested before the count goes up, so the character that crosses the limit is left out.
        // The result can therefore end one column short of the limit.
        if (width > limit)
            break;
        ++count;
    }
    characters.resize(count);
    return code_points_to_utf8(characters);
}

// Builds the settings for one request from three sources whose precedence differs by field: speed
// and the instruction look in param first, while model, voice and volume start at voiceConfig.
// Wrongly typed values are skipped in favour of the next source or the default. The endpoint is
// computed last because it depends on both the base URL and the model.
CloudTtsSettings resolve_cloud_tts_settings(const Json* voice_config, const Json* param, const Json& config)
{
    CloudTtsSettings settings;
    settings.base_url = first_non_blank_string(config, { "baseUrl", "base_url", "apiUrl", "api_url" }, "");
    while (!settings.base_url.empty() && settings.base_url.back() == '/')
        settings.base_url.pop_back();
    if (settings.base_url.empty())
        settings.base_url = default_cloud_tts_base_url();

    if (auto model = first_of_type({ { voice_config, "model" }, { &config, "model" } }, &Json::is_string))
        settings.model = model->get<std::string>();
    else
        settings.model = "cosyvoice-v3-flash";

    // A string in voiceConfig wins even when it is empty; the configuration's names are consulted
    // when that member is missing or not a string.
    if (auto voice = text_of(json_member(voice_config, "voice")))
        settings.voice = *voice;
    else
        settings.voice = first_non_blank_string(config, { "voiceName", "voice_name", "voice" }, "longanhuan");

    // The speed is stored as given. cloud_tts_ssml later limits it to 0.5..2 for the SSML rate,
    // while the numeric fields of the request bodies carry it unchanged.
    if (auto speed = first_of_type({ { param, "speed" }, { voice_config, "speed" }, { &config, "speed" } }, &Json::is_number))
        settings.speed = speed->get<double>();
    if (auto volume = first_of_type({ { voice_config, "volume" }, { &config, "volume" } }, &Json::is_number)) {
        // Maps the page's factor, where 1.0 is normal, to a 0..100 scale with 50 in the middle:
        // 0.5 gives 25, 1.3 gives 65, and 3 gives 150, clamped to 100. Clamping comes before the
        // cast because converting a double outside the int range is undefined; a non-finite
        // product becomes 0. With no number in either source the default of 50 stays.
        auto scaled = std::round(volume->get<double>() * 50.0);
        settings.volume = static_cast<int>(std::clamp(std::isfinite(scaled) ? scaled : 0.0, 0.0, 100.0));
    }
    if (auto intensity = first_of_type({ { voice_config, "intensity" }, { &config, "intensity" } }, &Json::is_number))
        settings.intensity = intensity->get<double>();
    // These names and the empty text leave the emotion out of the request. The match is exact, so
    // other spellings or added blanks are passed on as an emotion.
    if (auto emotion = text_of(json_member(voice_config, "emotion")); emotion && !emotion->empty() && *emotion != "自动" && *emotion != "none" && *emotion != "default")
        settings.emotion = emotion;

    // The first string found is final: a blank instruction in param means no instruction, even if
    // voiceConfig has one.
    if (auto instruction = first_of_type({ { param, "instruction" }, { param, "instructions" }, { voice_config, "instruction" } }, &Json::is_string)) {
        // Trimmed first so that leading blanks do not use up the width, and again because the cut
        // may fall just after a space. A width of 96 holds 96 ASCII characters or 48 Chinese ones.
        auto cut = trim_text(width_prefix(trim_text(instruction->get<std::string>()), 96));
        if (!cut.empty())
            settings.instruction = cut;
    }
    settings.prompt_audio = prompt_field(param, voice_config, "promptAudio");
    settings.prompt_text = prompt_field(param, voice_config, "promptText");

    // One sign is enough. A model name starting with "qwen" selects the compatible form even on
    // the default base URL, whatever its path.
    settings.compatible = settings.model.starts_with("qwen") || settings.base_url.find("/compatible-mode/") != std::string::npos
        || settings.base_url.ends_with("/v1");
    if (settings.compatible)
        settings.endpoint = settings.base_url.ends_with("/audio/speech") ? settings.base_url : settings.base_url + "/audio/speech";
    else if (settings.base_url.find("/api/v1/services/audio/tts") != std::string::npos)
        settings.endpoint = settings.base_url;
    else
        settings.endpoint = settings.base_url + "/api/v1/services/audio/tts/SpeechSynthesizer";
    return settings;
}

// The compatible form takes precedence over the wish for word timestamps. A caller that asks for
// them there gets audio with an empty segment list, so it must be able to work without timings.
CloudTtsMode cloud_tts_mode(const CloudTtsSettings& settings, bool word_timestamps)
{
    if (settings.compatible)
        return CloudTtsMode::Compatible;
    return word_timestamps ? CloudTtsMode::Streaming : CloudTtsMode::Plain;
}

// Escapes byte by byte, which suits UTF-8 because the bytes of multi-byte characters never equal
// these ASCII signs. Quotes need no escape, as the text stands between tags and not in an
// attribute. A speed of 3 is written as rate 2, and 0.2 as 0.5.
std::string cloud_tts_ssml(const std::string& text, double speed)
{
    std::string escaped;
    for (char c : text) {
        if (c == '&')
            escaped += "&amp;";
        else if (c == '<')
            escaped += "&lt;";
        else if (c == '>')
            escaped += "&gt;";
        else
            escaped += c;
    }
    // fmt writes the shortest text that reads back as the same number (1.5, 2, 0.75).
    return fmt::format("<speak rate=\"{}\">{}</speak>", std::clamp(speed, 0.5, 2.0), escaped);
}

// Optional settings that are not set are left out of the body instead of being sent as null. Each
// mode places the fields differently, so a new setting has to be added to every branch that should
// carry it.
Json cloud_tts_request_body(const CloudTtsSettings& settings, CloudTtsMode mode, const std::string& text)
{
    Json body = Json::object();
    body["model"] = settings.model;
    if (mode == CloudTtsMode::Compatible) {
        body["response_format"] = "wav";
        body["speed"] = settings.speed;
        body["volume"] = settings.volume;
        // An instruction changes the shape of "input": text and voice move into an object beside
        // it. Without one, "input" is the plain text and "voice" sits at the top level.
        if (settings.instruction) {
            body["input"] = Json { { "text", text }, { "voice", settings.voice }, { "instructions", *settings.instruction } };
            body["optimize_instructions"] = true;
        } else {
            body["input"] = text;
            body["voice"] = settings.voice;
        }
        if (settings.intensity)
            body["intensity"] = *settings.intensity;
        return body;
    }

    if (mode == CloudTtsMode::Streaming) {
        // Everything but the model goes under "input" here. The text is sent raw and the speed
        // travels as a number under both rate names, so no SSML is built. The configured voice is
        // kept even when prompt audio is present.
        Json input = { { "text", text }, { "voice", settings.voice }, { "format", "wav" }, { "sample_rate", 24000 }, { "volume", settings.volume },
            { "rate", settings.speed }, { "speech_rate", settings.speed }, { "word_timestamp_enabled", true } };
        if (settings.prompt_audio)
            input["prompt_audio"] = *settings.prompt_audio;
        if (settings.prompt_text)
            input["prompt_text"] = *settings.prompt_text;
        if (settings.emotion)
            input["emotion"] = *settings.emotion;
        if (settings.intensity)
            input["intensity"] = *settings.intensity;
        if (settings.instruction)
            input["instruction"] = *settings.instruction;
        body["input"] = std::move(input);
        return body;
    }

    // The tolerance keeps a speed that is 1.0 but for rounding from switching to SSML. At 1.0 the
    // text goes out unescaped and without the flag; at 1.2 it is wrapped by cloud_tts_ssml and
    // must be flagged as SSML.
    bool ssml = std::abs(settings.speed - 1.0) > 0.001;
    Json input = { { "text", ssml ? cloud_tts_ssml(text, settings.speed) : text } };
    if (settings.prompt_audio)
        input["prompt_audio"] = *settings.prompt_audio;
    if (settings.prompt_text)
        input["prompt_text"] = *settings.prompt_text;
    if (ssml)
        input["enable_ssml"] = true;
    // With prompt audio the voice name gives way to "refer", so the configured voice has no effect
    // on a cloned one.
    Json parameters = { { "format", "wav" }, { "rate", settings.speed }, { "speech_rate", settings.speed }, { "volume", settings.volume },
        { "sample_rate", 24000 }, { "text_type", "PlainText" }, { "voice", settings.prompt_audio ? std::string("refer") : settings.voice } };
    if (settings.emotion)
        parameters["emotion"] = *settings.emotion;
    if (settings.intensity)
        parameters["intensity"] = *settings.intensity;
    if (settings.instruction)
        parameters["instruction"] = *settings.instruction;
    // Set under the same condition as the flag in "input", so the two agree with each other and
    // with the form of the text.
    if (ssml)
        parameters["enable_ssml"] = true;
    body["input"] = std::move(input);
    body["parameters"] = std::move(parameters);
    return body;
}

// ---------------------------------------------------------------------------
// Streaming replies
// ---------------------------------------------------------------------------

static double milliseconds_at(const Json* value)
{
    // Converts whole milliseconds to seconds: 1500 gives 1.5. The unsigned test comes first
    // because values beyond the signed range would not survive the signed read. Missing, negative
    // and fractional values give 0, which callers can't tell from a real zero.
    if (value && value->is_number_unsigned())
        return static_cast<double>(value->get<uint64_t>()) / 1000.0;
    if (value && value->is_number_integer() && value->get<int64_t>() >= 0)
        return static_cast<double>(value->get<int64_t>()) / 1000.0;
    return 0;
}

// Adds one closed event to the result: audio bytes are appended in arrival order, sentence timings
// become segments. An event with unreadable JSON or base64 is dropped without an error, so one bad
// piece does not end the run.
static void handle_stream_event(const std::string& name, const std::string& data, CloudTtsResult& result)
{
    if (name != "sentence-synthesis" && name != "sentence-end")
        return;
    auto parsed = parse_peer_json(data);
    if (!parsed.value)
        return;
    auto& event = *parsed.value;
    if (name == "sentence-synthesis") {
        auto* audio = json_member(&event, "audio");
        if (auto text = text_of(json_member(audio, "data"))) {
            // Decoded piece by piece before joining, because base64 padding may end one piece
            // while more audio follows.
            auto bytes = base64_decode(*text);
            if (bytes.has_value())
                result.audio += bytes.value();
        }
        return;
    }
    auto* sentence = json_member(&event, "sentence");
    auto text = text_of(json_member(sentence, "text"));
    if (!text)
        text = text_of(json_member(sentence, "original_text"));
    auto* words = json_member(sentence, "words");
    if (!text || !words || !words->is_array() || words->empty())
        return;
    // The sentence spans from its first word's begin to its last word's end, which relies on the
    // words being in time order. Times of 120 and 1840 give a segment from 0.12 to 1.84 seconds.
    double start = milliseconds_at(json_member(&words->front(), "begin_time"));
    double end = milliseconds_at(json_member(&words->back(), "end_time"));
    // An unknown end reads as 0 and fails this test, so a sentence without usable timing yields no
    // segment while its audio is kept.
    if (end > start && end > 0)
        result.segments.push_back(Json { { "text", *text }, { "start", start }, { "end", end }, { "tone", "normal" } });
}

// Reads the reply line by line, collecting a name and data until a blank line closes the event and
// hands it to handle_stream_event. Unknown fields are ignored.
Result<CloudTtsResult> parse_cloud_tts_stream(std::string_view text)
{
    CloudTtsResult result;
    std::string event;
    std::string data;
    size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        // A last line without a newline is still read; start then lies past the end and the loop
        // stops.
        if (end == std::string_view::npos)
            end = text.size();
        // Trimming also removes the carriage return of CRLF endings. Without it, a blank line
        // would not look empty and events would not be closed.
        auto line = trim_text(text.substr(start, end - start));
        start = end + 1;
        if (line.empty()) {
            if (!event.empty() && !data.empty())
                handle_stream_event(event, data, result);
            event.clear();
            data.clear();
        } else if (line.starts_with(':') || line.starts_with("id:")) {
            continue;
        } else if (line.starts_with("event:")) {
            event = trim_text(std::string_view(line).substr(6));
        } else if (line.starts_with("data:")) {
            auto piece = trim_text(std::string_view(line).substr(5));
            // Several data lines of one event are joined by newlines, which JSON accepts as white
            // space between its tokens. An empty piece adds nothing.
            if (!data.empty() && !piece.empty())
                data += '\n';
            data += piece;
        }
    }
    // An event the stream did not close is not handled, but a failed task
    // that ends the stream still reports its failure.
    if (event == "task-finished") {
        auto parsed = parse_peer_json(data);
        if (parsed.value) {
            auto code = text_of(json_member(&*parsed.value, "code"));
            if (code && *code != "Success") {
                auto message = text_of(json_member(&*parsed.value, "message"));
                return Error("阿里云 TTS SSE 任务错误: " + (message ? *message : *code));
            }
        }
    }
    // Audio is required, timings are not: a stream with sound but no segments still succeeds.
    if (result.audio.empty())
        return Error("Aliyun TTS SSE returned no audio data");
    log::info(log_target, "[Aliyun TTS SSE] audio: {} bytes, subtitle segments: {}", result.audio.size(), result.segments.size());
    return result;
}

// ---------------------------------------------------------------------------
// Requests
// ---------------------------------------------------------------------------

static http::Request synthesis_request(const std::string& endpoint, const std::string& api_key, const Json& body, std::chrono::seconds timeout)
{
    // The streaming caller adds its own header to the returned request. The time limit is the
    // caller's choice, and reply_limit caps the body at 268,435,456 bytes.
    http::Request request;
    request.method = "POST";
    request.url = endpoint;
    request.headers = { { "Authorization", "Bearer " + api_key }, { "Content-Type", "application/json" } };
    request.body = body.dump();
    request.total_timeout = timeout;
    request.max_body_bytes = reply_limit;
    return request;
}

static Result<std::string> download_audio(const std::string& url)
{
    // The API key is not attached, as the link points to a download and not to the speech
    // endpoint.
    http::Request request;
    request.url = url;
    request.total_timeout = std::chrono::seconds(60);
    request.max_body_bytes = reply_limit;
    auto outcome = http::perform(request);
    if (!outcome.ok())
        return Error("下载阿里云 TTS 音频失败: " + outcome.failure.message);
    auto& response = *outcome.response;
    if (response.status < 200 || response.status > 299)
        return Error(fmt::format("下载阿里云 TTS 音频失败 (HTTP {}): {}", http::status_line(response.status), to_valid_utf8(response.body)));
    // response is a reference into outcome, so without the move the whole audio would be copied.
    return std::move(response.body);
}

// The audio of a plain or compatible reply: the body itself, or what its JSON document points at.
static Result<std::string> audio_of_reply(http::Response& response)
{
    // The first byte is checked too, so a JSON document sent with another content type is not
    // taken for audio. The body is moved out in the direct case, and the caller must not read it
    // afterwards.
    auto content_type = visible_content_type(response.headers);
    if (content_type.find("application/json") == std::string::npos && !response.body.starts_with('{'))
        return std::move(response.body);
    auto parsed = parse_peer_json(response.body);
    if (!parsed.value)
        return Error("解析阿里云 TTS 响应失败: " + parsed.error);
    auto& document = *parsed.value;
    // The document may carry signed links: only its size reaches the log.
    log::info(log_target, "[Aliyun TTS] 响应 JSON: {} bytes", response.body.size());
    // A 2xx status can still carry a failure in the document. A missing code counts as success.
    if (auto code = text_of(json_member(&document, "code")); code && *code != "Success") {
        auto message = text_of(json_member(&document, "message"));
        return Error("阿里云 TTS API 错误: " + (message ? *message : *code));
    }
    auto* audio = json_member(json_member(&document, "output"), "audio");
    // A link wins over inline data when both are present, and a failed download does not fall back
    // to the data.
    if (auto url = text_of(json_member(audio, "url")))
        return download_audio(*url);
    if (auto data = text_of(json_member(audio, "data"))) {
        // The whole audio is in this one value, so unlike in a stream a decoding failure must end
        // the request.
        auto bytes = base64_decode(*data);
        if (bytes.is_error())
            return Error("解析阿里云 TTS base64 音频失败: " + bytes.error().message);
        return bytes.release_value();
    }
    return Error("阿里云 TTS 响应中没有音频数据: " + document.dump(-1, ' ', false, Json::error_handler_t::replace));
}

Result<CloudTtsResult> aliyun_cloud_tts_request(const std::string& api_key, const std::string& text, const Json* voice_config,
    const Json* param, const Json& config, bool word_timestamps)
{
    auto settings = resolve_cloud_tts_settings(voice_config, param, config);
    log::info(log_target, "[Aliyun TTS] configured baseUrl: {}", first_non_blank_string(config, { "baseUrl", "base_url", "apiUrl", "api_url" }, ""));
    log::info(log_target, "[Aliyun TTS] using base URL: {}", settings.base_url);
    // Checked before anything is sent, in every mode. The reverse, prompt text without prompt
    // audio, is allowed.
    if (settings.prompt_audio && !settings.prompt_text)
        return Error("Voice clone requires prompt text; please complete voice metadata");

    auto mode = cloud_tts_mode(settings, word_timestamps);
    auto body = cloud_tts_request_body(settings, mode, text);
    // Serialised here to measure it for the log; synthesis_request dumps the body again for
    // sending.
    auto body_text = body.dump();
    // Bodies carry the user's script and prompt audio links: sizes only.
    if (mode == CloudTtsMode::Streaming) {
        log::info(log_target, "[Aliyun TTS SSE] request body: {} bytes", body_text.size());
    } else {
        log::info(log_target, "[Aliyun TTS] endpoint={}, model={}, voice={}, speed={}, volume={}, intensity={}, hasPromptAudio={}, promptAudio={} chars, promptText={} chars",
            settings.endpoint, settings.model, settings.voice, settings.speed, settings.volume,
            settings.intensity ? fmt::format("{}", *settings.intensity) : std::string("none"), settings.prompt_audio.has_value(),
            settings.prompt_audio ? character_count(*settings.prompt_audio) : 0, settings.prompt_text ? character_count(*settings.prompt_text) : 0);
        log::info(log_target, "[Aliyun TTS] request body: {} bytes", body_text.size());
    }

    if (mode == CloudTtsMode::Streaming) {
        auto request = synthesis_request(settings.endpoint, api_key, body, std::chrono::seconds(120));
        // Asks for the reply as server-sent events, the form the parser below expects. The events
        // are read once the whole reply has arrived, not as they come in.
        request.headers.emplace_back("X-DashScope-SSE", "enable");
        auto outcome = http::perform(request);
        if (!outcome.ok())
            return Error("请求阿里云 TTS SSE API 失败: " + outcome.failure.message);
        auto& response = *outcome.response;
        if (response.status < 200 || response.status > 299)
            return Error(fmt::format("阿里云 TTS SSE API 错误 (HTTP {}): {}", http::status_line(response.status), to_valid_utf8(response.body)));
        // Repairing invalid UTF-8 leaves the audio intact, since base64 is plain ASCII.
        return parse_cloud_tts_stream(to_valid_utf8(response.body));
    }

    auto outcome = http::perform(synthesis_request(settings.endpoint, api_key, body, std::chrono::seconds(60)));
    if (!outcome.ok())
        return Error("请求阿里云 TTS API 失败: " + outcome.failure.message);
    auto& response = *outcome.response;
    if (response.status < 200 || response.status > 299)
        return Error(fmt::format("阿里云 TTS API 错误 (HTTP {}): {}", http::status_line(response.status), to_valid_utf8(response.body)));
    auto audio = TRY(audio_of_reply(response));
    // Catches a 2xx reply whose body is a text or a web page, before it is passed on as sound. The
    // cut at 200 bytes can split a character, so the UTF-8 repair comes after it.
    if (!looks_like_audio(audio))
        return Error("阿里云 TTS 返回的不是可识别音频数据: " + to_valid_utf8(std::string_view(audio).substr(0, 200)));
    // A very short text can give little audio, so a small size is logged and not refused.
    if (audio.size() < 1000)
        log::info(log_target, "[Aliyun TTS] warning: audio data is too small ({} bytes)", audio.size());
    log::info(log_target, "[Aliyun TTS] speech generated: {} bytes", audio.size());
    CloudTtsResult result;
    result.audio = std::move(audio);
    return result;
}

}
