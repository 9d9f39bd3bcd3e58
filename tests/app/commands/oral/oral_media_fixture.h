/*
 * Gives media tests a harness whose ffmpeg and ffprobe are shell wrappers around the real
 * programs. SetUp writes the wrappers and points the harness at them; a command under test then
 * appends its arguments and scripts to log files, which the reading helpers parse back. The
 * helpers that make or inspect media call the real tools directly, so their runs stay out of the
 * logs and escape forced failures. A derived fixture with its own SetUp must call this one first,
 * since it creates the media folder.
 */
#pragma once

// Media tests of the oral pipeline and the segment cut: ffmpeg and ffprobe
// behind wrappers that log every command line, and talk-like media made with
// lavfi at test time.

#include "../command_harness.h"

#include <base/strings.h>
#include <fmt/format.h>
#include <algorithm>
#include <array>
#include <gtest/gtest.h>
#include <map>
#include <mutex>

namespace vorlane::testing {

struct OralMediaFixture : ::testing::Test {
    // Has to be declared before the paths below, whose initializers use its root folder.
    CommandHarness harness;
    fs::path media = harness.home.root() / "media";
    fs::path ffmpeg_runs = harness.home.root() / "ffmpeg-runs";
    fs::path ffprobe_runs = harness.home.root() / "ffprobe-runs";
    // The filter scripts and concat lists ffmpeg was given, as they were when it started.
    fs::path scripts = harness.home.root() / "ffmpeg-scripts";

    void SetUp() override
    {
        fs::create_directories(media);
        // Looked up here so that the full paths can be written into the wrappers. A wrapper
        // calling plain "ffmpeg" could find another wrapper on PATH.
        auto real_ffmpeg = real_tool("ffmpeg");
        auto real_ffprobe = real_tool("ffprobe");
        // Arguments split by 0x1f, one run a line; VORLANE_TEST_FFMPEG_FAIL_ON
        // fails the runs whose arguments contain that text.
        auto log = [](const fs::path& file) {
            // The shell's \037 is octal for 0x1f. The separator follows each argument, the last
            // too, so even an empty argument leaves a trace.
            return "{ for a in \"$@\"; do printf '%s\\037' \"$a\"; done; printf '\\n'; } >> '" + file.string() + "'\n";
        };
        // The loop remembers the previous argument to find a filter script or, once "-f concat"
        // has been seen, the list after -i. It copies the file before ffmpeg starts, as the caller
        // may delete it afterwards. The forced failure comes after the logging, so failed runs are
        // recorded too. exec then replaces the shell, so signals and the exit code are ffmpeg's
        // own.
        write_tool("ffmpeg-logging",
            log(ffmpeg_runs)
                + "prev=''; concat=''\nfor a in \"$@\"; do\n"
                  "  if [ \"$prev\" = -filter_complex_script ] || { [ \"$prev\" = -i ] && [ -n \"$concat\" ]; }; then { cat \"$a\"; printf '\\036'; } >> '"
                + scripts.string()
                + "'; fi\n"
                  "  if [ \"$prev\" = -f ] && [ \"$a\" = concat ]; then concat=1; fi\n  prev=\"$a\"\ndone\n"
                  "if [ -n \"$VORLANE_TEST_FFMPEG_FAIL_ON\" ]; then case \"$*\" in *\"$VORLANE_TEST_FFMPEG_FAIL_ON\"*) echo 'Error: forced failure' >&2; exit 1;; esac; fi\n"
                  "exec '"
                + real_ffmpeg.string() + "' \"$@\"\n");
        // Has no failure switch: the variable affects ffmpeg alone.
        write_tool("ffprobe-logging", log(ffprobe_runs) + "exec '" + real_ffprobe.string() + "' \"$@\"\n");
        harness.state.ffmpeg_path = harness.home.root() / "ffmpeg-logging";
        harness.state.ffprobe_path = harness.home.root() / "ffprobe-logging";
    }

    // The tool found on PATH when first asked for: fixtures are made with the
    // real tools even where a test puts its wrappers first on PATH.
    static fs::path real_tool(const std::string& name)
    {
        // Shared by the tests of the process, so a later change of PATH does not alter a tool
        // already found. The lock covers the search too, so a second caller cannot see the still
        // empty entry.
        static std::mutex mutex;
        static std::map<std::string, fs::path> found;
        std::lock_guard lock(mutex);
        auto [entry, added] = found.try_emplace(name);
        if (added)
            entry->second = platform::find_program(name).value();
        return entry->second;
    }

    fs::path write_tool(const std::string& name, const std::string& body)
    {
        auto path = harness.home.root() / name;
        write_file(path, "#!/bin/sh\n" + body);
        // Without the execute permission the script could not be started by its path.
        fs::permissions(path, fs::perms::owner_all);
        return path;
    }

    static std::vector<std::vector<std::string>> runs_in(const fs::path& file)
    {
        std::vector<std::vector<std::string>> out;
        std::error_code error;
        // The log appears with the first run, so a missing file means no runs, not an error.
        if (!fs::exists(file, error))
            return out;
        for (auto& line : split(read_file(file), '\n')) {
            if (line.empty())
                continue;
            auto parts = split(line, '\x1f');
            // The separator after the last argument leaves one empty part. Just that one is
            // dropped, so an empty last argument of the run itself is kept.
            if (!parts.empty() && parts.back().empty())
                parts.pop_back();
            out.push_back(parts);
        }
        return out;
    }
    // Oldest run first. The log is read again on each call, so a result taken earlier does not
    // grow.
    std::vector<std::vector<std::string>> ffmpeg() const { return runs_in(ffmpeg_runs); }
    std::vector<std::vector<std::string>> ffprobe() const { return runs_in(ffprobe_runs); }
    std::vector<std::string> given_scripts() const
    {
        std::error_code error;
        if (!fs::exists(scripts, error))
            return {};
        // 0x1e is the \036 the wrapper writes after each script, leaving an empty last part here
        // as well.
        auto parts = split(read_file(scripts), '\x1e');
        if (!parts.empty() && parts.back().empty())
            parts.pop_back();
        return parts;
    }
    void forget_runs() const
    {
        // The error code keeps a missing log from throwing. The wrappers append, so the next run
        // creates the files again.
        std::error_code error;
        fs::remove(ffmpeg_runs, error);
        fs::remove(ffprobe_runs, error);
        fs::remove(scripts, error);
    }

    static void run_tool(const std::string& program, const std::vector<std::string>& arguments)
    {
        platform::ProcessOptions options;
        options.program = program;
        options.arguments = arguments;
        options.standard_output = platform::OutputMode::Discard;
        auto process = platform::Subprocess::spawn(options);
        // A fatal assertion in a helper returns from the helper alone; the calling test goes on
        // unless it checks for failure itself.
        ASSERT_TRUE(process.has_value()) << program << " is needed: " << (process.is_error() ? process.error().message : "");
        ASSERT_TRUE(process.value().wait().success()) << program;
    }

    // The names in a folder, sorted; none when it does not exist.
    static std::vector<std::string> entries(const fs::path& folder) { return folder_entries(folder); }

    static void run_ffmpeg(std::vector<std::string> arguments)
    {
        platform::ProcessOptions options;
        options.program = real_tool("ffmpeg").string();
        // -nostdin keeps ffmpeg from reading the test's own input, and -y replaces an existing
        // file without asking.
        options.arguments = { "-nostdin", "-loglevel", "error", "-y" };
        options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
        options.standard_output = platform::OutputMode::Discard;
        // Inherited so that ffmpeg's error text appears in the test output.
        options.standard_error = platform::OutputMode::Inherit;
        auto process = platform::Subprocess::spawn(options);
        ASSERT_TRUE(process.has_value());
        ASSERT_TRUE(process.value().wait().success()) << fmt::format("{}", fmt::join(arguments, " "));
    }

    // A small test-pattern video whose sound is a tone, silent where `silent`
    // (an aevalsrc condition on t) holds; without `with_audio` it has no sound.
    fs::path make_video(const std::string& name, double seconds, const std::string& silent = "0", bool with_audio = true)
    {
        auto path = media / name;
        std::vector<std::string> arguments { "-f", "lavfi", "-i", fmt::format("testsrc2=s=160x120:r=25:d={}", seconds) };
        // if(silent,0,tone) gives 0 where the condition holds; the default "0" never does, so the
        // tone runs throughout. The quotes keep the expression's commas from being read as filter
        // separators.
        if (with_audio)
            arguments.insert(arguments.end(),
                { "-f", "lavfi", "-i", fmt::format("aevalsrc='if({},0,0.4*sin(2*PI*440*t))':s=44100:d={}", silent, seconds), "-c:a", "aac" });
        arguments.insert(arguments.end(), { "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", path.string() });
        run_ffmpeg(arguments);
        return path;
    }

    // A video of whole seconds that each have a colour and a tone of their
    // own (segment_colours and segment_tone), so that what a cut kept can be
    // told from the decoded picture and sound.
    static constexpr std::array<std::array<int, 3>, 5> segment_colours { { { 255, 0, 0 }, { 0, 255, 0 }, { 0, 0, 255 }, { 255, 255, 255 }, { 255, 255, 0 } } };
    // Gives 300, 500, 700, 900 and 1100 Hz. The same formula is written out in the aevalsrc
    // expression below, and the two must change together.
    static int segment_tone(int segment) { return 300 + 200 * segment; }
    fs::path make_segmented_video(const std::string& name)
    {
        auto path = media / name;
        // Builds a sum in which one term is non-zero at a time. For red it begins
        // 0+255*eq(floor(T),0)+0*eq(floor(T),1), so second 0 gives 255 and second 1 gives 0.
        auto channel = [](size_t c) {
            std::string expression = "0";
            for (size_t segment = 0; segment < segment_colours.size(); ++segment)
                expression += fmt::format("+{}*eq(floor(T),{})", segment_colours[segment][c], segment);
            return expression;
        };
        // rgb24 comes before geq so that the three expressions set red, green and blue. The tones
        // are whole numbers of hertz, so each completes its cycles within its second and the next
        // one starts at zero.
        run_ffmpeg({ "-f", "lavfi", "-i",
            fmt::format("nullsrc=s=160x120:r=25:d={},format=rgb24,geq=r='{}':g='{}':b='{}'", segment_colours.size(), channel(0), channel(1), channel(2)),
            "-f", "lavfi", "-i", fmt::format("aevalsrc='0.4*sin(2*PI*(300+200*floor(t))*t)':s=44100:d={}", segment_colours.size()), "-c:a", "aac",
            "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", path.string() });
        return path;
    }

    // Returns what ffmpeg writes to standard output, so the arguments must end in "-". The exit
    // code is not looked at: a failed run shows as missing bytes.
    static std::string decoded(const std::vector<std::string>& arguments)
    {
        platform::ProcessOptions options;
        options.program = real_tool("ffmpeg").string();
        options.arguments = { "-nostdin", "-loglevel", "error" };
        options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
        options.standard_error = platform::OutputMode::Discard;
        auto process = platform::Subprocess::spawn(options);
        if (process.is_error())
            return {};
        // Read to the end before waiting: a child blocked on a full pipe would never exit.
        auto out = platform::read_all_and_close(process.value().take_stdout_fd());
        process.value().wait();
        return out;
    }
    // The colour of the frame shown at `time`, averaged over the frame.
    static std::array<int, 3> colour_at(const fs::path& file, double time)
    {
        auto pixel = decoded({ "-ss", fmt::format("{:.3f}", time), "-i", file.string(), "-frames:v", "1", "-vf", "scale=1:1:flags=area", "-f", "rawvideo",
            "-pix_fmt", "rgb24", "-" });
        // One rgb24 pixel is three bytes. Anything else, such as no frame at that time, gives -1,
        // which no real channel can have.
        if (pixel.size() != 3)
            return { -1, -1, -1 };
        // Without the unsigned cast, 255 would become -1 where char is signed and look like the
        // failure value.
        return { static_cast<unsigned char>(pixel[0]), static_cast<unsigned char>(pixel[1]), static_cast<unsigned char>(pixel[2]) };
    }
    // The frequency of the sound between `from` and `to`, from its zero crossings.
    static double tone_between(const fs::path& file, double from, double to)
    {
        // Mono 16-bit samples at 16000 a second, the rate the length is computed from below.
        auto samples = decoded({ "-ss", fmt::format("{:.3f}", from), "-t", fmt::format("{:.3f}", to - from), "-i", file.string(), "-vn", "-ac", "1", "-ar",
            "16000", "-f", "s16le", "-" });
        size_t crossings = 0;
        int16_t previous = 0;
        for (size_t index = 0; index + 1 < samples.size(); index += 2) {
            // Low byte first. The casts to unsigned stop a low byte of 0x80 or more from extending
            // its sign over the high byte.
            int16_t sample = static_cast<int16_t>(static_cast<uint8_t>(samples[index]) | (static_cast<uint8_t>(samples[index + 1]) << 8));
            // The first sample has no predecessor. Zero counts as positive, so pure silence has no
            // crossings and gives 0 Hz.
            if (index > 0 && (previous < 0) != (sample < 0))
                ++crossings;
            previous = sample;
        }
        // The length comes from the decoded samples, not from `to - from`, so a file that ends
        // early still gives the right tone. A cycle crosses zero twice: 500 crossings in 0.5 s are
        // 500 / (2 * 0.5) = 500 Hz.
        double seconds = samples.size() / 2 / 16000.0;
        return seconds > 0 ? crossings / (2 * seconds) : 0;
    }

    static std::string probe(const fs::path& file, const std::string& entries, const std::string& streams = {})
    {
        platform::ProcessOptions options;
        options.program = real_tool("ffprobe").string();
        options.arguments = { "-v", "error" };
        if (!streams.empty())
            options.arguments.insert(options.arguments.end(), { "-select_streams", streams });
        // csv=p=0 leaves out the section name, so a single entry comes back as the bare value. A
        // failed start or run can give an empty string.
        options.arguments.insert(options.arguments.end(), { "-show_entries", entries, "-of", "csv=p=0", file.string() });
        options.standard_error = platform::OutputMode::Discard;
        auto process = platform::Subprocess::spawn(options);
        if (process.is_error())
            return {};
        auto out = platform::read_all_and_close(process.value().take_stdout_fd());
        process.value().wait();
        return trim(out);
    }
    // std::stod throws on empty or non-numeric text, so an unreadable file fails the test instead
    // of counting as 0 s.
    static double duration_of(const fs::path& file) { return std::stod(probe(file, "format=duration")); }
};

}
