// Native text export of a 10 s 1080p30 clip with 20 text layers, static (the
// ffmpeg overlay fast path) and animated (the decode-composite-encode loop),
// each as a ratio to a plain ffmpeg re-encode of the same clip (libx264
// veryfast, audio copied) measured in the same run. Run it once as it is and
// once under `taskset -c 0-7` for the 8-core figures.
//
//   native_export_bench [rounds]

#include <algorithm>
#include <chrono>
#include <commands/one_sentence_native_text/font_registry.h>
#include <commands/one_sentence_native_text/native_text_export.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <iterator>
#include <platform/process.h>
#include <state/app_state.h>
#include <string>
#include <thread>
#include <vector>

using namespace vorlane;
using namespace vorlane::native_text;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

static double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

static double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

static Json composition(bool animated, int round)
{
    Json layers = Json::array();
    for (int index = 0; index < 20; ++index) {
        int column = index % 4, row = index / 4;
        // A fresh text per round and kind, so no export finds its textures cached.
        Json layer = {
            { "id", fmt::format("layer-{}", index) },
            { "type", "text" },
            { "textRenderMode", "native" },
            { "content", fmt::format("字幕 {} {} {}", animated ? "动" : "静", round, index) },
            { "rect", { { "x", 40 + column * 470 }, { "y", 30 + row * 205 }, { "width", 440 }, { "height", 180 } } },
            { "start", 0 },
            { "end", 10 },
            { "style", { { "fontSize", 64 }, { "color", "#ffffff" }, { "zIndex", index } } },
        };
        if (animated)
            layer["animation"] = { { "duration", 0.8 }, { "enter", index % 2 ? "slide_up" : "zoom_in" }, { "exit", "fade" } };
        layers.push_back(layer);
    }
    return { { "canvas", { { "width", 1920 }, { "height", 1080 } } }, { "duration", 10 }, { "timelineLayers", layers } };
}

int main(int argc, char** argv)
{
    int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    auto folder = fs::temp_directory_path() / fmt::format("native-export-bench-{}", ::getpid());
    fs::create_directories(folder);
    auto ffmpeg = platform::find_program("ffmpeg").value_or("ffmpeg");
    auto ffprobe = platform::find_program("ffprobe").value_or("ffprobe");
    auto clip = folder / "clip.mp4";
    auto make_clip = fmt::format("{} -v error -y -f lavfi -i testsrc2=s=1920x1080:r=30:d=10 -f lavfi -i sine=f=440:d=10 -c:v libx264 -preset ultrafast "
                                 "-pix_fmt yuv420p -c:a aac -shortest {}",
        ffmpeg.string(), clip.string());
    if (std::system(make_clip.c_str()) != 0) {
        std::fprintf(stderr, "could not make the clip\n");
        return 1;
    }

    const char* font_path = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";
    std::ifstream file(font_path, std::ios::binary);
    auto bytes = std::make_shared<std::vector<uint8_t>>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    {
        auto registry = native_font_registry().lock(font_registry_poisoned).release_value();
        if (auto registered = register_native_font(*registry, "vezaza-sans-cn", bytes, font_path, "registered-font"); registered.is_error()) {
            std::fprintf(stderr, "%s\n", registered.error().message.c_str());
            return 1;
        }
    }

    AppState state;
    state.ffmpeg_path = ffmpeg;
    state.ffprobe_path = ffprobe;
    state.temp_dir = folder;
    AppHandle app;
    app.state = &state;

    std::vector<double> plain, fast, loop;
    for (int round = 0; round < rounds; ++round) {
        auto start = Clock::now();
        auto reencode = fmt::format("{} -v error -y -i {} -c:v libx264 -preset veryfast -crf 18 -pix_fmt yuv420p -c:a copy {}", ffmpeg.string(),
            clip.string(), (folder / "plain.mp4").string());
        if (std::system(reencode.c_str()) != 0)
            return 1;
        plain.push_back(seconds_since(start));

        for (bool animated : { false, true }) {
            auto output = folder / (animated ? "animated.mp4" : "static.mp4");
            start = Clock::now();
            auto exported = export_native_text_overlay(app, clip.string(), output.string(), composition(animated, round).dump(), std::nullopt);
            double elapsed = seconds_since(start);
            if (exported.is_error()) {
                std::fprintf(stderr, "export failed: %s\n", exported.error().message.c_str());
                return 1;
            }
            auto backend = exported.value().value("backend", "");
            bool expected = animated ? backend != "ffmpeg-static-overlay-compat-session" : backend == "ffmpeg-static-overlay-compat-session";
            if (!expected) {
                std::fprintf(stderr, "unexpected export path %s\n", backend.c_str());
                return 1;
            }
            (animated ? loop : fast).push_back(elapsed);
            if (animated && std::getenv("NATIVE_EXPORT_BENCH_VERBOSE"))
                std::printf("  loop timings %s\n", exported.value()["exportSession"]["timingMs"].dump().c_str());
        }
        std::printf("round %d: plain %.2f s, static %.2f s, animated %.2f s\n", round + 1, plain.back(), fast.back(), loop.back());
    }
    double base = median(plain);
    std::printf("cores %u, median of %d: plain re-encode %.2f s; static fast path %.2f s (%.2fx); animated loop %.2f s (%.2fx)\n",
        std::thread::hardware_concurrency(), rounds, base, median(fast), median(fast) / base, median(loop), median(loop) / base);
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return 0;
}
