/*
 * Computes where a prepared text layer lands on the canvas and how its enter and exit animation
 * changes it. compute_layer_bounds does the geometry, and both the uniform for drawing and the
 * clip diagnostics call it, so they agree on position and clipping. Animation takes another path:
 * compute_layer_animation gives values for a moment in time, and apply_layer_animation writes them
 * into a copy of the layer. The bounds then read the scale back from that copy's style, so the
 * animation must be applied before bounds or uniforms are computed.
 */
#include "frame_bounds.h"

#include "json_order.h"
#include "layer_model.h"
#include <base/strings.h>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <numbers>

namespace vorlane::native_text {

static std::string lower_ascii(const std::string& text) { return to_lower_ascii(text); }

// The limit is in degrees; smaller angles take the simpler unrotated path.
static bool is_rotated(double degrees) { return std::abs(degrees) >= 0.0001; }

// Works in canvas pixels with y growing downwards. The texture is placed in the layer box, scaled
// by the animation, enclosed in an upright box if rotated, and finally cut to the canvas. Each
// step uses the result of the one before, so their order matters.
LayerBounds compute_layer_bounds(const PreparedNativeLayer& prepared, uint32_t canvas_width, uint32_t canvas_height)
{
    auto& layer = prepared.layer;
    LayerBounds bounds;
    // Sizes of zero are raised to 1 so that the divisions below stay finite.
    float w = static_cast<float>(std::max(layer.width, 1u));
    float h = static_cast<float>(std::max(layer.height, 1u));
    float tw = static_cast<float>(std::max(prepared.texture.width, 1u));
    float th = static_cast<float>(std::max(prepared.texture.height, 1u));
    float x = static_cast<float>(layer.x);
    float y = static_cast<float>(layer.y);
    bounds.layer = { x, y, w, h };
    bounds.canvas = { 0, 0, static_cast<float>(canvas_width), static_cast<float>(canvas_height) };
    bounds.texture_width = tw;
    bounds.texture_height = th;
    // The sign is flipped, so with y pointing down a positive layer angle turns counter-clockwise
    // on screen: at 90 degrees a point right of the centre moves above it.
    bounds.rotation = static_cast<float>(-(layer.rotate * std::numbers::pi / 180.0));
    bounds.rotated_flag = is_rotated(layer.rotate);

    float fit = std::min(w / tw, h / th);
    if (std::isnan(fit))
        fit = w / tw;
    float centre_x = x + w / 2;
    float centre_y = y + h / 2;
    float box_width = w;
    float box_height = h;
    float box_x = centre_x;
    float box_y = centre_y;
    float cosine = std::cos(bounds.rotation);
    float sine = std::sin(bounds.rotation);
    // This kind fills the whole layer box and ignores alignment; its fit scale is only recorded.
    if (prepared.sourceKind == studio_raster_kind) {
        bounds.fit_scale = std::max(fit, 0.0001f);
    } else {
        // Other textures are shrunk to fit but never enlarged. In a 200x100 layer, a 400x100
        // texture has fit 0.5 and becomes 200x50, while a 100x40 texture has fit 2, is held at 1
        // and stays 100x40.
        fit = std::clamp(fit, 0.0001f, 1.0f);
        bounds.fit_scale = fit;
        box_width = std::max(fit * tw, 1.0f);
        box_height = std::max(fit * th, 1.0f);
        auto align = lower_ascii(json_text(json_member(layer.style, "textAlign")).value_or("center"));
        auto vertical = lower_ascii(json_text(json_member(layer.style, "verticalAlign")).value_or("middle"));
        // Unknown alignment words count as centred. For a layer at x 0 that is 200 wide and a box
        // of 100, left puts the box centre at 50 and right puts it at 150.
        box_x = align == "left" ? x + box_width / 2 : align == "right" ? x + w - box_width / 2 : centre_x;
        box_y = vertical == "top" ? y + box_height / 2 : vertical == "bottom" ? y + h - box_height / 2 : centre_y;
        // The layer turns about its own centre, so the offset caused by alignment has to turn too.
        // With centre (100, 50) and a left-aligned box centre at (50, 50), 90 degrees moves the
        // box centre to (100, 100).
        if (bounds.rotated_flag) {
            float dx = box_x - centre_x;
            float dy = box_y - centre_y;
            box_x = centre_x + dx * cosine - dy * sine;
            box_y = centre_y + dy * cosine + dx * sine;
        }
    }

    // Set by apply_layer_animation, with 1 as the default. Scaling happens about the box centre,
    // so the centre stays where alignment put it.
    float scale = static_cast<float>(std::clamp(json_number(json_member(layer.style, "_animationScale")).value_or(1.0), 0.01, 4.0));
    float texture_width = box_width * scale;
    float texture_height = box_height * scale;
    bounds.texture = { box_x - texture_width / 2, box_y - texture_height / 2, texture_width, texture_height };
    bounds.centre_x = box_x;
    bounds.centre_y = box_y;

    // Rotates the four corners about the box centre and takes their extremes. A 200x50 texture
    // turned by 90 degrees gets a 50x200 box.
    if (bounds.rotated_flag) {
        float left = INFINITY, top = INFINITY, right = -INFINITY, bottom = -INFINITY;
        for (auto [cx, cy] : { std::pair { -1.0f, -1.0f }, { 1.0f, -1.0f }, { -1.0f, 1.0f }, { 1.0f, 1.0f } }) {
            float dx = cx * texture_width / 2;
            float dy = cy * texture_height / 2;
            float px = box_x + dx * cosine - dy * sine;
            float py = box_y + dy * cosine + dx * sine;
            left = std::min(left, px);
            right = std::max(right, px);
            top = std::min(top, py);
            bottom = std::max(bottom, py);
        }
        bounds.rotated = { left, top, std::max(right - left, 0.0f), std::max(bottom - top, 0.0f) };
    } else {
        bounds.rotated = bounds.texture;
    }

    auto& rotated = bounds.rotated;
    float clip_top = std::max(rotated.y, 0.0f);
    float clip_bottom = std::min(rotated.y + rotated.height, bounds.canvas.height);
    // The comparisons are strict, so a box that only touches the canvas edge has no overlap and
    // clip keeps its initial value.
    if (clip_top < clip_bottom) {
        float clip_left = std::max(rotated.x, 0.0f);
        float clip_right = std::min(rotated.x + rotated.width, bounds.canvas.width);
        if (clip_left < clip_right)
            bounds.clip = { clip_left, clip_top, clip_right - clip_left, clip_bottom - clip_top };
    }

    auto& clip = bounds.clip;
    // An upright clip rectangle does not correspond to an upright part of a rotated texture, so a
    // rotated layer reports the whole texture or nothing. Very small sizes also go this way, which
    // avoids dividing by almost zero below.
    if (bounds.rotated_flag || bounds.texture.width <= 0.0001f || bounds.texture.height <= 0.0001f) {
        bounds.uv_visible = clip.width > 0.0001f && clip.height > 0.0001f ? FloatRect { 0, 0, 1, 1 } : FloatRect {};
    } else {
        auto& texture = bounds.texture;
        // Position and size are fractions of the texture. If it starts at x -50, is 200 wide and
        // is cut only on the left, x becomes 0.25 and width 0.75.
        bounds.uv_visible = {
            std::clamp((clip.x - texture.x) / texture.width, 0.0f, 1.0f),
            std::clamp((clip.y - texture.y) / texture.height, 0.0f, 1.0f),
            std::clamp(clip.width / texture.width, 0.0f, 1.0f),
            std::clamp(clip.height / texture.height, 0.0f, 1.0f),
        };
    }
    // Both near and far edges are compared, with a tolerance of 0.01 pixel so that float rounding
    // is not reported as clipping.
    bounds.clipped = std::abs(clip.x - rotated.x) > 0.01f || std::abs(clip.y - rotated.y) > 0.01f
        || std::abs((clip.x + clip.width) - (rotated.x + rotated.width)) > 0.01f
        || std::abs((clip.y + clip.height) - (rotated.y + rotated.height)) > 0.01f;
    bounds.empty = clip.width <= 0.0001f || clip.height <= 0.0001f;
    return bounds;
}

// The rectangle passed on is the unrotated one; the cosine, sine and centre go with it so that the
// rotation can be applied during drawing. The order of the twelve values is the layout that
// layer_uniform_bytes writes out, so changing it changes the buffer.
LayerUniform build_layer_uniform(const PreparedNativeLayer& layer, uint32_t canvas_width, uint32_t canvas_height)
{
    auto bounds = compute_layer_bounds(layer, canvas_width, canvas_height);
    float straight = layer.sourceKind == ordinary_native_text_kind ? 0.0f : 1.0f;
    return {
        static_cast<float>(canvas_width),
        static_cast<float>(canvas_height),
        native_layer_opacity(layer),
        straight,
        bounds.texture.x,
        bounds.texture.y,
        bounds.texture.width,
        bounds.texture.height,
        std::cos(bounds.rotation),
        std::sin(bounds.rotation),
        bounds.centre_x,
        bounds.centre_y,
    };
}

// Writes each float with its lowest byte first, whatever the host's byte order: 1.0 becomes 00 00
// 80 3F. Twelve floats fill the 48 bytes exactly, so a longer uniform needs a larger array here.
std::array<uint8_t, 48> layer_uniform_bytes(const LayerUniform& uniform)
{
    std::array<uint8_t, 48> bytes {};
    for (size_t index = 0; index < uniform.size(); ++index) {
        uint32_t bits = 0;
        std::memcpy(&bits, &uniform[index], 4);
        for (int shift = 0; shift < 4; ++shift)
            bytes[index * 4 + shift] = static_cast<uint8_t>(bits >> (8 * shift));
    }
    return bytes;
}

Json rect_json(const FloatRect& rect)
{
    return Json { { "height", static_cast<double>(rect.height) }, { "width", static_cast<double>(rect.width) }, { "x", static_cast<double>(rect.x) },
        { "y", static_cast<double>(rect.y) } };
}

Json layer_clip_diagnostics_json(const PreparedNativeLayer& layer, uint32_t canvas_width, uint32_t canvas_height)
{
    auto bounds = compute_layer_bounds(layer, canvas_width, canvas_height);
    auto& rotated = bounds.rotated;
    auto& canvas = bounds.canvas;
    // How far the upright box reaches past each canvas edge, in pixels, or 0 where it does not. A
    // box starting at x -30 gives 30 for left.
    float outside[4] = {
        std::max(canvas.x - rotated.x, 0.0f),
        std::max(canvas.y - rotated.y, 0.0f),
        std::max(rotated.x + rotated.width - (canvas.x + canvas.width), 0.0f),
        std::max(rotated.y + rotated.height - (canvas.y + canvas.height), 0.0f),
    };
    static constexpr const char* edges[4] = { "left", "top", "right", "bottom" };
    Json clipped_edges = Json::array();
    Json reasons = Json::array();
    for (int index = 0; index < 4; ++index)
        if (outside[index] > 0.01f) {
            clipped_edges.push_back(edges[index]);
            reasons.push_back(std::string(edges[index]) + "-edge-clipped");
        }
    if (bounds.empty)
        reasons.push_back("fully-outside-canvas");
    // The angle is in radians here, so the limit is about 0.0057 degrees.
    bool rotated_aabb = std::abs(bounds.rotation) >= 0.0001f;
    if (rotated_aabb)
        reasons.push_back("rotated-aabb-clip-diagnostics");
    // Used only when no other reason applies, so a rotated layer that lies wholly on the canvas
    // lists just the rotation reason.
    if (reasons.empty())
        reasons.push_back("inside-canvas");
    auto& clip = bounds.clip;
    double visible_area = clip.width <= 0.0001f || clip.height <= 0.0001f ? 0.0 : static_cast<double>(clip.width) * clip.height;
    // This is the area of the upright box, including the corners a rotated texture leaves empty,
    // so the ratio is only approximate for rotated layers. An unrotated 200x100 box with 50 pixels
    // cut off has a visible ratio of 0.75 and a hidden ratio of 0.25.
    double texture_area = rotated.width <= 0.0001f || rotated.height <= 0.0001f ? 0.0 : static_cast<double>(rotated.width) * rotated.height;
    double visible_ratio = texture_area <= 0.0001 ? 0.0 : std::clamp(visible_area / texture_area, 0.0, 1.0);
    return Json {
        { "clipDiagnostics",
            {
                { "canvasBounds", rect_json(canvas) },
                { "clippedEdges", clipped_edges },
                { "fullyOutsideCanvas", bounds.empty },
                { "hiddenRatio", std::clamp(1.0 - visible_ratio, 0.0, 1.0) },
                { "outsidePx",
                    { { "bottom", static_cast<double>(outside[3]) }, { "left", static_cast<double>(outside[0]) }, { "right", static_cast<double>(outside[2]) },
                        { "top", static_cast<double>(outside[1]) } } },
                { "reasonCodes", reasons },
                { "rotatedAabbUsed", rotated_aabb },
                { "severity", bounds.empty ? "fully-clipped" : bounds.clipped ? "partial" : "none" },
                { "textureAreaPx", texture_area },
                { "version", "clip-diagnostics-v1" },
                { "visibleAreaPx", visible_area },
                { "visibleRatio", visible_ratio },
            } },
        { "clipRect", rect_json(clip) },
        { "id", layer.layer.id },
        { "layerBounds", rect_json(bounds.layer) },
        { "model", "vezaza-layer-bounds-texture-bounds-clip-rect-v1" },
        { "rotatedTextureBounds", rect_json(rotated) },
        { "sourceKind", layer.sourceKind },
        { "textureBounds", rect_json(bounds.texture) },
        { "uvVisibleRect", rect_json(bounds.uv_visible) },
    };
}

// Times share one unit, and start and end bound the layer's display. Between the enter and exit
// phases, and for unknown effect names, the default result is returned.
LayerAnimation compute_layer_animation(const Json& animation, double start, double end, double time)
{
    LayerAnimation result;
    double duration = std::max(json_number(json_member(animation, "duration")).value_or(0.0), 0.0);
    // Each phase gets at most half of the display time, so enter and exit cannot overlap: a
    // duration of 0.8 in a span of 1 becomes 0.5.
    double length = std::min(duration, std::max(end - start, 0.0) * 0.5);
    // A zero length would cause a division by zero below; the negated test also catches NaN.
    if (!(length > 0))
        return result;
    std::string effect = "none";
    // 0 means the layer is at rest and 1 means the effect is at full strength. Halfway through
    // enter it is 0.5 cubed, or 0.125; halfway through exit it is 1 - 0.125 = 0.875. The clamps
    // hold it at 1 before start and after end.
    double amount = 0;
    if (time < start + length) {
        effect = json_text(json_member(animation, "enter")).value_or("none");
        double progress = std::clamp((time - start) / length, 0.0, 1.0);
        amount = std::pow(1 - progress, 3);
    } else if (time > end - length) {
        effect = json_text(json_member(animation, "exit")).value_or("none");
        double progress = std::clamp((time - (end - length)) / length, 0.0, 1.0);
        amount = 1 - std::pow(1 - progress, 3);
    }
    float fade = static_cast<float>(1 - amount);
    if (effect == "fade" || effect == "scan") {
        result.opacity = fade;
    } else if (effect == "slide_up") {
        // Enter begins 50 pixels below the resting place and rises; exit sinks back to the same
        // spot. With amount 0.125 the offset is 6.25 and the opacity 0.875.
        result = { fade, 1, 0, 50 * amount };
    } else if (effect == "slide_down") {
        result = { fade, 1, 0, -50 * amount };
    } else if (effect == "slide_left") {
        result = { fade, 1, 50 * amount, 0 };
    } else if (effect == "slide_right") {
        result = { fade, 1, -50 * amount, 0 };
    } else if (effect == "pop" || effect == "scale") {
        result = { fade, static_cast<float>(1 - 0.5 * amount), 0, 0 };
    } else if (effect == "zoom_in") {
        // Enter starts at one and a half times the size and shrinks to normal, whereas zoom_out
        // below starts at 0.7 and grows.
        result = { fade, static_cast<float>(1 + 0.5 * amount), 0, 0 };
    } else if (effect == "zoom_out") {
        result = { fade, static_cast<float>(1 - 0.3 * amount), 0, 0 };
    }
    return result;
}

// Adding in double avoids integer overflow. The offset is rounded first, so 100 with 6.25 gives
// 106, and offsets under half a pixel do not move the layer.
static int32_t moved(int32_t value, double offset)
{
    double sum = static_cast<double>(value) + std::round(offset);
    return round_to_i32(sum);
}

// Start from the layer as prepared for each frame, not from an earlier result: the scale and
// opacity are overwritten, but the offsets would add up. If the style is not an object only the
// movement takes effect.
PreparedNativeLayer apply_layer_animation(const PreparedNativeLayer& layer, const LayerAnimation& animation)
{
    auto copy = layer;
    copy.layer.x = moved(layer.layer.x, animation.offset_x);
    copy.layer.y = moved(layer.layer.y, animation.offset_y);
    if (copy.layer.style.is_object()) {
        copy.layer.style["_animationOpacity"] = static_cast<double>(animation.opacity);
        copy.layer.style["_animationScale"] = static_cast<double>(animation.scale);
    }
    return copy;
}

// The caller borrows the pointer, so the layer should outlive its use and its source should stay
// unchanged meanwhile.
const Json* layer_animation_value(const PreparedNativeLayer& layer) { return json_member(layer.layer.source, "animation"); }

}
