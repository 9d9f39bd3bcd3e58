/*
 * Builds the kill trials for the program's media and library calls. Each builder pairs a start
 * function, which fills the fresh home and returns the calls for the child, with a check that
 * reads what the kill left there. Trials of one long media call set steps to 1 and draw the pause
 * over the length of the run, while trials of many short saves count one step per call and keep
 * the default pause. The checks accept missing output, since the kill may come before anything was
 * written, and report only what stands under a final name without being whole. Source media is
 * generated once and shared by all trials.
 */
#include "media_crash_trials.h"

#include "test_env.h"
#include <base/json.h>
#include <base/sqlite.h>
#include <fmt/format.h>
#include <mutex>
#include <platform/process.h>
#include <cstring>
#include <sodium.h>

namespace vorlane::testing {

namespace {

// Media made once per process with ffmpeg's generators and copied into each
// trial's home.
struct Fixtures {
    fs::path folder;
    fs::path talk;  // 4 s, 320x180, with sound
    fs::path cover; // a small PNG
    fs::path long_talk; // 90 s, tiny picture, with sound: an audio extraction that takes a while
};

// Trials may run side by side, so the first caller generates the files inside call_once while the
// others wait; afterwards the files are only read or copied.
const Fixtures& fixtures()
{
    static std::once_flag once;
    static Fixtures made;
    std::call_once(once, [] {
        made.folder = make_temp_dir("vorlane-crash-media");
        made.talk = made.folder / "talk.mp4";
        made.cover = made.folder / "cover.png";
        run_program("ffmpeg", { "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=320x180:r=25:d=4", "-f", "lavfi", "-i", "sine=f=440:d=4", "-c:v",
                                  "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", made.talk.string() });
        run_program("ffmpeg", { "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=96x64", "-frames:v", "1", made.cover.string() });
        made.long_talk = made.folder / "long.mp4";
        // At 2 frames per second the 90 s hold just 180 tiny pictures, so nearly all the work of a
        // run on this file is in its sound.
        run_program("ffmpeg", { "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=gray:s=32x32:r=2:d=90", "-f", "lavfi", "-i", "sine=f=440:d=90", "-c:v",
                                  "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", made.long_talk.string() });
    });
    return made;
}

// The encoded length counts the closing NUL that libsodium writes, so the string is cut back to
// the text. Four bytes, for example, reserve 9 characters and leave 8.
std::string base64_of(const std::string& bytes)
{
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(std::strlen(out.c_str()));
    return out;
}

// A video under its final name must play to a duration.
bool playable(const fs::path& video)
{
    // With these options ffprobe prints the bare duration. A reply that is no number, such as
    // "N/A", leaves end at the start of the text and counts as unplayable, as does a failed run.
    auto run = run_program("ffprobe", { "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", video.string() });
    char* end = nullptr;
    double seconds = std::strtod(run.out.c_str(), &end);
    return run.exit_code == 0 && end != run.out.c_str() && seconds > 0.1;
}

// Final names only: the program's partial names start with a dot.
std::vector<fs::path> finals_in(const fs::path& folder, std::string_view extension)
{
    // The error_code forms turn a folder that does not exist yet into an empty list instead of an
    // exception. The extension is compared with its dot and in exact case.
    std::vector<fs::path> found;
    std::error_code error;
    for (auto it = fs::directory_iterator(folder, error); !error && it != fs::directory_iterator(); it.increment(error)) {
        auto name = it->path().filename().string();
        if (!name.starts_with(".") && it->path().extension() == extension)
            found.push_back(it->path());
    }
    return found;
}

// Partial files with a dot name are no finding here: a killed run may leave them, and whether they
// outlive the next start is settled through check_after_restart.
std::vector<std::string> unplayable_videos(const fs::path& folder)
{
    std::vector<std::string> torn;
    for (auto& video : finals_in(folder, ".mp4"))
        if (!playable(video))
            torn.push_back("partial: unplayable video under its final name: " + video.string());
    return torn;
}

// A home without a database is sound, as the kill may precede its creation. Otherwise SQLite first
// recovers from any journal the killed writer left, so a half-done transaction is no finding by
// itself; only a database that cannot be opened, queried or verified is.
std::vector<std::string> library_integrity(const TrialHome& home)
{
    auto path = home.data_dir() / "database" / "vorlane.db";
    std::error_code error;
    if (!fs::exists(path, error))
        return {};
    auto opened = sqlite::Database::open(path);
    if (opened.is_error())
        return { "cannot open the library: " + opened.error().message };
    auto rows = opened.value().query("PRAGMA integrity_check");
    if (rows.is_error())
        return { "integrity check failed: " + rows.error().message };
    // A sound database answers with the single row "ok". Otherwise the rows describe problems, and
    // the first one is enough for the finding; a NULL becomes an empty text and so counts as a
    // failure too.
    auto text = sqlite::as_text(rows.value().at(0).at(0)).value_or("");
    return text == "ok" ? std::vector<std::string>() : std::vector<std::string> { "integrity check: " + text };
}

// A kill lands anywhere in a run of about `run` long.
std::function<std::chrono::microseconds(std::mt19937&)> anywhere_in(std::chrono::milliseconds run)
{
    // Both ends are included and the milliseconds become microseconds: a run of 4000 ms gives
    // pauses from 0 to 4,000,000 µs.
    return [run](std::mt19937& random) {
        return std::chrono::microseconds(std::uniform_int_distribution<int64_t>(0, run.count() * 1000)(random));
    };
}

// Eight words, each 0.45 s long and 0.5 s after the one before. The last runs from 3.5 to 3.95 s,
// so all of them fit inside the 4 s talk.
Json oral_words()
{
    Json words = Json::array();
    for (int i = 0; i < 8; ++i)
        words.push_back({ { "text", fmt::format("词{}", i) }, { "start", i * 0.5 }, { "end", i * 0.5 + 0.45 } });
    return words;
}

// The page's picture depends on the time passed to __previewSeek alone: red before 0.5, blue from
// then on.
std::string scene_html()
{
    return R"(<!doctype html><html><body style="margin:0;background:#000">
<div class="stage-wrap without-source-video"><div id="a" style="position:absolute;inset:0;background:#f00"></div></div>
<script src="./assets/gsap.min.js"></script>
<script>window.__previewSeek=function(t){document.getElementById('a').style.background=t<0.5?'#f00':'#00f';};</script></body></html>)";
}

// The composition and the render settings travel as JSON text inside strings, not as nested
// objects, and both give 64x64. The index changes only the spec text, so saves differ while the
// scene stays the same.
Json project_save(int index)
{
    return { { "specText", fmt::format("spec {}", index) }, { "htmlSource", scene_html() },
        { "compositionJson", R"({"duration":1,"canvas":{"width":64,"height":64}})" }, { "renderConfig", R"({"width":64,"height":64,"frameRate":6})" } };
}

// With steps at 1 the kill waits for no progress line, so the chosen pause alone decides where in
// the cut it falls. The other trials of a single call work the same way.
CrashTrial oral_cut()
{
    CrashTrial trial;
    trial.name = "oral-cut";
    trial.steps = 1;
    trial.choose_pause = anywhere_in(std::chrono::milliseconds(4000));
    trial.check_after_restart = true;
    trial.start = [](const TrialHome& home, std::mt19937&) {
        fs::create_directories(home.root / "in");
        fs::copy_file(fixtures().talk, home.root / "in" / "演讲.mp4");
        // Deleting words 2 and 5 leaves three runs of kept words, 0 to 1, 3 to 4 and 6 to 7, so
        // the cut has to join separate pieces of the talk.
        Json args { { "videoPath", (home.root / "in" / "演讲.mp4").string() }, { "originalName", "演讲.mp4" }, { "outputDir", (home.root / "out").string() },
            { "words", oral_words() }, { "deletedIndices", { 2, 5 } }, { "options", Json::object() } };
        return invoke_calls({ { "execute_oral_pipeline_cut", args.dump() } });
    };
    trial.check = [](const TrialHome& home) {
        auto torn = unplayable_videos(home.root / "out");
        for (auto& subtitle : finals_in(home.root / "out", ".srt")) {
            std::error_code error;
            // When the size cannot be read, file_size returns the largest value rather than 0, so
            // only a file known to be empty is reported.
            if (fs::file_size(subtitle, error) == 0)
                torn.push_back("partial: empty subtitles under their final name: " + subtitle.string());
        }
        return torn;
    };
    return trial;
}

CrashTrial subtitle_burn()
{
    CrashTrial trial;
    trial.name = "subtitle-burn";
    trial.steps = 1;
    trial.choose_pause = anywhere_in(std::chrono::milliseconds(4000));
    trial.check_after_restart = true;
    trial.start = [](const TrialHome& home, std::mt19937&) {
        fs::create_directories(home.root / "in");
        fs::copy_file(fixtures().talk, home.root / "in" / "talk.mp4");
        Json style { { "style", { { "fontName", "Microsoft YaHei" }, { "fontSize", 40 }, { "fontColor", "#FFFFFF" } } }, { "subtitlePosition", "bottom" } };
        // Both segments end before the 4 s of the talk are over.
        Json segments = Json::array({ { { "start", 0.2 }, { "end", 1.5 }, { "text", "第一句" } }, { { "start", 1.8 }, { "end", 3.5 }, { "text", "第二句" } } });
        Json args { { "videoUrl", "file://" + (home.root / "in" / "talk.mp4").string() }, { "text", "脚本" }, { "subtitleTemplate", style },
            { "subtitleSettings", Json::object() }, { "subtitleSegments", segments }, { "addBgm", false } };
        return invoke_calls({ { "generate_subtitle_video_local", args.dump() } });
    };
    // The call is given no output path, so the result is looked for in the program's own data
    // folder, not in a folder the trial made.
    trial.check = [](const TrialHome& home) { return unplayable_videos(home.data_dir() / "generated-videos"); };
    return trial;
}

// The audio track of a talk, extracted into the scratch folder for recognition.
CrashTrial audio_extract()
{
    CrashTrial trial;
    trial.name = "audio-extract";
    trial.steps = 1;
    trial.choose_pause = anywhere_in(std::chrono::milliseconds(1500));
    trial.check_after_restart = true;
    // The finished track stays for the page to send on.
    trial.kept_in_scratch = { "long.mp3" };
    trial.start = [](const TrialHome& home, std::mt19937&) {
        fs::create_directories(home.root / "in");
        fs::copy_file(fixtures().long_talk, home.root / "in" / "long.mp4");
        return invoke_calls({ { "extract_audio", Json { { "videoPath", (home.root / "in" / "long.mp4").string() } }.dump() } });
    };
    trial.check = [](const TrialHome& home) {
        std::vector<std::string> torn;
        // The track takes the stem of its source, long.mp4 to long.mp3. The name must match the
        // entry in kept_in_scratch, or a finished track would count as a leftover after the
        // restart.
        auto track = home.temp_dir() / "vorlane-temp" / "long.mp3";
        std::error_code error;
        if (!fs::exists(track, error))
            return torn;
        auto run = run_program("ffprobe", { "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", track.string() });
        // A track cut short can still play, so being playable is not enough here: the source lasts
        // 90 s, and anything under 89 s is torn. Output that is no number reads as 0 and fails as
        // well.
        if (run.exit_code != 0 || std::strtod(run.out.c_str(), nullptr) < 89)
            torn.push_back("partial: the extracted track under its final name is not whole: " + run.out);
        return torn;
    };
    return trial;
}

// The studio's template presets, saved one version after another.
CrashTrial studio_library()
{
    CrashTrial trial;
    trial.name = "studio-library";
    // Must match the number of calls made below: the kill then follows 0 to 29 replies, so it can
    // hit the first save as well as the last. The other trials of repeated saves pair steps and
    // calls in the same way.
    trial.steps = 30;
    trial.check_after_restart = true;
    trial.start = [](const TrialHome&, std::mt19937&) {
        std::vector<std::pair<std::string, std::string>> calls;
        for (int i = 0; i < 30; ++i) {
            Json presets { { "version", 1 }, { "presets", Json::array() } };
            // The file grows from one preset to twelve and then drops back: save 11 writes twelve,
            // about 49 KB of padding, and save 12 writes one. So versions replace both shorter and
            // longer ones.
            for (int p = 0; p <= i % 12; ++p)
                presets["presets"].push_back({ { "id", fmt::format("preset-{}", p) }, { "name", fmt::format("预设 {} 第 {} 版", p, i) },
                    { "padding", std::string(4096, 'x') } });
            calls.emplace_back("write_one_sentence_studio_library_local", Json { { "library", "presets" }, { "text", presets.dump() } }.dump());
        }
        return invoke_calls(calls);
    };
    trial.check = [](const TrialHome& home) {
        std::vector<std::string> torn;
        auto path = home.data_dir() / "one-sentence-video" / "template-presets" / "presets.json";
        std::error_code error;
        // Parsing without exceptions yields a discarded value for broken text, which is no object,
        // so a truncated or mixed file is reported and not thrown.
        if (fs::exists(path, error) && !Json::parse(read_file(path), nullptr, false).is_object())
            torn.push_back("partial: presets.json does not read back");
        return torn;
    };
    return trial;
}

CrashTrial cover_save()
{
    CrashTrial trial;
    trial.name = "cover-save";
    trial.steps = 20;
    trial.check_after_restart = true;
    trial.start = [](const TrialHome&, std::mt19937&) {
        // All twenty saves carry the same picture under different template ids, so the check can
        // hold any cover it finds against one source.
        auto data = "data:image/png;base64," + base64_of(read_file(fixtures().cover));
        std::vector<std::pair<std::string, std::string>> calls;
        for (int i = 0; i < 20; ++i)
            calls.emplace_back("save_cover_image_local", Json { { "imageBase64", data }, { "templateId", fmt::format("t{}", i) } }.dump());
        return invoke_calls(calls);
    };
    trial.check = [](const TrialHome& home) {
        std::vector<std::string> torn;
        auto source = read_file(fixtures().cover);
        // The comparison is byte for byte, so it relies on the program storing the decoded picture
        // unchanged; a cover encoded anew would be reported as torn.
        for (auto& cover : finals_in(home.data_dir() / "generated-covers", ".png"))
            if (read_file(cover) != source)
                torn.push_back("partial: a cover under its final name is not the picture saved: " + cover.string());
        return torn;
    };
    return trial;
}

CrashTrial project_save_trial()
{
    CrashTrial trial;
    trial.name = "project-save";
    trial.steps = 10;
    trial.check_after_restart = true;
    trial.start = [](const TrialHome&, std::mt19937&) {
        std::vector<std::pair<std::string, std::string>> calls;
        for (int i = 0; i < 10; ++i)
            calls.emplace_back("save_one_sentence_vezozevudav_project", project_save(i).dump());
        return invoke_calls(calls);
    };
    trial.check = [](const TrialHome& home) {
        std::vector<std::string> torn;
        std::error_code error;
        auto projects = home.data_dir() / "vezozevudav-one-sentence" / "projects";
        for (auto it = fs::directory_iterator(projects, error); !error && it != fs::directory_iterator(); it.increment(error)) {
            // A folder whose name starts with a dot is still being put together and may lack
            // files. Under any other name it claims to be a finished project.
            auto name = it->path().filename().string();
            if (name.starts_with("."))
                continue;
            // Each missing file is a finding of its own, so one project can add up to three. Only
            // presence is tested, not content.
            for (auto file : { "index.html", "video-spec.md", "render-config.json" })
                if (!fs::exists(it->path() / file))
                    torn.push_back(fmt::format("partial: project {} without {}", name, file));
        }
        return torn;
    };
    return trial;
}

CrashTrial one_sentence_export()
{
    CrashTrial trial;
    trial.name = "one-sentence-export";
    trial.steps = 1;
    trial.choose_pause = anywhere_in(std::chrono::milliseconds(6000));
    trial.check_after_restart = true;
    trial.start = [](const TrialHome& home, std::mt19937&) {
        // The project is saved beforehand, by a run of its own: the trial is the export.
        fs::create_directories(home.root / "out");
        // Runs to its end before the child's command is returned, so the kill cannot hit it. It
        // needs the home's environment, or the project would be saved outside the trial's home.
        auto saved = run_program(VORLANE_INVOKE_PATH, { "save_one_sentence_vezozevudav_project", project_save(0).dump() }, home.environment());
        auto project = Json::parse(saved.out, nullptr, false);
        // A reply that did not parse is no object, and value() would throw on it; the directory is
        // then left empty.
        Json args { { "projectDir", project.is_object() ? project.value("projectDir", "") : "" },
            { "outputPath", (home.root / "out" / "export.mp4").string() } };
        return invoke_calls({ { "render_one_sentence_vezozevudav_project", args.dump() } });
    };
    trial.check = [](const TrialHome& home) { return unplayable_videos(home.root / "out"); };
    return trial;
}

CrashTrial native_export()
{
    CrashTrial trial;
    trial.name = "native-export";
    trial.steps = 1;
    trial.choose_pause = anywhere_in(std::chrono::milliseconds(4000));
    trial.check_after_restart = true;
    trial.start = [](const TrialHome& home, std::mt19937&) {
        fs::create_directories(home.root / "resources" / "fonts");
        fs::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", home.root / "resources" / "fonts" / "黑体.ttf");
        fs::create_directories(home.root / "out");
        // The input lies beside the output, so the check probes it too: an input damaged by the
        // export would also be reported.
        fs::copy_file(fixtures().talk, home.root / "out" / "in.mp4");
        // The box ends at 220 by 160 before its rotation, inside the 320x180 canvas, and the layer
        // is shown for the whole 4 s of the talk.
        Json layer { { "id", "t1" }, { "type", "text" }, { "textRenderMode", "native" }, { "content", "I" },
            { "rect", { { "x", 100 }, { "y", 20 }, { "width", 120 }, { "height", 140 }, { "rotate", 30 } } }, { "start", 0 }, { "end", 4 },
            { "style", { { "fontSize", 120 }, { "color", "#ffffff" } } } };
        Json composition { { "canvas", { { "width", 320 }, { "height", 180 } } }, { "timelineLayers", Json::array({ layer }) } };
        Json args { { "inputVideoPath", (home.root / "out" / "in.mp4").string() }, { "outputPath", (home.root / "out" / "native.mp4").string() },
            { "compositionJson", composition.dump() } };
        auto command = invoke_calls({ { "overlay_one_sentence_native_text_layers", args.dump() } });
        // Added to the home's environment, this points the program at the resources folder
        // prepared above, where the font was copied under the name it has there.
        command.environment["VORLANE_RESOURCE_INSTALL_DIR"] = (home.root / "resources").string();
        // The text export finds its fonts beside the working folder.
        command.working_directory = home.root;
        return command;
    };
    trial.check = [](const TrialHome& home) { return unplayable_videos(home.root / "out"); };
    return trial;
}

CrashTrial publish_history()
{
    CrashTrial trial;
    trial.name = "publish-history";
    trial.steps = 40;
    trial.check_after_restart = true;
    trial.start = [](const TrialHome&, std::mt19937&) {
        std::vector<std::pair<std::string, std::string>> calls;
        for (int i = 0; i < 40; ++i) {
            Json record { { "title", fmt::format("发布 {}", i) }, { "targets", Json::array({ { { "platform", "douyin" }, { "accountId", "douyin:local" } } }) } };
            // Forty saves share three workflow ids: saves 0, 3 and 6 all go to w0. Most saves
            // therefore meet an id that was used before.
            Json input { { "workflowId", fmt::format("w{}", i % 3) }, { "title", fmt::format("发布 {}", i) }, { "inputJson", record }, { "outputJson", record } };
            calls.emplace_back("save_publish_delivery_history_local", Json { { "input", input } }.dump());
        }
        return invoke_calls(calls);
    };
    // Judges the database as a whole, not which records arrived, because the number of finished
    // saves differs from kill to kill.
    trial.check = library_integrity;
    return trial;
}

CrashTrial hot_samples()
{
    CrashTrial trial;
    trial.name = "hot-samples";
    trial.steps = 30;
    trial.check_after_restart = true;
    trial.start = [](const TrialHome&, std::mt19937&) {
        std::vector<std::pair<std::string, std::string>> calls;
        for (int i = 0; i < 30; ++i) {
            Json videos = Json::array();
            // The ids of two calls never overlap: call 0 sends 7300 to 7304, call 1 sends 7305 to
            // 7309, and the last ends at 7449. The source key stays the same throughout.
            for (int v = 0; v < 5; ++v)
                videos.push_back({ { "id", fmt::format("{}", 7300 + i * 5 + v) }, { "url", fmt::format("/video/{}", 7300 + i * 5 + v) }, { "likes", v } });
            Json input { { "platform", "douyin" }, { "insightMode", "" }, { "sourceKey", "咖啡" }, { "keyword", "咖啡" }, { "videos", videos } };
            calls.emplace_back("save_industry_hot_video_samples", Json { { "input", input } }.dump());
        }
        return invoke_calls(calls);
    };
    trial.check = library_integrity;
    return trial;
}

}

std::vector<CrashTrial> media_crash_trials()
{
    return { oral_cut(), subtitle_burn(), audio_extract(), cover_save(), project_save_trial(), one_sentence_export(), native_export(), publish_history(),
        hot_samples(), studio_library() };
}

// Returns a copy of the trial with exactly this name. An unknown name gives a default trial with
// an empty name and empty start and check functions, which throw when called, so a caller must
// look at the name before running it.
CrashTrial media_crash_trial(const std::string& name)
{
    for (auto& trial : media_crash_trials())
        if (trial.name == name)
            return trial;
    return {};
}

}
