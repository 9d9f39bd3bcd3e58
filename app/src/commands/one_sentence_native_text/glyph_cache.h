#pragma once

#include "font_resolution.h"
#include "poison_lock.h"
#include "sdf.h"
#include "text_style.h"
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

// Lays a text layer out into whole-layer distance fields, from per-glyph
// fields kept in a process-wide glyph cache.
namespace vorlane::native_text {

struct GlyphKey {
    uint64_t font_bits = 0; // font hash ^ (weight << 16) ^ (italic << 63)
    uint32_t size_hundredths = 0;
    uint32_t glyph_index = 0;
    uint16_t weight = 0;
    bool italic = false;

    bool operator==(const GlyphKey&) const = default;
};

struct GlyphKeyHash {
    size_t operator()(const GlyphKey& key) const;
};

inline constexpr size_t glyph_cache_limit = 2048;

// Shared, so that a layout places a glyph as often as the text holds it
// without a copy of its field each time.
struct GlyphCache {
    std::unordered_map<GlyphKey, std::shared_ptr<const GlyphSdf>, GlyphKeyHash> entries;
};

// The process's glyph cache; held for a whole layout job.
PoisonableLock<GlyphCache>& native_text_glyph_cache();
inline constexpr const char* glyph_cache_poisoned = "native text glyph cache lock poisoned";

GlyphKey glyph_key(uint64_t font_hash, uint32_t glyph_index, const TextStyle& style);

// The field of one glyph at the style's size, weight and slant: synthetic
// bold and italic on the coverage bitmap, then the distance field. The
// caller holds the glyph cache lock.
GlyphSdf rasterize_glyph_sdf(GlyphCache& cache, const FontFace& font, uint64_t font_hash, char32_t character, const TextStyle& style);
std::shared_ptr<const GlyphSdf> cached_glyph_sdf(GlyphCache& cache, const FontFace& font, uint64_t font_hash, char32_t character,
    const TextStyle& style);

// Widens a coverage bitmap by `radius` and shears it right by up to `shear`
// pixels at the top; the result is `shear` pixels wider.
std::vector<uint8_t> embolden_and_slant(std::span<const uint8_t> coverage, uint32_t width, uint32_t height, int radius, int shear);
int bold_radius(uint16_t weight);
int italic_shear(uint32_t height);

// The layout job's result; every buffer is width × height bytes, top row first.
struct LayerSdfSet {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> base;                                     // every glyph
    std::optional<std::vector<uint8_t>> unstyled;                  // glyphs in no run (layers with runs)
    std::optional<std::vector<uint8_t>> base_stroke;               // glyphs stroked by the layer (some run has its own stroke)
    std::vector<std::vector<uint8_t>> runs;                        // one per run
    std::vector<std::optional<std::vector<uint8_t>>> background_masks; // one slot per run
};

// What a layer of that (clamped) size can show is bounded by its area, not
// by the text: a layer lays out at most max_shown_characters characters of
// its text (a visible glyph takes more than four pixels, the smallest font
// being 8 pixels high) and at most max_shown_glyphs glyphs with ink, and
// stops at the first line that lies wholly below the layer. Text past that
// is never drawn, whatever its length.
uint64_t max_shown_characters(uint32_t width, uint32_t height);
uint64_t max_shown_glyphs(uint32_t width, uint32_t height);
// The text up to max_shown_characters characters, cut at a character boundary.
std::string_view shown_text_prefix(std::string_view text, uint32_t width, uint32_t height);

// Blocking; the size must already be clamped.
Result<LayerSdfSet> build_text_layer_sdf(const std::string& text, const TextStyle& style, const std::vector<TextRun>& runs,
    uint32_t width, uint32_t height);

std::optional<size_t> find_run_index_at_offset(const std::vector<TextRun>& runs, uint64_t index);
bool underline_at_offset(const std::vector<TextRun>& runs, const TextStyle& base, uint64_t index);
void blit_max(std::vector<uint8_t>& buffer, uint32_t width, uint32_t height, const GlyphSdf& glyph, int64_t x, int64_t y);
void draw_underline(std::vector<uint8_t>& buffer, uint32_t width, uint32_t height, float x, float y, float line_width, float size);

}
