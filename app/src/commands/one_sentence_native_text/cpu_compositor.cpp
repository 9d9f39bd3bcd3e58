#include "cpu_compositor.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <sched.h>
#include <memory>
#include <thread>

namespace vorlane::native_text {

size_t frame_byte_count(FramePixelFormat format, uint32_t width, uint32_t height)
{
    if (format == FramePixelFormat::Rgba)
        return static_cast<size_t>(width) * height * 4;
    size_t chroma = static_cast<size_t>((width + 1) / 2) * ((height + 1) / 2);
    return static_cast<size_t>(width) * height + 2 * chroma;
}

YuvColourMatrix yuv_matrix_from_tags(std::string_view color_space, std::string_view color_range)
{
    YuvColourMatrix matrix;
    if (color_space == "bt709") {
        matrix = { 0.2126, 0.0722, false, "bt709", "tv" };
    } else if (color_space == "bt2020nc" || color_space == "bt2020c") {
        matrix = { 0.2627, 0.0593, false, "bt2020", "tv" };
    } else if (color_space == "fcc") {
        matrix = { 0.30, 0.11, false, "fcc", "tv" };
    } else if (color_space == "smpte240m") {
        matrix = { 0.212, 0.087, false, "smpte240m", "tv" };
    }
    if (color_range == "pc" || color_range == "jpeg") {
        matrix.full_range = true;
        matrix.range = "pc";
    }
    return matrix;
}

namespace {

// The affine map from premultiplied R'G'B' (0 … 1) to Y'CbCr bytes: with the
// alpha of the source it gives the source's share of a source-over blend.
struct YuvCoefficients {
    float kr, kg, kb;
    float luma_offset, luma_scale;
    float chroma_scale;
    float cb_scale, cr_scale; // 1 / (2 (1 − kb)), 1 / (2 (1 − kr))

    explicit YuvCoefficients(const YuvColourMatrix& matrix)
        : kr(static_cast<float>(matrix.kr))
        , kg(static_cast<float>(1 - matrix.kr - matrix.kb))
        , kb(static_cast<float>(matrix.kb))
        , luma_offset(matrix.full_range ? 0.0f : 16.0f)
        , luma_scale(matrix.full_range ? 255.0f : 219.0f)
        , chroma_scale(matrix.full_range ? 255.0f : 224.0f)
        , cb_scale(static_cast<float>(1 / (2 * (1 - matrix.kb))))
        , cr_scale(static_cast<float>(1 / (2 * (1 - matrix.kr))))
    {
    }
};

inline uint8_t to_byte(float value) { return static_cast<uint8_t>(std::clamp(value, 0.0f, 255.0f) + 0.5f); }

const std::array<float, 256>& srgb_table()
{
    static const auto table = [] {
        std::array<float, 256> values {};
        for (int index = 0; index < 256; ++index) {
            double encoded = index / 255.0;
            values[index] = static_cast<float>(encoded <= 0.04045 ? encoded / 12.92 : std::pow((encoded + 0.055) / 1.055, 2.4));
        }
        return values;
    }();
    return table;
}

}

float srgb_to_linear(uint8_t value) { return srgb_table()[value]; }

void yuv420p_to_rgba(std::span<const uint8_t> yuv, uint32_t width, uint32_t height, const YuvColourMatrix& matrix, std::span<uint8_t> rgba)
{
    YuvCoefficients k(matrix);
    size_t chroma_width = (width + 1) / 2;
    const uint8_t* luma = yuv.data();
    const uint8_t* cb_plane = luma + static_cast<size_t>(width) * height;
    const uint8_t* cr_plane = cb_plane + chroma_width * ((height + 1) / 2);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            float luma_value = (luma[static_cast<size_t>(y) * width + x] - k.luma_offset) / k.luma_scale;
            size_t chroma_index = (y / 2) * chroma_width + x / 2;
            float cb = (cb_plane[chroma_index] - 128.0f) / k.chroma_scale;
            float cr = (cr_plane[chroma_index] - 128.0f) / k.chroma_scale;
            float red = luma_value + cr / k.cr_scale;
            float blue = luma_value + cb / k.cb_scale;
            float green = (luma_value - k.kr * red - k.kb * blue) / k.kg;
            auto* out = &rgba[(static_cast<size_t>(y) * width + x) * 4];
            out[0] = to_byte(red * 255);
            out[1] = to_byte(green * 255);
            out[2] = to_byte(blue * 255);
            out[3] = 255;
        }
}

void rgba_to_yuv420p(std::span<const uint8_t> rgba, uint32_t width, uint32_t height, const YuvColourMatrix& matrix, std::span<uint8_t> yuv)
{
    YuvCoefficients k(matrix);
    size_t chroma_width = (width + 1) / 2;
    size_t chroma_height = (height + 1) / 2;
    uint8_t* luma = yuv.data();
    uint8_t* cb_plane = luma + static_cast<size_t>(width) * height;
    uint8_t* cr_plane = cb_plane + chroma_width * chroma_height;
    for (size_t cy = 0; cy < chroma_height; ++cy)
        for (size_t cx = 0; cx < chroma_width; ++cx) {
            float cb_sum = 0, cr_sum = 0;
            int count = 0;
            for (size_t y = cy * 2; y < std::min<size_t>(cy * 2 + 2, height); ++y)
                for (size_t x = cx * 2; x < std::min<size_t>(cx * 2 + 2, width); ++x) {
                    auto* pixel = &rgba[(y * width + x) * 4];
                    float red = pixel[0] / 255.0f, green = pixel[1] / 255.0f, blue = pixel[2] / 255.0f;
                    float luma_value = k.kr * red + k.kg * green + k.kb * blue;
                    luma[y * width + x] = to_byte(k.luma_offset + k.luma_scale * luma_value);
                    cb_sum += (blue - luma_value) * k.cb_scale;
                    cr_sum += (red - luma_value) * k.cr_scale;
                    ++count;
                }
            cb_plane[cy * chroma_width + cx] = to_byte(128 + k.chroma_scale * cb_sum / count);
            cr_plane[cy * chroma_width + cx] = to_byte(128 + k.chroma_scale * cr_sum / count);
        }
}

void measure_opaque_box(CpuLayerTexture& texture)
{
    uint32_t left = texture.width, top = texture.height, right = 0, bottom = 0;
    auto* pixels = texture.pixels.data();
    for (uint32_t y = 0; y < texture.height; ++y)
        for (uint32_t x = 0; x < texture.width; ++x)
            if (pixels[(static_cast<size_t>(y) * texture.width + x) * 4 + 3] != 0) {
                left = std::min(left, x);
                right = std::max(right, x + 1);
                top = std::min(top, y);
                bottom = std::max(bottom, y + 1);
            }
    if (right == 0) {
        left = top = 0;
    }
    texture.opaque_left = left;
    texture.opaque_top = top;
    texture.opaque_right = right;
    texture.opaque_bottom = bottom;
}

void fill_transparent_pixels_in_place(std::span<uint8_t> rgba, uint32_t width, uint32_t height)
{
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            size_t index = (static_cast<size_t>(y) * width + x) * 4;
            if (rgba[index + 3] != 0)
                continue;
            uint32_t sums[3] = { 0, 0, 0 };
            uint32_t count = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    if (dx == 0 && dy == 0)
                        continue;
                    int64_t nx = static_cast<int64_t>(x) + dx;
                    int64_t ny = static_cast<int64_t>(y) + dy;
                    if (nx < 0 || ny < 0 || nx >= width || ny >= height)
                        continue;
                    size_t neighbour = (static_cast<size_t>(ny) * width + static_cast<size_t>(nx)) * 4;
                    // Fully transparent neighbours are skipped, so a pixel filled
                    // earlier in this pass is never read.
                    if (rgba[neighbour + 3] == 0)
                        continue;
                    for (int channel = 0; channel < 3; ++channel)
                        sums[channel] += rgba[neighbour + channel];
                    ++count;
                }
            for (int channel = 0; channel < 3; ++channel)
                rgba[index + channel] = count ? static_cast<uint8_t>(sums[channel] / count) : 0;
        }
}

std::vector<uint8_t> fill_transparent_pixels(std::span<const uint8_t> rgba, uint32_t width, uint32_t height)
{
    std::vector<uint8_t> out(rgba.begin(), rgba.end());
    fill_transparent_pixels_in_place(out, width, height);
    return out;
}

namespace {

unsigned usable_cores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        return static_cast<unsigned>(CPU_COUNT(&set));
    return std::max(std::thread::hardware_concurrency(), 1u);
}

// A handful of workers for the bands of one frame; the calling thread works
// too. Each run has its own state, so a worker that wakes after its run has
// ended finds no band left and touches nothing of it.
class BandPool {
public:
    static BandPool& instance()
    {
        // Half the cores this process may run on: the encoder needs the rest.
        static auto* pool = new BandPool(std::clamp<unsigned>(usable_cores() / 2, 1u, 8u));
        return *pool;
    }

    void run(size_t count, size_t band, const std::function<void(size_t, size_t)>& work)
    {
        size_t bands = (count + band - 1) / band;
        if (bands <= 1 || m_workers.empty()) {
            if (count > 0)
                work(0, count);
            return;
        }
        auto state = std::make_shared<Run>(work, count, band, bands);
        {
            std::lock_guard lock(m_mutex);
            m_current = state;
            ++m_generation;
        }
        m_wake.notify_all();
        state->drain();
        std::unique_lock lock(state->mutex);
        state->done.wait(lock, [&] { return state->finished == state->bands; });
    }

private:
    struct Run {
        Run(const std::function<void(size_t, size_t)>& run_work, size_t run_count, size_t run_band, size_t run_bands)
            : work(run_work)
            , count(run_count)
            , band(run_band)
            , bands(run_bands)
        {
        }
        const std::function<void(size_t, size_t)>& work;
        size_t count;
        size_t band;
        size_t bands;
        std::atomic<size_t> next { 0 };
        std::mutex mutex;
        std::condition_variable done;
        size_t finished = 0;

        void drain()
        {
            size_t mine = 0;
            while (true) {
                size_t index = next.fetch_add(1);
                if (index >= bands)
                    break;
                size_t first = index * band;
                work(first, std::min(first + band, count));
                ++mine;
            }
            if (mine == 0)
                return;
            std::lock_guard lock(mutex);
            finished += mine;
            if (finished == bands)
                done.notify_all();
        }
    };

    explicit BandPool(unsigned threads)
    {
        for (unsigned index = 1; index < threads; ++index)
            m_workers.emplace_back([this] { loop(); });
    }

    void loop()
    {
        uint64_t seen = 0;
        while (true) {
            std::shared_ptr<Run> state;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [&] { return m_generation != seen; });
                seen = m_generation;
                state = m_current;
            }
            if (state)
                state->drain();
        }
    }

    std::vector<std::thread> m_workers;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::shared_ptr<Run> m_current;
    uint64_t m_generation = 0;
};

// A source pixel, premultiplied, 0 … 1.
struct Premultiplied {
    float red, green, blue, alpha;
};

inline void texel(const CpuLayerTexture& texture, const uint8_t* bytes, uint32_t x, uint32_t y, float out[4])
{
    auto* pixel = bytes + (static_cast<size_t>(y) * texture.width + x) * 4;
    if (texture.straight_alpha) {
        out[0] = pixel[0] * (1 / 255.0f);
        out[1] = pixel[1] * (1 / 255.0f);
        out[2] = pixel[2] * (1 / 255.0f);
    } else {
        auto& table = srgb_table();
        out[0] = table[pixel[0]];
        out[1] = table[pixel[1]];
        out[2] = table[pixel[2]];
    }
    out[3] = pixel[3] * (1 / 255.0f);
}

// Linear filtering with clamp to edge, as the GPU sampler does.
inline void sample_bilinear(const CpuLayerTexture& texture, const uint8_t* bytes, float u, float v, float out[4])
{
    float x = u * texture.width - 0.5f;
    float y = v * texture.height - 0.5f;
    float x_floor = std::floor(x);
    float y_floor = std::floor(y);
    float fx = x - x_floor;
    float fy = y - y_floor;
    int64_t max_x = static_cast<int64_t>(texture.width) - 1;
    int64_t max_y = static_cast<int64_t>(texture.height) - 1;
    auto clamp_x = [&](int64_t value) { return static_cast<uint32_t>(std::clamp<int64_t>(value, 0, max_x)); };
    auto clamp_y = [&](int64_t value) { return static_cast<uint32_t>(std::clamp<int64_t>(value, 0, max_y)); };
    auto x0 = clamp_x(static_cast<int64_t>(x_floor));
    auto x1 = clamp_x(static_cast<int64_t>(x_floor) + 1);
    auto y0 = clamp_y(static_cast<int64_t>(y_floor));
    auto y1 = clamp_y(static_cast<int64_t>(y_floor) + 1);
    float a[4], b[4], c[4], d[4];
    texel(texture, bytes, x0, y0, a);
    texel(texture, bytes, x1, y0, b);
    texel(texture, bytes, x0, y1, c);
    texel(texture, bytes, x1, y1, d);
    for (int channel = 0; channel < 4; ++channel) {
        float top = a[channel] + (b[channel] - a[channel]) * fx;
        float bottom = c[channel] + (d[channel] - c[channel]) * fx;
        out[channel] = top + (bottom - top) * fy;
    }
}

// The layer's premultiplied colour at the target pixel (px, py); alpha 0 where the layer does not draw.
struct LayerSampler {
    const CpuLayerDraw& draw;
    const uint8_t* bytes;
    float width, height; // canvas
    float opacity;
    bool straight;
    float cosine, sine, centre_x, centre_y, half_width, half_height;
    // Unrotated, unscaled, on whole pixels: texel (i, j) is exactly target (left + i, top + j).
    bool direct;
    int64_t left, top;

    explicit LayerSampler(const CpuLayerDraw& layer_draw)
        : draw(layer_draw)
        , bytes(layer_draw.texture->pixels.data())
    {
        auto& u = draw.uniform;
        width = u[0];
        height = u[1];
        opacity = u[2];
        straight = u[3] > 0.5f;
        cosine = u[8];
        sine = u[9];
        centre_x = u[10];
        centre_y = u[11];
        half_width = std::max(u[6] * 0.5f, 0.000001f);
        half_height = std::max(u[7] * 0.5f, 0.000001f);
        auto whole = [](float value) { return std::abs(value - std::round(value)) < 0.001f; };
        direct = cosine == 1.0f && sine == 0.0f && std::abs(u[6] - draw.texture->width) < 0.001f && std::abs(u[7] - draw.texture->height) < 0.001f
            && whole(u[4]) && whole(u[5]);
        left = static_cast<int64_t>(std::round(u[4]));
        top = static_cast<int64_t>(std::round(u[5]));
    }

    // The rows and columns of the target the layer can touch.
    void span(int64_t& first_row, int64_t& last_row, int64_t& first_column, int64_t& last_column) const
    {
        auto& clip = draw.clip;
        first_row = std::max<int64_t>(static_cast<int64_t>(std::floor(clip.y)), 0);
        last_row = std::min<int64_t>(static_cast<int64_t>(std::ceil(clip.y + clip.height)), static_cast<int64_t>(height));
        first_column = std::max<int64_t>(static_cast<int64_t>(std::floor(clip.x)), 0);
        last_column = std::min<int64_t>(static_cast<int64_t>(std::ceil(clip.x + clip.width)), static_cast<int64_t>(width));
        if (direct) {
            // Texel for target pixel: only the texture's opaque box can draw.
            auto& texture = *draw.texture;
            first_row = std::max<int64_t>(first_row, top + texture.opaque_top);
            last_row = std::min<int64_t>(last_row, top + texture.opaque_bottom);
            first_column = std::max<int64_t>(first_column, left + texture.opaque_left);
            last_column = std::min<int64_t>(last_column, left + texture.opaque_right);
        }
    }

    // The texel's alpha byte in direct mode (0 outside the texture).
    inline uint8_t direct_alpha(int64_t px, int64_t py) const
    {
        int64_t tx = px - left;
        int64_t ty = py - top;
        if (tx < 0 || ty < 0 || tx >= draw.texture->width || ty >= draw.texture->height)
            return 0;
        return bytes[(static_cast<size_t>(ty) * draw.texture->width + static_cast<size_t>(tx)) * 4 + 3];
    }

    inline Premultiplied at(int64_t px, int64_t py) const
    {
        float sample[4];
        if (direct) {
            int64_t tx = px - left;
            int64_t ty = py - top;
            if (tx < 0 || ty < 0 || tx >= draw.texture->width || ty >= draw.texture->height)
                return { 0, 0, 0, 0 };
            texel(*draw.texture, bytes, static_cast<uint32_t>(tx), static_cast<uint32_t>(ty), sample);
        } else {
            float dx = px + 0.5f - centre_x;
            float dy = py + 0.5f - centre_y;
            float qx = (cosine * dx - sine * dy) / half_width;
            float qy = (sine * dx + cosine * dy) / half_height;
            if (std::abs(qx) > 1.0f || std::abs(qy) > 1.0f)
                return { 0, 0, 0, 0 };
            sample_bilinear(*draw.texture, bytes, (qx + 1) * 0.5f, (qy + 1) * 0.5f, sample);
        }
        if (sample[3] <= 0.0001f)
            return { 0, 0, 0, 0 };
        if (straight) {
            float alpha = std::clamp(sample[3] * opacity, 0.0f, 1.0f);
            return { sample[0] * alpha, sample[1] * alpha, sample[2] * alpha, alpha };
        }
        return { std::clamp(sample[0] * opacity, 0.0f, 1.0f), std::clamp(sample[1] * opacity, 0.0f, 1.0f),
            std::clamp(sample[2] * opacity, 0.0f, 1.0f), std::clamp(sample[3] * opacity, 0.0f, 1.0f) };
    }
};

constexpr size_t band_rows = 16;

}

void parallel_bands(size_t count, size_t band, const std::function<void(size_t, size_t)>& work) { BandPool::instance().run(count, band, work); }

void cpu_composite_rgba(std::span<uint8_t> frame, uint32_t width, uint32_t height, std::span<const CpuLayerDraw> draws)
{
    std::vector<LayerSampler> samplers;
    samplers.reserve(draws.size());
    for (auto& draw : draws)
        samplers.emplace_back(draw);
    parallel_bands(height, band_rows, [&](size_t first, size_t last) {
        for (auto& sampler : samplers) {
            int64_t top, bottom, left, right;
            sampler.span(top, bottom, left, right);
            for (int64_t y = std::max<int64_t>(top, first); y < std::min<int64_t>(bottom, last); ++y) {
                uint8_t* row = frame.data() + static_cast<size_t>(y) * width * 4;
                for (int64_t x = left; x < right; ++x) {
                    if (sampler.direct && sampler.direct_alpha(x, y) == 0)
                        continue;
                    auto source = sampler.at(x, y);
                    if (source.alpha <= 0)
                        continue;
                    uint8_t* pixel = row + x * 4;
                    float keep = 1 - source.alpha;
                    pixel[0] = to_byte((source.red + pixel[0] * (1 / 255.0f) * keep) * 255);
                    pixel[1] = to_byte((source.green + pixel[1] * (1 / 255.0f) * keep) * 255);
                    pixel[2] = to_byte((source.blue + pixel[2] * (1 / 255.0f) * keep) * 255);
                    pixel[3] = to_byte((source.alpha + pixel[3] * (1 / 255.0f) * keep) * 255);
                }
            }
        }
    });
}

void cpu_composite_yuv420p(std::span<uint8_t> frame, uint32_t width, uint32_t height, const YuvColourMatrix& matrix,
    std::span<const CpuLayerDraw> draws)
{
    YuvCoefficients k(matrix);
    size_t chroma_width = (width + 1) / 2;
    size_t chroma_height = (height + 1) / 2;
    uint8_t* luma = frame.data();
    uint8_t* cb_plane = luma + static_cast<size_t>(width) * height;
    uint8_t* cr_plane = cb_plane + chroma_width * chroma_height;
    std::vector<LayerSampler> samplers;
    samplers.reserve(draws.size());
    for (auto& draw : draws)
        samplers.emplace_back(draw);
    // Bands of chroma rows: each 2 × 2 block of luma shares one chroma sample,
    // which takes the mean of the four source contributions.
    parallel_bands(chroma_height, band_rows / 2, [&](size_t first, size_t last) {
        for (auto& sampler : samplers) {
            int64_t top, bottom, left, right;
            sampler.span(top, bottom, left, right);
            int64_t first_block_row = std::max<int64_t>(top / 2, first);
            int64_t last_block_row = std::min<int64_t>((bottom + 1) / 2, last);
            int64_t first_block_column = left / 2;
            int64_t last_block_column = (right + 1) / 2;
            for (int64_t cy = first_block_row; cy < last_block_row; ++cy)
                for (int64_t cx = first_block_column; cx < last_block_column; ++cx) {
                    float cb_source = 0, cr_source = 0, alpha_sum = 0;
                    int samples = 0;
                    for (int64_t y = cy * 2; y < std::min<int64_t>(cy * 2 + 2, height); ++y)
                        for (int64_t x = cx * 2; x < std::min<int64_t>(cx * 2 + 2, width); ++x) {
                            ++samples;
                            if (y < top || y >= bottom || x < left || x >= right)
                                continue;
                            if (sampler.direct && sampler.direct_alpha(x, y) == 0)
                                continue;
                            auto source = sampler.at(x, y);
                            if (source.alpha <= 0)
                                continue;
                            float luma_source = k.kr * source.red + k.kg * source.green + k.kb * source.blue;
                            uint8_t& target = luma[static_cast<size_t>(y) * width + x];
                            target = to_byte(source.alpha * k.luma_offset + k.luma_scale * luma_source + (1 - source.alpha) * target);
                            cb_source += source.alpha * 128 + k.chroma_scale * (source.blue - luma_source) * k.cb_scale;
                            cr_source += source.alpha * 128 + k.chroma_scale * (source.red - luma_source) * k.cr_scale;
                            alpha_sum += source.alpha;
                        }
                    if (alpha_sum <= 0)
                        continue;
                    size_t index = static_cast<size_t>(cy) * chroma_width + static_cast<size_t>(cx);
                    float keep = 1 - alpha_sum / samples;
                    cb_plane[index] = to_byte(cb_source / samples + keep * cb_plane[index]);
                    cr_plane[index] = to_byte(cr_source / samples + keep * cr_plane[index]);
                }
        }
    });
}

}
