#pragma once

// Media tests of the audio extractor and the video converter: the logging
// ffmpeg and ffprobe wrappers of the oral pipeline's tests, and the sounds
// and clips the tests need, made at test time.

#include "../oral/oral_media_fixture.h"

#include <commands/user/media_tools.h>

#include <algorithm>
#include <cstdlib>
#include <optional>

namespace vorlane::testing {

// A decaying 1 kHz burst of 0.2 s: a click, a knock.
struct Click {
    double time;
    double amplitude;
};

struct AudioMediaFixture : OralMediaFixture {
    std::optional<ScopedEnv> search_path;

    // The logging wrappers go first on PATH under the tools' own names, and
    // the application state names the tools bare, as it does for tools that
    // were not bundled: every run of the commands passes through a wrapper.
    void SetUp() override
    {
        OralMediaFixture::SetUp();
        auto bin = harness.home.root() / "tool-bin";
        fs::create_directories(bin);
        fs::create_symlink(harness.state.ffmpeg_path, bin / "ffmpeg");
        fs::create_symlink(harness.state.ffprobe_path, bin / "ffprobe");
        auto* path = std::getenv("PATH");
        search_path.emplace("PATH", bin.string() + (path ? ":" + std::string(path) : std::string()));
        harness.state.ffmpeg_path = "ffmpeg";
        harness.state.ffprobe_path = "ffprobe";
    }

    // Clicks of different loudness between true silences, 6.5 s: the one at
    // 4.5 s is too soft for the global peak search next to the loud ones.
    static inline const std::vector<Click> clicks_layout { { 0.10, 0.5 }, { 1.50, 0.9 }, { 3.00, 0.35 }, { 4.50, 0.12 }, { 5.50, 0.7 } };
    static constexpr double clicks_seconds = 6.5;

    static std::string clicks_expression(const std::vector<Click>& clicks)
    {
        std::string sum;
        for (auto& click : clicks) {
            if (!sum.empty())
                sum += "+";
            sum += fmt::format("if(between(t,{0},{0}+0.2),{1}*exp(-(t-{0})*12)*sin(2*PI*1000*(t-{0})),0)", click.time, click.amplitude);
        }
        return sum;
    }

    // A mono WAV whose samples are the aevalsrc expression.
    fs::path make_sound(const std::string& name, double seconds, const std::string& expression, int rate = 44100)
    {
        auto path = media / name;
        run_ffmpeg({ "-f", "lavfi", "-i", fmt::format("aevalsrc='{}':s={}:d={}", expression, rate, seconds), "-c:a", "pcm_s16le", path.string() });
        return path;
    }
    fs::path make_clicks(const std::string& name = "clicks.wav") { return make_sound(name, clicks_seconds, clicks_expression(clicks_layout)); }

    // Steady 1 kHz bursts of 0.15 s at amplitude 0.02: above the silence
    // detector's -40 dB, below the level the peak search asks for.
    fs::path make_quiet_clicks()
    {
        return make_sound("quiet.wav", 4.0, "if(between(t,1,1.15)+between(t,2.5,2.65),0.02*sin(2*PI*1000*t),0)");
    }

    // A test-pattern clip (25 fps) with or without a tone.
    fs::path make_clip(const std::string& name, double seconds, bool with_audio, int width = 160, int height = 120)
    {
        auto path = media / name;
        std::vector<std::string> arguments { "-f", "lavfi", "-i", fmt::format("testsrc2=s={}x{}:r=25:d={}", width, height, seconds) };
        if (with_audio)
            arguments.insert(arguments.end(), { "-f", "lavfi", "-i", fmt::format("sine=f=440:r=44100:d={}", seconds), "-c:a", "aac", "-shortest" });
        arguments.insert(arguments.end(), { "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", path.string() });
        run_ffmpeg(arguments);
        return path;
    }

    // One sentence spoken by espeak-ng, its leading and trailing silence cut,
    // as 22.05 kHz mono WAV.
    fs::path speak(const std::string& name, const std::string& text)
    {
        auto raw = media / ("raw-" + name);
        auto spoken = media / name;
        run_tool("espeak-ng", { "-v", "cmn", "-s", "190", "-w", raw.string(), text });
        run_ffmpeg({ "-i", raw.string(), "-af",
            "silenceremove=start_periods=1:start_threshold=-50dB,areverse,silenceremove=start_periods=1:start_threshold=-50dB,areverse", "-ar",
            "22050", "-ac", "1", spoken.string() });
        return spoken;
    }

    // A talk: 0.4 s of silence, a sentence, a pause of 1.4 s with a click in
    // its middle, a second sentence, 0.4 s of silence. `speech` receives the
    // two sentences' times and `click_time` the click's onset.
    fs::path make_talk(std::vector<TimeRange>& speech, double& click_time)
    {
        auto first = speak("first.wav", "今天我们聊一聊短视频的剪辑节奏");
        auto second = speak("second.wav", "先从开场的三秒钟说起");
        double first_length = duration_of(first);
        double second_length = duration_of(second);
        constexpr double lead = 0.4, pause = 1.4;
        speech = { { lead, lead + first_length }, { lead + first_length + pause, lead + first_length + pause + second_length } };
        click_time = lead + first_length + pause / 2 - 0.1;
        auto click = make_sound("knock.wav", pause, clicks_expression({ { pause / 2 - 0.1, 0.8 } }), 22050);
        auto path = media / "talk.wav";
        run_ffmpeg({ "-f", "lavfi", "-i", fmt::format("anullsrc=r=22050:cl=mono:d={}", lead), "-i", first.string(), "-i", click.string(), "-i",
            second.string(), "-f", "lavfi", "-i", fmt::format("anullsrc=r=22050:cl=mono:d={}", lead), "-filter_complex",
            "[0:a][1:a][2:a][3:a][4:a]concat=n=5:v=0:a=1[out]", "-map", "[out]", "-c:a", "pcm_s16le", path.string() });
        return path;
    }

    // Replaces the logging ffmpeg (or ffprobe) by a script of the test's own.
    void use_ffmpeg_script(const std::string& body) { harness.state.ffmpeg_path = write_tool("ffmpeg-script", body); }
    void use_ffprobe_script(const std::string& body) { harness.state.ffprobe_path = write_tool("ffprobe-script", body); }

    // The ffmpeg runs whose arguments hold `marker`.
    std::vector<std::vector<std::string>> ffmpeg_runs_with(const std::string& marker) const
    {
        std::vector<std::vector<std::string>> out;
        for (auto& run : ffmpeg())
            if (std::find(run.begin(), run.end(), marker) != run.end())
                out.push_back(run);
        return out;
    }

    fs::path generated_audio() const { return harness.home.data_dir() / "generated-audio"; }
};

}
