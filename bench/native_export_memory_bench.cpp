// Peak memory of a native export with one video layer, by the layer's
// length: a 1920×1080 clip of L seconds with a 1920×1080 video layer of L
// seconds over it, made into frames by the media layer bridge as the page
// has it done, then exported through the decode-composite-encode loop.
// Each length runs in a process of its own, which reports its own peak
// resident set (the ffmpeg children are not counted: they are the same
// whatever this program holds).
//
//   native_export_memory_bench [seconds...]        (default: 10 60 180)
//   native_export_memory_bench --decoded [seconds]  the frames held the way
//       the export held them before it streamed them (every frame decoded,
//       and a filled copy in the frame session), without the encode
//
// Needs ffmpeg and ffprobe on PATH.

#include "child_timing.h"
#include <commands/one_sentence_bridges/media_bridge.h>
#include <commands/one_sentence_native_text/frame_session.h>
#include <commands/one_sentence_native_text/native_text_export.h>
#include <commands/one_sentence_native_text/raster_bridge.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <platform/process.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace vorlane;
using namespace vorlane::native_text;
using vorlane::bench::Clock;
using vorlane::bench::seconds_since;
namespace fs = std::filesystem;

static constexpr uint32_t width = 1920;
static constexpr uint32_t height = 1080;

static double peak_rss_mib()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0;
}

static bool make_clip(const fs::path& path, int seconds, const char* pattern)
{
    return bench::run_ffmpeg({ "-v", "error", "-y", "-f", "lavfi", "-i", fmt::format("{}=s={}x{}:r=30:d={}", pattern, width, height, seconds), "-f", "lavfi",
        "-i", fmt::format("sine=f=440:d={}", seconds), "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest",
        path.string() });
}

// One length, in this process: prints "<seconds> <frames> <peak MiB> <wall s>".
static int run_one(int seconds, bool decoded)
{
    auto folder = fs::temp_directory_path() / fmt::format("native-export-memory-bench-{}", ::getpid());
    fs::create_directories(folder);
    struct Cleanup {
        fs::path folder;
        ~Cleanup()
        {
            std::error_code ignored;
            fs::remove_all(folder, ignored);
        }
    } cleanup { folder };
    auto base = folder / "base.mp4";
    auto layer = folder / "layer.mp4";
    if (!make_clip(base, seconds, "testsrc2") || !make_clip(layer, seconds, "testsrc"))
        return 1;

    AppState state;
    state.ffmpeg_path = platform::find_program("ffmpeg").value_or("ffmpeg");
    state.ffprobe_path = platform::find_program("ffprobe").value_or("ffprobe");
    state.temp_dir = folder;
    AppHandle app;
    app.state = &state;

    Json entries = Json::array({ { { "id", "clip" }, { "kind", "video" }, { "path", layer.string() }, { "start", 0 }, { "end", seconds }, { "x", 0 },
        { "y", 0 }, { "width", width }, { "height", height }, { "fit", "cover" } } });
    auto bridge = one_sentence::prepare_media_layer_bridge(app, entries.dump(), 24, width, height, std::nullopt);
    if (bridge.is_error()) {
        std::fprintf(stderr, "media bridge failed: %s\n", bridge.error().message.c_str());
        return 1;
    }
    auto frames = bridge.value()["assets"][0]["frames"].size();
    Json document = { { "assets", bridge.value()["assets"] }, { "fps", 24 } };
    Json composition = { { "canvas", { { "width", width }, { "height", height } } }, { "duration", seconds }, { "timelineLayers", Json::array() },
        { "nativeRasterBridge", document }, { "nativeRasterBridgeManifest", document } };

    auto started = Clock::now();
    if (decoded) {
        auto layers = prepare_studio_raster_layers(composition, seconds, false, RasterPixels::Loaded);
        if (layers.is_error()) {
            std::fprintf(stderr, "%s\n", layers.error().message.c_str());
            return 1;
        }
        auto compositor = create_frame_compositor_pipelines(CompositorBackend::Cpu);
        if (compositor.is_error())
            return 1;
        auto session = build_native_frame_session(compositor.release_value(), width, height, layers.value().layers, true, export_fps, seconds);
        if (session.is_error())
            return 1;
    } else {
        auto exported = export_native_text_overlay(app, base.string(), (folder / "out.mp4").string(), composition.dump(), std::nullopt);
        if (exported.is_error()) {
            std::fprintf(stderr, "export failed: %s\n", exported.error().message.c_str());
            return 1;
        }
    }
    std::printf("%d %zu %.0f %.1f\n", seconds, frames, peak_rss_mib(), seconds_since(started));
    return 0;
}

int main(int argc, char** argv)
{
    std::vector<std::string> arguments(argv + 1, argv + argc);
    if (arguments.size() == 3 && arguments[0] == "--one")
        return run_one(std::atoi(arguments[1].c_str()), arguments[2] == "decoded");
    bool decoded = !arguments.empty() && arguments[0] == "--decoded";
    if (decoded)
        arguments.erase(arguments.begin());
    std::vector<int> lengths;
    for (auto& argument : arguments)
        lengths.push_back(std::max(1, std::atoi(argument.c_str())));
    if (lengths.empty())
        lengths = decoded ? std::vector<int> { 10 } : std::vector<int> { 10, 60, 180 };

    std::printf("| layer length | layer frames | peak RSS | wall |\n|---|---|---|---|\n");
    for (int seconds : lengths) {
        int pipe_fds[2];
        if (::pipe(pipe_fds) != 0)
            return 1;
        pid_t child = ::fork();
        if (child == 0) {
            ::dup2(pipe_fds[1], 1);
            ::close(pipe_fds[0]);
            ::close(pipe_fds[1]);
            auto length = std::to_string(seconds);
            const char* mode = decoded ? "decoded" : "streamed";
            ::execl("/proc/self/exe", argv[0], "--one", length.c_str(), mode, static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(pipe_fds[1]);
        std::string reply;
        char buffer[256];
        ssize_t count;
        while ((count = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0)
            reply.append(buffer, static_cast<size_t>(count));
        ::close(pipe_fds[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        int length = 0;
        size_t frames = 0;
        double peak = 0, wall = 0;
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || std::sscanf(reply.c_str(), "%d %zu %lf %lf", &length, &frames, &peak, &wall) != 4) {
            std::printf("| %d s | failed (status %d) | | |\n", seconds, status);
            continue;
        }
        std::printf("| %d s | %zu | %.0f MiB | %.1f s |\n", length, frames, peak, wall);
        std::fflush(stdout);
    }
    return 0;
}
