#pragma once

#include <cstdint>
#include <span>

// SPIR-V of the pass shaders, compiled from shaders/*.{vert,frag} at build time.
namespace vorlane::native_text::shaders {

std::span<const uint32_t> fullscreen_vertex();
// Float specialization constants: colour r, g, b, a, opacity, threshold.
std::span<const uint32_t> sdf_fill_fragment();

}
