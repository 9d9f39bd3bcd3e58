/*
 * Drives the local trim, merge and head-detection code for cloned voices with short synthetic
 * sounds, checking both the replies and the exact ffmpeg command lines behind them. The fixture
 * gives the commands a logging shell wrapper as their ffmpeg, so the work is done for real while
 * the arguments land in a text file that runs() and runs_with() read back. Test sounds are made by
 * calling ffmpeg directly, which keeps them out of that log and lets tests count runs exactly. An
 * environment variable makes chosen runs fail, which opens the fallback and error paths.
 */
#include "command_harness.h"

#include <base/strings.h>
#include <commands/voice_clone.h>
#include <gtest/gtest.h>
#include <support/http_stand_in.h>

using namespace vorlane;
using namespace vorlane::testing;

namespace {

// ffmpeg behind a wrapper that logs every command line (arguments split by
// 0x1f, one run a line) and, with VORLANE_TEST_FFMPEG_FAIL_ON set, fails runs
// whose arguments contain that text.
struct VoiceCloneTest : ::testing::Test {
    CommandHarness harness;
    fs::path runs_file = harness.home.root() / "ffmpeg-runs";
    fs::path media = harness.home.root() / "media";

    void SetUp() override
    {
        fs::create_directories(media);
        // The resolved path of the real program is written into the script, so the wrapper hands
        // over to it and cannot call itself.
        auto real = platform::find_program("ffmpeg").value();
        auto wrapper = harness.home.root() / "ffmpeg-logging";
        // Logging comes before the forced failure, so a run made to fail is still recorded; the
        // fallback test relies on this to see both graphs. The variable is quoted inside the case
        // pattern, so its text is matched literally, anywhere in the arguments joined by spaces.
        // The closing exec passes ffmpeg's exit code and output through unchanged.
        write_file(wrapper, "#!/bin/sh\n{ for a in \"$@\"; do printf '%s\\037' \"$a\"; done; printf '\\n'; } >> '" + runs_file.string()
                + "'\nif [ -n \"$VORLANE_TEST_FFMPEG_FAIL_ON\" ]; then case \"$*\" in *\"$VORLANE_TEST_FFMPEG_FAIL_ON\"*) echo 'Error: forced failure' >&2; exit 1;; esac; fi\nexec '"
                + real.string() + "' \"$@\"\n");
        fs::permissions(wrapper, fs::perms::owner_all);
        harness.state.ffmpeg_path = wrapper;
    }

    // A 16 kHz mono WAV (or, with `raw`, bare s16le samples) from an expression of t.
    fs::path make_audio(const std::string& name, const std::string& expression, double seconds = 0.8, bool raw = false)
    {
        auto path = media / name;
        platform::ProcessOptions options;
        options.program = "ffmpeg";
        options.arguments = { "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
            fmt::format("aevalsrc='{}':s=16000:d={}", expression, seconds), "-ac", "1", "-c:a", "pcm_s16le" };
        // Options after the input apply to the output, and the output path has to come last, so
        // the format goes in before the path is added.
        if (raw)
            options.arguments.insert(options.arguments.end(), { "-f", "s16le" });
        options.arguments.push_back(path.string());
        auto process = platform::Subprocess::spawn(options);
        EXPECT_TRUE(process.value().wait().success());
        return path;
    }
    // A loud burst at 0.5, then 0.2 s of silence, then a steady tone at 0.3. With loud_seconds =
    // 0.1 the silence runs from 0.1 to 0.3 s and the tone fills the rest of the 0.8 s.
    fs::path burst(const std::string& name, double loud_seconds)
    {
        return make_audio(name, fmt::format("if(lt(t,{0}),0.5*sin(2*PI*440*t),if(lt(t,{0}+0.2),0,0.3*sin(2*PI*440*t)))", loud_seconds));
    }
    fs::path tone(const std::string& name) { return make_audio(name, "0.3*sin(2*PI*330*t)"); }
    fs::path quiet_start(const std::string& name) { return make_audio(name, "if(lt(t,0.05),0,0.3*sin(2*PI*330*t))"); }

    std::vector<std::vector<std::string>> runs() const
    {
        std::vector<std::vector<std::string>> out;
        std::error_code error;
        if (!fs::exists(runs_file, error))
            return out;
        for (auto& line : split(read_file(runs_file), '\n')) {
            if (line.empty())
                continue;
            auto parts = split(line, '\x1f');
            // The wrapper ends every argument with 0x1f, so the split yields one empty part too
            // many; dropping just that one keeps an argument that is itself empty.
            if (!parts.empty() && parts.back().empty())
                parts.pop_back();
            out.push_back(parts);
        }
        return out;
    }
    std::vector<std::string> runs_with(const std::string& argument) const
    {
        std::vector<std::string> out;
        for (auto& run : runs())
            for (size_t i = 0; i + 1 < run.size(); ++i)
                if (run[i] == argument)
                    out.push_back(run[i + 1]);
        return out;
    }
    static std::string path_of(const Json& url) { return url.get<std::string>().substr(7); }
};

}

// A head counts when a burst is followed by a gap and its length lies within bounds: 100 ms is
// reported, 50 ms and 400 ms are not. Silence at the start or an unbroken tone gives 0.
TEST_F(VoiceCloneTest, HeadDetection)
{
    struct Case {
        std::string name;
        std::string expression;
        double expected;
    } cases[] = {
        { "burst-100", "if(lt(t,0.1),0.5*sin(2*PI*440*t),if(lt(t,0.3),0,0.3*sin(2*PI*440*t)))", 0.1 },
        { "burst-50", "if(lt(t,0.05),0.5*sin(2*PI*440*t),if(lt(t,0.25),0,0.3*sin(2*PI*440*t)))", 0 },
        { "quiet-start", "if(lt(t,0.05),0,0.3*sin(2*PI*330*t))", 0 },
        { "steady", "0.3*sin(2*PI*330*t)", 0 },
        { "burst-400", "if(lt(t,0.4),0.5*sin(2*PI*440*t),if(lt(t,0.6),0,0.3*sin(2*PI*440*t)))", 0 },
    };
    for (auto& c : cases) {
        auto bytes = read_file(make_audio(c.name + ".raw", c.expression, 0.8, true));
        std::vector<float> samples;
        // Joins two little-endian bytes into one sample. The casts to uint8_t stop a byte of 0x80
        // or more from being sign-extended over its neighbour; bytes 0x00 0x40 give 16384, or 0.5
        // after the division. The cap of 19200 samples equals 1.2 s at 16 kHz, the same stretch
        // the trim command decodes.
        for (size_t i = 0; i + 1 < bytes.size() && samples.size() < 19200; i += 2)
            samples.push_back(static_cast<int16_t>(static_cast<uint8_t>(bytes[i]) | static_cast<uint8_t>(bytes[i + 1]) << 8) / 32768.0f);
        EXPECT_NEAR(detect_head_artifact(samples), c.expected, 1e-9) << c.name;
    }
    EXPECT_EQ(detect_head_artifact({}), 0);
}

TEST_F(VoiceCloneTest, TrimCutsADetectedHead)
{
    auto input = burst("burst-100.wav", 0.1);
    auto reply = harness.call("trim_voice_clone_head_local", { { "audioPath", "file://" + input.string() }, { "denoise", false } });
    ASSERT_FALSE(reply.is_error()) << reply.error().message;
    auto& value = reply.value();
    EXPECT_EQ(value["trimmed"], true);
    EXPECT_NEAR(value["trimSec"].get<double>(), 0.1, 1e-9);
    EXPECT_EQ(value["denoised"], false);
    EXPECT_EQ(value["sourceAudioPath"], "file://" + input.string());
    EXPECT_EQ(value["filePath"], value["audioUrl"]);
    fs::path output = path_of(value["filePath"]);
    EXPECT_EQ(output.parent_path(), harness.home.data_dir() / "generated-voice-clone");
    EXPECT_TRUE(output.filename().string().starts_with("voice-clone-head-"));
    EXPECT_EQ(output.filename().string().size(), std::string("voice-clone-head-.flac").size() + 32);

    auto all = runs();
    // One run decodes the opening for detection and one writes the cut file. Fatal, because both
    // entries are indexed below.
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0], (std::vector<std::string> { "-nostdin", "-hide_banner", "-loglevel", "error", "-t", "1.200", "-i", input.string(), "-ac", "1", "-ar",
                          "16000", "-f", "s16le", "-" }));
    EXPECT_EQ(all[1], (std::vector<std::string> { "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-ss", "0.100", "-i", input.string(), "-c:a",
                          "flac", output.string() }));
    EXPECT_NE(CommandHarness::all_logs().find("[Voice Clone Trim] 本地裁掉开头产物 100ms（源 " + input.string() + "）"), std::string::npos);
}

TEST_F(VoiceCloneTest, TrimWithoutAHead)
{
    auto input = quiet_start("quiet.wav");
    auto short_burst = burst("burst-50.wav", 0.05);
    auto url = "file://" + input.string();
    auto untouched = harness.call("trim_voice_clone_head_local", { { "audioPath", input.string() }, { "denoise", false } });
    EXPECT_EQ(untouched.value(), (Json { { "success", true }, { "trimmed", false }, { "trimSec", 0 }, { "filePath", url }, { "audioUrl", url }, { "sourceAudioPath", url } }));
    // The single run is the decoding probe: with nothing to cut and no denoising, the source file
    // itself is the result.
    EXPECT_EQ(runs().size(), 1u);
    auto burst_reply = harness.call("trim_voice_clone_head_local", { { "audioPath", short_burst.string() }, { "denoise", false } });
    EXPECT_EQ(burst_reply.value()["trimmed"], false);
    EXPECT_EQ(burst_reply.value()["filePath"], "file://" + short_burst.string());

    // denoise is left out here and counts as on, so a new file is written even though nothing is
    // trimmed.
    auto denoised = harness.call("trim_voice_clone_head_local", { { "audioPath", input.string() } });
    ASSERT_FALSE(denoised.is_error()) << denoised.error().message;
    EXPECT_EQ(denoised.value()["trimmed"], false);
    EXPECT_EQ(denoised.value()["trimSec"], 0);
    EXPECT_EQ(denoised.value()["denoised"], true);
    EXPECT_NE(denoised.value()["filePath"], url);
    auto last = runs().back();
    EXPECT_EQ(std::count(last.begin(), last.end(), "-ss"), 0);
    EXPECT_EQ(runs_with("-af"), (std::vector<std::string> { "highpass=f=70,afftdn=nf=-28" }));

    EXPECT_EQ(harness.call("trim_voice_clone_head_local", { { "audioPath", "/no/such.wav" } }).error().message, "找不到要处理的本地音频：/no/such.wav");
    auto junk = media / "junk.wav";
    write_file(junk, "not audio at all");
    auto message = harness.call("trim_voice_clone_head_local", { { "audioPath", junk.string() } }).error().message;
    EXPECT_TRUE(message.starts_with("解码音频失败（" + harness.state.ffmpeg_path.string() + "）：")) << message;
    EXPECT_EQ(message.find('\n'), std::string::npos);
}

TEST_F(VoiceCloneTest, MergeWithCrossfades)
{
    HttpStandIn server;
    auto remote = tone("remote.wav");
    auto remote_bytes = read_file(remote);
    server.server().Get("/piece.wav", [&](const httplib::Request&, httplib::Response& r) { r.set_content(remote_bytes, "audio/wav"); });
    server.start();
    auto first = burst("one.wav", 0.1);
    auto third = burst("three.wav", 0.05);
    auto reply = harness.call("merge_voice_clone_segments_local",
        { { "segmentUrls", { " " + first.string() + " ", "", server.base_url() + "/piece.wav", "file://" + third.string() } } });
    ASSERT_FALSE(reply.is_error()) << reply.error().message;
    auto& value = reply.value();
    EXPECT_EQ(value["mode"], "crossfade");
    EXPECT_EQ(value["segmentCount"], 3);
    // The first piece has a detected head of 100 ms. The other two have none, the last because 50
    // ms is too short a burst, and get the default of 80 ms.
    EXPECT_EQ(value["headTrimMs"], (Json { 100, 80, 80 }));
    EXPECT_EQ(value["crossfadeMs"], 60);
    EXPECT_EQ(value["denoise"], true);
    fs::path output = path_of(value["filePath"]);
    EXPECT_TRUE(output.filename().string().starts_with("voice-clone-merged-"));
    EXPECT_TRUE(fs::file_size(output) > 1024);

    auto graphs = runs_with("-filter_complex");
    ASSERT_EQ(graphs.size(), 1u);
    // A crossfade joins two streams at a time, so n pieces need n - 1 in a chain: s0 and s1 make
    // cf1, then cf1 and s2 make cf2. asetpts first restarts each piece's clock at zero, and
    // denoising is applied once, to the joined stream.
    EXPECT_EQ(graphs[0], "[0:a]asetpts=PTS-STARTPTS[s0];[1:a]asetpts=PTS-STARTPTS[s1];[2:a]asetpts=PTS-STARTPTS[s2];"
                         "[s0][s1]acrossfade=d=0.060:c1=tri:c2=tri[cf1];[cf1][s2]acrossfade=d=0.060:c1=tri:c2=tri[cf2];"
                         "[cf2]highpass=f=70,afftdn=nf=-28[out]");
    auto join = runs().back();
    std::vector<std::string> inputs;
    for (size_t i = 0; i + 1 < join.size(); ++i)
        if (join[i] == "-i")
            inputs.push_back(fs::path(join[i + 1]).filename().string());
    EXPECT_EQ(inputs, (std::vector<std::string> { "seg-00.flac", "seg-01.flac", "seg-02.flac" }));
    EXPECT_EQ(runs_with("-ss"), (std::vector<std::string> { "0.100", "0.080", "0.080" }));
    // The work folder lives only for the call.
    auto work = fs::path(join[join.size() - 10]).parent_path();
    // The path is read from the tenth argument from the end of the join run, so a change in the
    // number of arguments behind it moves this check to another one.
    EXPECT_TRUE(work.filename().string().starts_with("voice-clone-merge-")) << work;
    EXPECT_FALSE(fs::exists(work));
    EXPECT_NE(CommandHarness::all_logs().find("[Voice Clone Merge] 本地合并完成：3 段 / crossfade / 输出 " + output.string()), std::string::npos);
}

TEST_F(VoiceCloneTest, MergeByConcatenation)
{
    auto loud = tone("loud.wav");
    auto quiet = quiet_start("quiet.wav");
    // Concatenation is chosen in two ways: a single piece has nothing to fade into, and a
    // crossfadeMs of 0 turns fading off. The first case still reports the 60 ms default. The
    // second asks for a head trim of 2000 ms and gets 500, while the piece with a silent start
    // gets 0. Without denoising, anull takes the filter's place so that [out] still exists.
    struct Case {
        Json arguments;
        std::string graph;
        Json head_trims;
        int crossfade;
    } cases[] = {
        { { { "segmentUrls", { loud.string() } } }, "[0:a]asetpts=PTS-STARTPTS[s0];[s0]concat=n=1:v=0:a=1[joined];[joined]highpass=f=70,afftdn=nf=-28[out]", { 80 }, 60 },
        { { { "segmentUrls", { loud.string(), quiet.string() } }, { "crossfadeMs", 0 }, { "headTrimMs", 2000 }, { "denoise", false } },
            "[0:a]asetpts=PTS-STARTPTS[s0];[1:a]asetpts=PTS-STARTPTS[s1];[s0][s1]concat=n=2:v=0:a=1[joined];[joined]anull[out]", { 500, 0 }, 0 },
    };
    for (auto& c : cases) {
        // Clears the log so that each round sees its own graph; removing a file that is not there
        // yet is no error.
        fs::remove(runs_file);
        auto reply = harness.call("merge_voice_clone_segments_local", c.arguments);
        ASSERT_FALSE(reply.is_error()) << reply.error().message;
        EXPECT_EQ(reply.value()["mode"], "concat");
        EXPECT_EQ(reply.value()["headTrimMs"], c.head_trims);
        EXPECT_EQ(reply.value()["crossfadeMs"], c.crossfade);
        EXPECT_EQ(runs_with("-filter_complex"), (std::vector<std::string> { c.graph }));
    }
}

TEST_F(VoiceCloneTest, FailedCrossfadeFallsBackToConcatenation)
{
    // "acrossfade" occurs just in the crossfade graph, so the trimming runs and the later concat
    // run pass.
    ScopedEnv fail("VORLANE_TEST_FFMPEG_FAIL_ON", "acrossfade");
    auto a = tone("a.wav");
    auto b = tone("b.wav");
    auto reply = harness.call("merge_voice_clone_segments_local", { { "segmentUrls", { a.string(), b.string() } }, { "crossfadeMs", 120 } });
    ASSERT_FALSE(reply.is_error()) << reply.error().message;
    EXPECT_EQ(reply.value()["mode"], "concat");
    EXPECT_EQ(reply.value()["crossfadeMs"], 120);
    auto graphs = runs_with("-filter_complex");
    ASSERT_EQ(graphs.size(), 2u);
    EXPECT_NE(graphs[0].find("acrossfade=d=0.120:c1=tri:c2=tri[cf1];[cf1]highpass"), std::string::npos) << graphs[0];
    EXPECT_NE(graphs[1].find("concat=n=2"), std::string::npos);
    EXPECT_NE(CommandHarness::all_logs().find("[Voice Clone Merge] 交叉淡化拼接失败，退回直接串接"), std::string::npos);

    // Replaces the pattern above for the rest of the test. One segment goes directly to concat, so
    // no other method is left to fall back on and the error reaches the caller.
    ScopedEnv fail_all("VORLANE_TEST_FFMPEG_FAIL_ON", "concat=");
    auto message = harness.call("merge_voice_clone_segments_local", { { "segmentUrls", { a.string() } } }).error().message;
    EXPECT_EQ(message, "拼接音频失败（" + harness.state.ffmpeg_path.string() + "）：Error: forced failure");
}

TEST_F(VoiceCloneTest, MergeFailures)
{
    HttpStandIn server;
    server.server().Get("/tiny.wav", [](const httplib::Request&, httplib::Response& r) { r.set_content("0123456789", "audio/wav"); });
    server.start();
    auto good = tone("good.wav");
    // The second case pairs a good file with a bad download: one failing segment fails the whole
    // merge.
    struct Case {
        std::vector<std::string> segments;
        std::string expected;
    } cases[] = {
        { { " ", "" }, "没有可合并的分段音频" },
        { { good.string(), server.base_url() + "/tiny.wav" }, "分段音频内容过小（10 字节），可能已过期或下载失败" },
        { { server.base_url() + "/gone.wav" }, "下载分段音频失败：HTTP 404 Not Found（" + server.base_url() + "/gone.wav）" },
    };
    for (auto& c : cases)
        EXPECT_EQ(harness.call("merge_voice_clone_segments_local", { { "segmentUrls", c.segments } }).error().message, c.expected);
    // The wording of a transport error can vary, so just the fixed start and the address at the
    // end are compared.
    auto refused = harness.call("merge_voice_clone_segments_local", { { "segmentUrls", { "http://127.0.0.1:1/x.wav" } } }).error().message;
    EXPECT_TRUE(refused.starts_with("下载分段音频失败：")) << refused;
    EXPECT_TRUE(refused.ends_with("（http://127.0.0.1:1/x.wav）")) << refused;
    // Failed merges leave no work folder behind.
    for (auto& entry : fs::directory_iterator(harness.state.temp_dir))
        EXPECT_FALSE(entry.path().filename().string().starts_with("voice-clone-merge-")) << entry.path();
}
