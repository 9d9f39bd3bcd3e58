/*
 * Sends a picture through the GPU and back as a test of the whole path. A data URL is decoded to
 * RGBA pixels, uploaded to a texture, drawn into a target of the same size, read back and saved as
 * a PNG. The output path is checked before the costly work and once more before saving, because
 * the file system may change in between. Failures come back as errors with a prefix for most of
 * the stages.
 */
#include "periphery.h"

#include <base/files.h>
#include <base/strings.h>
#include <commands/one_sentence_native_text/gpu.h>
#include <commands/one_sentence_native_text/image_decode.h>
#include <commands/one_sentence_native_text/png_util.h>
#include <commands/one_sentence_native_text/shaders.h>
#include <commands/security.h>
#include <commands/user/output_files.h>
#include <fmt/format.h>

namespace vorlane::one_sentence {

using namespace native_text;

namespace {

constexpr uint32_t quad_vertex_spirv[] = {
#include "pixi_gpu_test.vert.spv.inc"
};

// Bounds the wait for the submitted work, so a GPU that doesn't answer ends in an error instead of
// a hang.
constexpr auto readback_timeout = std::chrono::seconds(60);

std::string label(std::string_view role) { return fmt::format("pixi-gpu-test-{}", role); }

// The picture drawn once into a target of its size on a device of its own, and read back.
Result<RgbaImage> round_trip(const RgbaImage& image)
{
    GpuContextOptions options;
    options.label = label("device");
    options.no_adapter_text = "No compatible GPU adapter found";
    options.device_failure_prefix = "Failed to create GPU device: ";
    auto context = TRY(create_native_gpu_context(options));

    // The source is written by the upload and then read by the shader, so it needs both usages;
    // the target is drawn to and then copied out. Both use the same sRGB format, so the decoding
    // on sampling is matched by the encoding on writing.
    auto source = TRY(GpuTexture::create(context, label("source"), image.width, image.height, GpuFormat::Rgba8UnormSrgb,
        GpuUsageSampled | GpuUsageCopyDestination));
    auto target = TRY(GpuTexture::create(context, label("target"), image.width, image.height, GpuFormat::Rgba8UnormSrgb,
        GpuUsageRenderTarget | GpuUsageCopySource));
    auto sampler = TRY(GpuSampler::create_linear_clamp(context, label("sampler")));
    auto layout = TRY(GpuPipelineLayout::create_texture_sampler(context, label("bind-group-layout"), label("pipeline-layout")));
    auto bind_group = TRY(GpuBindGroup::create(context, label("bind-group"), layout, source, sampler));
    // The fragment stage is the compositor's copy pass: one sample of binding 0 through binding 1.
    auto pipeline = TRY(GpuPipeline::create(context, label("pipeline"), layout, quad_vertex_spirv, shaders::frame_base_fragment(), {},
        GpuFormat::Rgba8UnormSrgb, GpuBlend::None));
    auto readback = TRY(GpuReadbackBuffer::create(context, label("readback"), image.width, image.height));

    auto commands = TRY(GpuCommandList::begin(context, label("encoder")));
    // A row is four bytes per pixel without padding: 1920 pixels make 7680 bytes.
    TRY(commands.upload(source, image.pixels, image.width * 4));
    GpuDraw draw { pipeline, bind_group, 6, {} };
    // With blending off, the draw replaces the cleared pixels, alpha included.
    commands.render_pass(target, GpuLoad::Clear, { 0, 0, 0, 0 }, std::span(&draw, 1));
    // Recorded after the draw, so the buffer receives the finished target. It may be read only
    // once the wait below has succeeded.
    commands.copy_to_buffer(target, readback);
    if (auto done = commands.submit_and_wait(readback_timeout); done.is_error())
        return Error("Failed to receive GPU readback result: " + done.error().message);
    auto pixels = TRY(readback->read());
    return RgbaImage { image.width, image.height, PixelBytes(std::move(pixels)) };
}

// The picture is written under a partial name and named once whole, never
// over a file that appeared meanwhile; only an earlier result of this test
// at the same path is replaced.
Result<void> save_picture(const RgbaImage& image, const fs::path& path)
{
    // Lowercasing lets ".PNG" pass; a path without an extension is refused here.
    auto extension = to_lower_ascii(path.extension().string());
    if (extension != ".png")
        return Error(fmt::format("unsupported image format \"{}\"", extension));
    auto png = TRY(encode_rgba_png(image.pixels, image.width, image.height));
    std::string_view bytes(reinterpret_cast<const char*>(png.data()), png.size());
    // Repeats the check made before rendering, since a file may have appeared at the path in the
    // meantime.
    TRY(check_output_replaceable(path));
    std::error_code error;
    // The link itself is examined, not its destination, so a dangling symbolic link counts as
    // something that exists.
    if (fs::exists(fs::symlink_status(path, error))) {
        TRY(write_file_atomically(path, bytes));
    } else {
        auto folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
        // The wanted path is offered at the first attempt and an empty one afterwards, so the
        // picture is not given some other name when the path is taken.
        auto staged = TRY(StagedOutput::claim(folder, path.stem().string(), "png", [&](int attempt) { return attempt == 1 ? path : fs::path(); }));
        TRY(write_file_atomically(staged.partial_path(), bytes));
        if (auto named = staged.commit(); named.is_error())
            return Error("Output file already exists: " + path.string());
    }
    // Reached by both branches, and only after the file has been written in full under its name.
    remember_own_output(path);
    return {};
}

}

// Works from cheap to costly: path checks, folder, decoding, GPU, saving. An error at one step
// ends the call before the next begins.
Result<Json> export_gpu_test_image(std::string_view image_data_url, std::string_view output_path)
{
    if (output_path.empty())
        return Error("GPU test output path is empty");
    fs::path output { std::string(output_path) };
    // Refused before any work: a file of the user's is never replaced.
    TRY(check_output_replaceable(output));
    // A bare file name has no parent, so there is no folder to create.
    if (auto parent = output.parent_path(); !parent.empty()) {
        std::error_code error;
        fs::create_directories(parent, error);
        if (error)
            return Error("Failed to create GPU test output dir: " + error.message());
    }
    auto bytes = base64_decode(data_url_payload(image_data_url));
    if (bytes.is_error())
        return Error("Failed to decode Pixi image base64: " + bytes.error().message);

    RgbaImage result;
    // Exceptions thrown while decoding or drawing become an ordinary error here. The result is
    // declared outside because it is saved after the block.
    try {
        auto decoded = decode_image({ reinterpret_cast<const uint8_t*>(bytes.value().data()), bytes.value().size() });
        if (decoded.is_error())
            return Error("Failed to load Pixi PNG for GPU test: " + decoded.error().message);
        // A texture needs at least one pixel on both sides, so an empty picture stops here.
        if (decoded.value().width == 0 || decoded.value().height == 0)
            return Error("Pixi PNG has invalid dimensions");
        result = TRY(round_trip(decoded.value()));
    } catch (const std::exception& failure) {
        return Error(std::string("GPU test task failed: ") + failure.what());
    }
    if (auto saved = save_picture(result, output); saved.is_error())
        return Error("Failed to save GPU test PNG: " + saved.error().message);
    return Json { { "backend", "gpu" }, { "filePath", std::string(output_path) }, { "height", result.height }, { "source", "pixi-data-url" },
        { "width", result.width } };
}

}
