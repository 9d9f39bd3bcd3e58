#pragma once

#include <base/json.h>

// The two fixed documents that say how native text is drawn into a layer
// texture and how such textures are blended into frames.
namespace vorlane::native_text {

inline constexpr float sdf_threshold = 0.502f;
inline constexpr float sdf_fill_smoothing = 0.02f;
inline constexpr float sdf_outline_smoothing = 0.01f;
inline constexpr float sdf_shadow_intensity = 0.7f;

Json frame_compositor_alpha_model();
Json sdf_shader_pass_model();

}
