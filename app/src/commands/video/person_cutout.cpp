/*
 * Draws an outline and a soft shadow around a cut-out person, and runs the external tool that
 * makes such a cutout from a picture. The two entry points do not call each other; what they share
 * is the decoded RGBA picture with straight alpha. Drawing works on floats from 0 to 1 and builds
 * from the top down: the outline goes under the person first, then the shadow is made from the
 * alpha of both and goes under them. The tool run turns each stage that can fail (start, time
 * limit, exit code, reading, decoding, size) into its own error and returns a picture only when
 * all have passed.
 */
#include "person_cutout.h"

#include "video_media.h"
#include <algorithm>
#include <base/log.h>
#include <cmath>
#include <commands/one_sentence_native_text/sdf.h>
#include <commands/user/command_utils.h>
#include <fmt/format.h>

namespace vorlane::person_cutout {

using native_text::DecodedRgba;

static constexpr std::string_view log_target = "vorlaneai::commands::person_cutout";
static constexpr std::chrono::seconds tool_timeout { 180 };
static constexpr double shadow_opacity = 0.6;

// One pass of a running box average of radius `radius` along rows (step 1)
// or columns (step width).
static void box_pass(std::vector<float>& values, uint32_t width, uint32_t height, int radius, bool along_rows)
{
    // Each line is copied out first because the results go back into the same array, and the
    // window still needs the old samples behind it.
    size_t lines = along_rows ? height : width;
    size_t length = along_rows ? width : height;
    size_t step = along_rows ? 1 : width;
    std::vector<float> line(length);
    for (size_t l = 0; l < lines; ++l) {
        size_t origin = along_rows ? l * width : l;
        for (size_t i = 0; i < length; ++i)
            line[i] = values[origin + i * step];
        double sum = 0;
        auto at = [&](int64_t i) { return i < 0 || i >= static_cast<int64_t>(length) ? 0.0f : line[static_cast<size_t>(i)]; };
        for (int64_t i = -radius; i <= radius; ++i)
            sum += at(i);
        for (size_t i = 0; i < length; ++i) {
            values[origin + i * step] = static_cast<float>(sum / (2 * radius + 1));
            // One sample enters and one leaves for each step, so the cost does not grow with the
            // radius.
            sum += at(static_cast<int64_t>(i) + radius + 1) - at(static_cast<int64_t>(i) - radius);
        }
    }
}

// Straight-alpha "source over destination" of one pixel.
static void over(const float source[4], float destination[4])
{
    // Colours are not premultiplied, so the mix is divided by the resulting alpha; where both are
    // transparent the colour is set to 0 instead of dividing by zero.
    float alpha = source[3] + destination[3] * (1 - source[3]);
    for (int c = 0; c < 3; ++c)
        destination[c] = alpha > 0 ? (source[c] * source[3] + destination[c] * destination[3] * (1 - source[3])) / alpha : 0;
    // Written last, because the colour loop still needs the old destination alpha.
    destination[3] = alpha;
}

DecodedRgba add_outline_and_shadow(const DecodedRgba& person, const Outline& outline)
{
    // A NaN or infinite size counts as 0, which switches that effect off.
    auto stroke_width = std::isfinite(outline.width) ? std::clamp(outline.width, 0.0, 256.0) : 0.0;
    auto blur = std::isfinite(outline.shadow_blur) ? std::clamp(outline.shadow_blur, 0.0, 256.0) : 0.0;
    if (stroke_width <= 0 && blur <= 0)
        return person;
    size_t count = static_cast<size_t>(person.width) * person.height;
    std::vector<float> pixels(count * 4);
    for (size_t i = 0; i < count * 4; ++i)
        pixels[i] = person.pixels[i] / 255.0f;

    if (stroke_width > 0 && outline.color.alpha > 0) {
        // Pixels at least half opaque are the shape, at distance 0. The transform then gives each
        // pixel its squared distance to the nearest of them, hence the square root below.
        std::vector<float> distance(count);
        for (size_t i = 0; i < count; ++i)
            distance[i] = person.pixels[i * 4 + 3] >= 128 ? 0.0f : native_text::sdf_far;
        native_text::squared_distance_transform(distance, person.width, person.height);
        for (size_t i = 0; i < count; ++i) {
            // The half pixel gives the rim a one-pixel soft edge: with width 3, distance 2 is
            // fully covered, 3 is half covered and 3.5 is clear. Inside the person the coverage is
            // 1, so the outline also fills in behind half-transparent edges.
            auto coverage = std::clamp(stroke_width + 0.5 - std::sqrt(distance[i]), 0.0, 1.0);
            float stroke[4] = { outline.color.red, outline.color.green, outline.color.blue, static_cast<float>(coverage * outline.color.alpha) };
            // The person goes over its outline.
            float* pixel = &pixels[i * 4];
            float person_pixel[4] = { pixel[0], pixel[1], pixel[2], pixel[3] };
            std::copy(stroke, stroke + 4, pixel);
            over(person_pixel, pixel);
        }
    }

    if (blur > 0) {
        // Taken after the outline is drawn, so the outline casts a shadow too.
        std::vector<float> shadow(count);
        for (size_t i = 0; i < count; ++i)
            shadow[i] = pixels[i * 4 + 3];
        // Three box passes each way come close to a Gaussian of sigma blur / 2.
        int radius = std::max(1, static_cast<int>(std::lround(blur / 2)));
        // The passes work on one buffer, each on the result of the one before. The radius is at
        // least 1, so a blur of 0.4 still softens.
        for (int pass = 0; pass < 3; ++pass) {
            box_pass(shadow, person.width, person.height, radius, true);
            box_pass(shadow, person.width, person.height, radius, false);
        }
        for (size_t i = 0; i < count; ++i) {
            float* pixel = &pixels[i * 4];
            float top[4] = { pixel[0], pixel[1], pixel[2], pixel[3] };
            float below[4] = { 0, 0, 0, static_cast<float>(shadow[i] * shadow_opacity) };
            std::copy(below, below + 4, pixel);
            over(top, pixel);
        }
    }

    DecodedRgba result { person.width, person.height, std::vector<uint8_t>(count * 4) };
    for (size_t i = 0; i < count * 4; ++i)
        result.pixels[i] = static_cast<uint8_t>(std::lround(std::clamp(pixels[i], 0.0f, 1.0f) * 255));
    return result;
}

Result<DecodedRgba> run_cutout_tool(const AppHandle& app, const fs::path& input, uint32_t width, uint32_t height, const fs::path& work)
{
    auto command = TRY(python_runtime_command(app, "extract_cover_person", "extract_cover_person.py", std::nullopt));
    auto output = work / "person.png";
    command.arguments.insert(command.arguments.end(), { "--input", input.string(), "--output", output.string() });
    auto run = run_child_until(std::move(command), tool_timeout);
    if (run.is_error())
        return Error("人物抠图失败：" + run.error().message);
    auto& result = run.value();
    // Checked before the exit code, so a run that was cut off is reported as a timeout.
    if (result.timed_out)
        return Error(fmt::format("人物抠图超时（已等待 {} 秒）", tool_timeout.count()));
    if (result.output.status != 0) {
        auto detail = video_media::log_safe(lenient_trimmed_text(result.output.stderr_bytes));
        log::info(log_target, "[cutout] tool exited with code {}: {}", result.output.status, detail);
        // A tool that fails silently still leaves its exit code in the message.
        if (detail.empty())
            detail = fmt::format("exit code {}", result.output.status);
        return Error("人物抠图失败：" + detail);
    }
    auto bytes = video_media::read_whole_file(output, video_media::max_picture_file_bytes);
    if (bytes.is_error())
        return Error("人物抠图结果无效：" + bytes.error().message);
    auto& text = bytes.value();
    auto decoded = native_text::decode_png_rgba({ reinterpret_cast<const uint8_t*>(text.data()), text.size() }, video_media::max_picture_pixels);
    if (decoded.is_error())
        return Error("人物抠图结果无效：" + decoded.error().message);
    // The cutout has to match the input pixel for pixel, so another size is refused rather than
    // scaled.
    if (decoded.value().width != width || decoded.value().height != height)
        return Error(fmt::format("人物抠图结果无效：picture is {}x{}, expected {}x{}", decoded.value().width, decoded.value().height, width, height));
    return decoded.release_value();
}

}
