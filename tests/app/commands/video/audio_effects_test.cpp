// The audio-effect segment search: its parts on small hand-made inputs, and
// the whole command on clicks, a spoken talk and silence made at test time.

#include "audio_media_fixture.h"

#include <commands/video/audio_extractor.h>

using namespace vorlane;
using namespace vorlane::testing;

namespace {

// Writes ranges as one string so that a table row can hold the whole expected list; an empty list
// gives an empty string. Rounding to two decimals hides floating-point noise.
std::string ranges_text(const std::vector<TimeRange>& ranges)
{
    std::string out;
    for (auto& range : ranges)
        out += fmt::format("[{:.2f},{:.2f}]", range.start, range.end);
    return out;
}

std::string segments_text(const std::vector<EffectSegment>& segments)
{
    std::string out;
    for (auto& segment : segments)
        out += fmt::format("[{:.2f},{:.2f}]", segment.start, segment.end);
    return out;
}

// Fills in the two arguments the tests always need, so a case lists only what it changes.
// Arguments that are refused have no value to take here; the limits test reads their error itself.
EffectSearchSettings settings_of(Json arguments)
{
    arguments["inputPath"] = "x";
    arguments["outputFormat"] = "wav";
    return effect_search_settings(CommandArgs("extract_audio_effect_segments", shell::Payload(arguments))).value();
}

// Frames of the given levels, one every `step` samples.
std::vector<LevelFrame> frames_of(const std::vector<float>& levels, size_t step)
{
    std::vector<LevelFrame> frames;
    // At 16000 samples per second a step of 160 puts the frames 0.01 s apart, so index 100 is at
    // 1.00 s.
    for (size_t i = 0; i < levels.size(); ++i)
        frames.push_back({ levels[i], static_cast<double>(i * step) / waveform_rate });
    return frames;
}

struct AudioEffectsTest : AudioMediaFixture {
    Result<Json> search(const fs::path& input, Json extra = Json::object())
    {
        Json arguments { { "inputPath", input.string() }, { "outputFormat", "wav" }, { "outputDir", (harness.home.root() / "effects").string() } };
        // Extras are applied last and replace the defaults, which lets a test choose another
        // format or output folder.
        for (auto& [key, value] : extra.items())
            arguments[key] = value;
        return harness.call("extract_audio_effect_segments", arguments);
    }
    fs::path effects() const { return harness.home.root() / "effects"; }

    // The segments' start and end times, two decimals.
    static std::string times(const Json& reply)
    {
        std::string out;
        for (auto& segment : reply["segments"])
            out += fmt::format("[{:.2f},{:.2f}]", segment["startSeconds"].get<double>(), segment["endSeconds"].get<double>());
        return out;
    }
};

}

TEST(AudioEffectSettings, DefaultsAndLimits)
{
    auto defaults = settings_of(Json::object());
    EXPECT_EQ(defaults.min_effect, 0.12);
    EXPECT_EQ(defaults.max_effect, 0.9);
    EXPECT_EQ(defaults.target, 0.38);
    EXPECT_EQ(defaults.segment_limit, 16u);
    EXPECT_EQ(defaults.speech_guard, 0.05);
    EXPECT_EQ(defaults.min_gap, 0.25);
    EXPECT_EQ(defaults.min_silence, 0.01);
    EXPECT_EQ(defaults.noise_db, -40);
    // An explicit null counts as an argument that was not given.
    EXPECT_EQ(settings_of({ { "minEffectSeconds", nullptr } }).min_effect, 0.12);

    // When the limits cross, the minimum wins: the maximum rises from 0.2 to 0.5, and the default
    // target of 0.38 is then pulled into the range 0.5 to 0.5.
    auto crossed = settings_of({ { "minEffectSeconds", 0.5 }, { "maxEffectSeconds", 0.2 } });
    EXPECT_EQ(crossed.min_effect, 0.5);
    EXPECT_EQ(crossed.max_effect, 0.5);
    EXPECT_EQ(crossed.target, 0.5);
    EXPECT_EQ(settings_of({ { "maxSegments", 0 } }).segment_limit, 1u);
    EXPECT_EQ(settings_of({ { "maxSegments", 500 } }).segment_limit, 80u);
    // Numbers out of range are moved to the nearest limit rather than refused, for instance a
    // noise level of -100 becomes -70.
    auto extreme = settings_of({ { "minEffectSeconds", 0 }, { "maxEffectSeconds", 100 }, { "paddingSeconds", 3 }, { "speechGuardSeconds", -1 },
        { "minGapSeconds", 0 }, { "minSilenceSeconds", 9 }, { "noiseDb", -100 } });
    EXPECT_EQ(extreme.min_effect, 0.02);
    EXPECT_EQ(extreme.max_effect, 60);
    EXPECT_EQ(extreme.padding, 1);
    EXPECT_EQ(extreme.speech_guard, 0);
    EXPECT_EQ(extreme.min_gap, 0.03);
    EXPECT_EQ(extreme.min_silence, 3);
    EXPECT_EQ(extreme.noise_db, -70);
    EXPECT_EQ(settings_of({ { "noiseDb", 5 } }).noise_db, -10);

    // Takes the error text instead of the settings, for arguments whose type is wrong. Unlike 0, a
    // negative segment count cannot be held by the unsigned type, so it is an error and not raised
    // to 1; a number given as a string is not converted.
    auto refused = [](Json arguments) {
        arguments["inputPath"] = "x";
        arguments["outputFormat"] = "wav";
        return effect_search_settings(CommandArgs("extract_audio_effect_segments", shell::Payload(arguments))).error().message;
    };
    EXPECT_EQ(refused({ { "maxSegments", -1 } }),
        "invalid args `maxSegments` for command `extract_audio_effect_segments`: invalid value: integer `-1`, expected u64");
    EXPECT_EQ(refused({ { "noiseDb", "-40" } }),
        "invalid args `noiseDb` for command `extract_audio_effect_segments`: invalid type: string \"-40\", expected f64");
}

TEST(AudioEffectSpeech, TimesRangesAndGaps)
{
    // A key whose value cannot be read does not end the search: "soon", null and a list are passed
    // over for the next usable key. Plain numbers may turn out to be milliseconds: with a total of
    // 30 s, 35 stays as it is but 36 becomes 0.036. A large number such as 12000 is taken as
    // milliseconds even inside a total of 20000, while 9000 with an unknown total of 0 stays in
    // seconds.
    struct TimeCase {
        const char* item;
        double total;
        std::optional<double> start;
    } time_cases[] = {
        { R"({"start": 1.5})", 30, 1.5 },
        { R"({"start_ms": 1200})", 30, 1.2 },
        { R"({"startTime": "2.5"})", 30, 2.5 },
        { R"({"start": "soon", "begin": "+3"})", 30, 3 },
        { R"({"start": null, "from": [1], "offset": 4})", 30, 4 },
        { R"({"start": 36})", 30, 0.036 },
        { R"({"start": 35})", 30, 35 },
        { R"({"start": 12000})", 20000, 12 },
        { R"({"start": 9000})", 0, 9000 },
        { R"({"end": 1})", 30, std::nullopt },
        { R"(7)", 30, std::nullopt },
    };
    for (auto& c : time_cases) {
        auto found = read_time_field(Json::parse(c.item), speech_start_keys, c.total);
        EXPECT_EQ(found.has_value(), c.start.has_value()) << c.item;
        if (found && c.start) {
            // Dividing milliseconds by 1000 need not give the exact decimal, hence the tolerance.
            EXPECT_NEAR(*found, *c.start, 1e-9) << c.item;
        }
    }

    // Ranges are sorted, merged across tiny breaks and cut to the file's 30 s. In the row with odd
    // values, the end of 34 is still read as seconds and cut to 30, whereas 36 becomes 0.036,
    // which lies before its start of 9, so that range is dropped.
    struct RangeCase {
        const char* name;
        const char* items;
        const char* ranges;
    } range_cases[] = {
        { "words 0.02 apart merge", R"([{"words":[{"start":1.0,"end":1.5},{"start":1.52,"end":2.0}]}])", "[1.00,2.00]" },
        { "words 0.03 apart stay two", R"([{"words":[{"start":1.0,"end":1.5},{"start":1.53,"end":2.0}]}])", "[1.00,1.50][1.53,2.00]" },
        { "milliseconds", R"([{"start_ms":1200,"end_ms":2400}])", "[1.20,2.40]" },
        { "sentences within items, sorted", R"([{"sentences":[{"start":5,"end":6},{"words":[{"begin":"2","stop":"3"}]}]},{"start":0.5,"end":1}])",
            "[0.50,1.00][2.00,3.00][5.00,6.00]" },
        { "words without times fall back to the item", R"([{"words":[{"text":"a"}],"start":4,"end":4.5}])", "[4.00,4.50]" },
        { "ends not after starts and odd values are skipped", R"([{"start":3,"end":3},{"start":2,"end":1},"text",null,{"start":8,"end":34},{"start":9,"end":36}])", "[8.00,30.00]" },
        { "a negative start counts from 0", R"([{"start":-1,"end":0.5}])", "[0.00,0.50]" },
    };
    for (auto& c : range_cases)
        EXPECT_EQ(ranges_text(collect_speech_ranges(Json::parse(c.items), 30)), c.ranges) << c.name;

    // The guard is kept after the start of the file too, but not before its end, so with no speech
    // the gap runs from 0.05 to 10.
    EXPECT_EQ(ranges_text(gaps_between_ranges({}, 10, 0.25, 0.05)), "[0.05,10.00]");
    EXPECT_EQ(ranges_text(gaps_between_ranges({ { 0, 10 } }, 10, 0.25, 0.05)), "");
    // The first two ranges overlap and act as 1 to 3. The gap from 3 to 3.4 loses 0.05 on each
    // side and keeps 0.3 s; the tail from 9.75 to 10 just reaches the minimum of 0.25.
    EXPECT_EQ(ranges_text(gaps_between_ranges({ { 1, 2 }, { 1.5, 3 }, { 3.4, 9.7 } }, 10, 0.25, 0.05)), "[0.05,0.95][3.05,3.35][9.75,10.00]");
    EXPECT_EQ(ranges_text(gaps_between_ranges({ { 1, 2 }, { 1.5, 3 }, { 3.4, 9.7 } }, 10, 0.06, 0)), "[0.00,1.00][3.00,3.40][9.70,10.00]");
    EXPECT_EQ(median_value({}), 0);
    // With an even count the upper of the two middle values is taken, not their mean: sorted 1, 2,
    // 3, 4 gives 3.
    EXPECT_EQ(median_value({ 4, 1, 3, 2 }), 3);
    EXPECT_EQ(median_value({ 5, 1, 3 }), 3);
}

// The plan falls back step by step, and each row is built to fail the steps before its own: gaps
// with a guard, gaps without one, windows around the joins between ranges, then windows at the
// ends of the file.
TEST(AudioEffectSpeech, PlansTheSearch)
{
    EffectSearchSettings settings;
    // For the relaxed row, the gap from 1.45 to 1.75 leaves only 0.2 s inside the guards, under
    // the minimum of 0.25, so it is used without them. In the boundary row the break is 0.03 s
    // wide, and the window reaches 0.3 s to either side of its middle at 1.565. Edge windows are
    // as long as the target of 0.38 s.
    struct Case {
        const char* name;
        std::vector<TimeRange> speech;
        bool has_input;
        double total;
        const char* mode;
        const char* ranges;
        bool used;
    } cases[] = {
        { "no speech input: one strict gap, global search", {}, false, 10, "asr_strict_gap", "[0.05,10.00]", false },
        { "strict gaps", { { 0.3, 1.2 }, { 2.0, 2.8 }, { 3.3, 6.3 } }, true, 6.5, "asr_strict_gap", "[1.25,1.95][2.85,3.25]", true },
        { "relaxed gap", { { 0, 1.45 }, { 1.75, 6.5 } }, true, 6.5, "asr_relaxed_gap", "[1.45,1.75]", true },
        { "boundary windows", { { 0, 1.55 }, { 1.58, 6.5 } }, true, 6.5, "asr_boundary_window", "[1.26,1.86]", true },
        { "edge windows", { { 0, 6.5 } }, true, 6.5, "asr_edge_window", "[0.00,0.38][6.12,6.50]", true },
        { "one edge window on a short file", { { 0, 0.45 } }, true, 0.45, "asr_edge_window", "[0.00,0.38]", true },
        { "input without usable times searches the whole file", {}, true, 0.2, "asr_relaxed_gap", "[0.00,0.20]", true },
        { "nothing to search in a file of no length", {}, true, 0, "global_peak", "", false },
    };
    for (auto& c : cases) {
        auto plan = plan_effect_search(c.speech, c.has_input, c.total, settings);
        EXPECT_EQ(plan.mode, c.mode) << c.name;
        EXPECT_EQ(ranges_text(plan.ranges), c.ranges) << c.name;
        // This flag follows from speech having been given, not from the mode: the same strict mode
        // appears with and without it.
        EXPECT_EQ(plan.used_asr_gaps, c.used) << c.name;
    }
    // 10 s less the guard of 0.05 at the start.
    EXPECT_NEAR(total_range_seconds(plan_effect_search({}, false, 10, settings).ranges), 9.95, 1e-9);
}

TEST(AudioEffectEnvelope, FramesOfAStreamedWaveform)
{
    // 640 samples: three frames every 160 samples, two below that.
    for (auto [samples, frames] : { std::pair { 640, 3 }, { 639, 2 }, { 319, 0 } }) {
        // A frame spans 320 samples, so 640 samples at a step of 160 give (640 - 320) / 160 + 1 =
        // 3 frames. One sample fewer loses the last frame, and 319 do not fill even one.
        LevelEnvelope envelope(160);
        std::vector<float> wave(static_cast<size_t>(samples), 0.5f);
        envelope.feed_samples(wave);
        EXPECT_EQ(envelope.frames().size(), static_cast<size_t>(frames)) << samples;
        EXPECT_EQ(envelope.sample_count(), static_cast<uint64_t>(samples));
    }
    // Bytes cut anywhere, even inside a sample, give the same frames as the whole.
    std::vector<float> wave;
    // Loud stretches of 1000 samples in every 7000 make the levels differ from frame to frame, so
    // a shifted or lost sample would show.
    for (int i = 0; i < 40'000; ++i)
        wave.push_back(static_cast<float>(std::sin(i * 0.01) * (i % 7000 < 1000 ? 0.8 : 0.01)));
    std::string bytes(reinterpret_cast<const char*>(wave.data()), wave.size() * sizeof(float));
    bytes += "xy"; // an incomplete trailing sample is ignored
    LevelEnvelope whole(80), pieces(80);
    whole.feed_samples(wave);
    // The piece sizes run 1, 4, 13, 40, 121, 364, 72 and on. The first cut already falls inside a
    // four-byte float. The added 1 keeps a size from becoming 0, which would stall the loop.
    for (size_t at = 0, size = 1; at < bytes.size(); at += size, size = size * 3 % 1021 + 1)
        pieces.feed(std::string_view(bytes).substr(at, size));
    ASSERT_EQ(pieces.frames().size(), whole.frames().size());
    EXPECT_EQ(pieces.sample_count(), wave.size());
    EXPECT_EQ(whole.frames().size(), (wave.size() - 320) / 80 + 1);
    for (size_t i = 0; i < whole.frames().size(); ++i) {
        // Exact equality is intended: how the bytes were cut must not change the arithmetic at
        // all.
        EXPECT_EQ(pieces.frames()[i].level, whole.frames()[i].level) << i;
        EXPECT_EQ(pieces.frames()[i].time, i * 80 / 16000.0) << i;
    }
    // Works out the second frame by hand as the root mean square of samples 80 to 399, one step of
    // 80 into the wave.
    double sum = 0;
    for (int i = 80; i < 400; ++i)
        sum += static_cast<double>(wave[i]) * wave[i];
    EXPECT_FLOAT_EQ(whole.frames()[1].level, static_cast<float>(std::sqrt(sum / 320)));
}

TEST(AudioEffectCandidates, PeaksIslandsAndTightening)
{
    EffectSearchSettings settings;
    // Peaks closer than the separation (0.9 s) keep the higher one only.
    std::vector<float> levels(400, 0.001f);
    levels[50] = 0.5f;   // 0.50 s
    levels[100] = 0.6f;  // 1.00 s: replaces the first, later and louder
    levels[130] = 0.55f; // 1.30 s: within the separation of 1.00, lower: dropped
    levels[250] = 0.3f;  // 2.50 s
    levels[300] = 0.1f;  // below 0.28 x 0.6
    auto frames = frames_of(levels, 160);
    auto peaks = global_level_peaks(frames, 64'000, 4.0, settings);
    ASSERT_EQ(peaks.size(), 2u);
    EXPECT_DOUBLE_EQ(peaks[0].time, 1.0);
    EXPECT_DOUBLE_EQ(peaks[1].time, 2.5);
    // With room for one peak the loudest stays, not the earliest.
    settings.segment_limit = 1;
    peaks = global_level_peaks(frames, 64'000, 4.0, settings);
    ASSERT_EQ(peaks.size(), 1u);
    EXPECT_DOUBLE_EQ(peaks[0].time, 1.0);
    // Loud frames do not help a waveform that is too short: 639 samples are one below what the
    // search accepts.
    EXPECT_TRUE(global_level_peaks(frames_of({ 0.9f, 0.9f }, 160), 639, 1.0, settings).empty());
    // Back to the defaults, so that the limit of 1 does not reach the cases below.
    settings = {};

    // A segment starts 0.03 s before its peak and lasts the target of 0.38 s, so a peak at 1.0
    // gives 0.97 to 1.35. Near an edge it is shifted rather than shortened: a peak at 3.9 of 4.0 s
    // gives 3.62 to 4.00. A file of 0.3 s is taken whole, and one of 0.1 s is under the minimum of
    // 0.12 and gives nothing.
    struct PeakCase {
        double time;
        double total;
        const char* segment;
    } peak_cases[] = {
        { 1.0, 4.0, "[0.97,1.35]" },
        { 0.01, 4.0, "[0.00,0.38]" },
        { 3.9, 4.0, "[3.62,4.00]" },
        { 0.05, 0.3, "[0.00,0.30]" },
        { 0.05, 0.1, "" },
    };
    for (auto& c : peak_cases) {
        auto segment = peak_to_segment({ 0.5f, c.time }, c.total, settings);
        EXPECT_EQ(segment ? segments_text({ *segment }) : "", c.segment) << c.time;
    }

    // The sound between these silences lasts 0.15, 0.15, 1.3 and 0.3 s. The third, from 2.7 to
    // 4.0, exceeds the maximum of 0.9 and is left out; the last one runs to the end of the file.
    std::vector<TimeRange> silences { { 0, 1.0 }, { 1.15, 2.5 }, { 2.65, 2.7 }, { 4.0, 5.0 } };
    EXPECT_EQ(segments_text(island_segments(silences, 5.3, settings)), "[1.00,1.15][2.50,2.65][5.00,5.30]");
    settings.padding = 0.05;
    // Padding widens both sides but stops at the file's end, so the last island still ends at
    // 5.30.
    EXPECT_EQ(segments_text(island_segments(silences, 5.3, settings)), "[0.95,1.20][2.45,2.70][4.95,5.30]");
    settings.segment_limit = 2;
    EXPECT_EQ(island_segments(silences, 5.3, settings).size(), 2u);
    settings = {};

    // The start moves to the end of a silence it lies in, and the end moves back to where the next
    // silence begins: 0.97 to 1.35 becomes 1.00 to 1.15, which at 0.15 s is still above the
    // minimum. The 1.2 s segment touches neither silence and stays over the maximum of 0.9.
    struct TightenCase {
        const char* name;
        EffectSegment segment;
        const char* kept;
    } tighten_cases[] = {
        { "drawn in to the silences around the sound", { 0.97, 1.35, 1, 1 }, "[1.00,1.15]" },
        { "no silence inside: unchanged", { 2.45, 2.64, 1, 2.5 }, "[2.50,2.64]" },
        { "too short once drawn in: kept as it was", { 0.9, 1.2, 1, 1 }, "[1.00,1.15]" },
        { "longer than the maximum: dropped", { 5.0, 6.2, 1, 5.5 }, "" },
    };
    for (auto& c : tighten_cases)
        EXPECT_EQ(segments_text(tighten_to_silences({ c.segment }, { { 0, 1.0 }, { 1.15, 2.5 } }, settings)), c.kept) << c.name;
}

TEST_F(AudioEffectsTest, GlobalPeaksFindTheLoudClicks)
{
    auto clicks = make_clicks();
    // Clears the recorded ffmpeg runs, because the exact count and order of runs checked further
    // down must cover this search alone.
    forget_runs();
    auto reply = search(clicks).value();
    EXPECT_EQ(reply["success"], true);
    EXPECT_EQ(reply.contains("message"), false);
    // Without speech input the plan still holds one strict gap, the 6.5 s file less 0.05 at its
    // start, so the mode and gap count alone do not tell whether speech was used.
    EXPECT_EQ(reply["usedAsrGaps"], false);
    EXPECT_EQ(reply["asrSearchMode"], "asr_strict_gap");
    EXPECT_EQ(reply["speechRangeCount"], 0);
    EXPECT_EQ(reply["gapRangeCount"], 1);
    EXPECT_NEAR(reply["gapTotalSeconds"].get<double>(), 6.45, 1e-9);
    // Every click but the soft one at 4.5 s, each drawn in to its 0.2 s.
    EXPECT_EQ(times(reply), "[0.10,0.30][1.50,1.70][3.00,3.20][5.50,5.70]");
    auto& segments = reply["segments"];
    for (size_t i = 0; i < segments.size(); ++i) {
        auto& segment = segments[i];
        auto name = fmt::format("clicks-音效-{:02}.wav", i + 1);
        EXPECT_EQ(segment["index"], i + 1);
        EXPECT_EQ(segment["filePath"], (effects() / name).string());
        EXPECT_EQ(segment["outputPath"], segment["filePath"]);
        EXPECT_EQ(segment["audioUrl"], (generated_audio() / fmt::format("clicks-音效-{:02}-preview.wav", i + 1)).string());
        EXPECT_EQ(segment["sizeBytes"].get<uint64_t>(), fs::file_size(effects() / name));
        EXPECT_NEAR(segment["durationMs"].get<double>(), 200, 3);
        // The soft click is the fourth in the layout and was not found, so from the fourth segment
        // on the layout index is one ahead.
        EXPECT_NEAR(segment["peakSeconds"].get<double>(), clicks_layout[i < 3 ? i : i + 1].time, 0.02);
        EXPECT_GT(segment["score"].get<double>(), 0.15);
        EXPECT_EQ(probe(effects() / name, "stream=codec_name,sample_rate,channels", "a:0"), "pcm_s16le,44100,2");
    }
    // The loudness order of second, then fourth, then first click is what the limited searches
    // below rely on.
    EXPECT_GT(segments[1]["score"].get<double>(), segments[3]["score"].get<double>());
    EXPECT_GT(segments[3]["score"].get<double>(), segments[0]["score"].get<double>());

    // The three runs, argument by argument.
    auto runs = ffmpeg();
    // One run detects silences, one decodes the waveform, and each segment takes one export; the
    // previews add no runs.
    ASSERT_EQ(runs.size(), 2 + segments.size());
    EXPECT_EQ(runs[0], (std::vector<std::string> { "-hide_banner", "-i", clicks.string(), "-af", "silencedetect=n=-40dB:d=0.010", "-f", "null", "-" }));
    EXPECT_EQ(runs[1], (std::vector<std::string> { "-hide_banner", "-loglevel", "error", "-i", clicks.string(), "-vn", "-ac", "1", "-ar", "16000", "-f",
                           "f32le", "pipe:1" }));
    auto& first = segments[0];
    // The last argument is a partial path that cannot be known beforehand, so it is checked by
    // itself and removed before the exact comparison.
    EXPECT_TRUE(written_through_partial(runs[2].back(), effects() / "clicks-音效-01.wav")) << runs[2].back();
    runs[2].pop_back();
    EXPECT_EQ(runs[2], (std::vector<std::string> { "-y", "-i", clicks.string(), "-vn", "-map", "0:a:0", "-ss", fmt::format("{:.3f}", first["startSeconds"].get<double>()),
                           "-t", fmt::format("{:.3f}", first["endSeconds"].get<double>() - first["startSeconds"].get<double>()), "-c:a", "pcm_s16le", "-ar",
                           "44100", "-ac", "2" }));

    // The limit keeps the loudest, in time order.
    reply = search(clicks, { { "maxSegments", 2 }, { "outputFormat", "mp3" }, { "noiseDb", -35.5 }, { "minSilenceSeconds", 0.02 } }).value();
    EXPECT_EQ(times(reply), "[1.50,1.70][5.50,5.70]");
    EXPECT_EQ(reply["segments"][0]["filePath"], (effects() / "clicks-音效-01.mp3").string());
    // Index 4 is the filter text, after the banner flag, -i, the input and -af. The noise level is
    // written as given, the silence length with three decimals.
    EXPECT_EQ(ffmpeg_runs_with("-af").back()[4], "silencedetect=n=-35.5dB:d=0.020");
    // A limit of 0 is raised to 1, which leaves the loudest click.
    reply = search(clicks, { { "maxSegments", 0 } }).value();
    EXPECT_EQ(times(reply), "[1.50,1.70]");
    // The earlier exports keep their names; the new one takes the next free one,
    // while its preview is named from the plain name.
    EXPECT_EQ(reply["segments"][0]["filePath"], (effects() / "clicks-音效-01-2.wav").string());
    EXPECT_EQ(reply["segments"][0]["audioUrl"], (generated_audio() / "clicks-音效-01-preview-2.wav").string());
}

TEST_F(AudioEffectsTest, SpeechRangesConfineTheSearch)
{
    auto clicks = make_clicks();
    // Each row leads the planner to another mode and spells its times differently. In the strict
    // row only the clicks at 1.5 and 3.0 fall into gaps: the one at 0.1 sits before speech in a
    // gap too narrow to count, and the one at 5.5 lies inside speech. The searched time there is
    // 0.7 + 0.4 = 1.1 s.
    struct Case {
        const char* name;
        Json speech;
        const char* mode;
        size_t speech_ranges;
        size_t ranges;
        double seconds;
        const char* found;
    } cases[] = {
        { "strict gaps, times in milliseconds", Json::parse(R"([{"start_ms":300,"end_ms":1200},{"start_ms":2000,"end_ms":2800},{"start_ms":3300,"end_ms":6300}])"),
            "asr_strict_gap", 3, 2, 1.1, "[1.50,1.70][3.00,3.20]" },
        { "relaxed gap", Json::parse(R"([{"words":[{"start":0,"end":1.45},{"start":1.75,"end":6.5}]}])"), "asr_relaxed_gap", 2, 1, 0.3, "[1.50,1.70]" },
        { "boundary window", Json::parse(R"([{"startTime":"0","endTime":"1.55"},{"startTime":"1.58","endTime":"6.5"}])"), "asr_boundary_window", 2, 1, 0.6,
            "[1.50,1.70]" },
        { "edge windows", Json::parse(R"([{"sentences":[{"begin":0,"finish":6.5}]}])"), "asr_edge_window", 1, 2, 0.76, "[0.10,0.30]" },
    };
    for (auto& c : cases) {
        auto reply = search(clicks, { { "speechSegments", c.speech } });
        // Stops here on an error, since the value read next would not exist.
        ASSERT_TRUE(reply.has_value()) << c.name << ": " << reply.error().message;
        auto& value = reply.value();
        EXPECT_EQ(value["usedAsrGaps"], true) << c.name;
        EXPECT_EQ(value["asrSearchMode"], c.mode) << c.name;
        EXPECT_EQ(value["speechRangeCount"], c.speech_ranges) << c.name;
        EXPECT_EQ(value["gapRangeCount"], c.ranges) << c.name;
        EXPECT_NEAR(value["gapTotalSeconds"].get<double>(), c.seconds, 1e-9) << c.name;
        EXPECT_EQ(times(value), c.found) << c.name;
    }
    // An empty list is no speech input.
    EXPECT_EQ(search(clicks, { { "speechSegments", Json::array() } }).value()["usedAsrGaps"], false);
    EXPECT_EQ(search(clicks, { { "speechSegments", "no" } }).error().message,
        "invalid args `speechSegments` for command `extract_audio_effect_segments`: invalid type: string \"no\", expected a sequence");
}

TEST_F(AudioEffectsTest, TheKnockBetweenSpokenSentences)
{
    std::vector<TimeRange> speech;
    double click = 0;
    // Fills in the two spoken ranges and the time of the knock, so the expected times follow the
    // generated talk instead of being fixed.
    auto talk = make_talk(speech, click);
    Json utterances = Json::array();
    // Times go in as strings inside nested words and not on the utterance itself, so the search
    // has to read them from there.
    for (auto& range : speech)
        utterances.push_back({ { "text", "…" }, { "words", Json::array({ { { "startTime", fmt::format("{:.3f}", range.start) }, { "endTime", fmt::format("{:.3f}", range.end) } } }) } });
    auto reply = search(talk, { { "speechSegments", utterances } }).value();
    EXPECT_EQ(reply["usedAsrGaps"], true);
    EXPECT_EQ(reply["asrSearchMode"], "asr_strict_gap");
    EXPECT_EQ(reply["speechRangeCount"], 2);
    // Two ranges leave three gaps: before, between and after them. Only the middle one holds a
    // sound.
    EXPECT_EQ(reply["gapRangeCount"], 3);
    ASSERT_EQ(reply["segments"].size(), 1u) << reply.dump();
    auto& segment = reply["segments"][0];
    EXPECT_NEAR(segment["startSeconds"].get<double>(), click, 0.02);
    EXPECT_NEAR(segment["endSeconds"].get<double>(), click + 0.2, 0.02);
    EXPECT_EQ(segment["filePath"], (effects() / "talk-音效-01.wav").string());

    // Without the speech ranges the loudest places of the whole talk are
    // taken, the knock among them.
    reply = search(talk).value();
    EXPECT_EQ(reply["usedAsrGaps"], false);
    // Speech can be among the loudest places as well, so the test looks for the knock anywhere in
    // the list and does not fix the count.
    bool knock = false;
    for (auto& found : reply["segments"])
        knock = knock || std::abs(found["startSeconds"].get<double>() - click) < 0.02;
    EXPECT_TRUE(knock) << reply.dump();
}

TEST_F(AudioEffectsTest, IslandsAndEmptyResults)
{
    // Too soft for the peak search: the sounding islands between the silences.
    auto quiet = make_quiet_clicks();
    auto reply = search(quiet, { { "paddingSeconds", 0.01 } }).value();
    EXPECT_EQ(reply["usedAsrGaps"], false);
    ASSERT_EQ(reply["segments"].size(), 2u) << reply.dump();
    for (size_t i = 0; i < 2; ++i) {
        auto& segment = reply["segments"][i];
        double onset = i == 0 ? 1.0 : 2.5;
        // A score of 0 marks a segment that came from an island and not from a level peak; its
        // peak time is then the middle, 0.075 s into a sound of 0.15 s.
        EXPECT_EQ(segment["score"], 0);
        // The tolerance of 0.02 also covers the 0.01 s of padding asked for.
        EXPECT_NEAR(segment["startSeconds"].get<double>(), onset, 0.02);
        EXPECT_NEAR(segment["endSeconds"].get<double>(), onset + 0.15, 0.02);
        EXPECT_NEAR(segment["peakSeconds"].get<double>(), onset + 0.075, 0.02);
    }

    auto silent = make_sound("silence.wav", 10.0, "0", 8000);
    // A folder of its own, so that its absence at the end shows that a search without results does
    // not create the output folder.
    auto unused = harness.home.root() / "unused";
    reply = search(silent, { { "outputDir", unused.string() } }).value();
    EXPECT_EQ(reply["segments"], Json::array());
    EXPECT_EQ(reply["message"], "未检测到符合条件的短促音效片段，可放宽时长范围或调整静音阈值");
    EXPECT_EQ(reply["asrSearchMode"], "asr_strict_gap");
    EXPECT_EQ(reply["gapRangeCount"], 1);
    EXPECT_NEAR(reply["gapTotalSeconds"].get<double>(), 9.95, 1e-9);
    // Speech over the whole file leaves only the edge windows. The message then speaks of the
    // gaps, so it depends on whether speech was used.
    reply = search(silent, { { "outputDir", unused.string() }, { "speechSegments", Json::parse(R"([{"start":0,"end":10}])") } }).value();
    EXPECT_EQ(reply["segments"], Json::array());
    EXPECT_EQ(reply["usedAsrGaps"], true);
    EXPECT_EQ(reply["asrSearchMode"], "asr_edge_window");
    EXPECT_EQ(reply["message"], "ASR 空隙里未检测到符合条件的短促音效片段，可手动缩小区间或放宽时长范围");
    EXPECT_FALSE(fs::exists(unused));

    // 30 ms of sound: too short for the envelopes and for an island.
    auto blip = make_sound("blip.wav", 0.03, "0.9*sin(2*PI*1000*t)", 16000);
    // 0.03 s at 16000 samples per second is 480 samples, below the 640 the peak search needs, and
    // also under the minimum effect of 0.12 s. That is an empty result, not an error.
    reply = search(blip).value();
    EXPECT_EQ(reply["segments"], Json::array());
}

TEST_F(AudioEffectsTest, Failures)
{
    auto clicks = make_clicks();
    auto mute = make_clip("mute.mp4", 0.5, false);
    // The format is unsupported too, so this also fixes the order: the missing audio track is
    // reported first.
    EXPECT_EQ(search(mute, { { "outputFormat", "ogg" } }).error().message, "当前文件没有可提取的音频轨道");
    // The format is trimmed and put in lower case before it is checked, as the message shows.
    EXPECT_EQ(search(clicks, { { "outputFormat", "Ogg " } }).error().message, "不支持的音频格式：ogg");
    {
        // The text is an argument that only the silence detection carries. The next two blocks
        // pick out the waveform run and the export in the same way, and each block's scope ends
        // its forced failure before the next search.
        ScopedEnv fail("VORLANE_TEST_FFMPEG_FAIL_ON", "silencedetect=n=-40dB:d=0.010");
        EXPECT_EQ(search(clicks).error().message, "音效检测失败：Error: forced failure");
    }
    {
        ScopedEnv fail("VORLANE_TEST_FFMPEG_FAIL_ON", "f32le");
        EXPECT_EQ(search(clicks).error().message, "读取音频波形失败：Error: forced failure");
    }
    {
        // The first export fails: its file goes, nothing else was written.
        ScopedEnv fail("VORLANE_TEST_FFMPEG_FAIL_ON", "0:a:0");
        EXPECT_EQ(search(clicks).error().message, "导出片段失败：Error: forced failure");
        EXPECT_TRUE(entries(effects()).empty());
    }
    // A detector that fails after printing its silences still counts.
    auto real = real_tool("ffmpeg");
    // For the detection the script runs the real tool and then exits with 1; other calls are
    // passed straight on. The silences already printed are used, whereas the forced failure above,
    // which printed none, ended the search.
    use_ffmpeg_script("case \"$*\" in *silencedetect*) '" + real.string() + "' \"$@\"; exit 1;; esac\nexec '" + real.string() + "' \"$@\"\n");
    EXPECT_EQ(times(search(clicks).value()), "[0.10,0.30][1.50,1.70][3.00,3.20][5.50,5.70]");
    // A program that cannot be started gets a message of its own, apart from one that ran and
    // failed. This stays last because the path is not restored within the test.
    harness.state.ffmpeg_path = harness.home.root() / "no-such-ffmpeg";
    EXPECT_TRUE(search(clicks).error().message.starts_with("启动 ffmpeg 静音检测失败："));
}
