#pragma once

#include <cstdint>
#include <span>

// SPIR-V of the pass shaders, compiled from shaders/*.{vert,frag} at build time.
namespace vorlane::native_text::shaders {

std::span<const uint32_t> fullscreen_vertex();
// Float specialization constants: colour r, g, b, a, opacity, threshold.
std::span<const uint32_t> sdf_fill_fragment();
// Colour r, g, b, a, opacity, threshold, stroke width.
std::span<const uint32_t> sdf_stroke_fragment();
// Colour r, g, b, a, opacity, threshold, offset x, offset y, blur.
std::span<const uint32_t> sdf_shadow_fragment();
// Colour r, g, b, a, opacity, threshold, glow radius, glow intensity.
std::span<const uint32_t> sdf_glow_fragment();
// Colour r, g, b, a, opacity, corner radius, layer width, layer height.
std::span<const uint32_t> sdf_background_fragment();
// The frame compositor: the base frame copied, and one layer (48 bytes of
// push constants: canvas and opacity, texture rect, rotation and centre).
std::span<const uint32_t> frame_base_fragment();
std::span<const uint32_t> frame_layer_fragment();

}
