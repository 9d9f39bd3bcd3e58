// Native text export of a 10 s 1080p30 clip with 20 text layers, static (the
// ffmpeg overlay fast path) and animated (the decode-composite-encode loop),
// each as a ratio to a plain ffmpeg re-encode of the same clip (libx264
// veryfast, audio copied) measured in the same run. Run it once as it is and
// once under `taskset -c 0-7` for the 8-core figures.
//
// Then the processor time (user + system) of the static path against
// ffmpeg's drawtext drawing the same 20 texts at the same places: the static
// export itself (its ffmpeg and this process), and the overlay run alone over
// the same 20 stills in the form the export builds now and in the form it
// built before (each still a `-loop 1` input, decoded, scaled and converted
// every frame, blended in RGB). Best of the rounds.
//
//   native_export_bench [rounds]

#include <algorithm>
#include <chrono>
#include "child_timing.h"
#include <commands/one_sentence_native_text/font_registry.h>
#include <commands/one_sentence_native_text/image_decode.h>
#include <commands/one_sentence_native_text/native_text_export.h>
#include <commands/one_sentence_native_text/static_fast_path.h>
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

// This process's own processor time.
static double own_cpu_seconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

static int layer_x(int index) { return 40 + index % 4 * 470; }
static int layer_y(int index) { return 30 + index / 4 * 205; }

static Json composition(bool animated, int round)
{
    Json layers = Json::array();
    for (int index = 0; index < 20; ++index) {
        // A fresh text per round and kind, so no export finds its textures cached.
        Json layer = {
            { "id", fmt::format("layer-{}", index) },
            { "type", "text" },
            { "textRenderMode", "native" },
            { "content", fmt::format("字幕 {} {} {}", animated ? "动" : "静", round, index) },
            { "rect", { { "x", layer_x(index) }, { "y", layer_y(index) }, { "width", 440 }, { "height", 180 } } },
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

    // Processor time of the static path against drawtext.
    auto encode = std::vector<std::string> { "-t", "10.000", "-c:v", "libx264", "-preset", "veryfast", "-crf", "18", "-pix_fmt", "yuv420p", "-c:a",
        "copy" };
    auto with_output = [&](std::vector<std::string> arguments, const char* name) {
        arguments.insert(arguments.end(), encode.begin(), encode.end());
        arguments.push_back((folder / name).string());
        return arguments;
    };
    std::string texts;
    std::vector<fs::path> stills;
    std::vector<PreparedNativeLayer> layers;
    for (int index = 0; index < 20; ++index) {
        auto text = fmt::format("drawtext=fontfile={}:text='字幕 静 {}':fontsize=64:fontcolor=white:x={}+(440-tw)/2:y={}+(180-th)/2", font_path, index,
            layer_x(index), layer_y(index));
        texts += "," + text;
        // A stand-in still of the same text, as the export writes one per layer.
        auto still = folder / fmt::format("still-{}.png", index);
        if (!bench::run_ffmpeg({ "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=black@0.0:s=440x180,format=rgba", "-frames:v", "1", "-vf",
                fmt::format("drawtext=fontfile={}:text='字幕 静 {}':fontsize=64:fontcolor=white:x=(w-tw)/2:y=(h-th)/2", font_path, index), still.string() }))
            return 1;
        std::ifstream in(still, std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        PreparedNativeLayer layer;
        layer.layer.id = fmt::format("layer-{}", index);
        layer.layer.x = layer_x(index);
        layer.layer.y = layer_y(index);
        layer.layer.width = 440;
        layer.layer.height = 180;
        layer.layer.end = 10;
        layer.texture = decode_image(bytes).release_value();
        layer.sourceKind = std::string(ordinary_native_text_kind);
        layers.push_back(std::move(layer));
        stills.push_back(still);
    }
    FrameFit fit;
    std::vector<StaticOverlayCrop> crops;
    for (auto& layer : layers)
        crops.push_back(static_overlay_crop(layer.texture.pixels, layer.texture.width, layer.texture.height, static_overlay_placement(layer)));
    auto now_form = static_fast_path_command(clip, folder / "now.mp4", stills, layers, fit, 10, 30, false, crops).arguments;
    // The same with the filter graph on one thread: the small overlays cost
    // less than handing their rows around, but a scaled input would lose its
    // threads, so the export keeps ffmpeg's default.
    auto single_thread_form = now_form;
    single_thread_form.insert(single_thread_form.begin() + 1, { "-filter_complex_threads", "1" });
    // The form built before: every still a looping input, blended in RGB.
    std::vector<std::string> before_form { "-y", "-i", clip.string() };
    std::string graph = "[0:v]scale=1920:1080:flags=bicubic,fps=30[base0]";
    for (int index = 0; index < 20; ++index) {
        before_form.insert(before_form.end(), { "-loop", "1", "-t", "10.000", "-i", stills[index].string() });
        graph += fmt::format(";[{}:v]scale=440:180,format=rgba[nt{}];[base{}][nt{}]overlay=x={}:y={}:enable='gte(t,0.000)*lt(t,10.000)':eof_action=pass:"
                             "format=auto[base{}]",
            index + 1, index, index, index, layer_x(index), layer_y(index), index + 1);
    }
    before_form.insert(before_form.end(), { "-filter_complex", graph, "-map", "[base20]", "-map", "0:a?" });
    before_form = with_output(before_form, "before.mp4");

    bench::BestTime drawtext, now_overlay, single_thread_overlay, before_overlay, plain_cpu, export_cpu;
    for (int round = 0; round < rounds; ++round) {
        if (!plain_cpu.measure([&] { return bench::run_ffmpeg(with_output({ "-y", "-i", clip.string() }, "plain-cpu.mp4")); })
            || !drawtext.measure([&] {
                   return bench::run_ffmpeg(with_output({ "-y", "-i", clip.string(), "-vf", "scale=1920:1080:flags=bicubic,fps=30" + texts }, "drawtext.mp4"));
               })
            || !now_overlay.measure([&] { return bench::run_ffmpeg(now_form); }) || !single_thread_overlay.measure([&] { return bench::run_ffmpeg(single_thread_form); })
            || !before_overlay.measure([&] { return bench::run_ffmpeg(before_form); }))
            return 1;
        // The whole static export, its own process's time included (it renders the texts).
        double own_before = own_cpu_seconds();
        double children_before = bench::children_cpu_seconds();
        auto exported = export_native_text_overlay(app, clip.string(), (folder / "static-cpu.mp4").string(), composition(false, rounds + round).dump(),
            std::nullopt);
        if (exported.is_error())
            return 1;
        export_cpu.cpu = std::min(export_cpu.cpu, own_cpu_seconds() - own_before + bench::children_cpu_seconds() - children_before);
    }
    std::printf("\nprocessor time (user + system), best of %d:\n", rounds);
    std::printf("| run | CPU | to drawtext |\n|---|---|---|\n");
    auto row = [&](const char* name, double cpu) { std::printf("| %s | %.2f s | %.2fx |\n", name, cpu, cpu / drawtext.cpu); };
    row("plain re-encode", plain_cpu.cpu);
    row("ffmpeg drawtext, 20 texts", drawtext.cpu);
    row("static overlay run, before (looping inputs, RGB)", before_overlay.cpu);
    row("static overlay run, now", now_overlay.cpu);
    row("static overlay run, now with one filter thread", single_thread_overlay.cpu);
    row("static export, now (ffmpeg + own process)", export_cpu.cpu);
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return 0;
}
