// The speech of a 2,000-character script through generate_vendor_cloud_tts
// (relay path: per chunk the HTTP call, the WAV conversion and the probes,
// then the merge and the post-processing), next to ffmpeg alone doing the
// same conversions, merge and post-processing on the same audio.
//
//   ninja -C build tts_bench
//   build/bin/tts_bench [runs, default 3]
//
// The relay answers from audio spoken by espeak-ng before the clock starts,
// so speech synthesis itself is not timed.
#include <base/log.h>
#include <chrono>
#include <commands/security.h>
#include <commands/tts/speech_toolbox.h>
#include <commands/tts/tts.h>
#include <fmt/format.h>
#include <map>
#include <platform/process.h>
#include <state/app_state.h>
#include <support/http_stand_in.h>
#include <support/test_env.h>

using namespace vorlane;
using namespace vorlane::testing;
using Clock = std::chrono::steady_clock;

static double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// True only if the program started and exited successfully. Its output is discarded, so a caller
// learns nothing beyond that.
static bool run_tool(const std::string& program, std::vector<std::string> arguments)
{
    platform::ProcessOptions options;
    options.program = program;
    options.arguments = std::move(arguments);
    options.standard_output = platform::OutputMode::Discard;
    options.standard_error = platform::OutputMode::Discard;
    auto child = platform::Subprocess::spawn(options);
    return child.has_value() && child.value().wait().success();
}

static std::string script_of(size_t characters)
{
    static const std::string sentences[] = {
        "今天我们来聊一聊短视频的剪辑节奏，先从开场的三秒钟说起。",
        "一个好的开场要在最短的时间里抓住观众的注意力，让人愿意继续看下去。",
        "中间的部分要有起伏，信息密度不能太低，也不能让人喘不过气。",
        "最后记得在结尾留下一个问题，引导大家在评论区里说出自己的想法。",
    };
    std::string text;
    // Counts characters instead of bytes, since each of these Chinese characters takes several
    // bytes in UTF-8. Whole sentences are added in rotation until the length is reached, and
    // character_prefix cuts off the overshoot.
    for (size_t i = 0; tts::character_count(text) < characters; ++i)
        text += sentences[i % 4];
    return tts::character_prefix(text, characters);
}

// Needs at least one value. With an even count it returns the upper of the two middle values:
// index 2 of 4, index 1 of 3.
static double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

int main(int argc, char** argv)
{
    // At least one run, which median depends on.
    int runs = argc > 1 ? std::max(1, std::stoi(argv[1])) : 3;
    // Any value of the variable turns the log on, even an empty one.
    if (std::getenv("TTS_BENCH_LOG"))
        log::set_filter("info");
    ScopedHome home;
    auto work = home.root() / "bench";
    fs::create_directories(work);
    auto ffmpeg = platform::find_program("ffmpeg").value_or("ffmpeg");
    auto ffprobe = platform::find_program("ffprobe").value_or("ffprobe");

    auto script = script_of(2000);
    Json config = { { "provider", "aliyun" }, { "chunkMaxChars", 300 }, { "postProcess", { { "preset", "standard" } } } };
    auto chunks = tts::split_tts_text(tts::sanitize_tts_text(script), tts::tts_chunk_max_chars(config, nullptr));

    // The relay's audio for every chunk, as MP3 like the vendor voices deliver it.
    std::map<std::string, std::string> audio_by_text;
    // Kept in chunk order, which becomes the order of the concat list.
    std::vector<fs::path> sources;
    for (size_t i = 0; i < chunks.size(); ++i) {
        auto text_file = work / fmt::format("chunk-{}.txt", i);
        auto wav = work / fmt::format("chunk-{}.wav", i);
        auto mp3 = work / fmt::format("chunk-{}.mp3", i);
        write_file(text_file, chunks[i]);
        if (!run_tool("espeak-ng", { "-v", "cmn", "-w", wav.string(), "-f", text_file.string() })
            || !run_tool(ffmpeg.string(), { "-nostdin", "-loglevel", "error", "-y", "-i", wav.string(), "-ac", "1", "-b:a", "64k", mp3.string() })) {
            fmt::print(stderr, "espeak-ng and ffmpeg are needed\n");
            return 1;
        }
        // Chunks with the same text share one map entry, while sources still gets one file for
        // each.
        audio_by_text[chunks[i]] = read_file(mp3);
        sources.push_back(mp3);
    }

    // The handlers refer to config and audio_by_text, which are declared earlier and so outlive
    // the server.
    HttpStandIn server;
    server.server().Get("/api/client/vendor/config/tts", [&](const httplib::Request&, httplib::Response& response) {
        response.set_content(Json { { "success", true }, { "config", config } }.dump(), "application/json");
    });
    server.server().Post("/api/client/vendor/call/soundTts", [&](const httplib::Request& request, httplib::Response& response) {
        // The text must equal a prepared chunk exactly; for any other text the map lookup would
        // create an empty entry and the reply would carry no audio.
        auto text = Json::parse(request.body)["text"].get<std::string>();
        Json reply = { { "success", true }, { "audioBase64", base64_encode(audio_by_text[text]) } };
        // With a charset the stand-in's HTTP library sends the reply uncompressed:
        // its brotli pass would cost more than everything timed here.
        response.set_content(reply.dump(), "application/json; charset=utf-8");
    });
    // Started once both routes are registered, so no request can arrive before its handler exists.
    server.start();

    AppState state;
    state.temp_dir = home.root() / "tmp";
    state.ffmpeg_path = ffmpeg;
    state.ffprobe_path = ffprobe;
    state.api_base_url = server.base_url();
    AppHandle app;
    // A plain pointer to the local state, which has to stay alive as long as app is used.
    app.state = &state;
    // Kept beyond the loop, which relies on tts::commands() handing out entries that outlive it.
    const CommandEntry* command = nullptr;
    for (auto& entry : tts::commands())
        if (entry.name == "generate_vendor_cloud_tts")
            command = &entry;

    std::vector<double> ours;
    std::vector<double> alone;
    double duration = 0;
    for (int run = 0; run < runs; ++run) {
        auto started = Clock::now();
        // The /api suffix is the start of both routes registered above.
        auto reply = command->body(app, CommandArgs("generate_vendor_cloud_tts", shell::Payload(Json { { "text", script }, { "serverUrl", server.base_url() + "/api" } })));
        ours.push_back(seconds_since(started));
        if (reply.is_error()) {
            fmt::print(stderr, "generate_vendor_cloud_tts failed: {}\n", reply.error().message);
            return 1;
        }
        duration = reply.value()["duration"].get<double>();

        // The same steps by ffmpeg alone: one conversion per chunk, the concat, the preset.
        auto folder = work / fmt::format("alone-{}", run);
        fs::create_directories(folder);
        // The clock restarts after the folder is made; writing the list file is timed along with
        // the ffmpeg calls.
        started = Clock::now();
        std::string list;
        for (size_t i = 0; i < sources.size(); ++i) {
            auto part = folder / fmt::format("part-{}.wav", i);
            // Every part gets the same format, mono 16-bit PCM at 48 kHz, so the concat step can
            // copy the samples without encoding them again.
            run_tool(ffmpeg.string(), { "-y", "-i", sources[i].string(), "-vn", "-ac", "1", "-ar", "48000", "-c:a", "pcm_s16le", part.string() });
            list += fmt::format("{}file '{}'", list.empty() ? "" : "\n", part.string());
        }
        write_file(folder / "list.txt", list);
        // The list holds absolute paths, which ffmpeg's concat reader rejects unless -safe is 0.
        run_tool(ffmpeg.string(), { "-y", "-f", "concat", "-safe", "0", "-i", (folder / "list.txt").string(), "-c", "copy", (folder / "merged.wav").string() });
        // The filter chain comes from the program's own preset table, for the same standard preset
        // that config names.
        run_tool(ffmpeg.string(), { "-y", "-i", (folder / "merged.wav").string(), "-af", std::string(tts::preset_filter_chain(tts::AudioPostProcessPreset::Standard)),
            "-ar", "48000", "-c:a", "pcm_s16le", (folder / "final.wav").string() });
        alone.push_back(seconds_since(started));
    }

    fmt::print("script: {} characters in {} chunks, {:.1f} s of speech\n", tts::character_count(script), chunks.size(), duration);
    fmt::print("generate_vendor_cloud_tts (relay, convert, merge, post-process): median {:.3f} s over {} runs\n", median(ours), runs);
    fmt::print("ffmpeg alone (convert, merge, post-process):                    median {:.3f} s\n", median(alone));
    // Relative to ffmpeg alone: medians of 5.5 s and 5.0 s print 0.500 s and 10 %. Noise can make
    // it negative when the two are close.
    fmt::print("overhead of the command: {:.3f} s ({:.0f} %)\n", median(ours) - median(alone), 100.0 * (median(ours) - median(alone)) / median(alone));
    return 0;
}
