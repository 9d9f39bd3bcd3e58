// The video converter on a 1080p clip next to ffmpeg running the same
// arguments alone, and the sound-effect search on a long recording: its time
// and the peak memory of the process.
//
//   ninja -C build media_tools_bench
//   taskset -c 0-3 build/bin/media_tools_bench [clip seconds, default 60] [recording minutes, default 10] [rounds, default 1]
//
// Each conversion round runs both, in alternating order; the best of each is
// reported, so a busy neighbour on a shared machine skews neither side.
#include <base/log.h>
#include <chrono>
#include <commands/dispatcher.h>
#include <commands/user/command_utils.h>
#include <commands/video/video_converter.h>
#include <cstdio>
#include <fmt/format.h>
#include <fstream>
#include <functional>
#include <state/app_state.h>
#include <support/test_env.h>
#include <sys/resource.h>

using namespace vorlane;
using namespace vorlane::testing;
using Clock = std::chrono::steady_clock;

static double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Covers only children that have been waited for, so callers take the difference of two readings
// around a finished run. Microseconds are summed before dividing: 1.7 s user and 0.6 s system give
// 1 + 1300000 / 1e6 = 2.3.
static double children_cpu_seconds()
{
    rusage usage {};
    getrusage(RUSAGE_CHILDREN, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A "kB" line of /proc/self/status, in MiB.
static double status_mib(const std::string& key)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    // The colon makes the whole field name match, not just a prefix. std::stod skips the padding
    // and stops at the unit, so "VmRSS:   20480 kB" gives 20.0; a missing key gives 0.
    while (std::getline(status, line))
        if (line.starts_with(key + ":"))
            return std::stod(line.substr(key.size() + 1)) / 1024.0;
    return 0;
}

// Starts a new high-water mark of the resident set at the current size.
static void reset_peak_memory()
{
    std::ofstream clear("/proc/self/clear_refs");
    // The stream is flushed and closed when the function returns, so the reset has been written
    // before the caller starts its measured work.
    clear << "5";
}

static bool run_ffmpeg(const std::vector<std::string>& arguments)
{
    auto command = hidden_command("ffmpeg");
    command.arguments = arguments;
    auto run = run_child_to_end(std::move(command));
    // A run without a value is tested first, because status and stderr_bytes can only be read from
    // a run that took place.
    if (run.is_error() || run.value().status != 0) {
        fmt::print(stderr, "ffmpeg failed: {}\n", run.is_error() ? run.error().message : lenient_trimmed_text(run.value().stderr_bytes));
        return false;
    }
    return true;
}

// Returns the first entry with exactly this name, or null if there is none; main calls the result
// directly, so the names it passes must be registered ones.
static CommandBody command_body(std::string_view name)
{
    for (auto module : command_modules())
        for (auto& entry : module)
            if (entry.name == name)
                return entry.body;
    return nullptr;
}

int main(int argc, char** argv)
{
    double clip_seconds = argc > 1 ? std::stod(argv[1]) : 60;
    double minutes = argc > 2 ? std::stod(argv[2]) : 10;
    // At least one round is forced, even for 0 or a negative argument, so that the best times
    // below hold real measurements when the ratios are computed.
    int rounds = argc > 3 ? std::max(1, std::stoi(argv[3])) : 1;
    ScopedHome home;
    auto work = home.root() / "bench";
    fs::create_directories(work / "out");
    AppState state;
    state.temp_dir = home.root() / "tmp" / "vorlane-temp";
    state.ffmpeg_path = "ffmpeg";
    state.ffprobe_path = "ffprobe";
    AppHandle app;
    // The handle only points at state, which must therefore stay alive for as long as app is used.
    app.state = &state;

    // --- Conversion -------------------------------------------------------
    auto clip = work / "clip.mov";
    auto made = Clock::now();
    // Both generated sources get the same duration. Making the clip happens before the measured
    // rounds, so its cost is not part of the comparison.
    if (!run_ffmpeg({ "-nostdin", "-y", "-f", "lavfi", "-i", fmt::format("testsrc2=s=1920x1080:r=25:d={}", clip_seconds), "-f", "lavfi", "-i",
            fmt::format("sine=f=440:r=44100:d={}", clip_seconds), "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac",
            "-shortest", clip.string() }))
        return 1;
    fmt::print("clip: {} s 1920x1080 made in {:.1f} s\n", clip_seconds, seconds_since(made));
    std::fflush(stdout);

    auto convert = command_body("convert_video_format");
    Json arguments { { "inputPath", clip.string() }, { "outputFormat", "mp4" }, { "outputDir", (work / "out").string() }, { "keepAudio", true } };
    // Must describe the same conversion as the JSON above: run_alone derives its ffmpeg arguments
    // from this value while the command reads the JSON, and the ratio means little if they differ.
    VideoConversion conversion { "mp4", std::nullopt, std::nullopt, "medium", true };
    auto run_alone = [&] { return run_ffmpeg(video_conversion_arguments(clip, work / "alone.mp4", conversion)); };
    // Calls the command body inside this process. Its own CPU use thus shows up in the wall time
    // only, since the CPU figure counts child processes.
    auto run_command = [&] {
        auto reply = convert(app, CommandArgs("convert_video_format", shell::Payload(arguments)));
        if (reply.is_error()) {
            fmt::print(stderr, "conversion failed: {}\n", reply.error().message);
            return false;
        }
        std::error_code ignored;
        // Deletes the output named in the reply so that converted files do not pile up over the
        // rounds; a failed delete does not fail the round.
        fs::remove(reply.value()["filePath"].get<std::string>(), ignored);
        return true;
    };
    struct Best {
        double wall = 1e300;
        double cpu = 1e300;
    } alone, command;
    // Wall and CPU minima are kept separately and may come from different rounds. A failed run
    // leaves both untouched.
    auto measure = [](Best& best, const std::function<bool()>& run) {
        auto cpu = children_cpu_seconds();
        auto started = Clock::now();
        if (!run())
            return false;
        best.wall = std::min(best.wall, seconds_since(started));
        best.cpu = std::min(best.cpu, children_cpu_seconds() - cpu);
        return true;
    };
    for (int round = 0; round < rounds; ++round) {
        bool alone_first = round % 2 == 0;
        // The std::function wrappers give the two lambdas one common type, which the conditional
        // operator needs. Round 0 runs ffmpeg alone first, round 1 the command first; a failure on
        // either side ends the program.
        if (!measure(alone_first ? alone : command, alone_first ? std::function<bool()>(run_alone) : std::function<bool()>(run_command))
            || !measure(alone_first ? command : alone, alone_first ? std::function<bool()>(run_command) : std::function<bool()>(run_alone)))
            return 1;
        fmt::print("round {}: ffmpeg alone {:.2f} s, command {:.2f} s (best so far)\n", round + 1, alone.wall, command.wall);
        std::fflush(stdout);
    }
    fmt::print("ffmpeg alone, same arguments: {:.2f} s wall, {:.2f} s CPU\n", alone.wall, alone.cpu);
    fmt::print("convert_video_format:         {:.2f} s wall, {:.2f} s CPU\n", command.wall, command.cpu);
    fmt::print("ratio: {:.3f}x wall, {:.3f}x CPU\n", command.wall / alone.wall, command.cpu / alone.cpu);
    std::fflush(stdout);

    // --- Effect search ----------------------------------------------------
    // Speech-like tone phrases with a pause every 10 s and a knock in each pause.
    double total = minutes * 60;
    auto recording = work / "recording.m4a";
    made = Clock::now();
    // In each 10 s block the tone fills seconds 0 to 8, and the 1000 Hz knock runs from 9 to 9.2,
    // its envelope falling from 0.9 to about 0.08. The single quotes keep ffmpeg from reading the
    // commas in the expression as filter separators.
    if (!run_ffmpeg({ "-nostdin", "-y", "-f", "lavfi", "-i",
            fmt::format("aevalsrc='if(lt(mod(t,10),8),0.3*sin(2*PI*(180+40*sin(2*PI*3*t))*t)*(0.6+0.4*sin(2*PI*4*t)),0)"
                        "+if(between(mod(t,10),9,9.2),0.9*exp(-(mod(t,10)-9)*12)*sin(2*PI*1000*t),0)':s=44100:d={}",
                total),
            "-c:a", "aac", "-b:a", "128k", recording.string() }))
        return 1;
    fmt::print("recording: {} min made in {:.1f} s\n", minutes, seconds_since(made));

    auto search = command_body("extract_audio_effect_segments");
    Json speech = Json::array();
    // Mirrors the 0 to 8 s phrases of the recording and must change along with that expression.
    // Only complete phrases are listed: 600 s gives 60 segments, 65 s gives 6, as the block at 60
    // would end at 68.
    for (double block = 0; block + 8 <= total; block += 10)
        speech.push_back({ { "start", block }, { "end", block + 8 } });
    struct Mode {
        const char* name;
        Json arguments;
    } modes[] = {
        { "global peaks", { { "inputPath", recording.string() }, { "outputFormat", "mp3" }, { "outputDir", (work / "effects").string() } } },
        { "speech gaps", { { "inputPath", recording.string() }, { "outputFormat", "mp3" }, { "outputDir", (work / "effects").string() },
                             { "speechSegments", speech }, { "maxSegments", 80 } } },
    };
    log::set_filter("warn");
    for (auto& mode : modes) {
        // The baseline is read before the search and the high-water mark is reset for each mode,
        // so the first mode's peak does not carry over into the second. Both figures cover this
        // process alone, not the ffmpeg children.
        double baseline = status_mib("VmRSS");
        reset_peak_memory();
        auto started = Clock::now();
        auto reply = search(app, CommandArgs("extract_audio_effect_segments", shell::Payload(mode.arguments)));
        double wall = seconds_since(started);
        double peak = status_mib("VmHWM");
        if (reply.is_error()) {
            fmt::print(stderr, "search failed: {}\n", reply.error().message);
            return 1;
        }
        fmt::print("effect search ({}): {} segments in {:.2f} s; process peak {:.1f} MiB ({:+.1f} MiB over {:.1f} MiB before)\n", mode.name,
            reply.value()["segments"].size(), wall, peak, peak - baseline, baseline);
    }
    // 16000 mono samples a second at 4 bytes each make 64000 bytes; 10 minutes come to 38400000
    // bytes, or 36.6 MiB.
    fmt::print("(the whole waveform as 32-bit floats would be {:.1f} MiB)\n", total * 64000 / 1048576.0);

    // The two analysis runs alone, for the share of the time that is ffmpeg's.
    auto started = Clock::now();
    // The null output format discards the result, so the time covers decoding and the filter
    // without writing a file.
    if (!run_ffmpeg({ "-hide_banner", "-i", recording.string(), "-af", "silencedetect=n=-40dB:d=0.010", "-f", "null", "-" }))
        return 1;
    double silence = seconds_since(started);
    started = Clock::now();
    auto command_line = hidden_command("ffmpeg");
    command_line.arguments = { "-hide_banner", "-loglevel", "error", "-i", recording.string(), "-vn", "-ac", "1", "-ar", "16000", "-f", "f32le", "pipe:1" };
    uint64_t bytes = 0;
    // Each piece is only counted and then dropped, so the waveform is never held here as a whole.
    // The total should come close to the float size printed above.
    if (run_child_streaming_output(std::move(command_line), [&](std::string_view piece) { bytes += piece.size(); }).is_error())
        return 1;
    fmt::print("ffmpeg alone: silence detection {:.2f} s, waveform decode {:.2f} s ({:.1f} MiB)\n", silence, seconds_since(started),
        bytes / 1048576.0);
    return 0;
}
