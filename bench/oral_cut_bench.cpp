// The oral pipeline's word cut of a long 1080p talk, next to ffmpeg running
// the same filter script alone on the same machine.
//
//   ninja -C build oral_cut_bench
//   taskset -c 0-3 build/bin/oral_cut_bench [minutes, default 10] [height, default 1080] [rounds, default 2]
//
// Each round runs both, in alternating order (ffmpeg first in odd rounds); the
// best of each is reported, so a busy neighbour on a shared machine skews
// neither side.
#include "child_timing.h"
#include <base/log.h>
#include <chrono>
#include <commands/dispatcher.h>
#include <commands/oral/oral_pipeline.h>
#include <commands/user/command_utils.h>
#include <cstdio>
#include <functional>
#include <fmt/format.h>
#include <platform/process.h>
#include <state/app_state.h>
#include <support/test_env.h>

using namespace vorlane;
using namespace vorlane::testing;
using namespace vorlane::bench;

int main(int argc, char** argv)
{
    int minutes = argc > 1 ? std::stoi(argv[1]) : 10;
    int height = argc > 2 ? std::stoi(argv[2]) : 1080;
    int rounds = argc > 3 ? std::max(1, std::stoi(argv[3])) : 2;
    int width = height * 16 / 9;
    double total = minutes * 60.0;
    ScopedHome home;
    auto work = home.root() / "bench";
    fs::create_directories(work);

    // The talk: moving test pattern, a tone for speech, a pause of 1.5 s every 10 s.
    auto source = work / "talk.mp4";
    auto made = Clock::now();
    if (!run_ffmpeg({ "-nostdin", "-y", "-f", "lavfi", "-i", fmt::format("testsrc2=s={}x{}:r=25:d={}", width, height, total), "-f", "lavfi", "-i",
            fmt::format("aevalsrc='if(gt(mod(t,10),8.5),0,0.3*sin(2*PI*220*t))':s=44100:d={}", total), "-c:v", "libx264", "-preset", "ultrafast",
            "-pix_fmt", "yuv420p", "-c:a", "aac", source.string() }))
        return 1;
    fmt::print("source: {} min {}x{} made in {:.1f} s\n", minutes, width, height, seconds_since(made));
    std::fflush(stdout);

    // Words of 0.25 s through each stretch of speech; every pause is a gap
    // entry to delete, and every 30 s a word is deleted as a filler.
    Json words = Json::array();
    Json deleted = Json::array();
    for (double block = 0; block < total; block += 10) {
        for (double t = block; t + 0.25 <= block + 8.5 + 1e-9; t += 0.25) {
            if (std::fmod(t, 30.0) < 1e-9)
                deleted.push_back(words.size());
            words.push_back({ { "text", "字" }, { "start", t }, { "end", t + 0.25 } });
        }
        deleted.push_back(words.size());
        words.push_back({ { "text", "" }, { "start", block + 8.5 }, { "end", block + 10 }, { "isGap", true } });
    }

    HeadlessApp headless(home.root() / "tmp" / "vorlane-temp");
    auto& app = headless.app;
    auto body = HeadlessApp::body("execute_oral_pipeline_cut");
    // ffmpeg alone with the script and arguments the command uses.
    auto duration = probe_video_duration_seconds("ffprobe", source).value();
    std::set<uint64_t> deleted_set;
    for (auto& index : deleted)
        deleted_set.insert(index.get<uint64_t>());
    std::vector<OralWord> word_list = read_oral_words(words).value();
    auto ranges = kept_word_ranges(word_list, deleted_set, 0.08, duration);
    auto script = work / "script.txt";
    (void)write_whole_text_file(script, oral_filter_script(ranges, true));
    auto run_alone = [&] {
        return run_ffmpeg({ "-nostdin", "-y", "-i", source.string(), "-filter_complex_script", script.string(), "-map", "[vout]", "-map", "[aout]", "-c:v",
            "libx264", "-crf", "18", "-preset", "medium", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "128k", "-movflags", "+faststart",
            (work / "alone.mp4").string() });
    };
    Json arguments = { { "videoPath", source.string() }, { "originalName", "talk.mp4" }, { "outputDir", (work / "out").string() }, { "words", words },
        { "deletedIndices", deleted }, { "options", Json::object() } };
    double output_duration = 0;
    auto run_command = [&] {
        auto reply = body(app, CommandArgs("execute_oral_pipeline_cut", shell::Payload(arguments)));
        if (reply.is_error()) {
            fmt::print(stderr, "cut failed: {}\n", reply.error().message);
            return false;
        }
        output_duration = reply.value()["outputDuration"].get<double>();
        std::error_code ignored;
        fs::remove(reply.value()["videoPath"].get<std::string>(), ignored);
        return true;
    };

    BestTime alone, command;
    if (!alternate_rounds(rounds, alone, run_alone, command, run_command,
            [&](int round) { fmt::print("round {}: ffmpeg alone {:.2f} s, command {:.2f} s (best so far)\n", round, alone.wall, command.wall); }))
        return 1;
    double ffmpeg_seconds = alone.wall, ffmpeg_cpu = alone.cpu, command_seconds = command.wall, command_cpu = command.cpu;

    fmt::print("ranges kept: {}, output {:.1f} s of {:.1f} s\n", ranges.size(), output_duration, duration);
    fmt::print("ffmpeg alone, same script:  {:.2f} s wall, {:.2f} s CPU\n", ffmpeg_seconds, ffmpeg_cpu);
    fmt::print("execute_oral_pipeline_cut: {:.2f} s wall, {:.2f} s CPU\n", command_seconds, command_cpu);
    fmt::print("ratio: {:.3f}x wall, {:.3f}x CPU (goal <= 1.1x)\n", command_seconds / ffmpeg_seconds, command_cpu / ffmpeg_cpu);
    return 0;
}
