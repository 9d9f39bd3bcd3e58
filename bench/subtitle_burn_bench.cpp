// Thirty subtitle lines burnt into a 60 s 1080p clip by the subtitle video
// command, next to a plain re-encode of the same clip with the same encoder
// settings on the same machine.
//
//   ninja -C build subtitle_burn_bench
//   taskset -c 0-3 build/bin/subtitle_burn_bench [seconds, default 60] [rounds, default 2]
//
// Each round runs both, in alternating order; the best of each is reported,
// so a busy neighbour on a shared machine skews neither side.
#include "child_timing.h"
#include <base/log.h>
#include <chrono>
#include <commands/dispatcher.h>
#include <commands/user/command_utils.h>
#include <cstdio>
#include <fmt/format.h>
#include <functional>
#include <state/app_state.h>
#include <support/test_env.h>

using namespace vorlane;
using namespace vorlane::testing;
using namespace vorlane::bench;

int main(int argc, char** argv)
{
    double total = argc > 1 ? std::stod(argv[1]) : 60;
    int rounds = argc > 2 ? std::max(1, std::stoi(argv[2])) : 2;
    ScopedHome home;
    auto work = home.root() / "bench";
    fs::create_directories(work);

    auto source = work / "clip.mp4";
    auto made = Clock::now();
    if (!run_ffmpeg({ "-nostdin", "-y", "-f", "lavfi", "-i", fmt::format("testsrc2=s=1920x1080:r=30:d={}", total), "-f", "lavfi", "-i",
            fmt::format("sine=f=220:d={}", total), "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", source.string() }))
        return 1;
    fmt::print("source: {:.0f} s 1920x1080 made in {:.1f} s\n", total, seconds_since(made));
    std::fflush(stdout);

    // Thirty lines of two sentences' length, spread over the whole clip.
    Json segments = Json::array();
    for (int i = 0; i < 30; ++i) {
        double start = total * i / 30, end = total * (i + 1) / 30 - 0.1;
        segments.push_back({ { "start", start }, { "end", end }, { "text", fmt::format("第{}句字幕，短视频的口播内容在这里", i + 1) } });
    }
    Json arguments = { { "videoUrl", source.string() }, { "text", "" }, { "subtitleTemplate", { { "style", { { "fontSize", 64 } } } } },
        { "subtitleSettings", Json::object() }, { "subtitleSegments", segments }, { "addBgm", false } };

    HeadlessApp headless(home.root() / "tmp" / "vorlane-temp");
    auto& app = headless.app;
    auto body = HeadlessApp::body("generate_subtitle_video_local");

    // The same encode without subtitles: what the burn costs on top of it.
    auto run_plain = [&] {
        return run_ffmpeg({ "-nostdin", "-hide_banner", "-v", "error", "-y", "-i", source.string(), "-map", "0:v:0", "-map", "0:a:0", "-c:a", "copy", "-c:v",
            "libx264", "-preset", "veryfast", "-crf", "18", "-pix_fmt", "yuv420p", "-movflags", "+faststart", (work / "plain.mp4").string() });
    };
    auto run_command = [&] {
        auto reply = body(app, CommandArgs("generate_subtitle_video_local", shell::Payload(arguments)));
        if (reply.is_error()) {
            fmt::print(stderr, "burn failed: {}\n", reply.error().message);
            return false;
        }
        std::error_code ignored;
        fs::remove(reply.value()["filePath"].get<std::string>(), ignored);
        return true;
    };

    BestTime plain, command;
    if (!alternate_rounds(rounds, plain, run_plain, command, run_command,
            [&](int round) { fmt::print("round {}: plain re-encode {:.2f} s, subtitle burn {:.2f} s (best so far)\n", round, plain.wall, command.wall); }))
        return 1;
    fmt::print("plain re-encode:               {:.2f} s wall, {:.2f} s CPU\n", plain.wall, plain.cpu);
    fmt::print("generate_subtitle_video_local: {:.2f} s wall, {:.2f} s CPU (30 lines)\n", command.wall, command.cpu);
    fmt::print("ratio: {:.3f}x wall, {:.3f}x CPU\n", command.wall / plain.wall, command.cpu / plain.cpu);
    return 0;
}
