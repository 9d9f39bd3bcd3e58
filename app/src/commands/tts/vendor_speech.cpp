/*
 * Turns a script into one WAV file with a vendor voice. generate_vendor_cloud_tts checks the
 * arguments, fetches the configuration, cleans and splits the text, and then gets the audio of one
 * chunk at a time, directly from the cloud service or through relay_chunk. Each chunk is converted
 * to a part file, and a running total of the durations places its word timings on the timeline of
 * the joined file. Merging, post-processing and measuring come last. The server address is checked
 * before the first request, because requests to that server carry the user's token.
 */
#include "vendor_speech.h"

#include "cloud_speech.h"
#include "speech_toolbox.h"

#include <base/http_client.h>
#include <base/log.h>
#include <base/strings.h>
#include <commands/security.h>
#include <commands/user/command_utils.h>
#include <commands/user/json_helpers.h>
#include <commands/user/media_paths.h>
#include <fmt/format.h>
#include <fstream>
#include <main/startup.h>
#include <state/app_state.h>

namespace vorlane::tts {

static constexpr std::string_view log_target = "vorlaneai::commands::tts::vendor";
static constexpr uint64_t config_reply_limit = 4ull << 20;
// 512 << 20 is 536870912 bytes. The limit is this large because a relay reply can carry the audio
// itself inside its JSON; it also bounds the download of a linked audio file.
static constexpr uint64_t relay_reply_limit = 512ull << 20;
// Applies to the relay call and to the download of its link separately, so one chunk can take up
// to twice this long.
static constexpr std::chrono::seconds relay_timeout { 180 };

static std::string api_prefixed(std::string_view base, std::string_view path)
{
    return std::string(base) + (base.ends_with("/api") ? "" : "/api") + std::string(path);
}

std::string vendor_tts_config_url(std::string_view base) { return api_prefixed(base, "/client/vendor/config/tts"); }

std::string vendor_tts_relay_url(std::string_view base, std::string_view call)
{
    return api_prefixed(base, "/client/vendor/call/" + std::string(call));
}

// Matches parts of names without regard to case, so "apiKey" and "X-Token" are both caught. The
// match is broad: a harmless "keyboard" is masked too.
static bool is_secret_key_name(const std::string& name)
{
    auto lower = to_lower_ascii(name);
    for (std::string_view word : { "key", "secret", "token", "password", "authorization" })
        if (lower.find(word) != std::string::npos)
            return true;
    return false;
}

// Walks objects and arrays recursively and leaves the input untouched. A member with a secret name
// is replaced whole, even when it holds an object or array. Only member names decide, so a plain
// string in an array is copied as it is.
Json masked_for_log(const Json& value)
{
    if (value.is_object()) {
        Json copy = Json::object();
        for (auto& [name, member] : value.items())
            copy[name] = is_secret_key_name(name) ? Json("***") : masked_for_log(member);
        return copy;
    }
    if (value.is_array()) {
        Json copy = Json::array();
        for (auto& element : value)
            copy.push_back(masked_for_log(element));
        return copy;
    }
    return value;
}

namespace {

// Invalid UTF-8 is replaced rather than thrown on, so a log line cannot end the call with an
// exception.
std::string lenient_dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// The parsed arguments of one call.
struct VendorCall {
    // Trimmed and not empty once the arguments have been checked.
    std::string script;
    std::optional<Json> voice_config;
    std::optional<Json> param;
    // The server address without trailing slashes, as api_prefixed needs it.
    std::string base;
    // Reaches the direct cloud request only; relay_chunk asks for word timings whatever this says.
    bool word_timestamps = false;
    // Trimmed; when empty, requests go out without an Authorization header.
    std::string token;
};

void add_bearer(http::Request& request, const std::string& token)
{
    if (!token.empty())
        request.headers.emplace_back("Authorization", "Bearer " + token);
}

struct VendorConfiguration {
    // Usually an object, but it can be null or another type when the reply holds no usable
    // configuration.
    Json config;
    std::string provider;
    std::string api_key; // kept in memory only: never logged, stored or replied
};

// Fetches and unpacks the configuration. A failed transfer, a status outside 200 to 299, invalid
// JSON or a reply without success ends the call; a missing provider or key does not, since both
// have a fallback.
Result<VendorConfiguration> fetch_configuration(const VendorCall& call)
{
    http::Request request;
    request.url = vendor_tts_config_url(call.base);
    request.no_proxy = true;
    request.total_timeout = std::chrono::seconds(10);
    request.max_body_bytes = config_reply_limit;
    // The configuration holds the service key: the server hands it to a signed-in user only.
    add_bearer(request, call.token);
    log::info(log_target, "[Vendor Cloud TTS] 请求配置: {}", request.url);
    auto outcome = http::perform(request);
    if (!outcome.ok())
        return Error("获取配置失败: " + outcome.failure.message);
    auto& response = *outcome.response;
    log::info(log_target, "[Vendor Cloud TTS] 配置响应状态: {}", http::status_line(response.status));
    auto text = to_valid_utf8(response.body);
    if (response.status < 200 || response.status > 299) {
        log::info(log_target, "[Vendor Cloud TTS] 响应内容: {} bytes", response.body.size());
        return Error(fmt::format("Server 返回错误状态: {} - {}", http::status_line(response.status), text));
    }
    // Parses the raw body; the cleaned text above serves only the error message.
    auto parsed = parse_peer_json(response.body);
    if (!parsed.value)
        return Error("解析配置响应失败: " + parsed.error);
    auto& reply = *parsed.value;
    // Only a boolean true counts as success. A missing member, the number 1 or the string "true"
    // is treated as a failure.
    if (auto* success = json_member(&reply, "success"); !success || !success->is_boolean() || !success->get<bool>()) {
        auto* message = json_member(&reply, "message");
        return Error("获取配置失败: " + (message && message->is_string() ? message->get<std::string>() : std::string("未知错误")));
    }

    VendorConfiguration configuration;
    const Json* chosen = nullptr;
    // The first object wins, in this order: config, data.config, then data itself. For
    // {"success":true,"data":{"provider":"x"}} the first two are missing, so data becomes the
    // configuration.
    for (auto* candidate : { json_member(&reply, "config"), json_member(json_member(&reply, "data"), "config"), json_member(&reply, "data") }) {
        if (candidate && candidate->is_object()) {
            chosen = candidate;
            break;
        }
    }
    // With no object among the candidates, a top-level `config` of another type is still taken;
    // without one the configuration stays null.
    if (!chosen)
        chosen = json_member(&reply, "config");
    configuration.config = chosen ? *chosen : Json();
    // The configuration's own provider goes before one at the top level of the reply, and "aliyun"
    // stands in when both are blank. The key is looked up in the same order, but has no default
    // and may stay empty.
    configuration.provider = first_non_blank_string(configuration.config, { "provider" }, "");
    if (configuration.provider.empty())
        configuration.provider = first_non_blank_string(reply, { "provider" }, "aliyun");
    configuration.api_key = first_non_blank_string(configuration.config, { "apiKey", "api_key" }, "");
    if (configuration.api_key.empty())
        configuration.api_key = first_non_blank_string(reply, { "apiKey", "api_key" }, "");

    auto logged = configuration.config.is_object() ? lenient_dump(masked_for_log(configuration.config)) : std::string();
    // Only the length of the key is logged, and the configuration goes through masked_for_log
    // because it can contain the key as well.
    log::info(log_target, "[Vendor Cloud TTS] 解析后 provider={}, apiKey 长度={}, config: {}", configuration.provider,
        configuration.api_key.size(), logged);
    log::info(log_target, "[Vendor Cloud TTS] Provider: {}, proxyFallback={}", configuration.provider, configuration.api_key.empty());
    return configuration;
}

// The result of one chunk, whichever way it was made. The word times count from the start of this
// chunk; the caller moves them to their place in the whole file.
struct ChunkAudio {
    std::string bytes;
    Json words = Json::array();
};

// The first non-empty array among the fifteen places a relay reply may keep its word timings.
Json relay_word_timings(const Json& reply)
{
    static constexpr std::string_view keys[] = { "subtitleSegments", "subtitle_segments", "segments", "timestamps", "words" };
    // The place in the reply goes before the key name: a top-level "words" wins over
    // "subtitleSegments" inside `data`. Empty arrays are passed over so that a later, filled one
    // can still be found.
    for (auto* scope : { &reply, json_member(&reply, "data"), json_member(&reply, "result") }) {
        for (auto key : keys) {
            auto* found = json_member(scope, key);
            if (found && found->is_array() && !found->empty())
                return *found;
        }
    }
    return Json::array();
}

// Audio from the link of a relay reply; none when the download is not audio.
Result<std::optional<std::string>> download_relay_audio(const std::string& url)
{
    // No bearer token is added here, since the link may lead to a host other than the
    // application's API server.
    http::Request request;
    request.url = url;
    request.no_proxy = true;
    request.total_timeout = relay_timeout;
    request.max_body_bytes = relay_reply_limit;
    auto outcome = http::perform(request);
    if (!outcome.ok())
        return Error("Failed to download vendor TTS proxy audio: " + outcome.failure.message);
    auto& response = *outcome.response;
    if (response.status < 200 || response.status > 299)
        return Error(fmt::format("Failed to download vendor TTS proxy audio (HTTP {})", http::status_line(response.status)));
    // A download that succeeds without being audio, such as an error page, is none rather than an
    // error. The caller then reports the start of the relay's reply instead.
    if (!looks_like_audio(response.body))
        return std::optional<std::string>();
    return std::optional<std::string>(std::move(response.body));
}

// Tries three forms in turn: a byte array in buffer.data, base64 text, then a link. Bytes that are
// not audio let the search go on, while undecodable base64 or a failed download ends it with an
// error. None means that no form gave audio.
Result<std::optional<std::string>> relay_audio(const Json& reply)
{
    if (auto* data = json_member(json_member(&reply, "buffer"), "data"); data && data->is_array()) {
        auto bytes = json_bytes(*data);
        if (looks_like_audio(bytes))
            return std::optional<std::string>(std::move(bytes));
    }
    for (auto* candidate : { json_member(&reply, "audioBase64"), json_member(&reply, "base64"), json_member(json_member(&reply, "data"), "audioBase64"),
             json_member(json_member(&reply, "data"), "base64") }) {
        // Blank strings are skipped before decoding, so an empty "audioBase64" does not hide a
        // filled "base64".
        if (!candidate || !candidate->is_string() || trim_text(candidate->get_ref<const std::string&>()).empty())
            continue;
        auto bytes = base64_decode(candidate->get_ref<const std::string&>());
        if (bytes.is_error())
            return Error("Failed to decode vendor TTS proxy base64 audio: " + bytes.error().message);
        if (looks_like_audio(bytes.value()))
            return std::optional<std::string>(bytes.release_value());
    }
    for (auto* candidate : { json_member(&reply, "fileUrl"), json_member(&reply, "audioUrl"), json_member(&reply, "url"), json_member(json_member(&reply, "data"), "fileUrl"),
             json_member(json_member(&reply, "data"), "audioUrl"), json_member(json_member(&reply, "data"), "url") }) {
        if (!candidate || !candidate->is_string())
            continue;
        auto& url = candidate->get_ref<const std::string&>();
        // The first link decides, also when it is not a web address.
        if (!url.starts_with("http://") && !url.starts_with("https://"))
            return std::optional<std::string>();
        return download_relay_audio(url);
    }
    return std::optional<std::string>();
}

// The text of `key` as given, when it is not blank.
std::optional<std::string> text_member_if_not_blank(const std::optional<Json>& object, std::string_view key)
{
    if (!object)
        return std::nullopt;
    // Blank is judged on a trimmed copy, but the returned text keeps its own spaces.
    auto* found = json_member(&*object, key);
    if (!found || !found->is_string() || trim_text(found->get_ref<const std::string&>()).empty())
        return std::nullopt;
    return found->get<std::string>();
}

// Sends one chunk to the relay and takes words and audio from the reply. Failure messages carry no
// chunk number here; the caller adds it.
Result<ChunkAudio> relay_chunk(const VendorCall& call, const std::string& text)
{
    auto prompt_audio = text_member_if_not_blank(call.param, "promptAudio");
    auto prompt_text = text_member_if_not_blank(call.param, "promptText");
    // A prompt recording switches both the `type` in the body and the endpoint to voice cloning.
    // The two are chosen from the same flag so that they always agree.
    bool clone = prompt_audio.has_value();
    // A missing voiceConfig or param is sent as an empty object, not as null.
    Json body = { { "text", text }, { "voiceConfig", call.voice_config.value_or(Json::object()) }, { "param", call.param.value_or(Json::object()) },
        { "type", clone ? "SoundClone" : "SoundTts" }, { "wordTimestampEnabled", true } };
    // The prompt texts go at the top level in addition to their place inside `param`. promptText
    // is sent even when there is no promptAudio.
    if (prompt_audio)
        body["promptAudio"] = *prompt_audio;
    if (prompt_text)
        body["promptText"] = *prompt_text;

    http::Request request;
    request.method = "POST";
    request.url = vendor_tts_relay_url(call.base, clone ? "soundClone" : "soundTts");
    request.no_proxy = true;
    request.total_timeout = relay_timeout;
    request.max_body_bytes = relay_reply_limit;
    request.headers.emplace_back("Content-Type", "application/json");
    add_bearer(request, call.token);
    request.body = body.dump(-1, ' ', false, Json::error_handler_t::replace);
    auto outcome = http::perform(request);
    if (!outcome.ok())
        return Error("Vendor TTS proxy request failed: " + outcome.failure.message);
    auto& response = *outcome.response;
    auto reply_text = to_valid_utf8(response.body);
    if (response.status < 200 || response.status > 299)
        return Error(fmt::format("Vendor TTS proxy failed (HTTP {}): {}", http::status_line(response.status), reply_text));
    auto parsed = parse_peer_json(response.body);
    if (!parsed.value)
        return Error("Failed to parse vendor TTS proxy response: " + parsed.error);
    auto& reply = *parsed.value;
    // As with the configuration, a status in the 200 range is not enough: `success` must be a
    // boolean true.
    if (auto* success = json_member(&reply, "success"); !success || !success->is_boolean() || !success->get<bool>()) {
        // A `message` key decides even when it holds no text.
        if (auto* message = json_member(&reply, "message"))
            return Error(message->is_string() ? message->get<std::string>() : std::string("Vendor TTS proxy returned failure"));
        if (auto* error = json_member(&reply, "error"); error && error->is_string())
            return Error(error->get<std::string>());
        return Error("Vendor TTS proxy returned failure");
    }
    ChunkAudio chunk;
    chunk.words = relay_word_timings(reply);
    auto audio = TRY(relay_audio(reply));
    // No audio in a reply that claims success is an error. The message quotes at most 300
    // characters, because the reply can hold megabytes of encoded data.
    if (!audio)
        return Error("Vendor TTS proxy returned no usable audio payload: " + character_prefix(reply_text, 300));
    chunk.bytes = std::move(*audio);
    return chunk;
}

Result<void> write_bytes(const fs::path& path, const std::string& bytes)
{
    std::ofstream stream(path, std::ios::binary | std::ios::trunc);
    stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    stream.close();
    // Checked after close(), when the last buffered bytes have been handed over and a late write
    // error shows.
    if (!stream)
        return Error(std::strerror(errno));
    return {};
}

// The raw chunk audio converted into the 48 kHz mono 16-bit part file.
Result<void> convert_to_part(const AppHandle& app, const fs::path& source, const fs::path& part)
{
    auto command = hidden_command(app.state->ffmpeg_path);
    // "-vn" drops any picture stream, such as embedded cover art, and "-y" overwrites an existing
    // part. One rate, channel count and sample format for all parts lets them be joined whatever
    // format the chunks arrived in.
    command.arguments = { "-y", "-i", source.string(), "-vn", "-ac", "1", "-ar", "48000", "-c:a", "pcm_s16le", part.string() };
    auto run = run_child_to_end(std::move(command));
    // A process that could not start and one that ended with a non-zero status are reported apart;
    // the second message is built from FFmpeg's own error output.
    if (run.is_error())
        return Error("Failed to start FFmpeg for TTS WAV conversion: " + run.error().message);
    if (run.value().status != 0)
        return Error(tool_failure_message("TTS WAV conversion", app.state->ffmpeg_path, run.value().stderr_bytes));
    return {};
}

}

Result<Json> generate_vendor_cloud_tts(AppHandle& app, const CommandArgs& args)
{
    VendorCall call;
    auto text = TRY(args.text("text"));
    call.voice_config = TRY(args.optional_json("voiceConfig"));
    call.param = TRY(args.optional_json("param"));
    auto server_url = TRY(args.optional_text("serverUrl"));
    call.word_timestamps = TRY(args.optional_flag("wordTimestampEnabled")).value_or(false);
    call.token = trim_text(TRY(args.optional_text("authToken")).value_or(""));
    // These pointers look into `call`, so its two members must not be reassigned while the chunks
    // are being made. Null means that the argument was not given.
    const Json* param = call.param ? &*call.param : nullptr;
    const Json* voice_config = call.voice_config ? &*call.voice_config : nullptr;

    call.script = trim_text(text);
    if (call.script.empty())
        return Error("Please enter text to synthesize");
    auto server = trim_text(server_url.value_or(""));
    if (server.empty())
        return Error("Server URL is not configured for vendor cloud TTS");
    // The user's token and the service key travel to this server only: the
    // one the application itself talks to.
    if (app.state->api_base_url.empty() || !is_api_server_url(server, app.state->api_base_url))
        return Error("Server URL is not the application's API server for vendor cloud TTS");
    call.base = server;
    while (!call.base.empty() && call.base.back() == '/')
        call.base.pop_back();

    auto configuration = TRY(fetch_configuration(call));

    auto budget = tts_chunk_max_chars(configuration.config, param);
    auto sanitized = sanitize_tts_text(call.script);
    log::info(log_target, "[Vendor Cloud TTS Sanitized Text] before_len={}, after_len={}, preview={}", character_count(call.script),
        character_count(sanitized), character_prefix(sanitized, 120));
    auto chunks = split_tts_text(sanitized, budget);
    // Reached when the script was not empty but cleaning left nothing to speak.
    if (chunks.empty())
        return Error("Please enter text to synthesize");

    auto folder = ensure_media_storage_dir(app, "generated-audio");
    if (folder.is_error())
        return Error("获取应用数据目录失败: " + folder.error().message);
    std::error_code error;
    fs::create_directories(folder.value(), error);
    if (error)
        return Error("创建 generated-audio 目录失败: " + error.message());
    auto output = folder.value() / output_file_name("vendor-tts", "wav");

    auto provider = to_lower_ascii(configuration.provider);
    // Direct calls need both a matching provider and a key. "DashScope" with a key goes direct;
    // without a key, or with another provider name, the chunks go through the relay.
    bool direct = (provider == "aliyun" || provider == "dashscope") && !configuration.api_key.empty();

    Json entries = Json::array();
    Json segments = Json::array();
    std::vector<fs::path> parts;
    // The summed duration of the finished chunks, which is also the start of the next one.
    double total = 0;
    for (size_t i = 0; i < chunks.size(); ++i) {
        auto& chunk_text = chunks[i];
        ChunkAudio audio;
        if (direct) {
            auto result = aliyun_cloud_tts_request(configuration.api_key, chunk_text, voice_config, param, configuration.config, call.word_timestamps);
            if (result.is_error())
                return Error(fmt::format("Aliyun TTS chunk {}/{} failed: {}", i + 1, chunks.size(), result.error().message));
            audio.bytes = std::move(result.value().audio);
            audio.words = Json(result.value().segments);
        } else {
            auto result = relay_chunk(call, chunk_text);
            if (result.is_error())
                return Error(fmt::format("Vendor TTS proxy chunk {}/{} failed: {}", i + 1, chunks.size(), result.error().message));
            audio = result.release_value();
        }

        // A lone chunk is converted straight into the final file, so no merge is needed for it.
        auto part = chunks.size() == 1 ? output : folder.value() / part_file_name("vendor-tts", i + 1, "wav");
        // FFmpeg cannot read and overwrite the same file, so the raw bytes go next to the part
        // under the extension "source".
        auto source = fs::path(part).replace_extension("source");
        if (auto written = write_bytes(source, audio.bytes); written.is_error())
            return Error(fmt::format("Failed to write vendor TTS chunk {}: {}", i + 1, written.error().message));
        TRY(convert_to_part(app, source, part));
        fs::remove(source, error);

        auto duration = measured_or_estimated_duration(app.state->ffprobe_path, part, chunk_text);
        entries.push_back(chunk_entry(i + 1, part, total, duration, chunk_text));
        // Uses the total before this chunk is added. With chunk durations of 2.5 and 3.0 seconds,
        // the words of the first move by 0 and those of the second by 2.5; adding first would
        // place them one chunk too late.
        if (!audio.words.empty())
            for (auto& word : shift_word_times(audio.words, total))
                segments.push_back(std::move(word));
        total += duration;
        parts.push_back(part);
    }

    // The part files are not removed here, unlike in the merge command, because the entries of
    // audioChunks were built from their paths.
    if (parts.size() >= 2)
        TRY(merge_tts_audio_files(app.state->ffmpeg_path, parts, output));
    auto preset = parse_post_process_preset(configuration.config, param);
    // Post-processing is optional: a failure is logged and the command still replies with the
    // output file.
    if (auto processed = post_process_audio(app.state->ffmpeg_path, output, preset); processed.is_error())
        log::warn(log_target, "[Vendor Cloud TTS] post-process skipped: {}", processed.error().message);

    // Measured only after post-processing, which may change the length.
    auto measured = measure_media_duration(app.state->ffprobe_path, output);
    // Without a measurement, the larger of the summed parts and five characters per second is
    // used. A script of 40 characters counts as at least 8 seconds, and the shortest as 0.2.
    double duration = measured.has_value()
        ? measured.value()
        : std::max(total, static_cast<double>(std::max<size_t>(1, character_count(call.script))) / 5.0);
    auto url = path_to_file_url(output);
    // modelConfig repeats the provider and the caller's own settings, with null for those not
    // given. The fetched configuration is left out because it can hold the service key.
    Json reply = { { "success", true }, { "filePath", url }, { "fileUrl", url }, { "format", "wav" }, { "duration", duration },
        { "chunked", chunks.size() >= 2 }, { "chunkCount", chunks.size() }, { "chunkMaxChars", budget }, { "audioChunks", std::move(entries) },
        { "modelConfig",
            Json { { "provider", configuration.provider }, { "voiceConfig", call.voice_config.value_or(Json()) },
                { "param", call.param.value_or(Json()) } } } };
    // The member is missing, not empty, when no chunk gave word timings.
    if (!segments.empty())
        reply["subtitleSegments"] = std::move(segments);
    return reply;
}

}
