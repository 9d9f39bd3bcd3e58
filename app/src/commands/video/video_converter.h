#pragma once

#include <base/json.h>
#include <commands/command.h>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

// The video converter: a file's basic facts read by ffprobe, and one ffmpeg
// conversion into MP4, MOV, MKV, WebM, AVI or an animated GIF, optionally
// scaled, at a frame rate and quality preset, with or without its sound.
//
// Both commands are stateless and run their one tool to its end inside their
// own task on the async runtime; a conversion holds that worker throughout.
namespace vorlane {

namespace fs = std::filesystem;

struct VideoProbeInfo {
    std::string video_codec;
    int64_t width = 0;
    int64_t height = 0;
    int64_t duration_ms = 0;
    uint64_t size_bytes = 0;
    bool has_audio = false;
};
// The facts of an ffprobe report: the first video stream with a width, the
// first named audio codec, the container's duration and size.
VideoProbeInfo video_probe_info(const Json& report);

struct VideoConversion {
    std::string format; // mp4, mov, mkv, webm, avi or gif
    std::optional<int64_t> width;
    std::optional<int64_t> fps;
    std::string quality = "medium";
    bool keep_audio = true;
};
// The ffmpeg arguments of a conversion from `input` to `output`.
std::vector<std::string> video_conversion_arguments(const fs::path& input, const fs::path& output, const VideoConversion& conversion);

std::span<const CommandEntry> video_converter_commands();

}
