#pragma once

#include "layer_records.h"
#include <array>
#include <base/json.h>
#include <cstdint>

// Where a layer's texture lands on the canvas: the rectangles of the bounds
// model, the layer uniform the compositors draw with, the clip diagnostics
// record, and the enter/exit animations of ordinary text layers.
namespace vorlane::native_text {

struct FloatRect {
    float x = 0;
    float y = 0;
    float width = 0;
    float height = 0;
};

struct LayerBounds {
    FloatRect layer;         // placement and size (a size of 0 counts as 1)
    FloatRect texture;       // where the texture is drawn before rotation
    FloatRect rotated;       // axis-aligned box around the rotated texture rect
    FloatRect canvas;        // 0, 0, canvas width, canvas height
    FloatRect clip;          // rotated ∩ canvas; all 0 when empty
    FloatRect uv_visible;    // visible part of the texture, 0 … 1
    float texture_width = 1; // 0 counts as 1
    float texture_height = 1;
    float fit_scale = 1;
    float centre_x = 0; // centre of the texture rect
    float centre_y = 0;
    float rotation = 0; // radians: −(degrees × π / 180)
    bool rotated_flag = false;
    bool clipped = false;
    bool empty = false;
};

LayerBounds compute_layer_bounds(const PreparedNativeLayer& layer, uint32_t canvas_width, uint32_t canvas_height);

// The compositors' per-layer values: (canvas width, canvas height, opacity,
// 1 for straight-alpha raster frames or 0 for premultiplied text), the
// texture rect (left, top, width, height), and (cos, sin of the rotation,
// centre x, centre y). Canvas pixels, y downwards.
using LayerUniform = std::array<float, 12>;
LayerUniform build_layer_uniform(const PreparedNativeLayer& layer, uint32_t canvas_width, uint32_t canvas_height);
// Its 48 bytes, twelve little-endian 32-bit floats.
std::array<uint8_t, 48> layer_uniform_bytes(const LayerUniform& uniform);

Json layer_clip_diagnostics_json(const PreparedNativeLayer& layer, uint32_t canvas_width, uint32_t canvas_height);
Json rect_json(const FloatRect& rect);

struct LayerAnimation {
    float opacity = 1;
    float scale = 1;
    double offset_x = 0;
    double offset_y = 0;
};

// The enter/exit animation of an ordinary text layer at `time` from its
// snapshot's `animation` value (none: opacity 1, scale 1, no offset).
LayerAnimation compute_layer_animation(const Json& animation, double start, double end, double time);
// A copy of the layer moved by the offsets, its style carrying
// `_animationOpacity` and `_animationScale`.
PreparedNativeLayer apply_layer_animation(const PreparedNativeLayer& layer, const LayerAnimation& animation);
// The `animation` value the compositor reads: the layer snapshot's (its `source`).
const Json* layer_animation_value(const PreparedNativeLayer& layer);

}
