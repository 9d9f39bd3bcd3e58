// The one-sentence export back end through its command table: project save,
// import and clean-up, sound-effect lookup, the render routes with their
// audio passes, the render-script runner, and the overlay commands. Media is
// made with lavfi at test time and checked with ffprobe and read-back frames.

#include <commands/security.h>
#include <commands/one_sentence/one_sentence_media_overlay.h>
#include <commands/one_sentence/one_sentence_pixi.h>
#include <commands/tasks.h>
#include <commands/user/filter_helpers.h>
#include <commands/one_sentence/vezozevudav.h>
#include <commands/one_sentence/vezozevudav_audio.h>
#include <commands/one_sentence/vezozevudav_render.h>
#include <commands/one_sentence/vezozevudav_script.h>
#include <future>
#include <commands/user/output_files.h>
#include <gtest/gtest.h>
#include <platform/process.h>
#include <platform/process_files.h>
#include <support/process_watch.h>
#include <state/app_state.h>
#include <support/app_fixture.h>
#include <support/eventually.h>
#include <support/test_env.h>
#include <sys/stat.h>
#include <thread>

#include "../video/video_fixture.h"

using namespace vorlane;
using namespace vorlane::testing;
using namespace std::chrono_literals;

namespace {

// An application handle with tools, recorded events and a fresh home.
struct ExportApp {
    // Members are built in this order and destroyed in reverse. The handle keeps a raw pointer to
    // state, so the object must not be copied or moved once it is built.
    ScopedHome home;
    TestApp app;
    AppState state;
    ExportApp()
    {
        state.temp_dir = home.temp_dir() / "vorlane-temp";
        state.ffmpeg_path = platform::find_program("ffmpeg").value_or("ffmpeg");
        state.ffprobe_path = platform::find_program("ffprobe").value_or("ffprobe");
        app.handle.state = &state;
    }
    Result<Json> call(std::string_view name, Json args) { return app.call(vezozevudav_commands(), name, std::move(args)); }
    // Where saved projects are expected. The tests compare a reply's folder with it and place
    // folders inside and beside it for the path checks.
    fs::path projects() const { return home.data_dir() / "vezozevudav-one-sentence" / "projects"; }

    // An ffmpeg that appends its arguments (one per line, then "--") to a log.
    fs::path log_ffmpeg()
    {
        // The wrapper ends in exec, so the real ffmpeg takes over its process: standard input,
        // exit status and signals behave as without the wrapper. It logs runs started through
        // state.ffmpeg_path from this call on, and an argument that held a line break would appear
        // as two.
        auto wrapper = home.root() / "bin" / "ffmpeg";
        fs::create_directories(wrapper.parent_path());
        write_file(wrapper, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + ffmpeg_log().string() + "'; done\necho -- >> '"
                + ffmpeg_log().string() + "'\nexec '" + platform::find_program("ffmpeg").value().string() + "' \"$@\"\n");
        ::chmod(wrapper.c_str(), 0755);
        state.ffmpeg_path = wrapper;
        return wrapper;
    }
    fs::path ffmpeg_log() const { return home.root() / "ffmpeg.log"; }
    // The logged runs, each its argument list.
    std::vector<std::vector<std::string>> ffmpeg_runs() const
    {
        // The list starts with one empty run, and each "--" closes a run by opening the next.
        // After two logged runs there are three entries, the last of them empty, and pop_back
        // removes it. A run whose closing "--" is not written yet would be dropped in the same
        // way.
        std::vector<std::vector<std::string>> runs(1);
        if (!fs::exists(ffmpeg_log()))
            return {};
        for (auto& line : split_lines(read_file(ffmpeg_log()))) {
            if (line == "--")
                runs.emplace_back();
            else
                runs.back().push_back(line);
        }
        runs.pop_back();
        return runs;
    }
    // A line break at the end of the text adds no empty line, but empty lines in the middle are
    // kept: "a\n\nb\n" gives "a", "" and "b". A last line without a line break counts too.
    static std::vector<std::string> split_lines(const std::string& text)
    {
        std::vector<std::string> lines;
        size_t start = 0;
        while (start < text.size()) {
            auto end = text.find('\n', start);
            if (end == std::string::npos)
                end = text.size();
            lines.push_back(text.substr(start, end - start));
            start = end + 1;
        }
        return lines;
    }
};

fs::path make_clip(const fs::path& path, bool audio, double seconds, const std::string& size = "64x64", const std::string& colour = "")
{
    // Clips run at 10 fps, with a moving test pattern when no colour is given. A plain colour
    // suits the tests that must tell an overlay from the video beneath it. Container and codecs
    // follow from the file's extension.
    fs::create_directories(path.parent_path());
    std::string video = colour.empty() ? "testsrc=size=" + size + ":rate=10:duration=" + std::to_string(seconds)
                                       : "color=c=" + colour + ":size=" + size + ":rate=10:duration=" + std::to_string(seconds);
    std::vector<std::string> args = { "-f", "lavfi", "-i", video };
    if (audio)
        args.insert(args.end(), { "-f", "lavfi", "-i", "sine=frequency=440:duration=" + std::to_string(seconds) });
    args.insert(args.end(), { "-pix_fmt", "yuv420p", "-shortest", path.string() });
    ffmpeg(args);
    return path;
}

// The extension picks the codec, so the same helper makes MP3 and WAV files.
fs::path make_tone(const fs::path& path, double seconds)
{
    fs::create_directories(path.parent_path());
    ffmpeg({ "-f", "lavfi", "-i", "sine=frequency=880:duration=" + std::to_string(seconds), path.string() });
    return path;
}

std::string png_base64(const std::string& colour, int width, int height)
{
    auto path = make_temp_dir("png") / "p.png";
    // The lavfi colour source has no end of its own, so the limit of one frame is what makes
    // ffmpeg stop.
    ffmpeg({ "-f", "lavfi", "-i", "color=c=" + colour + ":size=" + std::to_string(width) + "x" + std::to_string(height), "-frames:v", "1",
        path.string() });
    return base64_encode(read_file(path));
}

bool contains(const std::vector<std::string>& args, const std::string& value)
{
    return std::find(args.begin(), args.end(), value) != args.end();
}

// Gives the value after the first place where the option stands, so for a repeated option such as
// "-i" it is the first input. A missing option, or one at the very end, gives an empty string,
// which then shows in the failed comparison.
std::string after(const std::vector<std::string>& args, const std::string& option)
{
    auto it = std::find(args.begin(), args.end(), option);
    return it == args.end() || it + 1 == args.end() ? std::string() : *(it + 1);
}

std::vector<std::string> entries(const fs::path& folder)
{
    // A folder that does not exist gives an empty list and no exception. The names are sorted
    // because a directory is listed in no particular order.
    std::vector<std::string> names;
    std::error_code error;
    for (auto& entry : fs::directory_iterator(folder, error))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string script_folder() { return (fs::path(VORLANE_SOURCE_DIR) / "tests" / "app" / "commands" / "one_sentence" / "scripts").string(); }

}

TEST(OneSentencePaths, ReferencesBecomeLocalPaths)
{
    // The cases fix the order of the work: blanks and quotes go first, nested ones too, then the
    // scheme in either case, then the percent escapes. A drive letter loses the slash before it, a
    // Unix path keeps its own, and broken escapes such as %zz stay as they are.
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        { "  \"file:///C:/Videos/a%20b.mp4\"  ", "C:/Videos/a b.mp4" },
        { "file:///home/user/a%20b.mp4", "/home/user/a b.mp4" },
        { "FILE://localhost/home/x.png", "/home/x.png" },
        { "file:////C:/x", "/C:/x" },
        { "'`/tmp/quoted.mp4`'", "/tmp/quoted.mp4" },
        { "file:///bad%zz%4", "/bad%zz%4" },
        { "relative/clip.mp4", "relative/clip.mp4" },
    };
    for (auto& c : cases)
        EXPECT_EQ(local_path_from_media_reference(c.in).string(), c.out) << c.in;
    EXPECT_EQ(strip_leading_slashes("/C:/x"), "C:/x");
    EXPECT_EQ(strip_leading_slashes("//C:/x"), "/C:/x");
    EXPECT_EQ(strip_leading_slashes("///home/x"), "/home/x");
    // The three bytes E4 BD A0 form one UTF-8 character. The lone FF cannot belong to any, so it
    // becomes the replacement character U+FFFD and the call does not fail.
    EXPECT_EQ(percent_decode_lossy("%E4%BD%A0%ff"), "你\xEF\xBF\xBD");
}

TEST(OneSentencePaths, SoundEffectsResolveAgainstTheResourceFolder)
{
    ScopedHome home;
    auto resources = home.root() / "res";
    make_tone(resources / "sound-effects" / "ui" / "pop.mp3", 0.2);
    ToolSearchRoots roots;
    roots.resource_dir = resources;
    auto expected = resources / "sound-effects" / "ui" / "pop.mp3";
    // The references come from another machine's folder, a relative path, a web address and the
    // real path. They share the part from sound-effects on, and that part decides the match.
    for (std::string reference : std::vector<std::string> { "D:\\Other\\App\\resources\\sound-effects\\ui\\pop.mp3", "\"resources/sound-effects/ui/pop.mp3\"",
             "https://cdn.example.test/sound-effects/ui/pop.mp3", expected.string() })
        EXPECT_EQ(find_sound_effect_file(roots, reference), expected) << reference;
    // The same file name under another folder does not match, so a name alone is not enough.
    EXPECT_FALSE(find_sound_effect_file(roots, "https://cdn.example.test/other/pop.mp3"));
    EXPECT_FALSE(find_sound_effect_file(roots, ""));
    // Leading slashes go in one cut: eight megabytes of them take as long as
    // reading them once, where a cut per character would take hours.
    EXPECT_EQ(find_sound_effect_file(roots, std::string(8u << 20, '/') + "ui/pop.mp3"), expected);

    // The command: an installed file, and a missing one with the message.
    ExportApp app;
    // The path is empty, so the message ends at its colon.
    auto missing = app.call("resolve_one_sentence_sound_effect_file_path", { { "filePath", "" } });
    ASSERT_TRUE(missing.is_error());
    EXPECT_EQ(missing.error().message, "音效文件不存在或不可访问：");
    // The command finds the resource folder through the environment, where the calls above were
    // handed their roots directly.
    ScopedEnv env("VORLANE_RESOURCE_INSTALL_DIR", resources.string());
    auto found = app.call("resolve_one_sentence_sound_effect_file_path", { { "filePath", "/sound-effects/ui/pop.mp3" } });
    ASSERT_FALSE(found.is_error()) << found.error().message;
    EXPECT_EQ(found.value()["filePath"], expected.string());
    EXPECT_EQ(found.value()["downloaded"], false);
}

TEST(OneSentenceSave, MakesASelfContainedProject)
{
    ExportApp app;
    // A page of blanks is refused before anything is written, so even the projects folder is
    // absent afterwards.
    auto blank = app.call("save_one_sentence_vezozevudav_project", { { "specText", "s" }, { "htmlSource", "  \n" } });
    ASSERT_TRUE(blank.is_error());
    EXPECT_EQ(blank.error().message, "Preview HTML source is empty");
    EXPECT_FALSE(fs::exists(app.projects()));

    auto media = app.home.root() / "media";
    auto picture = media / "pic one.png";
    fs::create_directories(media);
    write_file(picture, "png-bytes");
    write_file(media / "odd.we ird!", "x");
    write_file(media / "secret.txt", "not media");
    auto source = make_clip(media / "source.mp4", true, 0.5);
    std::string encoded = "asset://localhost/" + std::string("%2F") + "home" + picture.string().substr(5); // a percent-encoded slash
    std::string html = "<html><head><script src=\"./assets/gsap.min.js\"></script></head><body>"
                       "<div class=\"stage-wrap without-source-video\"><main class=\"stage\">"
                       "<img src=\"http://asset.localhost/"
        + picture.string() + "\"><img SRC='" + picture.string() + "'><video poster=\"file://" + picture.string() + "\"></video>"
        + "<img src=\"" + (media / "secret.txt").string() + "\"><img src=\"/uploads/a.png\"><img src=\"data:image/png;base64,AAAA\">"
        + "<audio src=\"./assets/chatUserActionRequired.mp3\"></audio></main></div></body></html>";
    // The blank composition counts as none: the reply still names composition.json, but the file
    // is not written.
    auto saved = app.call("save_one_sentence_vezozevudav_project", { { "specText", "# spec" }, { "htmlSource", html },
                                                                     { "compositionJson", "   " }, { "sourceVideoPath", source.string() },
                                                                     { "renderConfig", "{\"width\":64}" } });
    ASSERT_FALSE(saved.is_error()) << saved.error().message;
    auto reply = saved.value();
    fs::path dir = reply["projectDir"].get<std::string>();
    EXPECT_EQ(dir.parent_path(), app.projects());
    EXPECT_EQ(reply["projectId"].get<std::string>().size(), 32u);
    EXPECT_EQ(reply["compositionPath"], dir.string() + "/composition.json");
    EXPECT_FALSE(fs::exists(dir / "composition.json"));
    EXPECT_EQ(read_file(dir / "video-spec.md"), "# spec");
    EXPECT_EQ(read_file(dir / "render-config.json"), "{\"width\":64}");
    EXPECT_TRUE(fs::exists(dir / "source.mp4"));
    // The reply carries the same text as the file on disk, so the checks on the page below hold
    // for both.
    auto index = read_file(dir / "index.html");
    EXPECT_EQ(index, reply["previewHtml"]);
    // The script and the sound that the page took from ./assets are now inside it, so the saved
    // page opens without those files.
    EXPECT_EQ(index.find("gsap.min.js\"></script>"), std::string::npos);
    EXPECT_NE(index.find("data:audio/mpeg;base64,"), std::string::npos);
    // The wrapper's class is switched and the source video put in as its first child, which makes
    // a page written without a video usable over one.
    EXPECT_NE(index.find("stage-wrap with-source-video\">\n    <video id=\"sourceVideo\" src=\"./source.mp4\""), std::string::npos);
    // The picture is copied once for its three references; the text file and
    // the page's own paths stay as they were.
    auto timeline = entries(dir / "assets" / "timeline");
    ASSERT_EQ(timeline.size(), 1u);
    EXPECT_TRUE(timeline[0].starts_with("asset-") && timeline[0].ends_with(".png")) << timeline[0];
    auto relative = "./assets/timeline/" + timeline[0];
    size_t uses = 0;
    // The search goes on one character after each hit, which is enough to count the uses, as the
    // path cannot overlap itself.
    for (auto at = index.find(relative); at != std::string::npos; at = index.find(relative, at + 1))
        ++uses;
    EXPECT_EQ(uses, 3u);
    // Each reference is replaced whole: the file:// URL of the picture does not
    // keep its scheme around the plain path's replacement.
    EXPECT_NE(index.find("poster=\"" + relative + "\""), std::string::npos) << index;
    EXPECT_EQ(index.find("file://"), std::string::npos) << index;
    EXPECT_NE(index.find((media / "secret.txt").string()), std::string::npos);
    EXPECT_NE(index.find("/uploads/a.png"), std::string::npos);

    // A second save with the same spec gets a folder of its own and does not write over the first.
    auto again = app.call("save_one_sentence_vezozevudav_project", { { "specText", "# spec" }, { "htmlSource", "<p>x</p>" } });
    ASSERT_FALSE(again.is_error());
    EXPECT_NE(again.value()["projectDir"], reply["projectDir"]);
}

TEST(OneSentenceSave, ImportAndCleanup)
{
    ExportApp app;
    // With nothing to clean the command succeeds and counts 0.
    auto clean = app.call("cleanup_one_sentence_export_temp_files", Json::object());
    ASSERT_FALSE(clean.is_error());
    EXPECT_EQ(clean.value()["removed"], 0);

    auto folder = app.home.root() / "my videos";
    // One name has an upper-case extension, which is kept as written, and one has none, which gets
    // .mp4. The contents are no real video: the import copies the bytes without looking into them.
    write_file(folder / "clip.MOV", "mov");
    write_file(folder / "clip", "plain");
    auto first = app.call("import_one_sentence_source_video", { { "sourceVideoPath", "file://" + (folder / "clip.MOV").string() } });
    ASSERT_FALSE(first.is_error()) << first.error().message;
    auto second = app.call("import_one_sentence_source_video", { { "sourceVideoPath", "\"" + (folder / "clip").string() + "\"" } });
    ASSERT_FALSE(second.is_error()) << second.error().message;
    EXPECT_TRUE(first.value()["filePath"].get<std::string>().ends_with(".MOV"));
    EXPECT_TRUE(second.value()["filePath"].get<std::string>().ends_with(".mp4"));
    EXPECT_EQ(read_file(second.value()["filePath"].get<std::string>()), "plain");
    auto missing = app.call("import_one_sentence_source_video", { { "sourceVideoPath", "/nope/x.mp4" } });
    ASSERT_TRUE(missing.is_error());
    EXPECT_EQ(missing.error().message, "Source video not found: /nope/x.mp4");

    auto frames = app.home.data_dir() / "vezozevudav-one-sentence" / "component-frames";
    write_file(frames / "a" / "f.png", "x");
    write_file(frames / "b" / "f.png", "x");
    write_file(app.state.temp_dir / "one-sentence-media-bridge-1" / "x", "x");
    write_file(app.state.temp_dir / "keep-me" / "x", "x");
    clean = app.call("cleanup_one_sentence_export_temp_files", Json::object());
    // The count is of top-level entries: the folders a and b under component-frames and the one
    // media bridge folder make 3. The folder keep-me lies in the same temp folder and stays, as
    // its name does not match.
    EXPECT_EQ(clean.value()["removed"], 3);
    EXPECT_TRUE(fs::exists(app.state.temp_dir / "keep-me"));

    // The step results the page names go, but only work files this process wrote:
    // not the finished export, not another file that merely has such a name.
    auto exports = app.home.root() / "exports";
    auto ours = exports / "one-sentence-preview-0123456789abcdef0123456789abcdef.render.mp4";
    auto foreign = exports / "one-sentence-preview-fedcba9876543210fedcba9876543210.render.mp4";
    auto finished = exports / "20260102-030405.mp4";
    for (auto& path : { ours, foreign, finished })
        write_file(path, "video");
    // Two conditions must hold for a removal: the name of a work file and a record that this
    // process wrote it. The foreign file has the name without the record, the finished export the
    // record without the name, and a fourth path does not exist, so the count is 1.
    remember_own_output(ours);
    remember_own_output(finished);
    clean = app.call("cleanup_one_sentence_export_temp_files",
        { { "workFiles", Json::array({ ours.string(), foreign.string(), finished.string(), (exports / "one-sentence-preview-x.render.mp4").string() }) } });
    ASSERT_FALSE(clean.is_error()) << clean.error().message;
    EXPECT_EQ(clean.value()["removed"], 1);
    EXPECT_FALSE(fs::exists(ours));
    EXPECT_TRUE(fs::exists(foreign));
    EXPECT_TRUE(fs::exists(finished));
}

TEST(OneSentenceAudio, SoundEventsAndPassArguments)
{
    // Five events go in and three come out, as "none" and a blank id mean no sound. The last one
    // shows both limits: a volume of 250 becomes a gain of 1.0, and a fade-out of 2 s is cut to
    // the event's length of 1 s.
    auto events = parse_sound_events(Json::parse(R"([
        {"soundId":"none","time":1}, {"soundId":"  ","time":1},
        {"soundId":"pop","time":1.2345},
        {"soundId":"ding","time":-3,"volume":100,"intensity":"strong","fadeIn":0.3},
        {"soundId":"whoosh","volume":250,"intensity":"light","fadeOut":2,"duration":1}
    ])"));
    ASSERT_EQ(events.size(), 3u);
    EXPECT_DOUBLE_EQ(events[0].volume, 0.35);
    EXPECT_DOUBLE_EQ(events[1].fade_in, 0.3);
    EXPECT_DOUBLE_EQ(events[2].volume, 1.0);
    EXPECT_DOUBLE_EQ(events[2].fade_out, 1.0);
    EXPECT_TRUE(parse_sound_events(Json::object()).empty());
    // Parsing leaves the path open where the event names no file, so the pass needs it filled in
    // first.
    for (auto& event : events)
        event.file_path = "/s/" + event.sound_id + ".wav";
    // The input has no sound, so a silent lavfi track becomes input 1 and the effects start at
    // input 2; amix counts that track as well, hence 4 inputs. 1.2345 s is rounded to 1235 ms, the
    // negative time becomes 0, and strong and light multiply the gain by 1.28 and 0.72.
    auto args = sound_effect_pass_arguments("in.mp4", false, events, "out.mp4");
    EXPECT_EQ(after(args, "-filter_complex"),
        "[2:a]adelay=1235|1235,volume=0.350[sfx0];"
        "[3:a]afade=t=in:st=0:d=0.300,adelay=0|0,volume=1.280[sfx1];"
        "[4:a]atrim=0:1.000,afade=t=out:st=0.000:d=1.000,adelay=0|0,volume=0.720[sfx2];"
        "[1:a][sfx0][sfx1][sfx2]amix=inputs=4:duration=first:dropout_transition=0:normalize=0,apad[aout]");
    EXPECT_EQ(after(args, "lavfi"), "-i");

    // The path is trimmed, and the entry without a path is dropped. A source without a length gets
    // 0.050 s, the shortest trim. The video has sound of its own here, so no silent track is added
    // and the first media file is input 1.
    auto media = parse_media_audio_sources(Json::parse(R"([{"filePath":" /v.mp4 "},{"start":2}])"));
    ASSERT_EQ(media.size(), 1u);
    auto media_args = media_audio_pass_arguments("in.mp4", true, { { "/v.mp4", media[0] } }, "out.mp4");
    EXPECT_EQ(after(media_args, "-filter_complex"),
        "[1:a]atrim=0:0.050,asetpts=PTS-STARTPTS,volume=1.000,adelay=0|0[va0];"
        "[0:a][va0]amix=inputs=2:duration=first:dropout_transition=0:normalize=0,apad[aout]");

    // The main sound's own gain is applied before the mix, and normalize=0 stops amix from turning
    // its inputs down by their number.
    MusicMix loud { "m.mp3", volume_percent_to_gain(100), 2.0 };
    EXPECT_EQ(after(music_pass_arguments("in.mp4", true, loud, "o.mp4"), "-filter_complex"),
        "[0:a]volume=2.00[main];[1:a]volume=1.0000[bgm];[main][bgm]amix=inputs=2:duration=first:dropout_transition=0:normalize=0,apad[aout]");
    // Without sound in the video the music is the whole track and no amix is needed. A volume of 0
    // still yields a track, a silent one.
    MusicMix silent { "m.mp3", volume_percent_to_gain(0), 1.0 };
    EXPECT_EQ(after(music_pass_arguments("in.mp4", false, silent, "o.mp4"), "-filter_complex"), "[1:a]volume=0.0000,apad[aout]");
    // The user sees a fixed text for the step that failed; ffmpeg's own output, here "boom", is
    // not part of it.
    EXPECT_EQ(report_export_ffmpeg_failure("音效混音", "ffmpeg", "ffmpeg version 6\nboom\n"), "音效混音失败，请重试；若持续失败，请把导出日志发给客服。");
}

TEST(OneSentenceRender, BaseRoutesAndBackgrounds)
{
    // Short colours double each digit, an alpha pair at the end is cut off, and the prefix becomes
    // a lower-case 0x while the digits keep their case. What ffmpeg's colour source would not take
    // in this form, and a missing value, fall back to the default.
    EXPECT_EQ(synthesized_background_colour(std::string("#abc")), "0xaabbcc");
    EXPECT_EQ(synthesized_background_colour(std::string("#11223344")), "0x112233");
    EXPECT_EQ(synthesized_background_colour(std::string("0XFFaa00")), "0xFFaa00");
    EXPECT_EQ(synthesized_background_colour(std::string("rgba(0,0,0,1)")), "0x020617");
    EXPECT_EQ(synthesized_background_colour(std::string("#12345")), "0x020617");
    EXPECT_EQ(synthesized_background_colour(std::nullopt), "0x020617");
    // The render config wins over the canvas: its width 10 is raised to 16 and the canvas width
    // 100 is not used. It gives no height, so the canvas's 5000 counts and is lowered to 4320. The
    // rate may be text, and 0.2 s is raised to half a second.
    auto args = synthesized_base_arguments(Json::parse(R"({"duration":0.2,"canvas":{"width":100,"height":5000}})"),
        Json::parse(R"({"width":10,"frameRate":"29.97"})"), "b.mp4");
    EXPECT_EQ(after(args, "-i"), "color=c=0x020617:s=16x4320:r=29.970");
    EXPECT_EQ(after(args, "-t"), "0.500");
    // With nothing given the size is 1920x1080, and a rate above 240 is lowered to 240.
    EXPECT_EQ(after(synthesized_base_arguments(Json::object(), Json::parse(R"({"frameRate":500})"), "b.mp4"), "-i"),
        "color=c=0x020617:s=1920x1080:r=240.000");
}

// A saved project on the source route with text frames and all four audio
// passes: every pass reads the previous file, nothing is left behind.
TEST(OneSentenceRender, SourceRouteWithTextFramesAndAllAudioPasses)
{
    ExportApp app;
    app.log_ffmpeg();
    auto media = app.home.root() / "media";
    // The source is silent and black: silent, so that the voice pass has to supply the first
    // sound, and black, so that a white text frame is plain to see.
    auto source = make_clip(media / "source.mp4", false, 2.0, "64x64", "black");
    auto voice = make_tone(media / "voice.mp3", 1.0);
    auto music = make_tone(media / "music.mp3", 0.5);
    auto clip = make_clip(media / "clip.mp4", true, 1.0);
    auto effect = make_tone(media / "sfx" / "pop.wav", 0.3);
    // The composition lasts 2.06 s and the source 2.0 s, so the base has to hold its last frame.
    auto saved = app.call("save_one_sentence_vezozevudav_project",
        { { "specText", "s" }, { "htmlSource", "<div class=\"stage\"></div>" }, { "compositionJson", R"({"duration":2.06})" },
            { "sourceVideoPath", source.string() } });
    ASSERT_FALSE(saved.is_error()) << saved.error().message;
    auto project = saved.value()["projectDir"].get<std::string>();

    // The frame folder is prepared before the frames are written, and the manifest follows with
    // their rate. The 120 it asks for is lowered to 60, as the -framerate of the second ffmpeg run
    // shows.
    ASSERT_FALSE(app.call("prepare_one_sentence_pixi_text_frames", { { "projectDir", project } }).is_error());
    auto white = png_base64("white", 64, 64);
    for (auto name : { "frame_000001.png", "frame_000002.png" })
        ASSERT_FALSE(app.call("write_one_sentence_pixi_text_frame", { { "projectDir", project }, { "frameName", name }, { "dataUrl", "data:image/png;base64," + white } })
                         .is_error());
    ASSERT_FALSE(app.call("write_one_sentence_pixi_text_manifest", { { "projectDir", project }, { "manifestJson", R"({"fps":120})" } }).is_error());

    // The output has no extension, and the render adds .mp4, which the reply names.
    auto out = app.home.root() / "out" / "clip";
    auto rendered = app.call("render_one_sentence_vezozevudav_project",
        { { "projectDir", project }, { "htmlRenderEnabled", false }, { "outputPath", out.string() }, { "voiceAudioFile", voice.string() },
            { "addBgm", true }, { "bgmFile", "file://" + music.string() }, { "bgmVolume", 100 },
            { "mediaAudioSources", Json::array({ { { "filePath", clip.string() }, { "start", 0.5 }, { "duration", 1 } } }) },
            { "soundEvents", Json::array({ { { "soundId", "pop" }, { "time", 1 }, { "filePath", effect.string() } } }) } });
    ASSERT_FALSE(rendered.is_error()) << rendered.error().message;
    EXPECT_EQ(rendered.value()["filePath"], out.string() + ".mp4");
    EXPECT_FALSE(fs::exists(project)) << "the project folder goes after a success";
    EXPECT_EQ(entries(out.parent_path()), std::vector<std::string> { "clip.mp4" });
    auto probed = probe(out.string() + ".mp4");
    EXPECT_EQ(streams_of(probed, "audio").size(), 1u);
    EXPECT_NEAR(duration_of(probed), 2.06, 0.1);
    // Two frames at 60 fps last about 0.03 s, so the first video frame is white and the one at 1.5
    // s is black again.
    EXPECT_GT(frame_of(out.string() + ".mp4", 0).at(32, 32)[0], 200) << "text frame over the first frames";
    EXPECT_LT(frame_of(out.string() + ".mp4", 1.5).at(32, 32)[0], 40) << "the frames end, the video goes on";

    auto runs = app.ffmpeg_runs();
    // The six runs are the base, the text frames, the voice, the music, the media sound and the
    // sound effects, in that order. A new pass, or one merged into another, moves the indices used
    // below.
    ASSERT_EQ(runs.size(), 6u);
    // The clone is longer than needed: the missing 0.06 s plus half a second. The exact end then
    // comes from -t, so a source slightly shorter than reported cannot leave the video short.
    EXPECT_EQ(after(runs[0], "-vf"), "tpad=stop_mode=clone:stop_duration=0.560");
    EXPECT_EQ(after(runs[0], "-t"), "2.060");
    EXPECT_EQ(after(runs[1], "-framerate"), "60.000");
    EXPECT_EQ(after(runs[2], "-af"), "apad");
    // The music lasts 0.5 s and has to fill 2.06 s, so its input is repeated.
    EXPECT_TRUE(contains(runs[3], "-stream_loop"));
    EXPECT_NE(after(runs[4], "-filter_complex").find("adelay=500|500[va0]"), std::string::npos);
    // The video has sound by now, so no silent track is added and the effect is input 1, where it
    // would be 2 on a silent video.
    EXPECT_NE(after(runs[5], "-filter_complex").find("[1:a]adelay=1000|1000,volume=0.350[sfx0]"), std::string::npos);
    // Each step reads the file the step before it wrote.
    for (size_t i = 2; i < runs.size(); ++i)
        EXPECT_EQ(after(runs[i], "-i"), runs[i - 1].back()) << i;

    // The project folder went with the first success, so a second render has nothing to work on
    // and says which folder is missing.
    auto again = app.call("render_one_sentence_vezozevudav_project", { { "projectDir", project } });
    ASSERT_TRUE(again.is_error());
    EXPECT_EQ(again.error().message, "Preview project dir not found: " + project);
}

// Without the scene the base is the source itself: at the size the export
// asked for, the source fitted inside it, held to the composition's end when
// it is shorter.
TEST(OneSentenceRender, SourceRouteGivesTheBaseTheExportSize)
{
    ExportApp app;
    auto source = make_clip(app.home.root() / "media" / "square.mp4", true, 2.0, "64x64", "red");
    struct Case {
        const char* composition;
        const char* config;
        int width, height;
        double duration;
    };
    // The width 161 becomes 162, since yuv420p needs even sides. The last case names no size and
    // keeps the source's own, and the second is longer than the source by half a second.
    for (auto& entry : std::vector<Case> {
             { R"({"duration":2.0})", R"({"width":160,"height":90})", 160, 90, 2.0 },
             { R"({"duration":2.5})", R"({"width":161,"height":90})", 162, 90, 2.5 },
             { R"({"duration":2.0})", R"({"width":64,"height":64})", 64, 64, 2.0 },
             { R"({"duration":2.0})", R"({"frameRate":30})", 64, 64, 2.0 },
         }) {
        auto saved = app.call("save_one_sentence_vezozevudav_project", { { "specText", "s" }, { "htmlSource", "<div class=\"stage\"></div>" },
                                                                              { "compositionJson", entry.composition }, { "sourceVideoPath", source.string() },
                                                                              { "renderConfig", entry.config } });
        ASSERT_FALSE(saved.is_error()) << saved.error().message;
        // The duration is part of the name because two cases may differ in nothing but their
        // length; an output that already exists would not test the new render.
        auto out = app.home.root() / "out" / fmt::format("fit-{}x{}-{}.mp4", entry.width, entry.height, entry.duration);
        auto rendered = app.call("render_one_sentence_vezozevudav_project",
            { { "projectDir", saved.value()["projectDir"] }, { "htmlRenderEnabled", false }, { "outputPath", out.string() } });
        ASSERT_FALSE(rendered.is_error()) << rendered.error().message;
        auto frame = frame_of(out, 1.0);
        EXPECT_EQ(frame.width, entry.width) << entry.config;
        EXPECT_EQ(frame.height, entry.height) << entry.config;
        EXPECT_GT(frame.at(entry.width / 2, entry.height / 2)[0], 200) << entry.config;
        // Beside a square source in a wide frame: black, not the source stretched.
        if (entry.width > entry.height) {
            // In 160x90 the square source is fitted to 90x90, which leaves about 35 pixels on
            // either side, so x 4 lies in the black bar.
            EXPECT_LT(frame.at(4, entry.height / 2)[0], 30) << entry.config;
        }
        auto probed = probe(out);
        EXPECT_NEAR(duration_of(probed), entry.duration, 0.1) << entry.config;
        EXPECT_EQ(streams_of(probed, "audio").size(), 1u) << entry.config;
    }
}

TEST(OneSentenceRender, RefusesToDeleteAFolderOutsideTheProjectArea)
{
    ExportApp app;
    auto outside = app.home.root() / "elsewhere";
    write_file(outside / "index.html", "<p>x</p>");
    // The folder holds a page and a valid composition, so its place is the one reason left for the
    // refusal. A successful render deletes its project folder, which is why a folder elsewhere
    // must be turned down beforehand.
    write_file(outside / "composition.json", R"({"duration":0.5,"canvas":{"width":32,"height":32,"background":"#ff0000"}})");
    auto out = app.home.root() / "o.mp4";
    auto rendered = app.call("render_one_sentence_vezozevudav_project",
        { { "projectDir", outside.string() }, { "htmlRenderEnabled", false }, { "outputPath", out.string() } });
    ASSERT_TRUE(rendered.is_error());
    EXPECT_NE(rendered.error().message.find("outside"), std::string::npos) << rendered.error().message;
    EXPECT_TRUE(fs::exists(outside / "index.html"));
}

TEST(OneSentenceRender, SynthesizedBaseWhenNothingElseIsThere)
{
    ExportApp app;
    // There is no source video and the scene render is switched off, so the base is drawn from the
    // composition alone: its size, its length and its background.
    auto saved = app.call("save_one_sentence_vezozevudav_project", { { "specText", "s" }, { "htmlSource", "<p>x</p>" },
                                                                     { "compositionJson", R"({"duration":0.5,"canvas":{"width":32,"height":32,"background":"#f00"}})" } });
    ASSERT_FALSE(saved.is_error());
    auto out = app.home.root() / "synth.mp4";
    auto rendered = app.call("render_one_sentence_vezozevudav_project",
        { { "projectDir", saved.value()["projectDir"] }, { "htmlRenderEnabled", false }, { "outputPath", out.string() } });
    ASSERT_FALSE(rendered.is_error()) << rendered.error().message;
    auto frame = frame_of(out, 0.1);
    EXPECT_EQ(frame.width, 32);
    EXPECT_GT(frame.at(16, 16)[0], 200);
    auto events = app.app.events.take();
    ASSERT_FALSE(events.empty());
    // Even this route, which runs no script, ends with a report of 100 percent in the same stage,
    // so a page that waits for it is not left hanging.
    EXPECT_EQ(events.back().second["stage"], "html-render");
    EXPECT_EQ(events.back().second["percent"], 100.0);
}

TEST(OneSentenceScript, ProgressLinesBecomeEvents)
{
    // A frame number past the total is held at 100 percent, and a total of 0 gives 0 without a
    // division. The type field is taken out, other fields pass through, and lines that are broken
    // JSON or of another type give no event.
    auto payload = render_progress_payload(R"({"type":"render-progress","frame":150,"totalFrames":100,"rendered":3})");
    ASSERT_TRUE(payload);
    EXPECT_EQ((*payload)["percent"], 100.0);
    EXPECT_EQ((*payload)["stage"], "html-render");
    EXPECT_FALSE(payload->contains("type"));
    EXPECT_EQ((*payload)["rendered"], 3);
    EXPECT_EQ((*render_progress_payload(R"({"type":"render-progress","frame":1,"totalFrames":0})"))["percent"], 0.0);
    EXPECT_FALSE(render_progress_payload("{not json"));
    EXPECT_FALSE(render_progress_payload(R"({"type":"other"})"));
}

// The runner's limits against small scripts: a line then silence stalls, a
// silent script runs to the time limit, cancel stops the script with its
// child, and other lines are kept.
TEST(OneSentenceScript, WatchdogsCancelAndKeptLines)
{
    ExportApp app;
    // The limits are held for the whole process, so the last line of the test has to set them
    // back, or later renders would run under 2.5 s. The messages count whole seconds: 600 ms reads
    // as 0 and 2500 ms as 2.
    set_render_script_limits_for_testing(RenderScriptLimits { 2500ms, 600ms, 50ms });
    auto node = platform::find_program("node").value();
    // Starts at a value no script reports, so the checks show that the runner sets it even when no
    // progress came.
    uint64_t next_frame = 99;
    // The home folder is passed to the scripts as their argument, and with_child.mjs leaves its
    // child's process id there.
    auto run = [&](const std::string& script, StallWatchdog watchdog, std::optional<std::string> task = std::nullopt) {
        auto command = hidden_command(node);
        command.arguments = { script_folder() + "/" + script, app.home.root().string() };
        return run_render_script(app.app.handle, std::move(command), task, watchdog, &next_frame);
    };

    auto stalled = run("hang_after_line.mjs", StallWatchdog::On);
    ASSERT_TRUE(stalled.is_error());
    EXPECT_EQ(stalled.error().message, "Export render stalled: no progress output for 0 secs");
    EXPECT_EQ(next_frame, 0u) << "no progress record, no frame";
    // The watchdog is on, yet 2.5 s of silence do not count as a stall: the stall window begins
    // with the first line of output.
    auto silent = run("silent.mjs", StallWatchdog::On);
    ASSERT_TRUE(silent.is_error());
    EXPECT_EQ(silent.error().message, "Preview HTML render timed out after 2 secs");

    auto kept = run("stdout_only.mjs", StallWatchdog::On);
    ASSERT_FALSE(kept.is_error()) << kept.error().message;
    // A script that ends with a status other than 0 is no error for the runner; the status goes
    // back to the caller along with the lines that were no progress records.
    EXPECT_EQ(kept.value().status, 3);
    EXPECT_EQ(kept.value().stdout_bytes, "plain line\n{broken\n");
    EXPECT_EQ(next_frame, 6u) << "the frame after the five reported";
    auto events = app.app.events.take();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].second["percent"], 50.0);

    auto id = app.app.call(task_commands(), "task_create", { { "input", { { "biz", "one_sentence_export" } } } }).value()["id"].get<std::string>();
    auto pid_file = app.home.root() / "child.pid";
    // With the stall watchdog off, the script's silence cannot end it before the cancel does. The
    // task id is what ties the run to the row cancelled below.
    auto pending = std::async(std::launch::async, [&] { return run("with_child.mjs", StallWatchdog::Off, id); });
    // The cancel waits until the child has been started; sent earlier, it could end the script
    // first and the check on the child would have nothing to look at.
    ASSERT_TRUE(vorlane::testing::eventually([&] { return fs::exists(pid_file); }));
    ASSERT_FALSE(app.app.call(task_commands(), "task_cancel", { { "taskId", id } }).is_error());
    ASSERT_EQ(pending.wait_for(vorlane::testing::patience), std::future_status::ready);
    auto canceled = pending.get();
    ASSERT_TRUE(canceled.is_error());
    EXPECT_EQ(canceled.error().message, "Task canceled");
    auto child = std::stoi(read_file(pid_file));
    // Gone, or a zombie waiting for whoever inherited it.
    EXPECT_TRUE(vorlane::testing::eventually([&] { return !vorlane::testing::process_alive(child); })) << "the script's detached child is gone too";
    set_render_script_limits_for_testing(std::nullopt);
}

TEST(OneSentenceScript, TheStallWindowIsASetting)
{
    // An override left from another test would hide the environment, so it is cleared first.
    set_render_script_limits_for_testing(std::nullopt);
    // A positive number, fractions included, sets the window. Zero, a negative number, trailing
    // letters and an empty text each leave the default of 120 s, and the total limit stays at 900
    // s throughout.
    for (auto [text, stall] : std::vector<std::pair<const char*, std::chrono::milliseconds>> {
             { "1.5", 1500ms }, { "0", 120'000ms }, { "-3", 120'000ms }, { "2s", 120'000ms }, { "", 120'000ms } }) {
        ::setenv("VORLANE_RENDER_STALL_SECONDS", text, 1);
        EXPECT_EQ(render_script_limits().stall, stall) << text;
        EXPECT_EQ(render_script_limits().total, 900'000ms) << text;
    }
    ::unsetenv("VORLANE_RENDER_STALL_SECONDS");
    EXPECT_EQ(render_script_limits().stall, 120'000ms);
}

// Saves a one-second 64 x 64 project of the page and renders it to `out`.
static void render_page(ExportApp& app, const std::string& html, const fs::path& out)
{
    // A failed assertion here ends this helper alone, so the callers wrap it in
    // ASSERT_NO_FATAL_FAILURE to stop as well. The config of 64x64 at 6 fps keeps the number of
    // frames to capture at six.
    auto saved = app.call("save_one_sentence_vezozevudav_project", { { "specText", "s" }, { "htmlSource", html },
                                                                     { "compositionJson", R"({"duration":1,"canvas":{"width":64,"height":64}})" },
                                                                     { "renderConfig", R"({"width":64,"height":64,"frameRate":6})" } });
    ASSERT_FALSE(saved.is_error()) << saved.error().message;
    auto rendered = app.call("render_one_sentence_vezozevudav_project", { { "projectDir", saved.value()["projectDir"] }, { "outputPath", out.string() } });
    ASSERT_FALSE(rendered.is_error()) << rendered.error().message;
}

// The shipped script draws a scene page in headless Chromium: a layer that
// changes at 0.5 s shows in the frames on either side.
TEST(OneSentenceScript, ShippedScriptRendersTimedLayers)
{
    ExportApp app;
    // The renderer moves the page in time by calling window.__previewSeek with the second to show,
    // so the page draws from its argument and needs no clock.
    auto html = R"(<!doctype html><html><body style="margin:0;background:#000">
<div class="stage-wrap without-source-video"><div id="a" style="position:absolute;inset:0;background:#f00"></div></div>
<script src="./assets/gsap.min.js"></script>
<script>window.__previewSeek=function(t){document.getElementById('a').style.background=t<0.5?'#f00':'#00f';};</script></body></html>)";
    auto out = app.home.root() / "scene.mp4";
    ASSERT_NO_FATAL_FAILURE(render_page(app, html, out));
    // Both moments lie 0.3 s from the change, so the rounding of a frame's time at 6 fps cannot
    // bring in the wrong side.
    auto before = frame_of(out, 0.2).at(32, 32);
    auto later = frame_of(out, 0.8).at(32, 32);
    EXPECT_GT(before[0], 200);
    EXPECT_LT(before[2], 60);
    EXPECT_GT(later[2], 200);
    EXPECT_LT(later[0], 60);
    bool progress = false;
    // Events that carry the rendered field count here, which shows that the script's own frame
    // reports arrive and not just the closing 100 percent.
    for (auto& [name, payload] : app.app.events.take())
        progress = progress || (name == "one-sentence-export-progress" && payload.contains("rendered"));
    EXPECT_TRUE(progress);
}

// Under a scene page with the source video, the script lays the scene's
// frames over the source decoded by ffmpeg: the source shows where the scene
// is transparent (its last frame held past its end), the scene's box over it,
// and the source's sound is kept.
TEST(OneSentenceScript, TheSceneGoesOverTheSourceVideo)
{
    ExportApp app;
    // The source lasts 1 s and the composition 2 s, so the second half of the video needs the held
    // frame.
    auto source = make_clip(app.home.root() / "media" / "talk.mp4", true, 1.0, "64x64", "red");
    auto html = R"(<!doctype html><html><body style="margin:0;background:transparent">
<div class="stage-wrap without-source-video"><main class="stage"><div id="a" style="position:absolute;left:0;top:0;width:32px;height:64px;background:#00f"></div></main></div>
<script>window.__previewSeek=function(t){document.getElementById('a').style.display=t<1.5?'block':'none';};</script></body></html>)";
    auto saved = app.call("save_one_sentence_vezozevudav_project", { { "specText", "s" }, { "htmlSource", html }, { "sourceVideoPath", source.string() },
                                                                     { "compositionJson", R"({"duration":2,"canvas":{"width":64,"height":64}})" },
                                                                     { "renderConfig", R"({"width":64,"height":64,"frameRate":6})" } });
    ASSERT_FALSE(saved.is_error()) << saved.error().message;
    auto out = app.home.root() / "scene.mp4";
    auto rendered = app.call("render_one_sentence_vezozevudav_project", { { "projectDir", saved.value()["projectDir"] }, { "outputPath", out.string() } });
    ASSERT_FALSE(rendered.is_error()) << rendered.error().message;
    // The moment 0.3 s lies within the source, 1.2 s after its end but before the box goes at 1.5
    // s. x 8 is inside the 32-pixel box, x 56 beside it.
    for (double t : { 0.3, 1.2 }) {
        auto frame = frame_of(out, t);
        EXPECT_GT(frame.at(8, 32)[2], 200) << "the scene's box at " << t;
        EXPECT_LT(frame.at(8, 32)[0], 60) << "the scene's box at " << t;
        EXPECT_GT(frame.at(56, 32)[0], 200) << "the source beside it at " << t;
        EXPECT_LT(frame.at(56, 32)[2], 60) << "the source beside it at " << t;
    }
    EXPECT_GT(frame_of(out, 1.8).at(8, 32)[0], 200) << "the box gone, the source's last frame under it";
    EXPECT_TRUE(has_audio_stream(app.state.ffprobe_path, out));
}

// The page's overlay stream under a scene: the scene's run encoders draw it
// in their own pass (no encode of its own after the render), scaled from the
// canvas to the render size, at its time and place; past its end the scene
// and the source go on alone. A render that stopped keeps it for the next
// try, which draws it although no stream comes with it.
TEST(OneSentenceScript, ThePageOverlayIsDrawnInTheScenesOwnEncode)
{
    ExportApp app;
    app.log_ffmpeg();
    ::setenv("VORLANE_RENDER_PAGES", "1", 1);
    auto source = make_clip(app.home.root() / "media" / "talk.mp4", true, 4.0, "64x64", "red");
    // Builds the page around a given seek body, so the broken page and the mended one differ in
    // nothing else.
    auto scene = [](const char* seek) {
        return std::string(R"(<!doctype html><html><body style="margin:0;background:transparent">
<div class="stage-wrap"><video id="sourceVideo" src="source.mp4"></video><main class="stage"><div id="a" style="position:absolute;left:0;top:32px;width:32px;height:32px;background:#00f"></div></main></div>
<script>window.__previewSeek=function(t){)") + seek + "};</script></body></html>";
    };
    // The seek throws from 3.2 s on. At 6 fps frame 20 shows 3.17 s and still works, while frame
    // 21 shows 3.33 s and fails, inside the second shot; the message below names these two
    // numbers.
    auto saved = app.call("save_one_sentence_vezozevudav_project",
        { { "specText", "s" }, { "htmlSource", scene("if(t>=3.2)throw new Error('broken seek')") }, { "sourceVideoPath", source.string() },
            { "compositionJson", R"({"duration":4,"canvas":{"width":128,"height":128},"shots":[{"start":0,"end":3},{"start":3,"end":4}]})" },
            { "renderConfig", R"({"width":64,"height":64,"frameRate":6})" } });
    ASSERT_FALSE(saved.is_error()) << saved.error().message;
    auto project = saved.value()["projectDir"].get<std::string>();
    auto out = app.home.root() / "out" / "scene.mp4";
    // 64 px at (64, 0) of the 128 px canvas: the top-right quarter; white for a second, then green, 2 s in all.
    auto stream = app.call("open_one_sentence_pixi_overlay_stream",
        { { "width", 64 }, { "height", 64 }, { "overlayX", 64 }, { "overlayY", 0 }, { "fps", 10 }, { "canvasWidth", 128 }, { "canvasHeight", 128 } });
    ASSERT_FALSE(stream.is_error()) << stream.error().message;
    auto id = stream.value()["sessionId"];
    auto rendering = std::async(std::launch::async, [&] {
        return app.call("render_one_sentence_vezozevudav_project", { { "projectDir", project }, { "outputPath", out.string() }, { "overlayStreamId", id } });
    });
    std::string green;
    // The length is given because the first byte is zero: built from the bare literal the string
    // would be empty.
    for (int i = 0; i < 64 * 64; ++i)
        green += std::string("\x00\xff\x00\xff", 4);
    // Twenty frames at 10 fps make 2 s, the first ten white and the rest green, so a read at 0.5 s
    // and one at 1.5 s show whether the overlay keeps its time.
    for (int i = 0; i < 20; ++i) {
        auto body = i < 10 ? std::vector<uint8_t>(64 * 64 * 4, 0xff) : std::vector<uint8_t>(green.begin(), green.end());
        auto written = app.call("write_one_sentence_pixi_raw_overlay_frame", { { "sessionId", id }, { "body", Json::binary(std::move(body)) } });
        ASSERT_FALSE(written.is_error()) << written.error().message;
    }
    ASSERT_FALSE(app.call("finish_one_sentence_pixi_raw_overlay", { { "sessionId", id } }).is_error());
    auto stopped = rendering.get();
    ASSERT_TRUE(stopped.is_error());
    EXPECT_TRUE(stopped.error().message.starts_with("Preview HTML render stalled at shot 2, frame 21:")) << stopped.error().message;
    EXPECT_FALSE(fs::exists(out));

    // The page mended; the next try has no stream.
    write_file(fs::path(project) / "index.html", scene("document.getElementById('a').style.display=t<3.5?'block':'none'"));
    // The runs of the failed try are in the log already, so counting starts from here.
    auto before = app.ffmpeg_runs().size();
    auto rendered = app.call("render_one_sentence_vezozevudav_project", { { "projectDir", project }, { "outputPath", out.string() } });
    ASSERT_FALSE(rendered.is_error()) << rendered.error().message;
    // The overlay's quarter is x 32 to 63 and y 0 to 31 at render size, with (48, 16) in its
    // middle. White differs from the red source in its green channel, so that is checked along
    // with red.
    auto first = frame_of(out, 0.5);
    EXPECT_EQ(first.width, 64);
    EXPECT_GT(first.at(48, 16)[1], 200) << "the overlay, white";
    EXPECT_GT(first.at(48, 16)[0], 200) << "the overlay, white";
    EXPECT_GT(first.at(8, 48)[2], 200) << "the scene's box";
    EXPECT_GT(first.at(48, 48)[0], 200) << "the source";
    EXPECT_GT(first.at(16, 16)[0], 200) << "the source left of the overlay";
    auto later = frame_of(out, 1.5).at(48, 16);
    EXPECT_GT(later[1], 200) << "the overlay, green";
    EXPECT_LT(later[0], 60) << "the overlay, green";
    auto past = frame_of(out, 3.7).at(48, 16);
    EXPECT_GT(past[0], 200) << "past the overlay's end, the source";
    EXPECT_LT(past[1], 60) << "past the overlay's end, the source";
    EXPECT_TRUE(has_audio_stream(app.state.ffprobe_path, out));
    // Two runs of three seconds, each one encode; nothing encodes the video again after them.
    size_t encodes = 0;
    auto runs = app.ffmpeg_runs();
    for (size_t i = before; i < runs.size(); ++i)
        encodes += contains(runs[i], "libx264") ? 1 : 0;
    // Four seconds at 6 fps split into runs of 18 and 6 frames. Both are encoded again after the
    // page was changed, and a third encode would mean that the overlay or the join costs a pass of
    // its own.
    EXPECT_EQ(encodes, 2u);
    ::unsetenv("VORLANE_RENDER_PAGES");
}

// Runs of the scene over a source end on the source's key frames (here every
// 20 frames, 3⅓ s, which no MP4 length in milliseconds says exactly), and
// the joined video has every frame at its time, with no gap at the join.
TEST(OneSentenceScript, RunsEndOnTheSourcesKeyFramesAndJoinWithoutAGap)
{
    ExportApp app;
    app.log_ffmpeg();
    ::setenv("VORLANE_RENDER_PAGES", "1", 1);
    auto source = app.home.root() / "media" / "talk.mp4";
    fs::create_directories(source.parent_path());
    // The three key frame options fix one key frame per 20 frames and let no scene change add
    // another. Of the 30 frames, number 20 is then the one key frame after the start, so the runs
    // must be 20 and 10 frames long.
    ffmpeg({ "-f", "lavfi", "-i", "testsrc=size=64x64:rate=6:duration=5", "-f", "lavfi", "-i", "sine=frequency=440:duration=5", "-c:v", "libx264", "-g",
        "20", "-keyint_min", "20", "-sc_threshold", "0", "-pix_fmt", "yuv420p", "-shortest", source.string() });
    auto html = R"(<!doctype html><html><body style="margin:0;background:transparent">
<div class="stage-wrap"><video id="sourceVideo" src="source.mp4"></video><main class="stage"><div id="a" style="position:absolute;left:0;top:0;width:16px;height:16px;background:#00f"></div></main></div>
<script>window.__previewSeek=function(t){};</script></body></html>)";
    auto saved = app.call("save_one_sentence_vezozevudav_project", { { "specText", "s" }, { "htmlSource", html }, { "sourceVideoPath", source.string() },
                                                                     { "compositionJson", R"({"duration":5,"canvas":{"width":64,"height":64}})" },
                                                                     { "renderConfig", R"({"width":64,"height":64,"frameRate":6})" } });
    ASSERT_FALSE(saved.is_error()) << saved.error().message;
    auto out = app.home.root() / "out" / "scene.mp4";
    auto rendered = app.call("render_one_sentence_vezozevudav_project", { { "projectDir", saved.value()["projectDir"] }, { "outputPath", out.string() } });
    ::unsetenv("VORLANE_RENDER_PAGES");
    ASSERT_FALSE(rendered.is_error()) << rendered.error().message;
    std::vector<std::string> lengths;
    // Reads each run's length from the -frames:v of the encodes. Their order is not relied on, so
    // the check asks whether 20 is among them.
    for (auto& run : app.ffmpeg_runs())
        if (contains(run, "libx264"))
            for (size_t i = 0; i + 1 < run.size(); ++i)
                if (run[i] == "-frames:v")
                    lengths.push_back(run[i + 1]);
    EXPECT_EQ(lengths.size(), 2u);
    EXPECT_TRUE(contains(lengths, "20")) << "the first run ends on the key frame";
    auto times = run_program("ffprobe", { "-v", "error", "-select_streams", "v:0", "-show_entries", "packet=pts_time", "-of", "csv=p=0", out.string() });
    ASSERT_EQ(times.exit_code, 0) << times.err;
    std::vector<double> pts;
    for (auto& line : ExportApp::split_lines(times.out))
        if (!line.empty())
            pts.push_back(std::atof(line.c_str()));
    // Packets come in decoding order, which differs from the order of display when there are
    // B-frames, so the times are sorted before they are compared.
    std::sort(pts.begin(), pts.end());
    ASSERT_EQ(pts.size(), 30u);
    // The tolerance of 0.2 ms is finer than the whole milliseconds in which a length such as
    // 3.3333 s would be rounded, so a join that relies on a rounded length shows up from frame 20
    // on.
    for (size_t i = 0; i < pts.size(); ++i)
        EXPECT_NEAR(pts[i], i / 6.0, 0.0002) << "frame " << i;
    EXPECT_GT(frame_of(out, 4.5).at(8, 8)[2], 200) << "the scene's box in the second run";
}

// A frame that never finishes (the page's seek hangs) stops the render with
// the shot and frame named; the runs finished before it are kept, so the next
// render of the same project starts after them.
TEST(OneSentenceScript, AStalledFrameIsNamedAndTheNextTryGoesOnFromIt)
{
    ExportApp app;
    ::setenv("VORLANE_RENDER_FRAME_SECONDS", "2", 1);
    ::setenv("VORLANE_RENDER_PAGES", "1", 1);
    // From 3.5 s on the seek spins for ten minutes, which blocks the page completely. Frame 22 is
    // the first affected, as 21 / 6 is exactly 3.5, and the second shot starts at the same time.
    auto html = R"(<!doctype html><html><body style="margin:0;background:#000">
<div class="stage-wrap without-source-video"><div id="a" style="position:absolute;inset:0;background:#f00"></div></div>
<script>window.__previewSeek=function(t){if(t>=3.5){var end=Date.now()+600000;while(Date.now()<end){}}};</script></body></html>)";
    auto saved = app.call("save_one_sentence_vezozevudav_project",
        { { "specText", "s" }, { "htmlSource", html },
            { "compositionJson", R"({"duration":4,"canvas":{"width":64,"height":64},"shots":[{"start":0,"end":3.5},{"start":3.5,"end":4}]})" },
            { "renderConfig", R"({"width":64,"height":64,"frameRate":6})" } });
    ASSERT_FALSE(saved.is_error()) << saved.error().message;
    auto project = saved.value()["projectDir"].get<std::string>();
    auto out = app.home.root() / "scene.mp4";
    std::vector<double> first_frames;
    // The page is the same in both tries, so both fail alike, and the project has to outlive a
    // failure for the second to find what the first finished.
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto rendered = app.call("render_one_sentence_vezozevudav_project", { { "projectDir", project }, { "outputPath", out.string() } });
        ASSERT_TRUE(rendered.is_error());
        EXPECT_EQ(rendered.error().message, "Preview HTML render stalled at shot 2, frame 22: frame 22 did not finish within 2 s");
        EXPECT_FALSE(fs::exists(out));
        auto events = app.app.events.take();
        ASSERT_FALSE(events.empty());
        // The first event of each try tells where it began. Events are taken after each try, so
        // front() never belongs to the one before.
        first_frames.push_back(events.front().second["frame"].get<double>());
    }
    // Frames 1-18 are the first run of three seconds, finished before the stall.
    EXPECT_EQ(first_frames, (std::vector<double> { 0, 18 }));
    ::unsetenv("VORLANE_RENDER_FRAME_SECONDS");
    ::unsetenv("VORLANE_RENDER_PAGES");
}

TEST(OneSentenceScript, TheShotOfAFrame)
{
    auto composition = Json::parse(R"({"shots":[{"start":0,"end":2},{"start":2,"end":5},{"start":6,"end":8}]})");
    // Frames count from 1, so frame 61 at 30 fps shows exactly 2.0 s and opens the second shot.
    // Frame 175 falls into the gap from 5 to 6 s and stays with the shot before it; frame 300 is
    // past the end and stays with the last. Frame 0 has no shot.
    for (auto [frame, shot] : std::vector<std::pair<uint64_t, std::optional<size_t>>> {
             { 1, 1 }, { 60, 1 }, { 61, 2 }, { 175, 2 }, { 181, 3 }, { 300, 3 }, { 0, std::nullopt } })
        EXPECT_EQ(shot_at_frame(composition, 30, frame), shot) << frame;
    EXPECT_EQ(shot_at_frame(Json::object(), 30, 5), std::nullopt);
}

// The render browser gives a scene page no access to local files: a script
// of the page that tries to read one paints green when it cannot, red when it can.
TEST(OneSentenceScript, TheRenderBrowserReadsNoLocalFile)
{
    ExportApp app;
    auto secret = app.home.root() / "secret.txt";
    write_file(secret, "SECRET");
    // The page starts blue, so three outcomes can be told apart: green for a refused read, red for
    // a successful one, blue for a script that never ran. The request is synchronous, so the
    // colour is set before the first frame is drawn.
    auto html = std::string(R"(<!doctype html><html><body style="margin:0;background:#00f">
<div class="stage-wrap without-source-video"><div id="a" style="position:absolute;inset:0;background:#00f"></div></div>
<script>var read = false;
try { var x = new XMLHttpRequest(); x.open('GET', 'file://)") + secret.string() + R"(', false); x.send(); read = x.responseText.indexOf('SECRET') >= 0; } catch (e) {}
document.getElementById('a').style.background = read ? '#f00' : '#0f0';
window.__previewSeek = function () {};</script></body></html>)";
    auto out = app.home.root() / "scene.mp4";
    ASSERT_NO_FATAL_FAILURE(render_page(app, html, out));
    auto pixel = frame_of(out, 0.5).at(32, 32);
    EXPECT_LT(pixel[0], 60) << "the page read the local file";
    EXPECT_GT(pixel[1], 200) << "the page's script did not run";
}

namespace {

// The size is free so that tests can also send frames that are too short or too long, and the
// value fills each byte alike.
Json raw_frame_args(const Json& session, size_t size, uint8_t value)
{
    return { { "sessionId", session }, { "body", Json::binary(std::vector<uint8_t>(size, value)) } };
}

}

TEST(OneSentenceOverlay, RawFileAndRawPipeSessions)
{
    ExportApp app;
    auto input = make_clip(app.home.root() / "in.mp4", true, 1.0, "64x64", "black");
    auto out = app.home.root() / "out.mp4";
    // A file the program did not make is never replaced: refused before any frame.
    write_file(out, "the user's");
    // The refusal comes when the session is asked for, so the page learns of it before it has
    // drawn anything.
    EXPECT_EQ(app.call("prepare_one_sentence_pixi_raw_file", { { "outputPath", out.string() } }).error().message,
        "Output file already exists: " + out.string());
    EXPECT_EQ(app.call("begin_one_sentence_pixi_raw_overlay",
                      { { "inputVideoPath", input.string() }, { "outputPath", out.string() }, { "width", 64 }, { "height", 64 }, { "fps", 1 } })
                  .error()
                  .message,
        "Output file already exists: " + out.string());
    EXPECT_EQ(read_file(out), "the user's");
    fs::remove(out);
    auto prepared = app.call("prepare_one_sentence_pixi_raw_file", { { "outputPath", out.string() } });
    ASSERT_FALSE(prepared.is_error()) << prepared.error().message;
    auto id = prepared.value()["sessionId"];
    std::string frame(32 * 32 * 4, '\xff');
    // Blanks around the Base64 are accepted. The chunk is one whole frame: 32 x 32 x 4 = 4096
    // bytes.
    ASSERT_FALSE(app.call("append_one_sentence_pixi_raw_file_chunk", { { "sessionId", id }, { "rgbaBase64", " " + base64_encode(frame) + " " } }).is_error());
    // The width of 0 is deliberate: the first finish has to fail on it, and the same arguments are
    // used again with 32 further down.
    Json finish = { { "sessionId", id }, { "inputVideoPath", input.string() }, { "outputPath", out.string() }, { "width", 0 }, { "height", 32 },
        { "fps", 10 }, { "canvasWidth", 128 }, { "canvasHeight", 128 }, { "overlayX", 64 }, { "overlayY", 64 }, { "loopOverlay", true } };
    // A wrong size is refused without spending the session, so the later finish with the same id
    // still finds its frame. A file of the wrong length does end the session, as the second of the
    // two calls below shows.
    auto bad = app.call("finish_one_sentence_pixi_raw_file_overlay", finish);
    ASSERT_TRUE(bad.is_error());
    EXPECT_EQ(bad.error().message, "Invalid Pixi raw file overlay size");
    // A looped file too short for one frame of its size would keep ffmpeg
    // looping for ever; it is refused, and the session with it.
    auto short_file = app.call("prepare_one_sentence_pixi_raw_file", { { "outputPath", out.string() } });
    ASSERT_FALSE(short_file.is_error()) << short_file.error().message;
    ASSERT_FALSE(app.call("append_one_sentence_pixi_raw_file_chunk", { { "sessionId", short_file.value()["sessionId"] }, { "rgbaBase64", base64_encode("abcd") } })
                     .is_error());
    // A copy of the good arguments with another session and a valid width, so the content of the
    // file is the one thing wrong.
    Json too_short = finish;
    too_short["sessionId"] = short_file.value()["sessionId"];
    too_short["width"] = 32;
    EXPECT_EQ(app.call("finish_one_sentence_pixi_raw_file_overlay", too_short).error().message, "Pixi raw file overlay holds no whole 32x32 frame");
    EXPECT_EQ(app.call("finish_one_sentence_pixi_raw_file_overlay", too_short).error().message, "Pixi raw file session not found");
    // A whole frame and a part of one: refused, as the part would shift what follows it.
    auto ragged = app.call("prepare_one_sentence_pixi_raw_file", { { "outputPath", out.string() } });
    ASSERT_FALSE(ragged.is_error()) << ragged.error().message;
    ASSERT_FALSE(app.call("append_one_sentence_pixi_raw_file_chunk", { { "sessionId", ragged.value()["sessionId"] }, { "rgbaBase64", base64_encode(frame + "abcd") } })
                     .is_error());
    Json ragged_finish = too_short;
    ragged_finish["sessionId"] = ragged.value()["sessionId"];
    EXPECT_EQ(app.call("finish_one_sentence_pixi_raw_file_overlay", ragged_finish).error().message,
        "Pixi raw file overlay of 4100 bytes is no whole number of 32x32 RGBA frames");
    EXPECT_FALSE(fs::exists(out));
    finish["width"] = 32;
    auto done = app.call("finish_one_sentence_pixi_raw_file_overlay", finish);
    ASSERT_FALSE(done.is_error()) << done.error().message;
    // A 32 px overlay at (64, 64) of a 128 px canvas lands at (32, 32) at half size, looped to the end.
    EXPECT_GT(frame_of(out, 0.9).at(40, 40)[0], 200);
    EXPECT_LT(frame_of(out, 0.9).at(20, 20)[0], 40);
    EXPECT_EQ(app.call("finish_one_sentence_pixi_raw_file_overlay", finish).error().message, "Pixi raw file session not found");

    // The job's own result may be drawn over by its next step.
    auto begun = app.call("begin_one_sentence_pixi_raw_overlay",
        { { "inputVideoPath", "\"file://" + input.string() + "\"" }, { "outputPath", out.string() }, { "width", 64 }, { "height", 64 }, { "fps", 0.5 } });
    ASSERT_FALSE(begun.is_error()) << begun.error().message;
    auto session = begun.value()["sessionId"];
    std::string red;
    // The pixel contains zero bytes, so its length is given; the literal alone would end at the
    // first of them.
    for (int i = 0; i < 64 * 64; ++i)
        red += std::string("\xff\x00\x00\xff", 4);
    // A frame of another size would shift every later frame in the pipe: it
    // is refused and nothing of it reaches the encoder (the next frame is whole).
    for (size_t size : { size_t(64 * 64 * 4 - 4), size_t(64 * 64 * 4 + 1), size_t(0) }) {
        auto wrong = app.call("write_one_sentence_pixi_raw_overlay_frame", raw_frame_args(session, size, 0x10));
        ASSERT_TRUE(wrong.is_error());
        EXPECT_EQ(wrong.error().message, fmt::format("Pixi raw frame has {} bytes; a 64x64 RGBA frame has 16384", size));
    }
    // The frame as raw bytes (the page's form), no Base64 around it.
    ASSERT_FALSE(app.call("write_one_sentence_pixi_raw_overlay_frame", { { "sessionId", session }, { "body", Json::binary(std::vector<uint8_t>(red.begin(), red.end())) } })
                     .is_error());
    auto finished = app.call("finish_one_sentence_pixi_raw_overlay", { { "sessionId", session } });
    ASSERT_FALSE(finished.is_error()) << finished.error().message;
    auto drawn = frame_of(out, 0).at(10, 10);
    EXPECT_GT(drawn[0], 200);
    EXPECT_LT(drawn[1], 40) << "red as sent, not shifted by a refused frame";
    EXPECT_EQ(streams_of(probe(out), "audio").size(), 1u);
    EXPECT_EQ(app.call("write_one_sentence_pixi_raw_overlay_frame", { { "sessionId", session }, { "rgbaBase64", "" } }).error().message,
        "Pixi raw overlay session not found");
    // Cancelling an unknown session is no error, so a page may cancel without knowing whether the
    // session has already ended.
    EXPECT_FALSE(app.call("cancel_one_sentence_pixi_raw_overlay", { { "sessionId", "unknown" } }).is_error());

    // The size is checked before the input is looked for, so the message is about the size
    // although the input does not exist either.
    auto zero = app.call("begin_one_sentence_pixi_raw_overlay", { { "inputVideoPath", "/nope" }, { "outputPath", out.string() }, { "width", 0 }, { "height", 4 }, { "fps", 1 } });
    EXPECT_EQ(zero.error().message, "Invalid Pixi raw overlay size");
    // When canvas and video have the same size no scale step is added. At half size 3 pixels
    // become 1.5, rounded to 2, and the offset of 1 becomes 0.5, rounded to 1.
    EXPECT_EQ(canvas_overlay_filter({ 64, 64, 10, 20, 1920, 1080 }, VideoSize { 1920, 1080 }), "[0:v][1:v]overlay=10:20:format=auto:eof_action=pass[v]");
    EXPECT_EQ(canvas_overlay_filter({ 3, 3, 1, 1, 1920, 1080 }, VideoSize { 960, 540 }), "[1:v]scale=2:2[ov];[0:v][ov]overlay=1:1:format=auto:eof_action=pass[v]");
}

namespace {

// Renders `project` on the source route with the stream while the frames go
// in from this thread; the render's outcome and the frame writes' replies.
struct StreamedRender {
    // Starts as an error, since a Result needs some content before the render has answered; it is
    // replaced at the end of render_with_stream.
    Result<Json> render = Error("not run");
    std::vector<Result<Json>> writes;
};

// Runs the render on a second thread and writes up to the given number of frames from this one.
// There must be at least one frame, because the last reply is read after the loop.
StreamedRender render_with_stream(ExportApp& app, const std::string& project, const fs::path& out, const Json& stream, int frames, size_t frame_bytes)
{
    auto rendering = std::async(std::launch::async, [&] {
        return app.call("render_one_sentence_vezozevudav_project",
            { { "projectDir", project }, { "htmlRenderEnabled", false }, { "outputPath", out.string() }, { "overlayStreamId", stream } });
    });
    StreamedRender outcome;
    for (int i = 0; i < frames; ++i) {
        outcome.writes.push_back(app.call("write_one_sentence_pixi_raw_overlay_frame", raw_frame_args(stream, frame_bytes, 0xff)));
        // An object as reply means that the encoder takes no more frames. The loop stops there as
        // it does on an error, but the stream still has to be finished in the first case.
        if (outcome.writes.back().is_error() || outcome.writes.back().value().is_object())
            break;
    }
    if (!outcome.writes.back().is_error()) {
        EXPECT_EQ(app.call("finish_one_sentence_pixi_raw_overlay", { { "sessionId", stream } }).value(), (Json { { "streamed", true } }));
    }
    // Waits for the render after the stream was finished; the other way round both sides would
    // wait for each other.
    outcome.render = rendering.get();
    return outcome;
}

}

// The page's frames go straight into the render's base encode: one encode
// for the fitted source and the overlay, the frames as raw bytes.
TEST(OneSentenceOverlay, StreamIntoTheRendersOwnEncode)
{
    ExportApp app;
    app.log_ffmpeg();
    auto source = make_clip(app.home.root() / "media" / "black.mp4", true, 2.0, "64x64", "black");
    // The overlay is half the canvas on each side, so it covers the top-left quarter at either
    // output size.
    Json geometry = { { "width", 32 }, { "height", 32 }, { "overlayX", 0 }, { "overlayY", 0 }, { "fps", 10 }, { "canvasWidth", 64 }, { "canvasHeight", 64 } };
    // A lambda that returns a value cannot hold a fatal assertion, hence the EXPECT. A new project
    // is needed for each round, as a successful render deletes its folder.
    auto project_for = [&](const char* config) {
        auto saved = app.call("save_one_sentence_vezozevudav_project", { { "specText", "s" }, { "htmlSource", "<div class=\"stage\"></div>" },
                                                                              { "compositionJson", R"({"duration":2.0})" }, { "sourceVideoPath", source.string() },
                                                                              { "renderConfig", config } });
        EXPECT_FALSE(saved.is_error());
        return saved.value()["projectDir"].get<std::string>();
    };
    // Fitted to 128 x 128 (the canvas's overlay scaled with it), and copied as it is (now one encode with the overlay).
    for (auto [config, side] : { std::pair { R"({"width":128,"height":128})", 128 }, std::pair { R"({})", 64 } }) {
        auto before = app.ffmpeg_runs().size();
        auto stream = app.call("open_one_sentence_pixi_overlay_stream", geometry);
        ASSERT_FALSE(stream.is_error()) << stream.error().message;
        auto out = app.home.root() / "out" / fmt::format("streamed-{}.mp4", side);
        // Twenty frames at 10 fps last exactly as long as the source's 2 s, so the overlay is
        // still there when the frame at 1.0 s is read.
        auto run = render_with_stream(app, project_for(config), out, stream.value()["sessionId"], 20, 32 * 32 * 4);
        ASSERT_FALSE(run.render.is_error()) << run.render.error().message;
        for (auto& write : run.writes)
            ASSERT_FALSE(write.is_error()) << write.error().message;
        auto frame = frame_of(out, 1.0);
        EXPECT_EQ(frame.width, side);
        EXPECT_GT(frame.at(side / 4, side / 4)[0], 200) << "the overlay over the top-left quarter";
        EXPECT_LT(frame.at(side * 3 / 4, side * 3 / 4)[0], 40) << "the source elsewhere";
        EXPECT_EQ(streams_of(probe(out), "audio").size(), 1u);
        auto runs = app.ffmpeg_runs();
        // Separate steps for base and overlay would show as a second run in the log. The pipe
        // among the arguments confirms that the frames came through standard input.
        ASSERT_EQ(runs.size(), before + 1) << "one encode for the base and the overlay";
        EXPECT_TRUE(contains(runs.back(), "pipe:0"));
    }
    // An overlay longer than the video: the encoder stops reading, the page is told to stop sending.
    auto longer = app.call("open_one_sentence_pixi_overlay_stream", geometry).value()["sessionId"];
    auto out = app.home.root() / "out" / "longer.mp4";
    // 400 frames would last 40 s over a video of 2 s. The writes must end early with the "ended"
    // reply and not with an error, and the session has to be gone afterwards.
    auto run = render_with_stream(app, project_for("{}"), out, longer, 400, 32 * 32 * 4);
    ASSERT_FALSE(run.render.is_error()) << run.render.error().message;
    ASSERT_FALSE(run.writes.back().is_error()) << run.writes.back().error().message;
    EXPECT_EQ(run.writes.back().value(), (Json { { "ended", true } }));
    EXPECT_LT(run.writes.size(), 400u);
    EXPECT_EQ(one_sentence_pixi::open_raw_overlay_sessions(), 0u);
}

// A stream the page cancels fails the render (no video without its text at
// the output); a render that fails first fails the page's frames.
TEST(OneSentenceOverlay, StreamFailuresReachBothSides)
{
    ExportApp app;
    auto source = make_clip(app.home.root() / "media" / "black.mp4", true, 2.0, "64x64", "black");
    auto saved = app.call("save_one_sentence_vezozevudav_project", { { "specText", "s" }, { "htmlSource", "<div class=\"stage\"></div>" },
                                                                          { "compositionJson", R"({"duration":2.0})" }, { "sourceVideoPath", source.string() } });
    ASSERT_FALSE(saved.is_error());
    Json geometry = { { "width", 32 }, { "height", 32 }, { "fps", 10 } };
    auto stream = app.call("open_one_sentence_pixi_overlay_stream", geometry).value()["sessionId"];
    auto out = app.home.root() / "out" / "cancelled.mp4";
    auto rendering = std::async(std::launch::async, [&] {
        return app.call("render_one_sentence_vezozevudav_project",
            { { "projectDir", saved.value()["projectDir"] }, { "htmlRenderEnabled", false }, { "outputPath", out.string() }, { "overlayStreamId", stream } });
    });
    // The write returns once the render has taken up the stream, so the cancel after it meets an
    // encode that is already running.
    ASSERT_FALSE(app.call("write_one_sentence_pixi_raw_overlay_frame", raw_frame_args(stream, 32 * 32 * 4, 0xff)).is_error());
    ASSERT_FALSE(app.call("cancel_one_sentence_pixi_raw_overlay", { { "sessionId", stream } }).is_error());
    auto rendered = rendering.get();
    ASSERT_TRUE(rendered.is_error());
    EXPECT_EQ(rendered.error().message, "花字动画叠加失败，请重试；若持续失败，请把导出日志发给客服。");
    EXPECT_FALSE(fs::exists(out));

    // The render refuses its project before any encode: the frames waiting for it fail, and the stream is spent.
    auto orphan = app.call("open_one_sentence_pixi_overlay_stream", geometry).value()["sessionId"];
    // A frame of the wrong size is refused at once, without waiting for an encoder.
    EXPECT_EQ(app.call("write_one_sentence_pixi_raw_overlay_frame", raw_frame_args(orphan, 32 * 32 * 3, 1)).error().message,
        "Pixi raw frame has 3072 bytes; a 32x32 RGBA frame has 4096");
    // This write waits for a render to take the stream, so it needs its own thread; on this one
    // the render below would never be started.
    auto writing = std::async(std::launch::async, [&] { return app.call("write_one_sentence_pixi_raw_overlay_frame", raw_frame_args(orphan, 32 * 32 * 4, 1)); });
    auto refused = app.call("render_one_sentence_vezozevudav_project", { { "projectDir", "/nowhere" }, { "overlayStreamId", orphan } });
    EXPECT_EQ(refused.error().message, "Preview project dir not found: /nowhere");
    auto written = writing.get();
    ASSERT_TRUE(written.is_error());
    EXPECT_EQ(written.error().message, "Pixi raw overlay stdin is closed");
    // A render spends the stream it names even when it refuses the project, so a second try with
    // the same id no longer finds it.
    EXPECT_EQ(app.call("render_one_sentence_vezozevudav_project", { { "projectDir", "/nowhere" }, { "overlayStreamId", orphan } }).error().message,
        "Pixi raw overlay session not found");
    EXPECT_EQ(app.call("open_one_sentence_pixi_overlay_stream", { { "width", 0 }, { "height", 2 }, { "fps", 1 } }).error().message, "Invalid Pixi raw overlay size");
    EXPECT_FALSE(app.call("cancel_one_sentence_pixi_raw_overlay", { { "sessionId", orphan } }).is_error());
}

// The command tool's twin of the window's raw-bytes calls: a body of N raw
// bytes after its line (newlines and all), and calls with an id that answer
// whenever they end, their id in the reply.
TEST(OneSentenceOverlay, CommandToolCarriesRawBodiesAndConcurrentCalls)
{
    ScopedHome home;
    // The first line break ends the JSON line, and the body is the five bytes "ab", line break,
    // "cd". The next call follows at once with no separator, so a reader that took one byte too
    // many or too few would break it.
    std::string input = R"({"cmd":"append_one_sentence_pixi_raw_file_chunk","args":{"sessionId":"x"},"bodyBytes":5})"
                        "\nab\ncd"
                        R"({"id":7,"cmd":"greet","args":{"name":"raw"}})"
                        "\n"
                        R"({"cmd":"greet","args":{"name":"x"},"bodyBytes":999999999999})"
                        "\n";
    auto run = run_invoke({ "-" }, input);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    std::vector<Json> replies;
    for (auto& line : ExportApp::split_lines(run.out))
        replies.push_back(Json::parse(line));
    ASSERT_EQ(replies.size(), 3u) << run.out;
    // The call fails for its unknown session, yet its body must have been read to the end, or the
    // rest of it would be taken for the next command.
    EXPECT_EQ(replies[0], (Json { { "ok", false }, { "error", "Pixi raw file session not found" } }));
    // A call with an id may answer at any point after it was read, so its reply is looked up by
    // the id and not by position.
    auto concurrent = std::find_if(replies.begin(), replies.end(), [](const Json& reply) { return reply.contains("id"); });
    ASSERT_NE(concurrent, replies.end());
    EXPECT_EQ((*concurrent)["id"], 7);
    EXPECT_EQ((*concurrent)["ok"], true);
    // The search starts after the first reply, which has no id either. The length it complains
    // about is far more than the input holds, and the tool refuses it without waiting for the
    // bytes.
    auto refused = std::find_if(replies.begin() + 1, replies.end(), [](const Json& reply) { return !reply.contains("id"); });
    ASSERT_NE(refused, replies.end());
    EXPECT_NE((*refused)["error"].get<std::string>().find("bodyBytes"), std::string::npos);
}

TEST(OneSentenceOverlay, StaticImageAndTextFrameFolder)
{
    ExportApp app;
    auto input = make_clip(app.home.root() / "in.mp4", false, 1.0, "72x128", "black");
    auto out = app.home.root() / "static.mp4";
    // The picture is larger than the video but of the same 9:16 shape, and a blank follows the
    // comma of the data URL. It appears at 0.5 s, so the video is read on either side of that.
    auto done = app.call("overlay_one_sentence_pixi_static_image", { { "inputVideoPath", input.string() }, { "outputPath", out.string() },
                                                                     { "imageDataUrl", "data:image/png;base64, " + png_base64("white", 108, 192) }, { "startTime", 0.5 } });
    ASSERT_FALSE(done.is_error()) << done.error().message;
    EXPECT_EQ(done.value()["filePath"], out.string());
    EXPECT_LT(frame_of(out, 0.2).at(36, 64)[0], 40);
    EXPECT_GT(frame_of(out, 0.8).at(36, 64)[0], 200);
    // The picture needs a file while ffmpeg runs; none may be left beside the output.
    for (auto& name : entries(app.home.root()))
        EXPECT_FALSE(name.ends_with(".png")) << name;

    // Bytes that are no picture would keep a looped input spinning for ever:
    // the picture is refused before the overlay starts.
    auto other = app.home.root() / "other.mp4";
    // The first three are proper Base64 that decodes to a few meaningless bytes, so the refusal
    // has to come from reading the picture and not from the decoding of the text.
    for (std::string text : { std::string("null"), std::string("true"), std::string("////////"), base64_encode("not a picture at all") }) {
        auto refused = app.call("overlay_one_sentence_pixi_static_image", { { "inputVideoPath", input.string() }, { "outputPath", other.string() },
                                                                           { "imageDataUrl", text }, { "startTime", 0.5 }, { "endTime", 0.5 } });
        ASSERT_TRUE(refused.is_error()) << text;
        EXPECT_TRUE(refused.error().message.starts_with("Failed to decode Pixi static overlay image")) << refused.error().message;
        EXPECT_FALSE(fs::exists(other));
    }

    // The job's own earlier result is replaced, and the result is at the output
    // (never a scratch file that the next start removes); a file the program
    // did not make is refused before any work.
    auto again = app.call("overlay_one_sentence_pixi_static_image", { { "inputVideoPath", input.string() }, { "outputPath", out.string() },
                                                                      { "imageDataUrl", png_base64("white", 8, 8) } });
    ASSERT_FALSE(again.is_error()) << again.error().message;
    EXPECT_EQ(again.value()["filePath"], out.string());
    EXPECT_GT(frame_of(out, 0.2).at(36, 64)[0], 200);
    auto users = app.home.root() / "users.mp4";
    write_file(users, "the user's");
    EXPECT_EQ(app.call("overlay_one_sentence_pixi_static_image", { { "inputVideoPath", input.string() }, { "outputPath", users.string() },
                                                                   { "imageDataUrl", png_base64("white", 8, 8) } })
                  .error()
                  .message,
        "Output file already exists: " + users.string());
    EXPECT_EQ(read_file(users), "the user's");

    fs::create_directories(app.projects() / "p1");
    // A sibling whose path begins with the same characters as the projects folder. A check that
    // compared text prefixes would let it through.
    fs::create_directories(app.home.data_dir() / "vezozevudav-one-sentence" / "projects2");
    // The names try an upper-case extension, a way out of the folder, a subfolder and two dots.
    // The data is empty, so the name has to be judged before the content.
    for (auto name : { "frame_1.PNG", "../frame_1.png", "sub/frame_1.png", "frame_..png" })
        EXPECT_EQ(app.call("write_one_sentence_pixi_text_frame", { { "projectDir", (app.projects() / "p1").string() }, { "frameName", name }, { "dataUrl", "" } })
                      .error()
                      .message,
            "Invalid Pixi text frame name")
            << name;
    // The first path starts inside the area and climbs out through "..", so it has to be resolved
    // before it is compared.
    for (auto dir : { app.projects() / "p1" / ".." / "..", app.home.data_dir() / "vezozevudav-one-sentence" / "projects2" })
        EXPECT_EQ(app.call("prepare_one_sentence_pixi_text_frames", { { "projectDir", dir.string() } }).error().message,
            "Pixi text frame project path is outside one-sentence projects");
    auto prepared = app.call("prepare_one_sentence_pixi_text_frames", { { "projectDir", "file://" + (app.projects() / "p1").string() } });
    ASSERT_FALSE(prepared.is_error()) << prepared.error().message;
    EXPECT_EQ(prepared.value()["frameDir"], (app.projects() / "p1" / "pixi-text-frames").string());
    EXPECT_FALSE(app.call("prepare_one_sentence_pixi_text_frames", { { "projectDir", app.projects().string() } }).is_error());
}

// Through the tool, as the page drives it: a script render canceled through
// its task row from another process fails with "Task canceled" and leaves no
// browser, script or ffmpeg behind.
TEST(OneSentenceScript, TaskCancelEndsAScriptRenderThroughTheTool)
{
    ScopedHome home;
    // Each call is a process of its own, so what they share lies in the home folder: the task row,
    // the project and the output.
    auto created = run_invoke({ "task_create", R"({"input":{"biz":"one_sentence_export"}})" });
    ASSERT_EQ(created.exit_code, 0) << created.err;
    auto task = Json::parse(created.out)["id"].get<std::string>();
    auto html = R"(<html><body><div class="stage-wrap without-source-video"></div><script src="./assets/gsap.min.js"></script>
<script>window.__previewSeek=function(t){document.body.style.background=t<1?'#f00':'#00f';};</script></body></html>)";
    // 120 s at 30 fps are 3600 frames, enough for the render to be still at work when the cancel
    // arrives.
    auto saved = run_invoke({ "save_one_sentence_vezozevudav_project",
        Json { { "specText", "s" }, { "htmlSource", html }, { "compositionJson", R"({"duration":120,"canvas":{"width":32,"height":32}})" },
            { "renderConfig", R"({"width":32,"height":32,"frameRate":30})" } }
            .dump() });
    ASSERT_EQ(saved.exit_code, 0) << saved.err;
    auto project = Json::parse(saved.out)["projectDir"].get<std::string>();
    auto out = home.root() / "canceled.mp4";
    // Its events go to a file as they come, so that the cancel can wait for
    // the first progress report instead of guessing when it has been sent.
    auto events = home.root() / "render-events.txt";
    // The shell sends the tool's standard error to the file and replaces itself with the tool.
    // Program and arguments are passed as parameters, so the JSON needs no quoting.
    auto pending = std::async(std::launch::async, [&] {
        return run_program("/bin/sh", { "-c", "exec \"$0\" \"$@\" 2>'" + events.string() + "'", VORLANE_INVOKE_PATH, "--events",
            "render_one_sentence_vezozevudav_project", Json { { "projectDir", project }, { "taskId", task }, { "outputPath", out.string() } }.dump() });
    });
    // Wait until the script is drawing frames: its encoder (the one process
    // that names the home) runs once the browser is up.
    auto drawing = [&] {
        // Looks through the command lines of the running processes for one that names both the
        // encoder's container and this test's home, which keeps other renders on the machine out.
        for (auto pid : platform::listed_process_ids()) {
            auto cmdline = vorlane::testing::read_proc(pid, "cmdline");
            if (cmdline.find("matroska") != std::string::npos && cmdline.find(home.root().string()) != std::string::npos)
                return true;
        }
        return false;
    };
    ASSERT_TRUE(vorlane::testing::eventually(drawing));
    ASSERT_TRUE(vorlane::testing::eventually([&] { return read_file(events).find("one-sentence-export-progress") != std::string::npos; }));
    auto canceled = run_invoke({ "task_cancel", Json { { "taskId", task } }.dump() });
    ASSERT_EQ(canceled.exit_code, 0) << canceled.err;
    ASSERT_EQ(pending.wait_for(vorlane::testing::patience), std::future_status::ready);
    auto rendered = pending.get();
    // The standard error went to the file, so the captured one is empty and is filled from there
    // for the checks below.
    rendered.err = read_file(events);
    EXPECT_EQ(rendered.exit_code, 1);
    EXPECT_NE(rendered.err.find("Preview HTML render failed: Task canceled"), std::string::npos) << rendered.err;
    EXPECT_NE(rendered.err.find("one-sentence-export-progress"), std::string::npos);
    // Nothing of the render runs on: no process names the home's folders.
    auto leftover = [&] {
        for (auto pid : platform::listed_process_ids()) {
            if (!vorlane::testing::process_alive(pid))
                continue;
            auto cmdline = vorlane::testing::read_proc(pid, "cmdline");
            if (cmdline.find(home.root().string()) != std::string::npos || cmdline.find(project) != std::string::npos)
                return cmdline;
        }
        return std::string();
    };
    std::string left;
    // The outcome of the wait is not checked here: the last value of left is compared afterwards,
    // and its text then appears in the failure.
    vorlane::testing::eventually([&] { return (left = leftover()).empty(); });
    EXPECT_EQ(left, "");
    EXPECT_FALSE(fs::exists(out));
    EXPECT_TRUE(fs::exists(project)) << "a failed render keeps its project";
}

// A session left open is cancelled once it waited too long for its next
// call: its ffmpeg stops and its scratch files go.
TEST(OneSentenceOverlay, IdleSessionsAreCancelled)
{
    ExportApp app;
    auto input = make_clip(app.home.root() / "in.mp4", false, 0.5, "32x32", "black");
    // The short limit applies to the whole process. It is lifted again once the sessions are gone,
    // so that later tests do not lose theirs in the middle of their work.
    one_sentence_pixi::set_session_idle_limit_for_testing(300ms);
    auto file = app.call("prepare_one_sentence_pixi_raw_file", { { "outputPath", (app.home.root() / "a.mp4").string() } });
    ASSERT_FALSE(file.is_error()) << file.error().message;
    // Looked at before the next call: starting the pipe session's ffmpeg can
    // take longer than the idle limit on a busy machine.
    fs::path raw = file.value()["rawFilePath"].get<std::string>();
    EXPECT_TRUE(fs::exists(raw));
    auto pipe = app.call("begin_one_sentence_pixi_raw_overlay",
        { { "inputVideoPath", input.string() }, { "outputPath", (app.home.root() / "b.mp4").string() }, { "width", 32 }, { "height", 32 }, { "fps", 10 } });
    ASSERT_FALSE(pipe.is_error()) << pipe.error().message;
    // Both kinds of session are counted together while waiting and checked apart afterwards, so a
    // failure shows which kind was left open.
    vorlane::testing::eventually([] { return one_sentence_pixi::open_raw_file_sessions() + one_sentence_pixi::open_raw_overlay_sessions() == 0; });
    one_sentence_pixi::set_session_idle_limit_for_testing(std::nullopt);
    EXPECT_EQ(one_sentence_pixi::open_raw_file_sessions(), 0u);
    EXPECT_EQ(one_sentence_pixi::open_raw_overlay_sessions(), 0u);
    // The sweep takes a session out of its map first, then stops it.
    fs::path temp = pipe.value()["tempOutputPath"].get<std::string>();
    vorlane::testing::eventually([&] { return !fs::exists(raw) && !fs::exists(temp); });
    EXPECT_FALSE(fs::exists(raw));
    EXPECT_FALSE(fs::exists(temp));
    // The id of a cancelled session answers like one that never existed, and no file is made anew
    // for it.
    EXPECT_EQ(app.call("append_one_sentence_pixi_raw_file_chunk", { { "sessionId", file.value()["sessionId"] }, { "rgbaBase64", "" } }).error().message,
        "Pixi raw file session not found");
}
