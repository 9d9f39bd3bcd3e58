/*
 * Plays speech vendors over HTTP: it turns the text of a request into real audio with external
 * tools and answers in whichever reply shape the test has set. The settings, the stored audio and
 * the id counter sit in one SpeechState shared by the routes, and replies are built from a copy of
 * the settings taken under its lock. Text goes through speak() to WAV bytes, and timed_pieces()
 * spreads their length over the punctuated pieces as timings. Audio that is replied as a link is
 * stored first, under an id that a later GET looks up.
 */
#include "maker_server.h"

#include <atomic>
#include <base/strings.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <platform/process.h>
#include <sodium.h>
#include <sstream>

// Vendor speech: the configuration the server hands out, the relay routes
// for speech and cloning, and a cloud speech service reached through the
// configuration's `baseUrl` (server base + "/dashscope"): its own synthesis
// endpoint (plain, or server-sent events with "X-DashScope-SSE: enable") and
// the compatible "/audio/speech"; and the relays of the user's own speech
// configuration (custom_relay below). The audio is real speech by espeak-ng.
//
// Control (not logged, no faults):
//   POST   /__stand_in/vendor-tts  merges settings into the current ones:
//     config       the configuration object replied (provider, apiKey, baseUrl, chunkMaxChars, postProcess, …)
//     configShape  where it stands in the reply: "config" (default), "data.config", "data", "top"
//     relayAudio   comma-separated audio forms of relay replies: "buffer" (default), "base64",
//                  "data.base64", "url", "data.url"
//     audioFormat  "mp3" (default) or "wav" for relay audio
//     wordsPath    where relay replies keep word timings: "words" (default), "subtitleSegments",
//                  "data.segments", "result.timestamps" or "none"
//     plainReply   the cloud service's plain reply: "audio" (default), "json-url", "json-data"
//   DELETE /__stand_in/vendor-tts  restores the defaults

namespace vorlane::stand_in {

namespace fs = std::filesystem;

namespace {

// The initial values are also what DELETE restores, since it assigns a fresh object.
struct SpeechSettings {
    // An object rather than null, because the "top" reply shape merges it with update(), which
    // throws when given a non-object.
    Json config = Json::object();
    std::string config_shape = "config";
    std::string relay_audio = "buffer";
    std::string audio_format = "mp3";
    std::string words_path = "words";
    std::string plain_reply = "audio";
};

// The mutex guards settings and stored_audio; next_id is atomic and needs no lock. The methods
// hand out copies, so their callers hold no reference into the state once the lock is released.
struct SpeechState {
    std::mutex mutex;
    SpeechSettings settings;
    std::map<std::string, std::string> stored_audio;
    std::atomic<int> next_id { 1 };

    SpeechSettings current()
    {
        std::lock_guard lock(mutex);
        return settings;
    }
    std::string store(std::string bytes)
    {
        // The id is drawn before the lock is taken: the atomic counter alone keeps it unique, and
        // the first stored audio gets "1".
        auto id = std::to_string(next_id++);
        std::lock_guard lock(mutex);
        stored_audio[id] = std::move(bytes);
        return id;
    }
    std::optional<std::string> stored(const std::string& id)
    {
        std::lock_guard lock(mutex);
        auto found = stored_audio.find(id);
        if (found == stored_audio.end())
            return std::nullopt;
        return found->second;
    }
};

// A file that cannot be opened gives an empty string, the same value speak() returns when a tool
// fails.
std::string read_bytes(const fs::path& path)
{
    std::ifstream stream(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << stream.rdbuf();
    return bytes.str();
}

// A scratch folder of one synthesis, removed with the object.
struct Scratch {
    fs::path path;
    Scratch()
    {
        // mkdtemp replaces the X's in place, so it needs a writable string. If it fails, path
        // stays empty, and speak() gives up on seeing that.
        auto pattern = (fs::temp_directory_path() / "vorlane-stand-in-speech-XXXXXX").string();
        if (char* made = ::mkdtemp(pattern.data()))
            path = made;
    }
    ~Scratch()
    {
        // The error_code overload reports a failed removal instead of throwing it out of the
        // destructor.
        std::error_code ignored;
        if (!path.empty())
            fs::remove_all(path, ignored);
    }
};

// True only when the program could be started and then ended successfully. The call blocks until
// the tool is done, and its output is discarded, so callers learn of a failure from the result
// alone.
bool run_tool(const std::string& program, std::vector<std::string> arguments)
{
    platform::ProcessOptions options;
    options.program = program;
    options.arguments = std::move(arguments);
    options.standard_output = platform::OutputMode::Discard;
    options.standard_error = platform::OutputMode::Discard;
    auto child = platform::Subprocess::spawn(options);
    return child.has_value() && child.value().wait().success();
}

// The text spoken by espeak-ng as a WAV file (22.05 kHz mono), or MP3 when asked.
std::string speak(const std::string& text, const std::string& format = "wav")
{
    // Each call has a folder of its own, so parallel requests can use the same file names. The
    // bytes to return are read before this object is destroyed and the folder goes away.
    Scratch scratch;
    if (scratch.path.empty())
        return {};
    auto text_file = scratch.path / "text.txt";
    // The text travels in a file, so words starting with a dash are not taken for an option. The
    // temporary stream is closed at the end of this statement, which completes the file before
    // espeak-ng opens it. Empty text is replaced by one syllable, so the tool has something to
    // speak.
    std::ofstream(text_file, std::ios::binary) << (text.empty() ? std::string("嗯") : text);
    auto wav = scratch.path / "speech.wav";
    if (!run_tool("espeak-ng", { "-v", "cmn", "-w", wav.string(), "-f", text_file.string() }))
        return {};
    // Only "mp3" leads to a conversion; other format names get the WAV as it is.
    if (format != "mp3")
        return read_bytes(wav);
    auto mp3 = scratch.path / "speech.mp3";
    // ffmpeg converts the WAV just written, so an MP3 costs a run of both tools. With -nostdin it
    // does not read from the server's own input.
    if (!run_tool("ffmpeg", { "-nostdin", "-loglevel", "error", "-y", "-i", wav.string(), "-ac", "1", "-b:a", "64k", mp3.string() }))
        return {};
    return read_bytes(mp3);
}

// Seconds of a WAV file espeak-ng wrote (its data after a 44-byte header).
double wav_seconds(const std::string& wav)
{
    // A file no longer than its header holds no samples. The check also keeps the reads of bytes
    // 24 to 26 in range.
    if (wav.size() <= 44)
        return 0;
    // The sample rate is stored low byte first from byte 24: 0x22 and 0x56 give 34 + 86 * 256 =
    // 22050. Three bytes are enough for rates below 16777216. Going through unsigned char stops
    // values above 0x7F from being sign-extended.
    auto rate = static_cast<uint32_t>(static_cast<unsigned char>(wav[24])) | static_cast<uint32_t>(static_cast<unsigned char>(wav[25])) << 8
        | static_cast<uint32_t>(static_cast<unsigned char>(wav[26])) << 16;
    // Mono samples take two bytes each, so 44100 bytes of data at 22050 Hz last 44100 / (22050 *
    // 2) = 1 second. A rate of zero gives 0 instead of a division by zero.
    return rate ? static_cast<double>(wav.size() - 44) / (rate * 2.0) : 0;
}

// The text cut after each punctuation mark, the pieces spread over the
// audio's length by their share of the characters.
std::vector<std::pair<std::string, std::pair<double, double>>> timed_pieces(const std::string& text, double seconds)
{
    std::vector<std::string> pieces;
    std::string current;
    size_t i = 0;
    while (i < text.size()) {
        auto lead = static_cast<unsigned char>(text[i]);
        // The lead byte tells how many bytes a UTF-8 character takes: "。" starts with 0xE3, whose
        // top four bits are those of 0xE0, so it takes 3. Stepping by whole characters lets the
        // multi-byte marks be compared as strings, and substr() shortens a character that is cut
        // off at the end of the text.
        size_t length = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : 4;
        auto character = text.substr(i, length);
        current += character;
        i += length;
        static const std::vector<std::string> marks = { "。", "！", "？", "，", "、", "；", ",", ".", "!", "?", ";" };
        if (std::find(marks.begin(), marks.end(), character) != marks.end()) {
            // The mark stays with the piece it ends, so the pieces joined together give the text
            // back.
            pieces.push_back(current);
            current.clear();
        }
    }
    // Words after the last mark still become a piece. Empty text gives no pieces at all.
    if (!current.empty())
        pieces.push_back(current);
    size_t total = 0;
    for (auto& piece : pieces)
        total += piece.size();
    std::vector<std::pair<std::string, std::pair<double, double>>> timed;
    double at = 0;
    for (auto& piece : pieces) {
        // The shares are counted in bytes, so a Chinese character weighs three times as much as an
        // ASCII letter. "你好，ab" over 11 seconds has pieces of 9 and 2 bytes, timed 0 to 9 and 9 to
        // 11. Each piece starts where the one before it ended.
        double length = total ? seconds * static_cast<double>(piece.size()) / static_cast<double>(total) : 0;
        timed.push_back({ piece, { at, at + length } });
        at += length;
    }
    return timed;
}

std::string base64(const std::string& bytes)
{
    // The length macro counts the closing NUL that sodium writes, and the resize below drops it: 3
    // bytes give a buffer of 5 and a text of 4 characters.
    std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    text.resize(text.size() - 1);
    return text;
}

// The cloud service checks the key the configuration handed out.
bool key_accepted(SpeechState& state, const httplib::Request& request, httplib::Response& response)
{
    // While the configuration has no apiKey, requests are refused whatever token they carry. On
    // false the 401 is already written, so the caller just returns.
    auto expected = text_member(state.current().config, "apiKey");
    if (!expected.empty() && bearer_token(request) == expected)
        return true;
    reply_json(response, 401, Json { { "code", "InvalidApiKey" }, { "message", "Invalid API-key provided." } });
    return false;
}

// Speech markup back to the words: tags dropped, the three escapes undone.
std::string plain_text_of(const std::string& text)
{
    std::string out;
    // Tags are dropped before the escapes are undone, so a "<" that comes from "&lt;" is not taken
    // for the start of a tag.
    bool in_tag = false;
    for (char c : text) {
        if (c == '<')
            in_tag = true;
        else if (c == '>')
            in_tag = false;
        else if (!in_tag)
            out += c;
    }
    // "&amp;" comes last so that a text is unescaped only once: "&amp;lt;" ends as "&lt;", whereas
    // undoing "&amp;" first would turn it into "<".
    for (auto [escaped, plain] : { std::pair { "&lt;", "<" }, std::pair { "&gt;", ">" }, std::pair { "&amp;", "&" } }) {
        size_t at = 0;
        while ((at = out.find(escaped, at)) != std::string::npos) {
            out.replace(at, std::string_view(escaped).size(), plain);
            // The search goes on behind the replacement, so a restored "&" is not read together
            // with what follows: "&amp;amp;" becomes "&amp;" and stays so.
            at += std::string_view(plain).size();
        }
    }
    return out;
}

// Splits at the first dot only, so "data.url" sets reply["data"]["url"] and "words" sets
// reply["words"]. Members already under the outer key are kept, which lets "data.base64" and
// "data.url" share one data object.
void put_at(Json& reply, const std::string& path, Json value)
{
    auto dot = path.find('.');
    if (dot == std::string::npos) {
        reply[path] = std::move(value);
        return;
    }
    reply[path.substr(0, dot)][path.substr(dot + 1)] = std::move(value);
}

// Serves both vendor relays. For a clone it also demands promptAudio, but the voice that speaks is
// the same.
void relay(MakerServer& server, SpeechState& state, const httplib::Request& request, httplib::Response& response, bool clone)
{
    if (!require_signed_in(server, request, response))
        return;
    auto body = json_body(request);
    if (!body)
        return reply_json(response, 400, Json { { "success", false }, { "message", "请求格式错误" } });
    if (clone && text_member(*body, "promptAudio").empty())
        return reply_json(response, 400, Json { { "success", false }, { "message", "缺少参考音频" } });
    // One copy serves the whole reply, so a control call during the slow synthesis cannot mix two
    // sets of settings, such as MP3 bytes under a .wav link.
    auto settings = state.current();
    auto text = text_member(*body, "text");
    // The WAV is made for MP3 replies too, because wav_seconds() measures the word timings on it.
    auto wav = speak(text);
    if (wav.empty())
        return reply_json(response, 500, Json { { "success", false }, { "message", "语音合成失败" } });
    auto audio = settings.audio_format == "mp3" ? speak(text, "mp3") : wav;

    Json reply = { { "success", true } };
    // The forms are independent: "buffer,url" puts both into one reply, and an unknown form adds
    // nothing.
    for (auto& form : split(settings.relay_audio, ',')) {
        if (form == "buffer") {
            Json bytes = Json::array();
            // Reading the bytes as unsigned keeps the numbers within 0 to 255; a signed char would
            // put 0xFF into the array as -1.
            for (unsigned char c : audio)
                bytes.push_back(c);
            // This is the shape in which Node.js writes a Buffer as JSON.
            reply["buffer"] = Json { { "type", "Buffer" }, { "data", std::move(bytes) } };
        } else if (form == "base64") {
            reply["audioBase64"] = base64(audio);
        } else if (form == "data.base64") {
            put_at(reply, "data.base64", base64(audio));
        } else if (form == "url" || form == "data.url") {
            // The audio is stored before the link is replied, so the link can be fetched at once.
            // Asking for both link forms stores it twice, under two ids.
            auto link = server.base_url() + "/__vendor_audio/" + state.store(audio) + "." + settings.audio_format;
            put_at(reply, form == "url" ? "fileUrl" : "data.url", link);
        }
    }
    if (settings.words_path != "none") {
        Json words = Json::array();
        for (auto& [piece, times] : timed_pieces(text, wav_seconds(wav)))
            words.push_back(Json { { "text", piece }, { "start", times.first }, { "end", times.second } });
        put_at(reply, settings.words_path, std::move(words));
    }
    // With a charset the HTTP library leaves the audio uncompressed: its
    // brotli pass over a megabyte of base64 takes seconds.
    response.status = 200;
    response.set_content(reply.dump(), "application/json; charset=utf-8");
}

// The blank line at the end closes the event. dump() without indentation keeps the JSON on a
// single line, as a line break inside it would cut the data field short. Event-stream readers skip
// the line that starts with a colon.
std::string stream_event(const std::string& name, const Json& data, int id)
{
    return "id:" + std::to_string(id) + "\nevent:" + name + "\n:HTTP_STATUS/200\ndata:" + data.dump() + "\n\n";
}

// The synthesis as server-sent events: the audio in slices, one sentence-end
// event per piece of text with its word times in milliseconds.
std::string synthesis_stream(const std::string& text, const std::string& wav)
{
    auto pieces = timed_pieces(text, wav_seconds(wav));
    std::string stream;
    int id = 1;
    // Rounded up so that the slices cover the whole WAV: 100 bytes over 3 pieces are cut into 34,
    // 34 and 32.
    size_t slice = pieces.empty() ? wav.size() : (wav.size() + pieces.size() - 1) / pieces.size();
    size_t offset = 0;
    for (auto& [piece, times] : pieces) {
        // substr() throws when it starts beyond the end, so the offset is capped at the size; a
        // piece that finds no bytes left sends empty data. Each slice is encoded by itself and may
        // end in padding, so a client has to decode the events one by one before joining them.
        auto part = wav.substr(std::min(offset, wav.size()), slice);
        offset += slice;
        stream += stream_event("sentence-synthesis", Json { { "audio", Json { { "data", base64(part) } } } }, id++);
        // The whole piece counts as a single word. The cast drops fractions of a millisecond, so
        // 1.2345 seconds becomes 1234.
        Json words = Json::array({ Json { { "text", piece }, { "begin_time", static_cast<int64_t>(times.first * 1000) },
            { "end_time", static_cast<int64_t>(times.second * 1000) } } });
        stream += stream_event("sentence-end", Json { { "sentence", Json { { "text", piece }, { "words", words } } } }, id++);
    }
    // Empty text has no pieces, so its stream is this event alone, with id 1.
    stream += stream_event("task-finished", Json { { "code", "Success" } }, id);
    return stream;
}

}

// Makes speak() reachable from other sources, with the same empty result when the speech fails.
std::string spoken_audio(const std::string& text, const std::string& format) { return speak(text, format); }

namespace {

// The relays of the user's own speech configuration:
//   POST /api/client/call/tts        {taskId, config, text, voiceConfig, param}
//   POST /api/client/call/soundClone {taskId, config, text, voiceConfig, param, promptAudio, promptText}
// answer {success, result: {fileUrl, format: "mp3", duration, subtitleSegments}}.
void custom_relay(MakerServer& server, SpeechState& state, const httplib::Request& request, httplib::Response& response, bool clone)
{
    if (!require_signed_in(server, request, response))
        return;
    auto body = json_body(request);
    // contains() is asked first because operator[] on a missing key would add a null member to the
    // body.
    if (!body || !body->contains("config") || !(*body)["config"].is_object())
        return reply_json(response, 400, Json { { "success", false }, { "message", "请求格式错误" } });
    // Only the voice "refer" needs reference audio; a clone request with another voice passes
    // without it.
    if (clone && text_member((*body)["voiceConfig"], "voice") == "refer" && text_member(*body, "promptAudio").empty())
        return reply_json(response, 400, Json { { "success", false }, { "message", "缺少参考音频" } });
    auto text = text_member(*body, "text");
    auto wav = speak(text);
    // The second synthesis is skipped when the first one failed, so the check of mp3 below covers
    // both.
    auto mp3 = wav.empty() ? std::string() : speak(text, "mp3");
    if (mp3.empty())
        return reply_json(response, 500, Json { { "success", false }, { "message", "语音合成失败" } });
    Json segments = Json::array();
    for (auto& [piece, times] : timed_pieces(text, wav_seconds(wav)))
        segments.push_back(Json { { "text", piece }, { "start", times.first }, { "end", times.second } });
    // The speech settings have no say here: the link is to an MP3 and the timings stand in
    // subtitleSegments whatever a test has chosen. Duration and timings are measured on the WAV.
    Json result { { "fileUrl", server.base_url() + "/__vendor_audio/" + state.store(mp3) + ".mp3" }, { "format", "mp3" },
        { "duration", wav_seconds(wav) }, { "subtitleSegments", std::move(segments) } };
    reply_json(response, 200, Json { { "success", true }, { "result", std::move(result) } });
}

}

// The handlers share ownership of the state but hold the server by reference, so the server has to
// outlive its routes.
void add_vendor_speech_routes(MakerServer& server)
{
    // One state per server: the routes keep it alive.
    auto speech = std::make_shared<SpeechState>();
    server.control_route("POST", "/__stand_in/vendor-tts", [speech](const httplib::Request& request, httplib::Response& response) {
        auto body = json_body(request);
        if (!body)
            return reply_json(response, 400, Json { { "success", false }, { "message", "expected a JSON object" } });
        std::lock_guard lock(speech->mutex);
        auto& settings = speech->settings;
        // The configuration is replaced whole, not member by member: posting just a baseUrl drops
        // an apiKey set earlier.
        if (body->contains("config"))
            settings.config = (*body)["config"];
        // The pairs point into the shared settings, so the lock has to be held through the loop.
        for (auto [key, target] : { std::pair { "configShape", &settings.config_shape }, std::pair { "relayAudio", &settings.relay_audio },
                 std::pair { "audioFormat", &settings.audio_format }, std::pair { "wordsPath", &settings.words_path },
                 std::pair { "plainReply", &settings.plain_reply } }) {
            // A missing or empty text leaves the setting alone, which is why leaving out the word
            // timings takes the value "none".
            if (auto value = text_member(*body, key); !value.empty())
                *target = value;
        }
        reply_json(response, 200, Json { { "success", true } });
    });
    server.control_route("DELETE", "/__stand_in/vendor-tts", [speech](const httplib::Request&, httplib::Response& response) {
        std::lock_guard lock(speech->mutex);
        // Only the settings go back. Stored audio and the id counter stay, so links handed out
        // earlier still work and their ids are not given out again.
        speech->settings = SpeechSettings();
        reply_json(response, 200, Json { { "success", true } });
    });

    server.route("GET", "/api/client/vendor/config/tts", [&server, speech](const httplib::Request& request, httplib::Response& response) {
        if (!require_signed_in(server, request, response))
            return;
        auto settings = speech->current();
        Json reply = { { "success", true } };
        // A shape not named here falls through to "config". With "top" the members land beside
        // "success", and a member of that name in the configuration replaces it.
        if (settings.config_shape == "data.config")
            reply["data"] = Json { { "config", settings.config } };
        else if (settings.config_shape == "data")
            reply["data"] = settings.config;
        else if (settings.config_shape == "top")
            reply.update(settings.config);
        else
            reply["config"] = settings.config;
        reply_json(response, 200, reply);
    });
    server.route("POST", "/api/client/vendor/call/soundTts",
        [&server, speech](const httplib::Request& request, httplib::Response& response) { relay(server, *speech, request, response, false); });
    server.route("POST", "/api/client/vendor/call/soundClone",
        [&server, speech](const httplib::Request& request, httplib::Response& response) { relay(server, *speech, request, response, true); });
    server.route("POST", "/api/client/call/tts",
        [&server, speech](const httplib::Request& request, httplib::Response& response) { custom_relay(server, *speech, request, response, false); });
    server.route("POST", "/api/client/call/soundClone",
        [&server, speech](const httplib::Request& request, httplib::Response& response) { custom_relay(server, *speech, request, response, true); });
    server.route("GET", R"(/__vendor_audio/(\d+)\.(\w+))", [speech](const httplib::Request& request, httplib::Response& response) {
        auto audio = speech->stored(request.matches[1]);
        if (!audio)
            return reply_json(response, 404, Json { { "message", "NoSuchKey" } });
        // The suffix in the path picks just the content type; the audio is found by its id alone.
        response.set_content(*audio, request.matches[2] == "mp3" ? "audio/mpeg" : "audio/wav");
    });

    server.route("POST", "/dashscope/api/v1/services/audio/tts/SpeechSynthesizer", [&server, speech](const httplib::Request& request, httplib::Response& response) {
        if (!key_accepted(*speech, request, response))
            return;
        auto body = json_body(request);
        // A body without "input" gets a null member from operator[], which is no object and leads
        // to the same 400.
        if (!body || !(*body)["input"].is_object())
            return reply_json(response, 400, Json { { "code", "InvalidParameter" }, { "message", "input is required" } });
        // The markup goes first, so that tags are neither spoken nor given a share of the timings.
        auto text = plain_text_of(text_member((*body)["input"], "text"));
        auto wav = speak(text);
        // The header is looked at before plainReply, so a streaming request is not affected by
        // that setting.
        if (request.get_header_value("X-DashScope-SSE") == "enable") {
            response.set_content(synthesis_stream(text, wav), "text/event-stream");
            return;
        }
        auto settings = speech->current();
        if (settings.plain_reply == "json-url")
            return reply_json(response, 200,
                Json { { "request_id", "stand-in" },
                    { "output", Json { { "audio", Json { { "url", server.base_url() + "/dashscope/audio/" + speech->store(wav) + ".wav" } } } } } });
        if (settings.plain_reply == "json-data")
            return reply_json(response, 200, Json { { "code", "Success" }, { "output", Json { { "audio", Json { { "data", base64(wav) } } } } } });
        // Reached with "audio" and with values other than the two handled above.
        response.set_content(wav, "audio/wav");
    });
    server.route("POST", "/dashscope/compatible-mode/v1/audio/speech", [speech](const httplib::Request& request, httplib::Response& response) {
        if (!key_accepted(*speech, request, response))
            return;
        auto body = json_body(request);
        if (!body)
            return reply_json(response, 400, Json { { "code", "InvalidParameter" }, { "message", "a JSON body is required" } });
        auto& input = (*body)["input"];
        // The input may be the text itself or an object holding it. Markup is not removed on this
        // route, and the answer is a WAV whatever the request asks for.
        auto text = input.is_string() ? input.get<std::string>() : text_member(input, "text");
        response.set_content(speak(text), "audio/wav");
    });
    server.route("GET", R"(/dashscope/audio/(\d+)\.wav)", [speech](const httplib::Request& request, httplib::Response& response) {
        // Reads the same store as the /__vendor_audio/ route, so the two share one sequence of
        // ids.
        auto audio = speech->stored(request.matches[1]);
        if (!audio)
            return reply_json(response, 404, Json { { "code", "NotFound" }, { "message", "no such audio" } });
        response.set_content(*audio, "audio/wav");
    });
}

}
