// The video converter: probes and conversions into every target, checked
// with ffprobe, on clips made at test time.

#include "audio_media_fixture.h"

#include <commands/video/video_converter.h>
#include <support/http_stand_in.h>
#include <thread>

using namespace vorlane;
using namespace vorlane::testing;

namespace {

// The top-level boxes of an MP4/MOV file, in file order.
std::vector<std::string> top_level_boxes(const fs::path& file)
{
    // Walks from header to header by the sizes the boxes declare, without looking inside a box.
    auto bytes = read_file(file);
    std::vector<std::string> boxes;
    size_t at = 0;
    // A header is a four-byte size and a four-byte name, so fewer than eight remaining bytes end
    // the walk.
    while (at + 8 <= bytes.size()) {
        auto byte = [&](size_t i) { return static_cast<uint64_t>(static_cast<unsigned char>(bytes[at + i])); };
        // Sizes are big-endian. Each byte goes through unsigned char first, as a plain char above
        // 0x7F could be negative and spoil the sum. A size of 1 means that the real one follows
        // the name in eight bytes.
        uint64_t size = byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
        // The name is kept before the size is judged, so a last box of size 0, which runs to the
        // end of the file, is still listed.
        boxes.push_back(bytes.substr(at + 4, 4));
        if (size == 1 && at + 16 <= bytes.size()) {
            size = 0;
            for (size_t i = 8; i < 16; ++i)
                size = size << 8 | byte(i);
        }
        // A size smaller than the header cannot lead to a next box, and 0 would keep the loop on
        // the same spot forever.
        if (size < 8)
            break;
        at += size;
    }
    return boxes;
}

// A box that does not occur gets the position boxes.size(), which is behind every box found.
size_t position_of(const std::vector<std::string>& boxes, const std::string& box)
{
    return static_cast<size_t>(std::find(boxes.begin(), boxes.end(), box) - boxes.begin());
}

// With fixed paths the expected command lines can be written out whole. The ending `.x` names no
// format, so the differences between the cases come from the conversion alone.
std::vector<std::string> arguments_of(VideoConversion conversion)
{
    return video_conversion_arguments("/in/clip.mov", "/out/clip.x", conversion);
}

// Gives one line that is easy to compare. An argument with a space in it would look like two, but
// the fixed paths have none.
std::string joined(const std::vector<std::string>& arguments)
{
    std::string out;
    for (auto& argument : arguments)
        out += (out.empty() ? "" : " ") + argument;
    return out;
}

// Sends conversions through the command itself, so argument decoding, file naming and error
// messages are tested together with the ffmpeg run.
struct VideoConverterTest : AudioMediaFixture {
    Result<Json> convert(const fs::path& input, Json extra)
    {
        Json arguments { { "inputPath", input.string() }, { "keepAudio", true } };
        // Keys in `extra` replace the ones set above, so a case can still turn the sound off with
        // its own `keepAudio`.
        for (auto& [key, value] : extra.items())
            arguments[key] = value;
        return harness.call("convert_video_format", arguments);
    }
};

}

TEST(VideoConversionArguments, FormatsFiltersAndQuality)
{
    // Widths are held between 16 and 7680 and made even: 8 becomes 16, 10000 becomes 7680, 641
    // becomes 640. GIF keeps its odd 101. The height -2 lets ffmpeg choose an even number that
    // keeps the proportions, and yuv420p needs both sides even.
    struct Case {
        const char* name;
        // Holds format, width, frame rate, quality and whether to keep sound, in this order.
        // Without a width there is no scale filter; without a frame rate there is no `-r`, but GIF
        // falls back to 15 frames per second.
        VideoConversion conversion;
        // The question mark in `0:a?` lets ffmpeg go on when the source has no sound. Quality
        // words are matched by exact case: `high` gives crf 18, while `HIGH` gets 23 like medium.
        const char* arguments;
    } cases[] = {
        { "mp4 with sound", { "mp4", std::nullopt, std::nullopt, "medium", true },
            "-y -i /in/clip.mov -map 0:v:0 -map 0:a? -c:v libx264 -preset medium -threads 1 -crf 23 -pix_fmt yuv420p -c:a aac -b:a 192k -movflags +faststart /out/clip.x" },
        { "mp4 without sound, high, a frame rate", { "mp4", std::nullopt, 30, "high", false },
            "-y -i /in/clip.mov -r 30 -map 0:v:0 -c:v libx264 -preset medium -threads 1 -crf 18 -pix_fmt yuv420p -an -movflags +faststart /out/clip.x" },
        { "mov: no faststart", { "mov", 8, std::nullopt, "low", true },
            "-y -i /in/clip.mov -vf scale=16:-2 -map 0:v:0 -map 0:a? -c:v libx264 -preset medium -threads 1 -crf 28 -pix_fmt yuv420p -c:a aac -b:a 192k /out/clip.x" },
        { "mkv, width beyond the limit", { "mkv", 10000, 25, "HIGH", false },
            "-y -i /in/clip.mov -vf scale=7680:-2 -r 25 -map 0:v:0 -c:v libx264 -preset medium -threads 1 -crf 23 -pix_fmt yuv420p -an /out/clip.x" },
        { "webm, an odd width rounded down", { "webm", 641, std::nullopt, "low", true },
            "-y -i /in/clip.mov -vf scale=640:-2 -map 0:v:0 -map 0:a? -c:v libvpx -b:v 2M -crf 16 -c:a libvorbis -q:a 5 /out/clip.x" },
        { "avi, any other word is medium", { "avi", 17, std::nullopt, "best", true },
            "-y -i /in/clip.mov -vf scale=16:-2 -map 0:v:0 -map 0:a? -c:v mpeg4 -q:v 4 -c:a mp3 -b:a 192k /out/clip.x" },
        { "avi high without sound", { "avi", std::nullopt, std::nullopt, "high", false }, "-y -i /in/clip.mov -map 0:v:0 -c:v mpeg4 -q:v 2 -an /out/clip.x" },
        { "gif: 15 fps, odd width kept, no sound", { "gif", 101, std::nullopt, "high", true },
            "-y -i /in/clip.mov -vf scale=101:-1,fps=15 -map 0:v:0 -an -loop 0 /out/clip.x" },
        { "gif with a frame rate", { "gif", std::nullopt, 8, "medium", true }, "-y -i /in/clip.mov -vf fps=8 -map 0:v:0 -an -loop 0 /out/clip.x" },
    };
    for (auto& c : cases)
        EXPECT_EQ(joined(arguments_of(c.conversion)), c.arguments) << c.name;
}

TEST(VideoProbeReport, StreamsAndFormat)
{
    // The first video stream has width 0 and is passed over, as an embedded picture might be. The
    // next one with a real size wins, so the later hevc stream changes nothing.
    auto info = video_probe_info(Json::parse(R"({"streams":[
        {"codec_type":"audio","codec_name":""},
        {"codec_type":"video","codec_name":"mjpeg","width":0},
        {"codec_type":"video","codec_name":"h264","width":1920,"height":1080},
        {"codec_type":"video","codec_name":"hevc","width":640,"height":360},
        {"codec_type":"audio","codec_name":"opus"}],
        "format":{"duration":"61.5","size":"123456"}})"));
    EXPECT_EQ(info.video_codec, "h264");
    EXPECT_EQ(info.width, 1920);
    EXPECT_EQ(info.height, 1080);
    // ffprobe gives seconds as text: "61.5" becomes 61500 milliseconds.
    EXPECT_EQ(info.duration_ms, 61500);
    EXPECT_EQ(info.size_bytes, 123456u);
    EXPECT_TRUE(info.has_audio);

    // A fractional width, a height given as text and a duration that is not a number all count as
    // 0 instead of failing the probe.
    info = video_probe_info(Json::parse(R"({"streams":[{"codec_type":"video","width":1.5,"height":"2"}],"format":{"duration":"NaN"}})"));
    EXPECT_EQ(info.video_codec, "");
    EXPECT_EQ(info.width, 0);
    EXPECT_EQ(info.height, 0);
    EXPECT_EQ(info.duration_ms, 0);
    EXPECT_FALSE(info.has_audio);
}

TEST_F(VideoConverterTest, ProbesClipsAndSounds)
{
    auto clip = make_clip("Clip.MOV", 1.0, true);
    auto reply = harness.call("probe_video_info", { { "inputPath", "file://" + clip.string() } }).value();
    // Comparing the dumped text checks names, values and the order of keys at once. The duration
    // is taken from the reply itself here and checked with a margin below, since an encoded clip
    // need not last exactly one second.
    EXPECT_EQ(reply.dump(), Json({ { "success", true }, { "filePath", clip.string() }, { "format", "MOV" }, { "videoCodec", "h264" }, { "width", 160 },
                                     { "height", 120 }, { "durationMs", reply["durationMs"] }, { "sizeBytes", fs::file_size(clip) }, { "hasAudio", true } })
                                .dump());
    EXPECT_NEAR(reply["durationMs"].get<double>(), 1000, 60);

    auto sound = make_sound("voice.wav", 0.5, "0.3*sin(2*PI*440*t)");
    reply = harness.call("probe_video_info", { { "inputPath", sound.string() } }).value();
    EXPECT_EQ(reply["videoCodec"], "");
    EXPECT_EQ(reply["width"], 0);
    EXPECT_EQ(reply["height"], 0);
    EXPECT_EQ(reply["hasAudio"], true);
    EXPECT_EQ(reply["durationMs"], 500);

    // Scripts stand in for ffprobe from here on. A failing exit and broken JSON give different
    // messages; the second goes on with the parser's own words, so only its beginning is compared.
    use_ffprobe_script("exit 1\n");
    EXPECT_EQ(harness.call("probe_video_info", { { "inputPath", sound.string() } }).error().message, "读取视频信息失败：无法解析该文件");
    use_ffprobe_script("echo '{\"streams\": [' \n");
    EXPECT_TRUE(harness.call("probe_video_info", { { "inputPath", sound.string() } }).error().message.starts_with("解析视频信息失败："));
}

TEST_F(VideoConverterTest, EveryTargetChecked)
{
    auto clip = make_clip("clip.mov", 1.0, true);
    // A requested width of 101 becomes 100 except for GIF. The source is 160x120, so the height is
    // 100 * 120 / 160 = 75, made even as 76. For GIF, 101 gives 75.75, which is rounded to 76.
    struct Target {
        const char* format;
        const char* video_codec;
        const char* audio_codec; // empty: no audio stream
        int width;
        int height;
    } targets[] = {
        { "mp4", "h264", "aac", 100, 76 },
        { "MOV", "h264", "aac", 100, 76 },
        { "mkv", "h264", "aac", 100, 76 },
        { "webm", "vp8", "vorbis", 100, 76 },
        { "avi", "mpeg4", "mp3", 100, 76 },
        { "gif", "gif", "", 101, 76 },
    };
    auto out = harness.home.root() / "converted";
    for (auto& target : targets) {
        auto reply = convert(clip, { { "outputFormat", target.format }, { "outputDir", out.string() }, { "width", 101 }, { "fps", 10 } });
        ASSERT_TRUE(reply.has_value()) << target.format << ": " << reply.error().message;
        // The file name uses the format in small letters, so `MOV` ends up as clip-mov.mov.
        auto format = to_lower_ascii(target.format);
        auto file = out / fmt::format("clip-{}.{}", format, format);
        EXPECT_EQ(reply.value()["filePath"], file.string());
        EXPECT_EQ(reply.value()["outputPath"], file.string());
        EXPECT_EQ(reply.value()["sizeBytes"].get<uint64_t>(), fs::file_size(file));
        EXPECT_EQ(probe(file, "stream=codec_name,width,height,r_frame_rate", "v:0"),
            fmt::format("{},{},{},10/1", target.video_codec, target.width, target.height))
            << format;
        // A file without sound makes ffprobe print nothing, which equals the empty codec name of
        // the GIF row.
        EXPECT_EQ(probe(file, "stream=codec_name", "a"), target.audio_codec) << format;
    }
    // The MP4's index comes before its media data; the MOV keeps ffmpeg's order.
    auto mp4 = top_level_boxes(out / "clip-mp4.mp4");
    EXPECT_LT(position_of(mp4, "moov"), position_of(mp4, "mdat"));
    auto mov = top_level_boxes(out / "clip-mov.mov");
    EXPECT_GT(position_of(mov, "moov"), position_of(mov, "mdat"));

    // Without sound on request, and from a source that has none.
    auto reply = convert(clip, { { "outputFormat", "mp4" }, { "outputDir", out.string() }, { "keepAudio", false } }).value();
    // The loop above already wrote clip-mp4.mp4 into this folder, so the new file gets a number
    // instead of replacing it.
    EXPECT_EQ(reply["filePath"], (out / "clip-mp4-2.mp4").string());
    EXPECT_EQ(probe(out / "clip-mp4-2.mp4", "stream=codec_name", "a"), "");
    // With no width or frame rate requested, the size and rate of the source stay.
    EXPECT_EQ(probe(out / "clip-mp4-2.mp4", "stream=width,height,r_frame_rate", "v:0"), "160,120,25/1");
    auto mute = make_clip("mute.mp4", 0.5, false);
    reply = convert(mute, { { "outputFormat", "webm" } }).value();
    // Without an output folder the result lands beside its source. Sound was requested here too,
    // and its absence in the source is no error.
    EXPECT_EQ(reply["filePath"], (media / "mute-webm.webm").string());
    EXPECT_EQ(probe(media / "mute-webm.webm", "stream=codec_name", "a"), "");
}

TEST_F(VideoConverterTest, NamesArgumentsAndRefusals)
{
    auto clip = make_clip("clip.mov", 0.5, true);
    // Clears the recorded runs, so the list read below holds just the two conversions.
    forget_runs();
    auto first = convert(clip, { { "outputFormat", "MP4" }, { "quality", "low" } }).value();
    auto second = convert(clip, { { "outputFormat", "mp4" }, { "width", 8 } }).value();
    EXPECT_EQ(first["filePath"], (media / "clip-mp4.mp4").string());
    EXPECT_EQ(second["filePath"], (media / "clip-mp4-2.mp4").string());
    auto runs = ffmpeg();
    ASSERT_EQ(runs.size(), 2u);
    // Written under a partial name, named when whole.
    EXPECT_TRUE(written_through_partial(runs[0].back(), media / "clip-mp4.mp4")) << runs[0].back();
    // The partial name cannot be known beforehand, so the expected arguments borrow it from the
    // run itself.
    EXPECT_EQ(runs[0], video_conversion_arguments(clip, runs[0].back(), { "mp4", std::nullopt, std::nullopt, "low", true }));
    // Positions 0 to 2 hold `-y`, `-i` and the input, so the filter begins at 3.
    EXPECT_EQ(runs[1][3], "-vf");
    EXPECT_EQ(runs[1][4], "scale=16:-2");
    EXPECT_EQ(probe(media / "clip-mp4-2.mp4", "stream=width", "v:0"), "16");

    // Letter case is forgiven in a format, but spaces are not trimmed, and the message quotes the
    // word as it came.
    EXPECT_EQ(convert(clip, { { "outputFormat", " mp4" } }).error().message, "不支持的目标格式： mp4");
    EXPECT_EQ(convert(clip, { { "outputFormat", "flv" } }).error().message, "不支持的目标格式：flv");
    EXPECT_EQ(convert(clip, { { "outputFormat", "mp4" }, { "width", 320.5 } }).error().message,
        "invalid args `width` for command `convert_video_format`: invalid type: floating point `320.5`, expected i64");
    // Calls the command directly, because convert() would fill in `keepAudio`.
    EXPECT_EQ(harness.call("convert_video_format", { { "inputPath", clip.string() }, { "outputFormat", "mp4" } }).error().message,
        "invalid args `keepAudio` for command `convert_video_format`: command convert_video_format missing required key keepAudio");
    // A plain file stands where a parent folder is needed, so the folder cannot be created
    // whatever rights the test runs with.
    write_file(harness.home.root() / "occupied", "x");
    EXPECT_TRUE(convert(clip, { { "outputFormat", "mp4" }, { "outputDir", (harness.home.root() / "occupied" / "x").string() } })
                    .error()
                    .message.starts_with("创建输出目录失败："));

    // A failed run leaves no file behind.
    EXPECT_EQ(convert(clip, { { "outputFormat", "mkv" }, { "fps", 0 } }).error().message, "转换失败：Invalid framerate value: 0");
    // The rate 0 was passed on and refused by ffmpeg, whose own words became the detail of the
    // message.
    EXPECT_FALSE(fs::exists(media / "clip-mkv.mkv"));

    // A link to the stand-in file server.
    HttpStandIn server;
    auto bytes = read_file(clip);
    server.server().Get("/v/clip.mov", [&](const httplib::Request&, httplib::Response& r) { r.set_content(bytes, "video/quicktime"); });
    server.start();
    auto remote = convert(server.base_url() + "/v/clip.mov", { { "outputFormat", "gif" }, { "outputDir", (harness.home.root() / "gifs").string() } });
    ASSERT_TRUE(remote.has_value()) << remote.error().message;
    auto converted = fs::path(remote.value()["filePath"].get<std::string>());
    EXPECT_EQ(converted.parent_path(), harness.home.root() / "gifs");
    // The name of the downloaded copy is not fixed by the test, so only the ending is compared.
    EXPECT_TRUE(converted.filename().string().ends_with("-gif.gif")) << converted;
    // Argument 2 is the input: ffmpeg was given a local copy and not the link.
    EXPECT_NE(ffmpeg().back()[2].find("/video-converter-inputs/"), std::string::npos) << ffmpeg().back()[2];
}

TEST_F(VideoConverterTest, FailureDetails)
{
    auto clip = make_clip("clip.mov", 0.5, false);
    struct Case {
        const char* name;
        // Runs in place of ffmpeg, so each case fixes the exit status and what is printed. In the
        // first one the progress line `frame=1` is dropped from the message and the doubled error
        // is shown once.
        std::string script;
        std::string message;
    } cases[] = {
        { "repeated lines once", "printf 'frame=1\nError while decoding\nError while decoding\nConversion failed!\n' >&2; exit 1\n",
            "转换失败：Error while decoding\nConversion failed!" },
        { "stdout when stderr is empty", "echo 'Could not write header'; exit 1\n", "转换失败：Could not write header" },
        { "success without output", "exit 0\n", "转换失败：" },
    };
    // An exit status of 0 is not enough: when no output file was written the conversion still
    // fails, with an empty detail.
    for (auto& c : cases) {
        use_ffmpeg_script(c.script);
        EXPECT_EQ(convert(clip, { { "outputFormat", "mp4" } }).error().message, c.message) << c.name;
    }
    std::string report;
    // Each line has its own number, so none is dropped as a repetition. Forty lines of 59
    // characters make 2360, well over the 1500 that a message keeps.
    for (int line = 0; line < 40; ++line)
        report += fmt::format("frame {:04} of a very long and unremarkable progress report\n", line);
    write_file(harness.home.root() / "report.txt", report);
    // Printing the report from a file spares the script any quoting of its text.
    use_ffmpeg_script("cat '" + (harness.home.root() / "report.txt").string() + "' >&2; exit 1\n");
    auto whole = trim(report);
    // The end of the output is kept, where ffmpeg names its errors. The cut falls inside a line
    // here: the last 25 lines take 1474 characters, and the other 26 are a line break and the tail
    // of the line before.
    EXPECT_EQ(convert(clip, { { "outputFormat", "mp4" } }).error().message, "转换失败：" + trim(whole.substr(whole.size() - 1500)));
    // A program that cannot be started is reported differently from one that runs and fails.
    harness.state.ffmpeg_path = harness.home.root() / "no-such-ffmpeg";
    EXPECT_TRUE(convert(clip, { { "outputFormat", "mp4" } }).error().message.starts_with("启动 ffmpeg 失败："));
    // After all these failures only the source is left, with no partial files beside it.
    EXPECT_EQ(entries(media), (std::vector<std::string> { "clip.mov" }));
}

TEST_F(VideoConverterTest, SimultaneousConversionsGetTwoFiles)
{
    auto clip = make_clip("clip.mov", 1.0, true);
    // Each thread writes its own element, so no lock is needed, and both are joined before
    // anything is read. The errors are placeholders, since a Result must hold something from the
    // start.
    Result<Json> replies[2] = { Error("not run"), Error("not run") };
    std::thread first([&] { replies[0] = convert(clip, { { "outputFormat", "mkv" } }); });
    std::thread second([&] { replies[1] = convert(clip, { { "outputFormat", "mkv" } }); });
    first.join();
    second.join();
    ASSERT_TRUE(replies[0].has_value() && replies[1].has_value());
    EXPECT_NE(replies[0].value()["filePath"], replies[1].value()["filePath"]);
    // Exactly three entries: both threads found a free name and no partial file stayed. The
    // numbered file comes first because `-` sorts before `.`.
    EXPECT_EQ(entries(media), (std::vector<std::string> { "clip-mkv-2.mkv", "clip-mkv.mkv", "clip.mov" }));
    for (auto& name : { "clip-mkv.mkv", "clip-mkv-2.mkv" })
        EXPECT_NEAR(duration_of(media / name), 1.0, 0.1) << name;
}
