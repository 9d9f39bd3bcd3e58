#pragma once

#include <commands/one_sentence_native_text/gpu_context.h>
#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>

namespace vorlane::testing {

// A test on the shared device that fails when the validation layer printed
// a warning or an error meanwhile (the messages are on standard error).
class GpuTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto context = native_text::shared_native_gpu_context();
        ASSERT_TRUE(context.has_value()) << context.error().message;
        gpu = context.value();
        m_messages = native_text::gpu_validation_message_count();
    }
    void TearDown() override
    {
        EXPECT_EQ(native_text::gpu_validation_message_count(), m_messages) << "the GPU validation layer reported problems";
    }

    std::shared_ptr<native_text::GpuContext> gpu;

private:
    uint64_t m_messages = 0;
};

// Linear 0 … 1 to an sRGB-encoded byte, as the GPU writes an sRGB target.
inline uint8_t srgb_byte(float linear)
{
    linear = std::clamp(linear, 0.0f, 1.0f);
    float encoded = linear <= 0.0031308f ? linear * 12.92f : 1.055f * std::pow(linear, 1.0f / 2.4f) - 0.055f;
    return static_cast<uint8_t>(std::lround(encoded * 255.0f));
}

}
