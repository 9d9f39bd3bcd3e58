/*
 * Checks the slot that holds a shared GPU device, and then a whole draw on a real device. The slot
 * tests count how often the slot calls its creator: once for two simultaneous requests, and again
 * after each failure. The layer tests take their device from the GpuTest base, so a validation
 * message during a test fails it too. The draw goes from upload through the fill pass and the copy
 * to the readback, and each pixel is compared with the same formula worked out on the processor.
 */
#include "gpu_test_support.h"

#include <atomic>
#include <commands/one_sentence_native_text/gpu.h>
#include <commands/one_sentence_native_text/shaders.h>
#include <support/test_env.h>
#include <thread>

namespace vorlane::testing {

using namespace native_text;

TEST(GpuContextSlot, ConcurrentFirstRequestsCreateOneDevice)
{
    // Atomic, because the creator runs on whichever thread asks first while the test reads the
    // count from its own.
    std::atomic<int> creations { 0 };
    GpuContextSlot slot([&]() -> Result<std::shared_ptr<GpuContext>> {
        ++creations;
        // Long enough that the second request arrives while the first creates.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return create_native_gpu_context();
    });
    // Placeholders: a thread that stored no result would show up below as the error "unset".
    Result<std::shared_ptr<GpuContext>> first = Error("unset");
    Result<std::shared_ptr<GpuContext>> second = Error("unset");
    // Each thread writes its own variable, and both are joined before the results are read, so the
    // test itself needs no lock.
    std::thread one([&] { first = slot.get(); });
    std::thread two([&] { second = slot.get(); });
    one.join();
    two.join();
    ASSERT_TRUE(first.has_value()) << first.error().message;
    ASSERT_TRUE(second.has_value()) << second.error().message;
    EXPECT_EQ(creations.load(), 1);
    EXPECT_EQ(first.value().get(), second.value().get());
    EXPECT_EQ(first.value()->label, "one-sentence-native-shared-device");
    // A later request reads the stored context.
    EXPECT_EQ(slot.get().value().get(), first.value().get());
    EXPECT_EQ(creations.load(), 1);
}

TEST(GpuContextSlot, WithoutADriverEveryRequestFailsAndTriesAgain)
{
    // The Vulkan loader has an older and a newer variable for its driver list. Both point to a
    // missing file, so no installed driver is found whichever of them the loader reads.
    ScopedEnv no_driver("VK_ICD_FILENAMES", "/nonexistent/vorlane-no-driver.json");
    ScopedEnv new_name("VK_DRIVER_FILES", "/nonexistent/vorlane-no-driver.json");
    std::atomic<int> creations { 0 };
    GpuContextSlot slot([&] {
        ++creations;
        return create_native_gpu_context();
    });
    for (int attempt = 1; attempt <= 2; ++attempt) {
        auto context = slot.get();
        ASSERT_TRUE(context.is_error());
        EXPECT_EQ(context.error().message, "No compatible GPU adapter found for shared native gpu context");
        // The count rises with each attempt: a failure is not kept, so the next request calls the
        // creator again.
        EXPECT_EQ(creations.load(), attempt);
    }
}

class GpuLayerTest : public GpuTest { };

TEST_F(GpuLayerTest, DeviceOffersTheLargeTextureSides)
{
    // 4096-pixel layers and 7680 x 4320 canvases need more than the portable 2048.
    EXPECT_GE(gpu->max_texture_side, 8192u);
    // One pixel over the limit in width alone. The refusal has to come before the graphics API
    // sees the size, or a validation message would fail the test at tear-down.
    auto too_large = GpuTexture::create(gpu, "too-large", gpu->max_texture_side + 1, 16, GpuFormat::Rgba8Unorm, GpuUsageRenderTarget);
    ASSERT_TRUE(too_large.is_error());
    EXPECT_NE(too_large.error().message.find("exceeds the device's texture limit"), std::string::npos);
}

// Uploads a ramp of field values, runs the fill pass into an sRGB target and
// reads it back: one pixel per field texel, premultiplied and sRGB-encoded.
TEST_F(GpuLayerTest, FillPassReadsBackPremultipliedSrgbPixels)
{
    const uint32_t width = 70; // a row pitch that needs padding to 256 bytes
    const uint32_t height = 3;
    std::vector<uint8_t> field(width * height);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            field[y * width + x] = static_cast<uint8_t>(100 + x); // crosses the edge at 128
    // The usage flags follow the route of the data: the field is copied into and then sampled, the
    // target is drawn to and then copied from.
    auto sdf = GpuTexture::create(gpu, "test-sdf", width, height, GpuFormat::R8Unorm, GpuUsageSampled | GpuUsageCopyDestination).release_value();
    auto target = GpuTexture::create(gpu, "test-target", width, height, GpuFormat::Rgba8UnormSrgb, GpuUsageRenderTarget | GpuUsageCopySource)
                      .release_value();
    auto sampler = GpuSampler::create_linear_clamp(gpu, "test-sampler").release_value();
    auto layout = GpuPipelineLayout::create_texture_sampler(gpu, "test-bind-group-layout", "test-pipeline-layout").release_value();
    auto group = GpuBindGroup::create(gpu, "test-bind-group", layout, sdf, sampler).release_value();
    // The first three values are the fill colour, 0.8 scales the coverage, and 0.502 is the edge,
    // about 128 / 255. The expected values below use the same numbers.
    const float constants[] = { 1.0f, 0.5f, 0.0f, 1.0f, 0.8f, 0.502f };
    auto pipeline = GpuPipeline::create(gpu, "test-fill", layout, shaders::fullscreen_vertex(), shaders::sdf_fill_fragment(), constants,
        GpuFormat::Rgba8UnormSrgb);
    ASSERT_TRUE(pipeline.has_value()) << pipeline.error().message;
    auto readback = GpuReadbackBuffer::create(gpu, "test-readback", width, height).release_value();
    // A row has 70 × 4 = 280 bytes, and the next multiple of 256 is 512.
    EXPECT_EQ(readback->row_pitch(), 512u);

    // The order matters: the field must be uploaded before the pass samples it, and the target
    // drawn before it is copied. The buffer is read after the wait, when the GPU has finished.
    auto commands = GpuCommandList::begin(gpu, "test-encoder").release_value();
    ASSERT_TRUE(commands.upload(sdf, field, width).has_value());
    GpuDraw draw { pipeline.value(), group };
    commands.render_pass(target, GpuLoad::Clear, { 0, 0, 0, 0 }, std::span(&draw, 1));
    commands.copy_to_buffer(target, readback);
    auto submitted = commands.submit_and_wait(std::chrono::seconds(30));
    ASSERT_TRUE(submitted.has_value()) << submitted.error().message;
    auto pixels = readback->read().release_value();
    // The result is tightly packed, 840 bytes in place of 3 × 512, so the padding has been taken
    // out of the rows.
    ASSERT_EQ(pixels.size(), width * height * 4);

    for (uint32_t x = 0; x < width; ++x) {
        float value = (100.0f + x) / 255.0f;
        // A smooth step 0.04 wide around the edge. At x = 28 the value is 128 / 255, t is about
        // 0.5 and alpha about 0.4; up to x = 22 t is 0, from x = 34 it is 1.
        float t = std::clamp((value - 0.502f + 0.02f) / 0.04f, 0.0f, 1.0f);
        float alpha = t * t * (3 - 2 * t) * 0.8f;
        auto* pixel = &pixels[(1 * width + x) * 4];
        SCOPED_TRACE(x);
        // The colour is multiplied by alpha first and sRGB-encoded afterwards. Alpha itself is
        // stored linearly, so its check just scales by 255.
        EXPECT_NEAR(pixel[0], srgb_byte(1.0f * alpha), 1);
        EXPECT_NEAR(pixel[1], srgb_byte(0.5f * alpha), 1);
        EXPECT_NEAR(pixel[2], 0, 1);
        EXPECT_NEAR(pixel[3], std::lround(alpha * 255), 1);
    }
}

}
