/*
 * Renders a text layer in software so that tests can compare it with the GPU's picture. render
 * walks the pass plan, takes each pass's constants and field, asks pass_alpha for the coverage at
 * each pixel and blends the result over the target. The plan, the constants and the choice of
 * field come from the code under test, so a mistake in those would appear in both pictures; what
 * is computed independently is the sampling, the pass formulas and the blending.
 */
#pragma once

// The pass formulas computed on the CPU: the oracle the GPU renders are
// checked against. Fields are sampled bilinearly with clamp-to-edge like the
// renderer's sampler, each pass blends premultiplied colour in linear light,
// and the target holds sRGB-encoded bytes between passes like the RGBA8 sRGB
// target does.
#include <algorithm>
#include <cmath>
#include <commands/one_sentence_native_text/glyph_cache.h>
#include <commands/one_sentence_native_text/sdf_render.h>
#include <vector>

namespace vorlane::testing::reference {

using namespace native_text;

// The edges may be given in falling order, which turns the ramp round: with 0.01 and -0.01, x = 0
// gives 0.5 and larger x gives less. They must differ, or the division is by zero.
inline float smooth_edge(float edge0, float edge1, float x)
{
    float t = std::clamp((x - edge0) / (edge1 - edge0), 0.0f, 1.0f);
    return t * t * (3 - 2 * t);
}

inline float srgb_to_linear(float encoded)
{
    return encoded <= 0.04045f ? encoded / 12.92f : std::pow((encoded + 0.055f) / 1.055f, 2.4f);
}

inline float linear_to_srgb(float linear)
{
    linear = std::clamp(linear, 0.0f, 1.0f);
    return linear <= 0.0031308f ? linear * 12.92f : 1.055f * std::pow(linear, 1 / 2.4f) - 0.055f;
}

inline float sample(const std::vector<uint8_t>& field, uint32_t width, uint32_t height, float u, float v)
{
    // Texel centres lie at half positions, hence the 0.5. In a field 4 wide, u = 0.5 gives x =
    // 1.5, an even mix of texels 1 and 2.
    float x = u * width - 0.5f;
    float y = v * height - 0.5f;
    int x0 = static_cast<int>(std::floor(x));
    int y0 = static_cast<int>(std::floor(y));
    float fx = x - x0;
    float fy = y - y0;
    auto at = [&](int px, int py) {
        px = std::clamp(px, 0, static_cast<int>(width) - 1);
        py = std::clamp(py, 0, static_cast<int>(height) - 1);
        return field[py * width + px] / 255.0f;
    };
    float top = at(x0, y0) * (1 - fx) + at(x0 + 1, y0) * fx;
    float bottom = at(x0, y0 + 1) * (1 - fx) + at(x0 + 1, y0 + 1) * fx;
    return top * (1 - fy) + bottom * fy;
}

// The alpha of one pass at the centre of pixel (x, y), from the pass's constants.
inline float pass_alpha(const SdfPass& pass, const std::vector<float>& c, const std::vector<uint8_t>& field, uint32_t width, uint32_t height,
    uint32_t x, uint32_t y)
{
    float u = (x + 0.5f) / width;
    float v = (y + 0.5f) / height;
    // The first three constants are the colour, which render uses, then come its alpha and the
    // opacity. From index 5 on the meaning depends on the pass kind, so this must stay in step
    // with sdf_pass_constants.
    float colour_alpha = c[3];
    float opacity = c[4];
    switch (pass.kind) {
    case SdfPassKind::Fill: {
        float sdf = sample(field, width, height, u, v);
        return smooth_edge(-0.02f, 0.02f, sdf - c[5]) * opacity * colour_alpha;
    }
    case SdfPassKind::Stroke: {
        float sdf = sample(field, width, height, u, v);
        // The stroke is the band from outer up to c[5]: the first factor fades it out towards the
        // inside, the second towards the outside. A c[6] of 6 puts outer 6 / 64 = 0.09375 below
        // c[5].
        float outer = c[5] - c[6] / 64;
        return smooth_edge(0.01f, -0.01f, sdf - c[5]) * smooth_edge(-0.01f, 0.01f, sdf - outer) * opacity * colour_alpha;
    }
    case SdfPassKind::Shadow: {
        // Sampling at a point shifted back moves the shadow forward, so positive offsets go right
        // and down.
        float sdf = sample(field, width, height, u - c[6] / 256, v - c[7] / 256);
        float d = c[5] - sdf;
        float falloff = 1;
        if (d > 0) {
            // The falloff is cut off at r, three sigmas out, where it has dropped to about 0.011.
            // The lower limits keep the division valid when the blur is 0.
            float r = std::max(c[8] / 64, 0.0001f);
            float sigma = std::max(r / 3, 0.0001f);
            falloff = d < r ? std::exp(-(d * d) / (2 * sigma * sigma)) : 0;
        }
        return falloff * opacity * colour_alpha * 0.7f;
    }
    case SdfPassKind::Glow: {
        float sdf = sample(field, width, height, u, v);
        float d = c[5] - sdf;
        // Unlike the shadow, the glow leaves the inside of the shape empty.
        if (d <= 0)
            return 0;
        float r = std::max(c[6] / 64, 0.0001f);
        float sigma = std::max(r / 3, 0.0001f);
        return (d < r ? std::exp(-(d * d) / (2 * sigma * sigma)) : 0) * opacity * colour_alpha * c[7];
    }
    case SdfPassKind::Background: {
        float radius = c[5];
        float a = colour_alpha;
        // The distance to a rounded box in pixels, negative inside, fades the alpha over the 1.5
        // pixels beyond the edge. A radius of 0 fills the whole layer evenly, and the field is not
        // read in either case.
        if (radius > 0) {
            float px = u * c[6], py = v * c[7];
            float qx = std::fabs(px - c[6] / 2) - (c[6] / 2 - radius);
            float qy = std::fabs(py - c[7] / 2) - (c[7] / 2 - radius);
            float d = std::hypot(std::max(qx, 0.0f), std::max(qy, 0.0f)) + std::min(std::max(qx, qy), 0.0f) - radius;
            a = colour_alpha * (1 - smooth_edge(0, 1.5f, d));
        }
        return a * opacity;
    }
    }
    return 0;
}

// The whole render: the renderer's pass plan, drawn on the CPU.
inline RenderedTextLayer render(const LayerSdfSet& fields, const TextStyle& style, const std::vector<TextRun>& runs)
{
    uint32_t width = fields.width, height = fields.height;
    std::vector<uint8_t> target(width * height * 4, 0);
    for (auto& pass : plan_sdf_passes(style, runs, fields)) {
        auto constants = sdf_pass_constants(pass, style, width, height);
        auto& field = sdf_pass_field(fields, pass);
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x) {
                float a = pass_alpha(pass, constants, field, width, height, x, y);
                auto* pixel = &target[(y * width + x) * 4];
                for (int channel = 0; channel < 3; ++channel) {
                    // The constants hold linear colour, so it is added without conversion, while
                    // the stored bytes are decoded first and encoded again after.
                    float source = constants[channel] * a;
                    float destination = srgb_to_linear(pixel[channel] / 255.0f);
                    pixel[channel] = static_cast<uint8_t>(std::lround(linear_to_srgb(source + destination * (1 - a)) * 255));
                }
                // Alpha is stored as it is, without the sRGB curve.
                float alpha = a + pixel[3] / 255.0f * (1 - a);
                pixel[3] = static_cast<uint8_t>(std::lround(std::clamp(alpha, 0.0f, 1.0f) * 255));
            }
    }
    return { width, height, target };
}

}
