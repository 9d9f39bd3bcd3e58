/*
 * Decides how a video is sized on its way through an export and writes that down as ffmpeg scale
 * and pad filters. frame_fit makes the decisions and keeps them in a FrameFit; the two filter
 * functions only turn it into text, one for the way onto the canvas, one for the way to the output
 * size.
 */
#include "frame_fit.h"

#include "json_order.h"
#include <algorithm>
#include <cmath>
#include <fmt/format.h>

namespace vorlane::native_text {

// Shapes closer than this count as the same: sizes rounded to even pixels
// must not put a one-pixel black edge around the video.
static constexpr double same_shape_tolerance = 0.01;

// Rounds, clamps to 16 … limit, then goes up to even: 853 becomes 854, 5 becomes 16. The value
// must be finite.
static uint32_t even_side(double value, double limit)
{
    auto side = static_cast<uint32_t>(std::clamp(std::round(value), 16.0, limit));
    // yuv420p needs even sides; the limits are even, so this stays inside them.
    return side % 2 ? side + 1 : side;
}

FrameFit frame_fit(const Json& composition, uint32_t canvas_width, uint32_t canvas_height, uint32_t video_width, uint32_t video_height)
{
    FrameFit fit;
    fit.canvas_width = canvas_width;
    fit.canvas_height = canvas_height;
    if (video_width && video_height && canvas_width && canvas_height) {
        double video = static_cast<double>(video_width) / video_height;
        double canvas = static_cast<double>(canvas_width) / canvas_height;
        // 1920x1080 on 1920x1088 differs by about 0.007 and is stretched; 4:3 on 16:9 differs by
        // 0.25 and is letterboxed.
        fit.letterbox = std::abs(video / canvas - 1.0) > same_shape_tolerance;
    }
    auto width = json_number(json_at(composition, "/exportSize/width"));
    auto height = json_number(json_at(composition, "/exportSize/height"));
    // One unusable side leaves both at 0, the canvas size.
    if (width && height && std::isfinite(*width) && std::isfinite(*height) && *width > 0 && *height > 0) {
        fit.output_width = even_side(*width, 7680);
        fit.output_height = even_side(*height, 4320);
    }
    return fit;
}

std::string canvas_fit_filter(const FrameFit& fit, std::string_view scale_options)
{
    if (!fit.letterbox)
        return fmt::format("scale={}:{}:flags=bicubic{}", fit.canvas_width, fit.canvas_height, scale_options);
    // 640x480 on 1920x1080 becomes 1440x1080 with 240 black columns on each side.
    return fmt::format("scale={}:{}:force_original_aspect_ratio=decrease:force_divisible_by=2:flags=bicubic{},pad={}:{}:(ow-iw)/2:(oh-ih)/2:color=black",
        fit.canvas_width, fit.canvas_height, scale_options, fit.canvas_width, fit.canvas_height);
}

std::string output_scale_filter(const FrameFit& fit)
{
    if (!fit.scales_output())
        return {};
    return fmt::format("scale={}:{}:flags=bicubic", fit.output_width, fit.output_height);
}

}
