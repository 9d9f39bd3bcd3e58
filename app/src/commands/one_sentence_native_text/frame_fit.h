#pragma once

#include <base/json.h>
#include <cstdint>
#include <string>
#include <string_view>

// How the export's frames are sized: the video is brought onto the canvas,
// where the layers have their coordinates, and the finished video is written
// at the size the user chose for the export.
namespace vorlane::native_text {

struct FrameFit {
    uint32_t canvas_width = 1920;
    uint32_t canvas_height = 1080;
    // The video has another shape than the canvas: it is fitted inside it,
    // centred on black, as the source video layer shows its video, rather
    // than stretched.
    bool letterbox = false;
    // The finished video's size (even sides); 0 for the canvas size.
    uint32_t output_width = 0;
    uint32_t output_height = 0;

    bool scales_output() const { return output_width && output_height && (output_width != canvas_width || output_height != canvas_height); }
};

// The fit of a video of `video_width` x `video_height` (0 when unknown) on the
// canvas, with the output size of the composition's `exportSize` {width, height}.
FrameFit frame_fit(const Json& composition, uint32_t canvas_width, uint32_t canvas_height, uint32_t video_width, uint32_t video_height);

// The filter that brings a decoded frame onto the canvas; `scale_options`
// are added to its scale (":in_color_matrix=...").
std::string canvas_fit_filter(const FrameFit& fit, std::string_view scale_options = "");

// The filter from the canvas to the output size, or empty when they agree.
std::string output_scale_filter(const FrameFit& fit);

}
