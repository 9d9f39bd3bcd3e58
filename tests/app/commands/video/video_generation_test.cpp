/*
 * These tests call the video and audio commands by name with JSON arguments and judge them by the
 * files they leave behind. The inputs are made on the spot with ffmpeg from solid colours, tones
 * and ramps, so that a pixel or a sample level shows which source ended up where and when. A
 * command's reply gives the path of the result, which is then probed for streams and length and
 * sampled for frames or loudness. Refusals are checked by their message and, in several tests, by
 * the output folder holding no extra entry. The last test covers commands that only answer that
 * they are not available.
 */
#include "video_fixture.h"

#include <commands/security.h>
#include <support/http_stand_in.h>

using namespace vorlane;
using namespace vorlane::testing;

namespace {

// The members are initialised in the order they stand, so `home` has to come first: both paths are
// derived from it. SetUp makes only the media folder. Several tests count the entries of
// `generated`, so inputs belong in `media` and must not be written there.
struct VideoGenerationTest : ::testing::Test {
    ScopedHome home;
    fs::path media = home.root() / "media";
    fs::path generated = home.data_dir() / "generated-videos";

    void SetUp() override { fs::create_directories(media); }

    // A black clip without sound: white subtitle pixels stand out on it.
    fs::path black_clip(double seconds = 3)
    {
        // The name is fixed, so a second call within one test overwrites the first clip. The frame
        // is 320x240, and the tests' row and column numbers are pixels of that size.
        auto path = media / "black.mp4";
        ffmpeg({ "-f", "lavfi", "-i", fmt::format("color=c=black:s=320x240:r=25:d={}", seconds), "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt",
            "yuv420p", path.string() });
        return path;
    }
    // Plain white letters without outline or shadow, so the bright pixels counted by `white_share`
    // come from the letters themselves. The bottom position is what lets the tests expect text in
    // rows 120 to 240 and none in rows 0 to 100.
    static Json big_white_template()
    {
        return { { "style", { { "fontName", "Microsoft YaHei" }, { "fontSize", 160 }, { "fontColor", "#FFFFFF" }, { "outlineWidth", 0 }, { "shadowOffset", 0 } } },
            { "subtitlePosition", "bottom" } };
    }
    // The share of near-white pixels in the full-width band from row `y0` up to, not including,
    // `y1`. All three colours must exceed 200, so coloured text and dim letter edges don't count.
    // The usual bound of 0.003 over rows 120 to 240 means 0.003 * 320 * 120 = 115.2, so at least
    // 116 pixels.
    static double white_share(const Frame& frame, int y0, int y1)
    {
        return share_of(frame, 0, y0, frame.width, y1, [](auto p) { return p[0] > 200 && p[1] > 200 && p[2] > 200; });
    }
};

}

TEST_F(VideoGenerationTest, SubtitlesAreBurntAtTheirSegmentTimes)
{
    auto video = black_clip();
    // The segments are out of time order and one holds only spaces. The frames read below fall
    // inside the first line (0.6 in 0.2 to 1.2), inside the second (2.2 in 1.8 to 2.8) and in the
    // gap between them (1.5).
    Json segments = Json::array({ { { "start", 1.8 }, { "end", 2.8 }, { "text", "第二句" } }, { { "start", 0.2 }, { "end", 1.2 }, { "text", "字幕一" } },
        { { "start", 1.3 }, { "end", 1.4 }, { "text", "   " } } });
    auto reply = vorlane::testing::reply("generate_subtitle_video_local",
        { { "videoUrl", "file://" + video.string() }, { "text", "脚本文本" }, { "subtitleTemplate", big_white_template() }, { "subtitleSettings", Json::object() },
            { "subtitleSegments", segments }, { "addBgm", false }, { "taskId", nullptr } });
    // The reply's keys are compared in order as well as by name. This relies on Json keeping
    // insertion order; a type that sorts its keys would put filePath first and fail here.
    std::vector<std::string> keys;
    for (auto& [key, value] : reply.items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string> { "success", "filePath", "videoUrl", "syncMode" }));
    EXPECT_EQ(reply["syncMode"], "provided");
    fs::path output = reply["filePath"].get<std::string>();
    EXPECT_EQ(output.parent_path(), generated);
    EXPECT_EQ(reply["videoUrl"], "file://" + output.string());
    EXPECT_EQ(folder_entries(generated), (std::vector<std::string> { output.filename().string() })) << "no partial file is left";

    auto probed = probe(output);
    // ASSERT rather than EXPECT, because the next check indexes the first video stream and must
    // not run on an empty list.
    ASSERT_EQ(streams_of(probed, "video").size(), 1u);
    EXPECT_EQ(streams_of(probed, "video")[0]["width"], 320);
    EXPECT_TRUE(streams_of(probed, "audio").empty());
    EXPECT_NEAR(duration_of(probed), 3.0, 0.1);
    // The lower part of the frame holds the line while its segment runs, and nothing between segments.
    EXPECT_GT(white_share(frame_of(output, 0.6), 120, 240), 0.003);
    EXPECT_GT(white_share(frame_of(output, 2.2), 120, 240), 0.003);
    // Exactly zero is asked for, so a single near-white pixel anywhere in the frame fails the
    // test. The black source leaves a wide margin for what lossy encoding does to it.
    EXPECT_EQ(white_share(frame_of(output, 1.5), 0, 240), 0.0);
    EXPECT_EQ(white_share(frame_of(output, 0.6), 0, 100), 0.0) << "bottom position";
}

TEST_F(VideoGenerationTest, TheScriptIsSpreadWhenNoTimingIsGiven)
{
    auto video = black_clip();
    // Text that would end a filter or an override block if it got through as syntax.
    std::string text = "第一句话'a:b,c;d[e]。{\\c&H0000FF&}第二句\\N话！";
    auto reply = vorlane::testing::reply("generate_subtitle_video_local",
        { { "videoUrl", video.string() }, { "text", text }, { "subtitleTemplate", big_white_template() }, { "subtitleSegments", nullptr } });
    EXPECT_EQ(reply["syncMode"], "estimated");
    fs::path output = reply["filePath"].get<std::string>();
    // Both halves of the script are shown, one after the other, from start to end.
    for (double at : { 0.2, 2.8 })
        EXPECT_GT(white_share(frame_of(output, at), 120, 240), 0.003) << at;
    // ASS writes colours as blue, green, red, so the tag's 0000FF would be pure red. It stands
    // before the second half of the script, which is why the frame is taken near the end of the
    // three seconds, where that half is on screen.
    auto red = share_of(frame_of(output, 2.8), 0, 0, 320, 240, [](auto p) { return p[0] > 150 && p[1] < 80 && p[2] < 80; });
    EXPECT_EQ(red, 0.0) << "the colour tag in the text is shown, not applied";
}

TEST_F(VideoGenerationTest, BackgroundMusicIsMixedIn)
{
    auto silent = black_clip();
    auto music = media / "music.wav";
    ffmpeg({ "-f", "lavfi", "-i", "sine=f=660:d=1", music.string() });
    auto with_sound = media / "voice.mp4";
    // anullsrc never ends by itself, so `-t 3` sets the clip's length. The result has a real sound
    // track holding only silence, which takes the mixing case, unlike `silent`, which has no track
    // at all.
    ffmpeg({ "-f", "lavfi", "-i", "color=c=black:s=320x240:r=25:d=3", "-f", "lavfi", "-i", "anullsrc=r=44100:cl=stereo", "-t", "3", "-c:v", "libx264", "-preset",
        "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", with_sound.string() });
    Json base = { { "text", "有音乐" }, { "subtitleTemplate", big_white_template() }, { "addBgm", true }, { "bgmFile", music.string() }, { "bgmVolume", 100 } };

    // The one-second music loops under a video without sound of its own.
    auto args = base;
    args["videoUrl"] = silent.string();
    fs::path looped = vorlane::testing::reply("generate_subtitle_video_local", args)["filePath"].get<std::string>();
    auto probed = probe(looped);
    ASSERT_EQ(streams_of(probed, "audio").size(), 1u);
    EXPECT_NEAR(std::atof(streams_of(probed, "audio")[0].value("duration", "0").c_str()), 3.0, 0.15);
    auto tail = media / "tail.wav";
    // The music lasts one second, so sound after 2.2 s can only come from its third pass. lavfi's
    // sine peaks at 1/8 of full scale, about -18 dBFS, which leaves some 7 dB above the bound of
    // -25 for losses in mixing and encoding.
    ffmpeg({ "-ss", "2.2", "-i", looped.string(), "-map", "0:a:0", tail.string() });
    EXPECT_GT(max_volume(tail), -25.0);

    // Mixed with the video's own (silent) sound; a music volume of 0 leaves it silent.
    args["videoUrl"] = with_sound.string();
    fs::path mixed = vorlane::testing::reply("generate_subtitle_video_local", args)["filePath"].get<std::string>();
    EXPECT_GT(max_volume(mixed), -25.0);
    // `args` is carried on from run to run, so each run differs from the one before only in the
    // values set just above it.
    args["bgmVolume"] = 0;
    fs::path muted = vorlane::testing::reply("generate_subtitle_video_local", args)["filePath"].get<std::string>();
    EXPECT_LT(max_volume(muted), -80.0);
    EXPECT_NE(mixed, muted) << "every result has a name of its own";

    // Without the switch the music is not used.
    args["addBgm"] = false;
    // The volume goes back to full and `bgmFile` is still set, so `addBgm` alone has to keep the
    // music out.
    args["bgmVolume"] = 100;
    fs::path plain = vorlane::testing::reply("generate_subtitle_video_local", args)["filePath"].get<std::string>();
    EXPECT_LT(max_volume(plain), -80.0);
}

TEST_F(VideoGenerationTest, RemoteVideoFromAFileServer)
{
    auto video = black_clip(2);
    HttpStandIn server;
    auto bytes = read_file(video);
    server.server().Get("/clips/talk.mp4", [&](const httplib::Request&, httplib::Response& response) { response.set_content(bytes, "video/mp4"); });
    server.start();
    auto reply = vorlane::testing::reply("generate_subtitle_video_local",
        { { "videoUrl", server.base_url() + "/clips/talk.mp4" }, { "text", "远程视频" }, { "subtitleTemplate", big_white_template() } });
    EXPECT_NEAR(duration_of(probe(reply["filePath"].get<std::string>())), 2.0, 0.1);
}

TEST_F(VideoGenerationTest, ACanceledTaskStopsTheBurn)
{
    auto video = black_clip();
    auto task = vorlane::testing::reply("task_create", { { "input", { { "biz", "final_video" } } } })["id"].get<std::string>();
    // The cancel is listed ahead of the burn, and outcomes are read by position in the list. The
    // ASSERT below matters: if the cancel failed, the second outcome would say nothing about
    // cancelling.
    auto outcomes = call_all({ { "task_cancel", { { "taskId", task } } },
        { "generate_subtitle_video_local", { { "videoUrl", video.string() }, { "text", "字幕" }, { "taskId", task } } } });
    ASSERT_TRUE(outcomes[0].ok) << outcomes[0].error;
    EXPECT_EQ(outcomes[1].error, "Task canceled");
    EXPECT_TRUE(folder_entries(generated).empty()) << "the claimed name goes with the run";
    auto work = home.temp_dir() / "vorlane-temp" / "video-work";
    // The shared parent folder must still be there while nothing is left inside it. Checking both
    // tells a cleaned-up folder from one that does not exist.
    EXPECT_TRUE(fs::is_directory(work));
    EXPECT_TRUE(folder_entries(work).empty()) << "and so does the job's work folder";
}

// Some of these names mean something else to ffmpeg: "-i.mp4" looks like an option, and "concat:"
// is a protocol that would join two files that do exist. They must be answered as missing files,
// as must a folder. Text of spaces counts as empty.
TEST_F(VideoGenerationTest, SubtitleVideoRefusals)
{
    auto video = black_clip(1);
    // This file exists but holds no media, so it gets past the check for a missing file and fails
    // only when its media information is read.
    write_file(media / "notes.txt", "not a video");
    struct Case {
        Json args;
        std::string message;
    } cases[] = {
        { { { "videoUrl", "/no/such.mp4" }, { "text", "x" } }, "Video not found: /no/such.mp4" },
        { { { "videoUrl", "-i.mp4" }, { "text", "x" } }, "Video not found: -i.mp4" },
        { { { "videoUrl", "concat:" + video.string() + "|" + video.string() }, { "text", "x" } }, "Video not found: concat:" + video.string() + "|" + video.string() },
        { { { "videoUrl", media.string() }, { "text", "x" } }, "Video not found: " + media.string() },
        { { { "videoUrl", video.string() }, { "text", "  " } }, "字幕文本为空，无法生成字幕视频" },
        { { { "videoUrl", video.string() }, { "text", "x" }, { "addBgm", true }, { "bgmFile", "/no/music.mp3" } }, "Background music not found: /no/music.mp3" },
        { { { "videoUrl", video.string() }, { "text", "x" }, { "addBgm", true }, { "bgmFile", (media / "notes.txt").string() } },
            "Failed to read media information: " },
    };
    for (auto& c : cases) {
        // Only the start of the message is compared, because the media information case leaves
        // open what follows its colon.
        auto message = failure("generate_subtitle_video_local", c.args);
        EXPECT_TRUE(message.starts_with(c.message)) << c.args.dump() << ": " << message;
    }
    EXPECT_TRUE(folder_entries(generated).empty());
}

TEST_F(VideoGenerationTest, AudioIsSplitAtTheCutPoints)
{
    // A ramp: every sample tells the time it was taken at (t / 6 of full scale).
    auto source = media / "ramp.wav";
    ffmpeg({ "-f", "lavfi", "-i", "aevalsrc=t/6:s=8000:d=6", "-c:a", "pcm_s16le", source.string() });
    // Reads the first 16-bit sample, low byte first, as a share of full scale. A chunk cut at 1.5
    // s should start at 1.5 / 6 = 0.25, which is 8192 of 32768, or the bytes 00 20. An output
    // shorter than one sample gives -1, which matches no expected start.
    auto first_sample = [](const fs::path& file) {
        auto raw = ffmpeg({ "-i", file.string(), "-f", "s16le", "-ac", "1", "-" });
        return raw.size() >= 2 ? static_cast<int16_t>(static_cast<uint8_t>(raw[0]) | static_cast<uint8_t>(raw[1]) << 8) / 32768.0 : -1.0;
    };
    // Checks one reply against the expected starts and lengths. The first call's points 4, 1.5, 0,
    // 6, 9, -1, "x" and 4 come down to 1.5 and 4, giving 0 to 1.5, 1.5 to 4 and 4 to 6; the
    // segment length of 2 is then not used. The ASSERT on the count leaves only this lambda, so
    // later calls still run.
    auto check = [&](const Json& reply, std::vector<double> starts, std::vector<double> durations) {
        EXPECT_EQ(reply["success"], true);
        EXPECT_NEAR(reply["duration"].get<double>(), 6.0, 0.01);
        auto& chunks = reply["chunks"];
        ASSERT_EQ(chunks.size(), starts.size()) << reply.dump();
        EXPECT_EQ(reply["message"], fmt::format("音频已切分为 {} 段", starts.size()));
        for (size_t i = 0; i < starts.size(); ++i) {
            auto& chunk = chunks[i];
            fs::path file = chunk["filePath"].get<std::string>();
            EXPECT_EQ(chunk["index"], i + 1);
            EXPECT_EQ(file.filename(), fmt::format("lipsync-audio-part-{}.wav", i + 1));
            // Starts and lengths are compared exactly, so new cases should use values that binary
            // fractions hold precisely, such as halves.
            EXPECT_EQ(chunk["start"].get<double>(), starts[i]);
            EXPECT_EQ(chunk["duration"].get<double>(), durations[i]);
            EXPECT_EQ(chunk["fileSize"].get<uint64_t>(), fs::file_size(file));
            auto probed = probe(file);
            EXPECT_EQ(streams_of(probed, "audio")[0]["codec_name"], "pcm_s16le");
            EXPECT_NEAR(duration_of(probed), durations[i], 0.01);
            // The tolerance of 0.01 of full scale equals 0.06 s on this six-second ramp.
            EXPECT_NEAR(first_sample(file), starts[i] / 6, 0.01) << "chunk " << i + 1 << " starts where its cut is";
        }
    };
    // Unsorted points, doubles and points on or outside the ends: sorted and only those strictly inside.
    check(vorlane::testing::reply("split_lipsync_audio_local",
              { { "audioFilePath", source.string() }, { "segmentSeconds", 2 }, { "cutPoints", Json::array({ 4, 1.5, 0, 6, 9, -1, "x", 4 }) } }),
        { 0, 1.5, 4 }, { 1.5, 2.5, 2 });
    // Without cut points every segment length.
    check(vorlane::testing::reply("split_lipsync_audio_local", { { "audioUrl", "file://" + source.string() }, { "segmentSeconds", 2.5 }, { "cutPoints", nullptr } }),
        { 0, 2.5, 5 }, { 2.5, 2.5, 1 });
    // Base64 audio, and a remote one.
    auto bytes = read_file(source);
    // Six seconds in steps of three give two chunks: the point at 6 is the end of the audio and
    // must not open an empty third one.
    check(vorlane::testing::reply("split_lipsync_audio_local", { { "audioBase64", "data:audio/wav;base64," + base64_encode(bytes) }, { "segmentSeconds", 3 } }),
        { 0, 3 }, { 3, 3 });
    HttpStandIn server;
    server.server().Get("/voice.wav", [&](const httplib::Request&, httplib::Response& response) { response.set_content(bytes, "audio/wav"); });
    server.start();
    // No segment length is given, and the six seconds must come back as one chunk, so the default
    // may not be shorter than that.
    check(vorlane::testing::reply("split_lipsync_audio_local", { { "audioUrl", server.base_url() + "/voice.wav" } }), { 0 }, { 6 });

    // Blank and empty sources count as not given, hence the message about missing audio and not
    // one about a file that was not found.
    EXPECT_EQ(failure("split_lipsync_audio_local", { { "audioFilePath", "  " }, { "audioUrl", "" } }), "缺少需要切分的音频");
    EXPECT_EQ(failure("split_lipsync_audio_local", { { "audioFilePath", "/no/such.wav" } }), "Audio file not found: /no/such.wav");
    // Six seconds in steps of 0.001 would make 6000 chunks, well over the limit of 1000 named in
    // the message.
    EXPECT_EQ(failure("split_lipsync_audio_local", { { "audioFilePath", source.string() }, { "segmentSeconds", 0.001 } }),
        "音频切片过多：每段 0.001 秒会切出 1000 段以上");
}

TEST_F(VideoGenerationTest, ClipsAreMergedInOrder)
{
    auto red = colour_clip(media, "red.mp4", "red", 1, 300);
    // The colour is "lime" because ffmpeg's "green" is only half bright (0, 128, 0) and would miss
    // the bound of 180 in `dominant`.
    auto green = colour_clip(media, "green.mp4", "lime", 1, 500);
    auto blue = colour_clip(media, "blue.mp4", "blue", 1, 700);
    // Names a frame's colour by its centre pixel, with loose bounds since the clips have been
    // through lossy YUV encoding. Anything unclear becomes '?', so a failed comparison shows which
    // place in the order went wrong.
    auto dominant = [](const Frame& frame) {
        auto p = frame.at(frame.width / 2, frame.height / 2);
        return p[0] > 180 && p[1] < 80 ? 'r' : p[1] > 180 && p[0] < 80 ? 'g' : p[2] > 180 && p[0] < 80 ? 'b' : '?';
    };
    // Returns one letter for each clip, read at 0.5, 1.5, 2.5 and so on. This holds only for clips
    // of one second, where each reading falls mid-clip and small shifts at the joins don't matter.
    auto merged_order = [&](const Json& reply, size_t count) {
        fs::path file = reply["filePath"].get<std::string>();
        EXPECT_EQ(file.parent_path(), generated);
        EXPECT_EQ(reply["videoUrl"], "file://" + file.string());
        EXPECT_EQ(reply["message"], fmt::format("已合并 {} 段视频", count));
        EXPECT_NEAR(reply["duration"].get<double>(), static_cast<double>(count), 0.15);
        std::string order;
        for (size_t i = 0; i < count; ++i)
            order += dominant(frame_of(file, i + 0.5));
        return order;
    };

    // Clips of one form are joined as they are.
    auto same = vorlane::testing::reply("merge_digital_human_video_segments_local", { { "videoFilePaths", { blue.string(), "file://" + red.string(), green.string() } } });
    // The clips are given in an order that matches neither their making ("rgb") nor their names
    // ("bgr"), so a command that sorted them would be caught.
    EXPECT_EQ(merged_order(same, 3), "brg");
    EXPECT_EQ(streams_of(probe(same["filePath"].get<std::string>()), "audio").size(), 1u);

    // Another size and a clip without sound are encoded into the first clip's frame.
    auto large = colour_clip(media, "large.mp4", "lime", 1, 0, "320x240");
    auto mixed = vorlane::testing::reply("merge_digital_human_video_segments_local", { { "videoFilePaths", { red.string(), large.string(), blue.string() } } });
    EXPECT_EQ(merged_order(mixed, 3), "rgb");
    auto probed = probe(mixed["filePath"].get<std::string>());
    EXPECT_EQ(streams_of(probed, "video")[0]["width"], 160);
    ASSERT_EQ(streams_of(probed, "audio").size(), 1u);
    // The middle clip has no sound, yet the track must last all three seconds. Joining just the
    // two existing tracks would give about 2 s and pull the last clip's tone forward.
    EXPECT_NEAR(std::atof(streams_of(probed, "audio")[0].value("duration", "0").c_str()), 3.0, 0.15);

    EXPECT_EQ(failure("merge_digital_human_video_segments_local", { { "videoFilePaths", Json::array() } }), "没有需要合并的视频片段");
    EXPECT_EQ(failure("merge_digital_human_video_segments_local", { { "videoFilePaths", { red.string(), "/no/clip.mp4" } } }),
        "Video segment not found: /no/clip.mp4");
    // One file for each of the two successful merges; the two refusals must not add any.
    EXPECT_EQ(folder_entries(generated).size(), 2u);
}

TEST_F(VideoGenerationTest, DrivingAudioIsNormalisedMono48k)
{
    auto source = media / "quiet.mp3";
    // The source differs from the wanted result in each respect checked below: 44.1 kHz, two
    // channels, MP3, and very quiet. A sine of 1/8 scaled by 0.05 peaks near -44 dBFS.
    ffmpeg({ "-f", "lavfi", "-i", "sine=f=330:d=4:sample_rate=44100", "-af", "volume=0.05", "-ac", "2", source.string() });
    auto reply = vorlane::testing::reply("prepare_digital_human_driving_audio_local", { { "audioPath", source.string() } });
    fs::path file = reply["filePath"].get<std::string>();
    EXPECT_EQ(file.parent_path(), home.data_dir() / "generated-audio" / "digital-human-driving");
    EXPECT_EQ(reply["audioUrl"], "file://" + file.string());
    EXPECT_NEAR(reply["duration"].get<double>(), 4.0, 0.1);
    EXPECT_EQ(reply["details"]["sampleRate"], 48000);
    // In loudnorm's terms "linear" is one constant gain over the whole file, as opposed to
    // "dynamic", where the gain changes along the way.
    EXPECT_EQ(reply["details"]["loudness"]["normalization"], "linear");
    auto audio = streams_of(probe(file), "audio");
    ASSERT_EQ(audio.size(), 1u);
    EXPECT_EQ(audio[0]["codec_name"], "pcm_s16le");
    EXPECT_EQ(audio[0]["sample_rate"], "48000");
    EXPECT_EQ(audio[0]["channels"], 1);
    // loudnorm prints its report at info level on stderr, so this calls `run_program` directly;
    // the `ffmpeg` helper lowers the log level to errors and returns only stdout. The report is a
    // flat object at the end of the log, so the last brace opens it, and its numbers are strings,
    // hence `atof`.
    auto measured = run_program("ffmpeg", { "-nostdin", "-hide_banner", "-i", file.string(), "-af", "loudnorm=print_format=json", "-f", "null", "-" });
    auto open = measured.err.rfind('{');
    ASSERT_NE(open, std::string::npos);
    auto loudness = Json::parse(measured.err.substr(open), nullptr, false);
    EXPECT_NEAR(std::atof(loudness.value("input_i", "0").c_str()), -16.0, 1.5) << measured.err.substr(open);

    EXPECT_EQ(failure("prepare_digital_human_driving_audio_local", { { "audioPath", "/no/voice.wav" } }), "Audio file not found: /no/voice.wav");
    auto mute_video = colour_clip(media, "mute.mp4", "red", 1, 0);
    EXPECT_EQ(failure("prepare_digital_human_driving_audio_local", { { "audioPath", mute_video.string() } }), "音频文件没有音轨：" + mute_video.string());
}

TEST_F(VideoGenerationTest, FinishingReplacesOnlyTheSound)
{
    auto video = colour_clip(media, "talk.mp4", "red", 1, 440, "120x160");
    auto voice = media / "voice.wav";
    // Six times louder than the clip's own tone, so the output's level tells which sound it carries.
    ffmpeg({ "-f", "lavfi", "-i", "sine=f=1000:d=1", "-af", "volume=6", "-ar", "48000", voice.string() });
    auto reply = vorlane::testing::reply("finalize_digital_human_high_quality_video_local", { { "videoPath", video.string() }, { "audioPath", voice.string() } });
    fs::path file = reply["filePath"].get<std::string>();
    EXPECT_EQ(file.parent_path(), generated / "digital-human-high-quality");
    EXPECT_EQ(reply["videoUrl"], "file://" + file.string());
    EXPECT_EQ(reply["details"]["videoStream"], "copied");
    EXPECT_EQ(stream_md5(file, "0:v:0"), stream_md5(video, "0:v:0")) << "the picture's stream is untouched";
    // The clip's tone peaks at 1/8 of full scale, about -18 dBFS, and the voice at 6/8, about -2.5
    // dBFS. The two bounds lie between these levels and tell the sounds apart.
    EXPECT_LT(max_volume(video), -15.0);
    EXPECT_GT(max_volume(file), -6.0) << "the sound is the driving audio";

    struct Case {
        Json switches;
        int width;
        int height;
    } cases[] = {
        { { { "upscale", true } }, 1080, 1920 },
        { { { "enhance", true } }, 120, 160 },
    };
    for (auto& c : cases) {
        Json args = { { "videoPath", video.string() }, { "audioPath", voice.string() } };
        // Each case sets one switch on top of the same two inputs. Upscaling yields a fixed
        // 1080x1920, here 9 times the width and 12 times the height, while enhancing keeps 120x160
        // but still has to encode the picture again.
        args.update(c.switches);
        auto encoded = vorlane::testing::reply("finalize_digital_human_high_quality_video_local", args);
        EXPECT_EQ(encoded["details"]["videoStream"], "encoded");
        auto streams = streams_of(probe(encoded["filePath"].get<std::string>()), "video");
        EXPECT_EQ(streams[0]["width"], c.width) << c.switches.dump();
        EXPECT_EQ(streams[0]["height"], c.height) << c.switches.dump();
    }
    // The copied result and the two encoded ones, each under its own name.
    EXPECT_EQ(folder_entries(generated / "digital-human-high-quality").size(), 3u);
    EXPECT_EQ(failure("finalize_digital_human_high_quality_video_local", { { "videoPath", video.string() }, { "audioPath", "/no/voice.wav" } }),
        "Audio file not found: /no/voice.wav");
}

// The arguments are empty, so the answer must not depend on them. Once one of these commands is
// built its message changes, and its name has to leave this list.
TEST(VideoCommandsNotYetBuilt, AnswerNotAvailable)
{
    ScopedHome home;
    std::vector<std::string> names = { "generate_pip_video_local", "generate_particle_burst_video_local", "generate_mg_animation_video_local",
        "mute_video_local", "auto_breath_cut_local", "detect_silence_local", "cut_silence_local", "remove_green_screen_local", "generate_oral_video_local",
        "prepare_lipsync_audio_local" };
    std::vector<std::pair<std::string, Json>> calls;
    for (auto& name : names)
        calls.emplace_back(name, Json::object());
    auto outcomes = call_all(calls);
    for (size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(outcomes[i].error, "Command " + names[i] + " is not available yet");
}
