// The audio probe and the export of one range, through the command table on
// fixtures made at test time.

#include "audio_media_fixture.h"

#include <commands/video/audio_extractor.h>
#include <support/http_stand_in.h>
#include <thread>

using namespace vorlane;
using namespace vorlane::testing;

namespace {

struct AudioExtractorTest : AudioMediaFixture {
    // Leaves `outputDir` out of the arguments altogether when no folder is given, so a test can
    // tell a missing folder from a blank one. The Result is handed back unopened because many
    // tests want the error.
    Result<Json> extract(const fs::path& input, const std::string& format, double start, double end, const std::optional<std::string>& folder = {})
    {
        Json arguments { { "inputPath", input.string() }, { "outputFormat", format }, { "startSeconds", start }, { "endSeconds", end } };
        if (folder)
            arguments["outputDir"] = *folder;
        return harness.call("extract_video_audio_segment", arguments);
    }
};

}

TEST(AudioTrack, ReportsAndFormats)
{
    // An empty `codec` stands for "no audio track", and the loop derives the expected `has_audio`
    // from it. In the second case the later, named aac stream is no fallback: only the first audio
    // stream is looked at.
    struct Case {
        const char* name;
        const char* report;
        const char* codec;
        int64_t duration_ms;
        uint64_t size;
    } cases[] = {
        { "first audio stream", R"({"streams":[{"codec_type":"video","codec_name":"h264"},{"codec_type":"audio","codec_name":"aac"},{"codec_type":"audio","codec_name":"mp3"}],"format":{"duration":"12.3456","size":"4096"}})",
            "aac", 12345, 4096 },
        { "an audio stream without a name counts as none", R"({"streams":[{"codec_type":"audio"},{"codec_type":"audio","codec_name":"aac"}],"format":{"duration":"1"}})", "",
            1000, 0 },
        { "numbers instead of texts are missing", R"({"streams":[],"format":{"duration":3.5,"size":100}})", "", 0, 0 },
        { "no streams, no format", R"({})", "", 0, 0 },
        { "unparsable duration and size", R"({"format":{"duration":"N/A","size":"-1"}})", "", 0, 0 },
        { "a huge duration saturates", R"({"format":{"duration":"1e300","size":"+7"}})", "", INT64_MAX, 7 },
    };
    for (auto& c : cases) {
        // Fractions of a millisecond are cut, not rounded: "12.3456" is 12345.6 ms and must come
        // out as 12345.
        auto info = audio_track_info(Json::parse(c.report));
        EXPECT_EQ(info.audio_codec, c.codec) << c.name;
        EXPECT_EQ(info.has_audio, !std::string(c.codec).empty()) << c.name;
        EXPECT_EQ(info.duration_ms, c.duration_ms) << c.name;
        EXPECT_EQ(info.size_bytes, c.size) << c.name;
    }

    EXPECT_EQ(parse_audio_output_format(" MP3 \t").value(), AudioOutputFormat::Mp3);
    EXPECT_EQ(parse_audio_output_format("Flac").value(), AudioOutputFormat::Flac);
    EXPECT_EQ(parse_audio_output_format("ogg").error().message, "不支持的音频格式：ogg");
    // The message quotes the trimmed, lower-cased text rather than what the caller typed, so "
    // Ogg" and "ogg" give the same error.
    EXPECT_EQ(parse_audio_output_format(" Ogg").error().message, "不支持的音频格式：ogg");
    // A segment sets only the codec and so keeps the source's sample rate and channel count, while
    // an effect is also brought to 44100 Hz stereo.
    EXPECT_EQ(audio_codec_arguments(AudioOutputFormat::Wav, AudioExportKind::Segment), (std::vector<std::string> { "-c:a", "pcm_s16le" }));
    EXPECT_EQ(audio_codec_arguments(AudioOutputFormat::Wav, AudioExportKind::Effect),
        (std::vector<std::string> { "-c:a", "pcm_s16le", "-ar", "44100", "-ac", "2" }));
}

TEST_F(AudioExtractorTest, ProbesTracksOfLocalAndRemoteFiles)
{
    auto clip = make_clip("Clip.MOV", 1.0, true);
    auto reply = harness.call("probe_video_audio_info", { { "inputPath", clip.string() } }).value();
    EXPECT_EQ(reply["success"], true);
    EXPECT_EQ(reply["filePath"], "file://" + clip.string());
    // A local file's format is its extension with the case kept. The same clip fetched by link
    // further down reports "mov".
    EXPECT_EQ(reply["format"], "MOV");
    EXPECT_EQ(reply["audioCodec"], "aac");
    EXPECT_EQ(reply["hasAudio"], true);
    // Encoded streams end on whole frames, 40 ms for video at 25 fps and about 23 ms for AAC at
    // 44.1 kHz, so the length is only close to 1000.
    EXPECT_NEAR(reply["durationMs"].get<double>(), 1000, 60);
    EXPECT_EQ(reply["sizeBytes"].get<uint64_t>(), fs::file_size(clip));
    EXPECT_EQ(ffprobe().back(),
        (std::vector<std::string> { "-v", "error", "-print_format", "json", "-show_format", "-show_streams", clip.string() }));

    auto silent_video = make_clip("mute.mp4", 0.5, false);
    reply = harness.call("probe_video_audio_info", { { "inputPath", "file://" + silent_video.string() } }).value();
    EXPECT_EQ(reply["hasAudio"], false);
    EXPECT_EQ(reply["audioCodec"], "");

    auto sound = media / "tone";
    // ffmpeg picks the container from the output's extension, so the sound is made as .wav and
    // renamed afterwards. The format is then empty while the codec still comes from the content.
    fs::rename(make_sound("tone.wav", 0.5, "0.3*sin(2*PI*440*t)"), sound);
    reply = harness.call("probe_video_audio_info", { { "inputPath", sound.string() } }).value();
    EXPECT_EQ(reply["format"], "");
    EXPECT_EQ(reply["audioCodec"], "pcm_s16le");

    // A link to the stand-in file server is downloaded into the extractor's cache.
    HttpStandIn server;
    auto bytes = read_file(clip);
    server.server().Get("/clips/Clip.MOV", [&](const httplib::Request&, httplib::Response& r) { r.set_content(bytes, "video/quicktime"); });
    server.start();
    reply = harness.call("probe_video_audio_info", { { "inputPath", server.base_url() + "/clips/Clip.MOV" } }).value();
    EXPECT_EQ(reply["hasAudio"], true);
    EXPECT_NE(reply["filePath"].get<std::string>().find("/video-audio-extractor-inputs/"), std::string::npos) << reply.dump();
    EXPECT_EQ(reply["format"], "mov");

    EXPECT_EQ(harness.call("probe_video_audio_info", { { "inputPath", "/no/such/file.mp4" } }).error().message,
        "Unable to resolve local media path: /no/such/file.mp4");
}

TEST_F(AudioExtractorTest, ProbeFailures)
{
    auto sound = make_sound("tone.wav", 0.3, "0.3*sin(2*PI*440*t)");
    // `expected` is only the start of the message, which leaves room for the JSON parser's own
    // words in the last case. The first case shows that leading blanks of the report go and its
    // inner line break stays.
    struct Case {
        const char* name;
        std::optional<std::string> script;
        std::string expected;
    } cases[] = {
        { "ffprobe fails", "echo '  first line' >&2; echo 'Invalid data found when processing input  ' >&2; exit 1\n",
            "读取音频信息失败：first line\nInvalid data found when processing input" },
        { "ffprobe fails silently", "exit 1\n", "读取音频信息失败：" },
        { "ffprobe prints no JSON", "echo 'not json'\n", "解析音频信息失败：" },
    };
    for (auto& c : cases) {
        // The dereference needs a script in every row, as all three have.
        use_ffprobe_script(*c.script);
        auto reply = harness.call("probe_video_audio_info", { { "inputPath", sound.string() } });
        ASSERT_TRUE(reply.is_error()) << c.name;
        EXPECT_TRUE(reply.error().message.starts_with(c.expected)) << c.name << ": " << reply.error().message;
    }
    // A long report keeps its last 300 characters.
    use_ffprobe_script("printf 'x%.0s' $(seq 1 400) >&2; exit 1\n");
    // The shell's printf repeats its format for each number from seq and prints one x each time,
    // which makes 400. Full equality shows that nothing marks the cut.
    EXPECT_EQ(harness.call("probe_video_audio_info", { { "inputPath", sound.string() } }).error().message, "读取音频信息失败：" + std::string(300, 'x'));
    harness.state.ffprobe_path = harness.home.root() / "no-such-ffprobe";
    EXPECT_TRUE(harness.call("probe_video_audio_info", { { "inputPath", sound.string() } }).error().message.starts_with("启动 ffprobe 失败："));
}

TEST_F(AudioExtractorTest, ExportsRangesWithPreviews)
{
    std::vector<TimeRange> speech;
    double click = 0;
    auto talk = make_talk(speech, click);
    double total = duration_of(talk);
    forget_runs();

    auto reply = extract(talk, "mp3", 0.5, 1.5).value();
    // The output is named after the input's stem plus "-audio" and lands beside the input. The
    // preview adds "-preview" and goes to the generated-audio folder.
    auto output = media / "talk-audio.mp3";
    auto preview = generated_audio() / "talk-audio-preview.mp3";
    EXPECT_EQ(reply["success"], true);
    EXPECT_EQ(reply["filePath"], output.string());
    EXPECT_EQ(reply["outputPath"], output.string());
    EXPECT_EQ(reply["audioUrl"], preview.string());
    EXPECT_EQ(reply["previewPath"], preview.string());
    // An exact figure, taken from the requested range (1.5 - 0.5 s). The encoded file is measured
    // with a tolerance below because MP3 consists of whole frames.
    EXPECT_EQ(reply["durationMs"], 1000);
    EXPECT_EQ(reply["sizeBytes"].get<uint64_t>(), fs::file_size(output));
    EXPECT_EQ(read_file(preview), read_file(output));
    EXPECT_NEAR(duration_of(output), 1.0, 0.08);
    // Written under a partial name, named when whole.
    auto run = ffmpeg().back();
    EXPECT_TRUE(written_through_partial(run.back(), output)) << run.back();
    // The partial name has been checked on its own, so it is dropped to let the other arguments be
    // compared exactly.
    run.pop_back();
    // `-t` is a length, not an end time: 1.5 - 0.5 gives "1.000". With `-ss` after `-i`, ffmpeg
    // decodes from the start and discards up to that point.
    EXPECT_EQ(run, (std::vector<std::string> { "-y", "-i", talk.string(), "-vn", "-map", "0:a:0", "-ss", "0.500", "-t", "1.000", "-c:a", "libmp3lame",
                       "-q:a", "2" }));

    // The second export takes the next free name; a preview name already
    // taken moves the preview on as well.
    write_file(generated_audio() / "talk-audio-2-preview.mp3", "taken");
    reply = extract(talk, "MP3", 0.5, 1.5).value();
    EXPECT_EQ(reply["filePath"], (media / "talk-audio-2.mp3").string());
    // The first 2 comes from the output's name, the second from the preview's own search for a
    // free name.
    EXPECT_EQ(reply["audioUrl"], (generated_audio() / "talk-audio-2-preview-2.mp3").string());
    EXPECT_EQ(read_file(generated_audio() / "talk-audio-2-preview.mp3"), "taken");

    // Every format is written with its codec.
    struct Format {
        const char* name;
        const char* codec;
    } formats[] = { { "wav", "pcm_s16le" }, { "m4a", "aac" }, { "aac", "aac" }, { "flac", "flac" } };
    // Neither level exists yet, so the first export has to create both.
    auto folder = harness.home.root() / "exports" / "nested";
    for (auto& format : formats) {
        reply = extract(talk, format.name, 1.0, 2.0, folder.string()).value();
        // No number is expected, because a name is taken only together with its extension.
        auto file = folder / fmt::format("talk-audio.{}", format.name);
        EXPECT_EQ(reply["filePath"], file.string());
        EXPECT_EQ(probe(file, "stream=codec_name", "a:0"), format.codec) << format.name;
        EXPECT_NEAR(duration_of(file), 1.0, 0.1) << format.name;
    }
    EXPECT_NEAR(duration_of(media / "talk-audio.mp3"), 1.0, 0.08);
    // The silences and the pause make up 2.2 s, so this shows that speech was added and that no
    // range above reached the end of the talk.
    EXPECT_GT(total, 3.0);
}

TEST_F(AudioExtractorTest, ClampsTheRange)
{
    auto sound = make_sound("tone.wav", 4.0, "0.3*sin(2*PI*440*t)");
    // The sound lasts 4 s. A negative start becomes 0, and an end of 0 or less, or past the sound,
    // becomes 4: { 1, 999 } runs for 3 s. The shortest range allowed is 50 ms, so 0 to 0.05 passes
    // and 1 to 1.049 is refused.
    struct Case {
        double start;
        double end;
        const char* ss; // none: refused
        const char* t;
        int64_t duration_ms;
    } cases[] = {
        { 0, 0, "0.000", "4.000", 4000 },
        { -3, 0, "0.000", "4.000", 4000 },
        { 1, -1, "1.000", "3.000", 3000 },
        { 1, 999, "1.000", "3.000", 3000 },
        { 0, 0.05, "0.000", "0.050", 50 },
        { 1, 1.049, nullptr, nullptr, 0 },
        { 4, 0, nullptr, nullptr, 0 },
        { 9, 10, nullptr, nullptr, 0 },
        { 3, 2, nullptr, nullptr, 0 },
    };
    for (auto& c : cases) {
        // Without this, the check that a refused range starts no ffmpeg would find the runs of
        // earlier rows.
        forget_runs();
        auto reply = extract(sound, "wav", c.start, c.end);
        auto label = fmt::format("{} .. {}", c.start, c.end);
        if (!c.ss) {
            ASSERT_TRUE(reply.is_error()) << label;
            EXPECT_EQ(reply.error().message, "裁切区间过短，请调整开始和结束时间") << label;
            EXPECT_TRUE(ffmpeg().empty()) << label;
            continue;
        }
        ASSERT_TRUE(reply.has_value()) << label << ": " << reply.error().message;
        EXPECT_EQ(reply.value()["durationMs"], c.duration_ms) << label;
        auto run = ffmpeg().back();
        // Positions in the argument list spelled out in ExportsRangesWithPreviews: 7 follows `-ss`
        // and 9 follows `-t`. An argument inserted before them shifts both.
        EXPECT_EQ(run[7], c.ss) << label;
        EXPECT_EQ(run[9], c.t) << label;
    }
}

TEST_F(AudioExtractorTest, RefusalsAndFolders)
{
    auto sound = make_sound("tone.wav", 1.0, "0.3*sin(2*PI*440*t)");
    auto mute = make_clip("mute.mp4", 0.5, false);
    // The track is checked before the format.
    EXPECT_EQ(extract(mute, "ogg", 0, 0).error().message, "该视频没有可提取的音频轨道");
    EXPECT_EQ(extract(sound, "Ogg", 0, 0).error().message, "不支持的音频格式：ogg");
    // Both the range (20 ms) and the format are bad, and the range is reported. The order of
    // checks is therefore track, range, format.
    EXPECT_EQ(extract(sound, "ogg", 0.5, 0.52).error().message, "裁切区间过短，请调整开始和结束时间");

    // A blank folder means the input's folder.
    EXPECT_EQ(extract(sound, "wav", 0, 0, "   ").value()["filePath"], (media / "tone-audio.wav").string());
    // A file where the folder should be.
    write_file(harness.home.root() / "occupied", "x");
    EXPECT_TRUE(extract(sound, "wav", 0, 0, (harness.home.root() / "occupied" / "sub").string()).error().message.starts_with("创建输出目录失败："));

    // Calls the table directly because `extract` can only pass numbers. A numeric string is not
    // converted.
    auto call = harness.call("extract_video_audio_segment", { { "inputPath", sound.string() }, { "outputFormat", "wav" }, { "startSeconds", "1" } });
    EXPECT_EQ(call.error().message, "invalid args `startSeconds` for command `extract_video_audio_segment`: invalid type: string \"1\", expected f64");
}

TEST_F(AudioExtractorTest, FailedExportsLeaveNothing)
{
    auto sound = make_sound("tone.wav", 1.0, "0.3*sin(2*PI*440*t)");
    {
        // "0:a:0" is the stream the export maps, which makes it a marker for that run.
        ScopedEnv fail("VORLANE_TEST_FFMPEG_FAIL_ON", "0:a:0");
        EXPECT_EQ(extract(sound, "wav", 0, 0).error().message, "导出音频失败：Error: forced failure");
    }
    // A run that writes nothing, and one whose report names no error.
    use_ffmpeg_script("exit 0\n");
    // Exit code 0 is not enough: the output must also hold data.
    EXPECT_EQ(extract(sound, "wav", 0, 0).error().message, "导出音频失败：输出文件为空");
    // 40 lines of 59 characters make 2360, more than the 1500 the message keeps, and no line
    // mentions an error that could be picked out instead.
    std::string report;
    for (int line = 0; line < 40; ++line)
        report += fmt::format("frame {:04} of a very long and unremarkable progress report\n", line);
    write_file(harness.home.root() / "report.txt", report);
    use_ffmpeg_script("cat '" + (harness.home.root() / "report.txt").string() + "' >&2; exit 1\n");
    auto message = extract(sound, "wav", 0, 0).error().message;
    // The cut comes before the trim, so the text starts in the middle of a line and loses only its
    // final line break.
    EXPECT_EQ(message, "导出音频失败：" + trim(report.substr(report.size() - 1500)));
    harness.state.ffmpeg_path = harness.home.root() / "no-such-ffmpeg";
    EXPECT_TRUE(extract(sound, "wav", 0, 0).error().message.starts_with("启动 ffmpeg 失败："));

    // After all four failures only the source is left: no partial file, no empty output and no
    // preview.
    EXPECT_EQ(entries(media), (std::vector<std::string> { "tone.wav" }));
    EXPECT_TRUE(entries(generated_audio()).empty());
}

TEST_F(AudioExtractorTest, SimultaneousExportsGetTwoFiles)
{
    auto sound = make_sound("tone.wav", 2.0, "0.3*sin(2*PI*440*t)");
    // Result needs a value from the start, hence the placeholder errors. Each thread writes only
    // its own element and both are read after the joins, so no lock is needed.
    Result<Json> replies[2] = { Error("not run"), Error("not run") };
    std::thread first([&] { replies[0] = extract(sound, "flac", 0, 0); });
    std::thread second([&] { replies[1] = extract(sound, "flac", 0, 0); });
    first.join();
    second.join();
    ASSERT_TRUE(replies[0].has_value() && replies[1].has_value());
    auto a = replies[0].value()["filePath"].get<std::string>();
    auto b = replies[1].value()["filePath"].get<std::string>();
    EXPECT_NE(a, b);
    EXPECT_NE(replies[0].value()["audioUrl"], replies[1].value()["audioUrl"]);
    // The full length in both files shows that neither export wrote over the other.
    for (auto& file : { a, b })
        EXPECT_NEAR(duration_of(file), 2.0, 0.05) << file;
    // Which thread gets which name is left open, so only the folder's listing is compared. "-2"
    // comes first because '-' sorts before '.'.
    EXPECT_EQ(entries(media), (std::vector<std::string> { "tone-audio-2.flac", "tone-audio.flac", "tone.wav" }));
}
