#pragma once

// Media tests of the video generation and effects commands: fixtures made
// with lavfi at test time, the commands called through vorlane-invoke, and
// the results checked with ffprobe and with frames read back by ffmpeg.

#include "../library_test_support.h"

#include <base/strings.h>
#include <cmath>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <platform/process.h>
#include <support/test_env.h>
#include <thread>

namespace vorlane::testing {

// ffmpeg with quiet start and overwriting; the test fails when it fails.
inline std::string ffmpeg(std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), { "-nostdin", "-hide_banner", "-v", "error", "-y" });
    auto run = run_program("ffmpeg", arguments);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    return run.out;
}

// ffprobe's streams and format as JSON.
inline Json probe(const fs::path& file)
{
    auto run = run_program("ffprobe", { "-v", "error", "-show_streams", "-show_format", "-of", "json", file.string() });
    EXPECT_EQ(run.exit_code, 0) << run.err;
    auto value = Json::parse(run.out, nullptr, false);
    return value.is_discarded() ? Json::object() : value;
}

inline std::vector<Json> streams_of(const Json& probed, const std::string& type)
{
    std::vector<Json> found;
    for (auto& stream : probed.value("streams", Json::array()))
        if (stream.value("codec_type", "") == type)
            found.push_back(stream);
    return found;
}

inline double duration_of(const Json& probed) { return std::atof(probed["format"].value("duration", "0").c_str()); }

// One frame as 8-bit RGBA (a picture's only frame when `seconds` is negative).
struct Frame {
    int width = 0;
    int height = 0;
    std::string rgba;
    std::array<int, 4> at(int x, int y) const
    {
        size_t i = (static_cast<size_t>(y) * width + x) * 4;
        return { static_cast<unsigned char>(rgba[i]), static_cast<unsigned char>(rgba[i + 1]), static_cast<unsigned char>(rgba[i + 2]),
            static_cast<unsigned char>(rgba[i + 3]) };
    }
};
inline Frame frame_of(const fs::path& file, double seconds = -1)
{
    auto video = streams_of(probe(file), "video");
    Frame frame;
    if (video.empty())
        return frame;
    frame.width = video[0].value("width", 0);
    frame.height = video[0].value("height", 0);
    std::vector<std::string> arguments;
    if (seconds >= 0)
        arguments = { "-ss", fmt::format("{:.3f}", seconds) };
    arguments.insert(arguments.end(), { "-i", file.string(), "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgba", "-" });
    frame.rgba = ffmpeg(arguments);
    EXPECT_EQ(frame.rgba.size(), static_cast<size_t>(frame.width) * frame.height * 4) << file;
    return frame;
}

// The share of a region's pixels for which `test` holds.
template<typename Test>
double share_of(const Frame& frame, int x0, int y0, int x1, int y1, Test test)
{
    size_t hits = 0, total = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x, ++total)
            hits += test(frame.at(x, y)) ? 1 : 0;
    return total ? static_cast<double>(hits) / total : 0;
}

// A digest of one stream's packets, to compare streams byte for byte.
inline std::string stream_md5(const fs::path& file, const std::string& map)
{
    return ffmpeg({ "-i", file.string(), "-map", map, "-c", "copy", "-f", "md5", "-" });
}

// The loudest sample of the audio, in dBFS (-91 for silence).
inline double max_volume(const fs::path& file)
{
    auto run = run_program("ffmpeg", { "-nostdin", "-hide_banner", "-i", file.string(), "-map", "0:a:0", "-af", "volumedetect", "-f", "null", "-" });
    auto at = run.err.find("max_volume: ");
    if (at == std::string::npos)
        return -91;
    return std::atof(run.err.c_str() + at + 12);
}

// A solid-colour clip with a tone (or without sound when `tone` is 0).
inline fs::path colour_clip(const fs::path& folder, const std::string& name, const std::string& colour, double seconds, int tone = 440,
    const std::string& size = "160x120")
{
    auto path = folder / name;
    std::vector<std::string> arguments = { "-f", "lavfi", "-i", fmt::format("color=c={}:s={}:r=25:d={}", colour, size, seconds) };
    if (tone > 0)
        arguments.insert(arguments.end(), { "-f", "lavfi", "-i", fmt::format("sine=f={}:d={}", tone, seconds) });
    arguments.insert(arguments.end(), { "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p" });
    if (tone > 0)
        arguments.insert(arguments.end(), { "-c:a", "aac", "-shortest" });
    arguments.push_back(path.string());
    ffmpeg(arguments);
    return path;
}

}
