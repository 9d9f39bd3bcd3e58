/*
 * Embeds the compiled shaders in the program as constant arrays and hands them out as spans, so
 * that pipelines can be created without reading shader files at run time.
 */
#include "shaders.h"

namespace vorlane::native_text::shaders {

namespace {

// Each included file must expand to a comma-separated list of 32-bit words, because it forms the
// whole initializer of its array.
constexpr uint32_t fullscreen_vert[] = {
#include "fullscreen.vert.spv.inc"
};
constexpr uint32_t sdf_fill_frag[] = {
#include "sdf_fill.frag.spv.inc"
};
constexpr uint32_t sdf_stroke_frag[] = {
#include "sdf_stroke.frag.spv.inc"
};
constexpr uint32_t sdf_shadow_frag[] = {
#include "sdf_shadow.frag.spv.inc"
};
constexpr uint32_t sdf_glow_frag[] = {
#include "sdf_glow.frag.spv.inc"
};
constexpr uint32_t sdf_background_frag[] = {
#include "sdf_background.frag.spv.inc"
};
constexpr uint32_t frame_base_frag[] = {
#include "frame_base.frag.spv.inc"
};
constexpr uint32_t frame_layer_frag[] = {
#include "frame_layer.frag.spv.inc"
};

}

// The spans cover arrays with static storage, so callers may keep them without owning or copying
// the words.
std::span<const uint32_t> fullscreen_vertex() { return fullscreen_vert; }
std::span<const uint32_t> sdf_fill_fragment() { return sdf_fill_frag; }
std::span<const uint32_t> sdf_stroke_fragment() { return sdf_stroke_frag; }
std::span<const uint32_t> sdf_shadow_fragment() { return sdf_shadow_frag; }
std::span<const uint32_t> sdf_glow_fragment() { return sdf_glow_frag; }
std::span<const uint32_t> sdf_background_fragment() { return sdf_background_frag; }
std::span<const uint32_t> frame_base_fragment() { return frame_base_frag; }
std::span<const uint32_t> frame_layer_fragment() { return frame_layer_frag; }

}
