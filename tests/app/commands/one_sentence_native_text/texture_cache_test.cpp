/*
 * Tests a cache of rendered text images, the key text built from a style, a font report and runs,
 * and the PNG encoding of RGBA pixels. The cache tests pass in a fake clock, so expiry follows
 * from assignments to fake_now and needs no waiting. That variable is shared, so a test that
 * builds a cache sets it first. The key tests compare whole strings, so a changed field order or
 * rounding shows up there. The PNG test decodes the result with libpng and compares the bytes.
 */
#include <commands/one_sentence_native_text/png_util.h>
#include <commands/one_sentence_native_text/texture_cache.h>
#include <gtest/gtest.h>
#include <png.h>

namespace vorlane::testing {

using namespace native_text;
using namespace std::chrono_literals;

namespace {

TextureCache::Clock::time_point fake_now;
// Given to the cache as its clock: it reads the variable when called, so a test can move time
// after the cache is built.
TextureCache::Clock::time_point now() { return fake_now; }

// One pixel wide at four bytes a pixel, so `bytes` should be a multiple of 4: image(16) is 1x4.
RenderedTextLayer image(size_t bytes) { return { 1, static_cast<uint32_t>(bytes / 4), std::vector<uint8_t>(bytes, 7) }; }

}

TEST(TextureCache, ExpiresAfterNineHundredSeconds)
{
    fake_now = TextureCache::Clock::time_point {} + 1h;
    TextureCache cache(now);
    cache.insert("a", image(16));
    // An age of exactly 900 s still counts as fresh.
    fake_now += 900s;
    EXPECT_TRUE(cache.get("a").has_value());
    // One nanosecond more than 900 s after the read above. The failed touch counts as a miss, and
    // dropping the expired entry counts as an eviction.
    fake_now += 900s + 1ns;
    EXPECT_FALSE(cache.touch("a"));
    EXPECT_EQ(cache.hits(), 1u);
    EXPECT_EQ(cache.misses(), 1u);
    EXPECT_EQ(cache.evictions(), 1u);
    EXPECT_EQ(cache.memory_bytes(), 0u);
}

TEST(TextureCache, LeastRecentlyUsedGoesFirst)
{
    fake_now = {};
    TextureCache cache(now);
    // Fills the cache to its default limit of 192 entries, so the next insert has to push one out.
    for (int index = 0; index < 192; ++index)
        cache.insert("key-" + std::to_string(index), image(4));
    EXPECT_TRUE(cache.touch("key-0")); // now the most recently used
    cache.insert("key-192", image(4));
    EXPECT_EQ(cache.size(), 192u);
    EXPECT_EQ(cache.evictions(), 1u);
    EXPECT_TRUE(cache.get("key-0").has_value());
    EXPECT_FALSE(cache.get("key-1").has_value());
    auto stats = cache.stats();
    // Keys are listed from least to most recently used. The get of key-0 moved it behind key-192,
    // and key-1 was evicted, so key-2 leads.
    EXPECT_EQ(stats["keys"].front(), "key-2");
    EXPECT_EQ(stats["keys"].back(), "key-0");
    EXPECT_EQ(stats["memoryLimitBytes"], 268435456u);
    EXPECT_EQ(stats["ttlMs"], 900000);
}

TEST(TextureCache, ReplacementAndTheByteBound)
{
    fake_now = {};
    TextureCache cache(now, { 192, 1024 });
    cache.insert("a", image(100));
    // Replacing a key gives back its old 100 bytes and is not counted as an eviction.
    cache.insert("a", image(40));
    EXPECT_EQ(cache.size(), 1u);
    EXPECT_EQ(cache.evictions(), 0u);
    EXPECT_EQ(cache.memory_bytes(), 40u);
    EXPECT_EQ(cache.get("a").value().pixels.size(), 40u);

    // Filling past the byte bound evicts from the front until the bytes fit again.
    cache.insert("big-1", image(512));
    cache.insert("big-2", image(512));
    // 40 + 512 + 512 = 1064 bytes is over 1024, so `a` goes. The remaining 1024 equal the bound,
    // which is allowed.
    EXPECT_FALSE(cache.touch("a"));
    EXPECT_EQ(cache.memory_bytes(), 1024u);
    // An image larger than the bound is stored and evicted at once: the cache never holds more.
    cache.insert("huge", image(1028));
    EXPECT_EQ(cache.size(), 0u);
    EXPECT_EQ(cache.memory_bytes(), 0u);

    cache.insert("b", image(8));
    cache.remove("b");
    // The second removal finds nothing and must not change the counters.
    cache.remove("b");
    auto stats = cache.stats();
    // The five evictions are a, big-1, big-2, huge and the first removal of b. The miss is the
    // touch of `a` after its eviction.
    EXPECT_EQ(stats.dump(), R"({"evictions":5,"hits":1,"keys":[],"limit":192,"memoryBytes":0,"memoryLimitBytes":1024,"misses":1,"size":0,"ttlMs":900000,"version":"vorlane-native-text-texture-cache-v2"})");
}

TEST(TextureCache, KeepsTheDataUrlOfTheImageItWasEncodedFrom)
{
    fake_now = {};
    // The third limit bounds the bytes of kept data URLs, apart from the image bytes.
    TextureCache cache(now, { 192, 1 << 20, 10 });
    auto url = [](const char* text) { return std::make_shared<const std::string>(text); };
    EXPECT_FALSE(cache.get_preview("a"));
    cache.insert("a", image(16));
    auto first = cache.get_preview("a").value();
    EXPECT_EQ(first.width, 1u);
    EXPECT_EQ(first.height, 4u);
    EXPECT_FALSE(first.data_url);
    ASSERT_TRUE(first.image);
    cache.set_data_url("a", *first.image, url("data:a"));
    auto second = cache.get_preview("a").value();
    EXPECT_EQ(*second.data_url, "data:a");
    // Once a URL is kept, the preview carries it in place of the image.
    EXPECT_FALSE(second.image);
    EXPECT_EQ(cache.hits(), 2u);
    EXPECT_EQ(cache.misses(), 1u);

    // A URL made from an image the key no longer holds is not kept; a new image drops the old URL.
    cache.insert("a", image(32));
    // `first` still holds the 16-byte image, while the key now has the 32-byte one.
    cache.set_data_url("a", *first.image, url("data:stale"));
    EXPECT_FALSE(cache.get_preview("a").value().data_url);
    EXPECT_EQ(cache.data_url_bytes(), 0u);

    // Past their own bound the oldest entries lose their URLs, never their images.
    cache.insert("b", image(8));
    // The temporary preview lives until the end of the full expression, so the image reference
    // stays valid during the call.
    cache.set_data_url("a", *cache.get_preview("a").value().image, url("data:aa"));
    cache.set_data_url("b", *cache.get_preview("b").value().image, url("data:bb"));
    // Two URLs of 7 bytes make 14, over the bound of 10, so `a`, used before `b`, loses its own.
    EXPECT_EQ(cache.data_url_bytes(), 7u);
    EXPECT_FALSE(cache.get_preview("a").value().data_url);
    EXPECT_EQ(*cache.get_preview("b").value().data_url, "data:bb");
    EXPECT_EQ(cache.size(), 2u);
    EXPECT_EQ(cache.memory_bytes(), 40u);
    cache.remove("b");
    EXPECT_EQ(cache.data_url_bytes(), 0u);
}

TEST(RenderKey, StyleFontAndRuns)
{
    TextStyle style;
    Json report = Json::parse(R"({"canonicalFontId": "vezaza-sans-cn", "primary": {"canonicalFontId": "vezaza-sans-cn", "source": "project-font",
        "fileName": "黑体.ttf", "hash": 18446744073709551615, "byteLength": 12, "hashAlgorithm": "fnv1a64-font-bytes-plus-canonical-font-id"},
        "fallback": null})");
    // The hash is the largest unsigned 64-bit value and must come out whole, not as a negative
    // number or a rounded double.
    auto key = native_text_render_key("a|b", 320, 120, style, report, {});
    EXPECT_EQ(key,
        "native-text-v8|a|b|320|120|黑体|vezaza-sans-cn|100.00|400|normal|false|#ffffff|center|middle|1.000|0.00|transparent|#111111|0.00|"
        "rgba(0,0,0,0.45)|0.00|0.00|0.00|0.00|1.200|#7dd3fc|0.00|0.000|clean|resolvedFont=vezaza-sans-cn:project-font:黑体.ttf:"
        "18446744073709551615:12:fnv1a64-font-bytes-plus-canonical-font-id|fallback=:0|runs=");

    // A failed resolution keys by the report's own id and "unknown".
    EXPECT_TRUE(native_text_render_key("a", 16, 16, style, Json { { "canonicalFontId", "x" } }, {})
                    .ends_with("|resolvedFont=x:unknown:unknown:0:0:unknown|fallback=:0|runs="));
    // Same font id, other hash: the key must differ, or an image drawn with the old font bytes
    // would be reused.
    auto other_font = report;
    other_font["primary"]["hash"] = 5;
    EXPECT_NE(native_text_render_key("a|b", 320, 120, style, other_font, {}), key);

    auto rounded = style;
    // Opacity is keyed with three decimals and stroke width with two, so 0.5004 and 0.5001 both
    // give 0.500, and 2.001 and 2.004 both give 2.00.
    rounded.opacity = 0.5004f;
    auto rounded_key = native_text_render_key("a", 16, 16, rounded, report, {});
    rounded.opacity = 0.5001f;
    EXPECT_EQ(native_text_render_key("a", 16, 16, rounded, report, {}), rounded_key);
    rounded.strokeWidth = 2.001f;
    rounded_key = native_text_render_key("a", 16, 16, rounded, report, {});
    rounded.strokeWidth = 2.004f;
    EXPECT_EQ(native_text_render_key("a", 16, 16, rounded, report, {}), rounded_key);

    TextRun full { 2, 5, "#ffaa00", "rgba(1,2,3,0.5)", "#abc", "outfit", "Outfit", "italic", 1.5f, 40.0f, 700, true };
    TextRun sparse { 6, 9 };
    sparse.underline = false;
    // Colours are upper-cased but font names keep their case. Unset fields stay as empty places,
    // so the positions hold, and one bar separates fields and runs alike.
    EXPECT_EQ(text_runs_signature({ full, sparse }), "2-5|#FFAA00|RGBA(1,2,3,0.5)|#ABC|1.50|40.00|outfit|Outfit|700|u1|italic|6-9|||||||||u0|");
    EXPECT_EQ(text_runs_signature({}), "");
}

TEST(PngUtil, EncodesRgbaAndChecksTheBufferSize)
{
    // Six pixels with alphas from 0 to 255. The colours must survive low alphas unchanged.
    std::vector<uint8_t> pixels { 255, 0, 0, 255, 0, 0, 0, 0, 10, 20, 30, 40, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12 };
    auto png = encode_rgba_png(pixels, 3, 2);
    ASSERT_TRUE(png.has_value()) << png.error().message;
    png_image decoded {};
    decoded.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_memory(&decoded, png.value().data(), png.value().size()));
    EXPECT_EQ(decoded.width, 3u);
    EXPECT_EQ(decoded.height, 2u);
    // Must be set before PNG_IMAGE_SIZE, which derives the buffer size from the format.
    decoded.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> back(PNG_IMAGE_SIZE(decoded));
    ASSERT_TRUE(png_image_finish_read(&decoded, nullptr, back.data(), 0, nullptr));
    EXPECT_EQ(back, pixels);

    // 4x2 would need 32 bytes.
    auto wrong = encode_rgba_png(pixels, 4, 2);
    ASSERT_TRUE(wrong.is_error());
    EXPECT_EQ(wrong.error().message, "RGBA buffer of 24 bytes does not match 4x2");
}

}
