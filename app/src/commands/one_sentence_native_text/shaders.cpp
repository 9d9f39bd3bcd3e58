#include "shaders.h"

namespace vorlane::native_text::shaders {

namespace {

constexpr uint32_t fullscreen_vert[] = {
#include "fullscreen.vert.spv.inc"
};
constexpr uint32_t sdf_fill_frag[] = {
#include "sdf_fill.frag.spv.inc"
};

}

std::span<const uint32_t> fullscreen_vertex() { return fullscreen_vert; }
std::span<const uint32_t> sdf_fill_fragment() { return sdf_fill_frag; }

}
