// Watermark removal from a 60 s 1080p clip by the video command, next to a
// plain re-encode of the same clip with the same encoder settings on the same
// machine: once for a logo inside the picture (one delogo) and once for a
// logo in the corner (cut out, mirrored, filled and laid back).
//
//   ninja -C build video_watermark_bench
//   taskset -c 0-3 build/bin/video_watermark_bench [seconds, default 60] [rounds, default 2]
//
// Each round runs all three, in turns; the best of each is reported, so a busy
// neighbour on a shared machine skews no side.
#include "child_timing.h"
#include <commands/dispatcher.h>
#include <cstdio>
#include <fmt/format.h>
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
            fmt::format("sine=f=220:d={}", total), "-vf", "drawbox=x=1500:y=60:w=320:h=110:color=white@0.8:t=fill,drawbox=x=0:y=960:w=360:h=120:color=white:t=fill",
            "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", source.string() }))
        return 1;
    fmt::print("source: {:.0f} s 1920x1080 made in {:.1f} s\n", total, seconds_since(made));
    std::fflush(stdout);

    HeadlessApp headless(home.root() / "tmp" / "vorlane-temp");
    auto& app = headless.app;
    auto body = HeadlessApp::body("remove_video_watermark");

    auto run_plain = [&] {
        return run_ffmpeg({ "-nostdin", "-hide_banner", "-v", "error", "-y", "-i", source.string(), "-map", "0:v:0", "-map", "0:a:0", "-c:a", "copy", "-c:v",
            "libx264", "-preset", "veryfast", "-crf", "18", "-pix_fmt", "yuv420p", "-movflags", "+faststart", (work / "plain.mp4").string() });
    };
    auto removal = [&](Json region) {
        return [&, region] {
            Json arguments = { { "videoPath", source.string() }, { "regions", Json::array({ region }) } };
            auto reply = body(app, CommandArgs("remove_video_watermark", shell::Payload(arguments)));
            if (reply.is_error()) {
                fmt::print(stderr, "removal failed: {}\n", reply.error().message);
                return false;
            }
            std::error_code ignored;
            fs::remove(reply.value()["outputPath"].get<std::string>(), ignored);
            return true;
        };
    };
    auto inside = removal({ { "x", 1490 }, { "y", 50 }, { "width", 340 }, { "height", 130 } });
    auto corner = removal({ { "x", 0 }, { "y", 950 }, { "width", 370 }, { "height", 130 } });

    BestTime plain, inside_time, corner_time;
    for (int round = 0; round < rounds; ++round) {
        // Each side goes first in turn.
        std::function<bool()> sides[] = { [&] { return plain.measure(run_plain); }, [&] { return inside_time.measure(inside); },
            [&] { return corner_time.measure(corner); } };
        for (int i = 0; i < 3; ++i)
            if (!sides[(round + i) % 3]())
                return 1;
        fmt::print("round {}: plain re-encode {:.2f} s, logo inside {:.2f} s, logo in the corner {:.2f} s (best so far)\n", round + 1, plain.wall,
            inside_time.wall, corner_time.wall);
        std::fflush(stdout);
    }
    fmt::print("plain re-encode:             {:.2f} s wall, {:.2f} s CPU\n", plain.wall, plain.cpu);
    fmt::print("remove_video_watermark (inside): {:.2f} s wall, {:.2f} s CPU\n", inside_time.wall, inside_time.cpu);
    fmt::print("remove_video_watermark (corner): {:.2f} s wall, {:.2f} s CPU\n", corner_time.wall, corner_time.cpu);
    fmt::print("ratio inside: {:.3f}x wall, {:.3f}x CPU\n", inside_time.wall / plain.wall, inside_time.cpu / plain.cpu);
    fmt::print("ratio corner: {:.3f}x wall, {:.3f}x CPU\n", corner_time.wall / plain.wall, corner_time.cpu / plain.cpu);
    return 0;
}
