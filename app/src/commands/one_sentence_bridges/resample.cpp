#include "bridges.h"

#include <algorithm>
#include <cmath>

namespace vorlane::one_sentence {

namespace {

// For each output position along one axis, the first source position and
// the normalised triangle weights of the source positions from there on.
struct Taps {
    std::vector<uint32_t> first;
    std::vector<uint32_t> count;
    std::vector<float> weights;
    uint32_t stride = 0;
};

Taps triangle_taps(uint32_t from, uint32_t to)
{
    Taps taps;
    double ratio = static_cast<double>(from) / to;
    double scale = std::max(ratio, 1.0); // the filter widens when shrinking
    double support = scale;
    taps.stride = static_cast<uint32_t>(std::ceil(support * 2)) + 1;
    taps.first.resize(to);
    taps.count.resize(to);
    taps.weights.assign(static_cast<size_t>(to) * taps.stride, 0.0f);
    for (uint32_t out = 0; out < to; ++out) {
        double centre = (out + 0.5) * ratio;
        auto left = static_cast<int64_t>(std::floor(centre - support));
        auto right = static_cast<int64_t>(std::ceil(centre + support));
        left = std::clamp<int64_t>(left, 0, from - 1);
        right = std::clamp<int64_t>(right, left + 1, from);
        right = std::min<int64_t>(right, left + taps.stride);
        double sum = 0;
        float* weights = &taps.weights[static_cast<size_t>(out) * taps.stride];
        for (int64_t i = left; i < right; ++i) {
            double distance = std::abs((i + 0.5 - centre) / scale);
            double weight = std::max(0.0, 1.0 - distance);
            weights[i - left] = static_cast<float>(weight);
            sum += weight;
        }
        if (sum <= 0) {
            // A point between taps with all weights 0: the nearest pixel.
            std::fill_n(weights, right - left, 0.0f);
            weights[std::min<int64_t>(static_cast<int64_t>(centre) - left, right - left - 1)] = 1.0f;
            sum = 1;
        }
        for (int64_t i = 0; i < right - left; ++i)
            weights[i] = static_cast<float>(weights[i] / sum);
        taps.first[out] = static_cast<uint32_t>(left);
        taps.count[out] = static_cast<uint32_t>(right - left);
    }
    return taps;
}

}

std::vector<uint8_t> resize_rgba_triangle(std::span<const uint8_t> rgba, uint32_t width, uint32_t height, uint32_t to_width, uint32_t to_height)
{
    if (width == to_width && height == to_height)
        return { rgba.begin(), rgba.end() };
    // Rows first into floats, then columns; both passes read contiguous memory.
    auto across = triangle_taps(width, to_width);
    std::vector<float> wide(static_cast<size_t>(to_width) * height * 4);
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* row = &rgba[static_cast<size_t>(y) * width * 4];
        float* out = &wide[static_cast<size_t>(y) * to_width * 4];
        for (uint32_t x = 0; x < to_width; ++x) {
            const float* weights = &across.weights[static_cast<size_t>(x) * across.stride];
            float sum[4] = {};
            const uint8_t* source = row + static_cast<size_t>(across.first[x]) * 4;
            for (uint32_t k = 0; k < across.count[x]; ++k)
                for (int c = 0; c < 4; ++c)
                    sum[c] += weights[k] * source[k * 4 + c];
            std::copy_n(sum, 4, out + static_cast<size_t>(x) * 4);
        }
    }
    auto down = triangle_taps(height, to_height);
    std::vector<uint8_t> result(static_cast<size_t>(to_width) * to_height * 4);
    std::vector<float> line(static_cast<size_t>(to_width) * 4);
    for (uint32_t y = 0; y < to_height; ++y) {
        std::fill(line.begin(), line.end(), 0.0f);
        const float* weights = &down.weights[static_cast<size_t>(y) * down.stride];
        for (uint32_t k = 0; k < down.count[y]; ++k) {
            const float* source = &wide[(static_cast<size_t>(down.first[y]) + k) * to_width * 4];
            float weight = weights[k];
            for (size_t i = 0; i < line.size(); ++i)
                line[i] += weight * source[i];
        }
        uint8_t* out = &result[static_cast<size_t>(y) * to_width * 4];
        for (size_t i = 0; i < line.size(); ++i)
            out[i] = static_cast<uint8_t>(std::clamp(std::lround(line[i]), 0L, 255L));
    }
    return result;
}

}
