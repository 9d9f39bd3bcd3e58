/*
 * Turns a layer's text and its styled runs into byte buffers of the layer's size, painted from
 * cached glyph distance fields. Glyphs are rasterised, thickened or slanted as the style asks,
 * converted to a field and kept in a process-wide cache, which the caller has to hold locked while
 * glyphs are looked up. Building a layer resolves its fonts, cuts and decodes the text, and breaks
 * it into lines. With every line known, it aligns the block and paints underlines, glyphs and
 * background masks. Run offsets count characters after line breaks are normalised, so layout and
 * painting find a glyph's run by the same index.
 */
#include "glyph_cache.h"

#include <algorithm>
#include <base/strings.h>
#include <cmath>
#include <cstdio>
#include <map>

namespace vorlane::native_text {

// Multiplying by large odd constants carries small sizes and glyph indices into the high bits, and
// the last shift folds high bits back into the low ones. Weight sits above the 32 bits of the
// glyph index, so the two cannot overlap in the sum.
size_t GlyphKeyHash::operator()(const GlyphKey& key) const
{
    uint64_t hash = key.font_bits;
    hash ^= (static_cast<uint64_t>(key.size_hundredths) << 1) * 0x9e3779b97f4a7c15ull;
    hash ^= (static_cast<uint64_t>(key.glyph_index) + (static_cast<uint64_t>(key.weight) << 32)) * 0xc2b2ae3d27d4eb4full;
    hash ^= key.italic ? 0x165667b19e3779f9ull : 0;
    return static_cast<size_t>(hash ^ (hash >> 29));
}

PoisonableLock<GlyphCache>& native_text_glyph_cache()
{
    // Allocated once and never freed, so no destructor runs at exit and a thread still drawing
    // then keeps a valid lock. The language makes the first initialisation thread-safe.
    static auto* cache = new PoisonableLock<GlyphCache>();
    return *cache;
}

static bool is_italic(const TextStyle& style) { return style.fontStyle == "italic"; }

// Sizes are keyed in hundredths: 42.5 becomes 4250, while 24.001 and 24.004 both become 2400 and
// share whichever glyph was made first. A negative or NaN size becomes 0, since std::max keeps its
// first argument when the comparison fails, so the cast stays defined.
GlyphKey glyph_key(uint64_t font_hash, uint32_t glyph_index, const TextStyle& style)
{
    bool italic = is_italic(style);
    GlyphKey key;
    key.font_bits = font_hash ^ (static_cast<uint64_t>(style.fontWeight) << 16) ^ (static_cast<uint64_t>(italic) << 63);
    key.size_hundredths = static_cast<uint32_t>(std::max(0.0f, std::round(style.fontSize * 100.0f)));
    key.glyph_index = glyph_index;
    key.weight = style.fontWeight;
    key.italic = italic;
    return key;
}

// The distance in pixels by which ink spreads to each side: 400 gives 0, 600 gives 1, 700 gives 2
// and 900 gives 3. It does not grow with the font size.
int bold_radius(uint16_t weight)
{
    if (weight >= 900)
        return 3;
    if (weight >= 700)
        return 2;
    if (weight >= 500)
        return 1;
    return 0;
}

// How far the top of a slanted glyph leans right, in pixels: a height of 40 gives ceil(8.8) = 9.
// From a height of 141 on, the result stays at 32.
int italic_shear(uint32_t height) { return std::min(static_cast<int>(std::ceil(0.22f * static_cast<float>(height))), 32); }

// Spreads each inked pixel sideways by `radius` and shifts its row by the slant, both in one pass.
// The result is `width + shear` wide and as high as before; the caller must pass that wider size
// on. Thickening adds no columns, so it is cut at the edges.
std::vector<uint8_t> embolden_and_slant(std::span<const uint8_t> coverage, uint32_t width, uint32_t height, int radius, int shear)
{
    int64_t out_width = static_cast<int64_t>(width) + shear;
    std::vector<uint8_t> out(static_cast<size_t>(out_width) * height, 0);
    for (uint32_t y = 0; y < height; ++y) {
        // The top row moves right the most, the bottom row not at all.
        auto shift = static_cast<int64_t>(std::round(static_cast<float>(height - 1 - y) / static_cast<float>(height) * static_cast<float>(shear)));
        for (uint32_t x = 0; x < width; ++x) {
            auto value = coverage[static_cast<size_t>(y) * width + x];
            if (value == 0)
                continue;
            int64_t low = std::max<int64_t>(shift + static_cast<int64_t>(x) - radius, 0);
            // The right end is clamped before the shift is added, so it reaches at most `shift +
            // width - 1`, which lies inside the widened row.
            int64_t high = shift + std::min<int64_t>(static_cast<int64_t>(x) + radius, static_cast<int64_t>(width) - 1);
            for (int64_t column = low; column <= high; ++column) {
                if (column < 0 || column >= out_width)
                    continue;
                auto& target = out[static_cast<size_t>(y) * out_width + column];
                // Neighbouring source pixels spread over the same targets; keeping the larger
                // value stops a faint edge from overwriting solid ink.
                target = std::max(target, value);
            }
        }
    }
    return out;
}

// Returns a copy of the cached glyph, field bytes included; cached_glyph_sdf shares it instead.
GlyphSdf rasterize_glyph_sdf(GlyphCache& cache, const FontFace& font, uint64_t font_hash, char32_t character, const TextStyle& style)
{
    return *cached_glyph_sdf(cache, font, font_hash, character, style);
}

// The key holds the glyph index, not the character, so characters that a font maps to one glyph
// share an entry, among them those it lacks (index 0). The returned pointer keeps the glyph alive
// after the cache is cleared.
std::shared_ptr<const GlyphSdf> cached_glyph_sdf(GlyphCache& cache, const FontFace& font, uint64_t font_hash, char32_t character,
    const TextStyle& style)
{
    auto index = font.glyph_index(character);
    auto key = glyph_key(font_hash, index, style);
    if (auto found = cache.entries.find(key); found != cache.entries.end())
        return found->second;

    auto coverage = font.rasterize(index, style.fontSize);
    GlyphSdf glyph;
    glyph.xmin = coverage.xmin;
    glyph.ymin = coverage.ymin;
    glyph.advance = coverage.advance;
    // A glyph without pixels, such as a space, is cached too, with its advance but no field.
    if (coverage.width > 0 && coverage.height > 0) {
        int radius = bold_radius(style.fontWeight);
        int shear = is_italic(style) ? italic_shear(coverage.height) : 0;
        // An upright glyph of normal weight needs no second buffer. The shear is then 0, so the
        // width given to build_glyph_sdf matches in both cases.
        auto styled = radius == 0 && shear == 0 ? std::move(coverage.pixels)
                                                : embolden_and_slant(coverage.pixels, coverage.width, coverage.height, radius, shear);
        auto field = build_glyph_sdf(styled, coverage.width + static_cast<uint32_t>(shear), coverage.height);
        glyph.sdf = std::move(field.bytes);
        glyph.width = field.width;
        glyph.height = field.height;
    }
    auto shared = std::make_shared<const GlyphSdf>(std::move(glyph));
    cache.entries.emplace(key, shared);
    return shared;
}

// A run covers `start` up to but not including `end`. Where runs overlap, the first in the list
// wins; between runs there is no result.
std::optional<size_t> find_run_index_at_offset(const std::vector<TextRun>& runs, uint64_t index)
{
    for (size_t position = 0; position < runs.size(); ++position)
        if (runs[position].start <= index && index < runs[position].end)
            return position;
    return std::nullopt;
}

// A run that sets its underline to false switches off the layer's underline; a run that leaves it
// unset inherits it.
bool underline_at_offset(const std::vector<TextRun>& runs, const TextStyle& base, uint64_t index)
{
    if (auto run = find_run_index_at_offset(runs, index); run && runs[*run].underline)
        return *runs[*run].underline;
    return base.underline;
}

// Paints the part of the field that falls inside the buffer; `x` and `y` may be negative. The
// larger byte wins, so the low outer values of one glyph's field do not wipe out a neighbour it
// overlaps.
void blit_max(std::vector<uint8_t>& buffer, uint32_t width, uint32_t height, const GlyphSdf& glyph, int64_t x, int64_t y)
{
    for (uint32_t row = 0; row < glyph.height; ++row) {
        int64_t target_y = y + row;
        if (target_y < 0 || target_y >= height)
            continue;
        for (uint32_t column = 0; column < glyph.width; ++column) {
            int64_t target_x = x + column;
            if (target_x < 0 || target_x >= width)
                continue;
            auto& target = buffer[static_cast<size_t>(target_y) * width + static_cast<size_t>(target_x)];
            target = std::max(target, glyph.sdf[static_cast<size_t>(row) * glyph.width + column]);
        }
    }
}

void draw_underline(std::vector<uint8_t>& buffer, uint32_t width, uint32_t height, float x, float y, float line_width, float size)
{
    // Written as a negation so that a NaN width is turned away as well as zero and negative ones.
    if (!(line_width > 0))
        return;
    auto top = static_cast<int64_t>(std::round(y));
    // A size of 40 gives ceil(2.2) = 3 rows; small sizes still get one.
    auto thickness = static_cast<int64_t>(std::ceil(std::max(size * 0.055f, 1.0f)));
    auto left = static_cast<int64_t>(std::floor(x));
    auto right = static_cast<int64_t>(std::ceil(x + line_width));
    for (int64_t row = std::max<int64_t>(top, 0); row < std::min<int64_t>(top + thickness, height); ++row)
        for (int64_t column = std::max<int64_t>(left, 0); column < std::min<int64_t>(right, width); ++column)
            buffer[static_cast<size_t>(row) * width + static_cast<size_t>(column)] = 255;
}

namespace {

// The lead byte alone decides a character's length, which is why the text is made valid first. For
// the bytes C3 A9, 0xC3 & 0x1f is 3, and (3 << 6) | 0x29 is U+00E9.
std::u32string decode_utf8(std::string_view text)
{
    auto valid = to_valid_utf8(text);
    std::u32string out;
    out.reserve(valid.size());
    size_t at = 0;
    while (at < valid.size()) {
        auto lead = static_cast<unsigned char>(valid[at]);
        size_t length = lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
        char32_t code = length == 1 ? lead : length == 2 ? (lead & 0x1f) : length == 3 ? (lead & 0x0f) : (lead & 0x07);
        for (size_t extra = 1; extra < length && at + extra < valid.size(); ++extra)
            code = (code << 6) | (static_cast<unsigned char>(valid[at + extra]) & 0x3f);
        out.push_back(code);
        at += length;
    }
    return out;
}

// "\r\n" and lone "\r" become "\n".
std::u32string normalise_line_breaks(const std::u32string& text)
{
    // Each break takes one position afterwards, so "a\r\nb" has three characters and "b" is at
    // index 2. Run offsets have to count the same way.
    std::u32string out;
    out.reserve(text.size());
    for (size_t index = 0; index < text.size(); ++index) {
        if (text[index] == U'\r') {
            out.push_back(U'\n');
            if (index + 1 < text.size() && text[index + 1] == U'\n')
                ++index;
        } else {
            out.push_back(text[index]);
        }
    }
    return out;
}

struct PlacedGlyph {
    std::shared_ptr<const GlyphSdf> glyph;
    uint64_t index = 0; // in the normalised text
    float x = 0;        // relative to the line's left edge
};

// Holds inked glyphs only; blanks leave no entry but are part of `width`, because they move the
// pen.
struct Line {
    std::vector<PlacedGlyph> glyphs;
    float width = 0;
    float largest_font_size = 0;
};

struct Box {
    float left, top, right, bottom;
};

// Any value other than blank, "transparent" or "none" counts as a background; whether it names a
// real colour is not checked here.
bool has_mask_background(const TextRun& run)
{
    if (!run.background)
        return false;
    auto lowered = to_lower_ascii(trim_unicode(*run.background));
    return !lowered.empty() && lowered != "transparent" && lowered != "none";
}

// Setting either the colour or the width is enough to keep the run's glyphs out of the layer's own
// stroke buffer.
bool overrides_stroke(const TextRun& run) { return run.strokeColor || run.strokeWidth; }

}

uint64_t max_shown_characters(uint32_t width, uint32_t height)
{
    // One character for every four pixels: 1920 by 1080 allows 518400. The cast comes before the
    // product so that it is computed in 64 bits.
    return std::max<uint64_t>(static_cast<uint64_t>(width) * height / 4, 4096);
}

uint64_t max_shown_glyphs(uint32_t width, uint32_t height)
{
    // Half the character allowance, as layout costs more per glyph: 1920 by 1080 allows 259200.
    return std::max<uint64_t>(static_cast<uint64_t>(width) * height / 8, 2048);
}

std::string_view shown_text_prefix(std::string_view text, uint32_t width, uint32_t height)
{
    auto limit = max_shown_characters(width, height);
    // A character takes at least one byte, so a text with no more bytes than the limit cannot
    // exceed it and needs no scan.
    if (text.size() <= limit)
        return text;
    uint64_t characters = 0;
    for (size_t at = 0; at < text.size(); ++at) {
        // Every byte but a continuation byte starts a character.
        if ((static_cast<unsigned char>(text[at]) & 0xc0) != 0x80 && characters++ == limit)
            return text.substr(0, at);
    }
    return text;
}

// Works in two passes, since alignment needs the size of the whole block: first glyphs are placed
// on lines relative to the left edge, then lines are positioned and painted. A failure to lock or
// to resolve the layer's fonts fails the call; a run's font failure does not.
Result<LayerSdfSet> build_text_layer_sdf(const std::string& text, const TextStyle& style, const std::vector<TextRun>& runs,
    uint32_t width, uint32_t height)
{
    // Held until the function returns, so layers are built one at a time. The font registry is
    // locked inside it; code that needs both locks must keep this order or risk a deadlock.
    auto cache_guard = TRY(native_text_glyph_cache().lock(glyph_cache_poisoned));
    auto& cache = *cache_guard;

    ResolvedNativeFonts layer_fonts;
    {
        // The guard ends with this block, because the registry is locked again below for run
        // fonts.
        auto registry = TRY(native_font_registry().lock(font_registry_poisoned));
        layer_fonts = TRY(resolve_layer_fonts(*registry, style));
    }

    std::vector<TextStyle> run_styles;
    run_styles.reserve(runs.size());
    for (auto& run : runs)
        run_styles.push_back(apply_run_style(style, run));

    // Runs that name another font get their own, resolved once per (family, id) pair.
    std::vector<std::optional<ResolvedNativeFonts>> run_fonts(runs.size());
    std::map<std::pair<std::string, std::string>, std::optional<ResolvedNativeFonts>> resolved_pairs;
    for (size_t index = 0; index < runs.size(); ++index) {
        auto& run = runs[index];
        if (!run.fontId && !run.fontFamily && !run.fontWeight)
            continue;
        auto& merged = run_styles[index];
        auto pair = std::make_pair(merged.fontFamily, merged.fontId);
        auto found = resolved_pairs.find(pair);
        if (found == resolved_pairs.end()) {
            // Stays empty when locking or resolving fails. The empty result is stored too, so the
            // message appears once per pair and the run uses the layer's fonts.
            std::optional<ResolvedNativeFonts> fonts;
            auto registry = native_font_registry().lock(font_registry_poisoned);
            if (registry.has_value()) {
                auto resolved = resolve_layer_fonts(*registry.value(), merged);
                if (resolved.has_value())
                    fonts = resolved.release_value();
            }
            if (!fonts)
                std::fprintf(stderr, "[one-sentence-native-text] run font resolve failed: fontId=%s fontFamily=%s (falling back to layer font)\n",
                    merged.fontId.c_str(), merged.fontFamily.c_str());
            found = resolved_pairs.emplace(pair, std::move(fonts)).first;
        }
        run_fonts[index] = found->second;
    }

    // The text is cut before it is decoded, so an overlong text costs no more than what the layer
    // can show.
    auto characters = normalise_line_breaks(decode_utf8(std::string(shown_text_prefix(text, width, height))));
    std::vector<std::u32string> paragraphs(1);
    for (auto character : characters) {
        if (character == U'\n')
            paragraphs.emplace_back();
        else
            paragraphs.back().push_back(character);
    }

    float largest_font_size = style.fontSize;
    for (auto& run : runs)
        if (run.fontSize)
            largest_font_size = std::max(largest_font_size, *run.fontSize);
    float effects = std::max({ style.strokeWidth, style.glowRadius, std::fabs(style.shadowOffsetY) + style.shadowBlur, std::fabs(style.shadowOffsetX) });
    // The styles arrive bounded; the padding is bounded again before the
    // cast, so a style that slipped through can only draw wrongly.
    float padding = std::max({ std::ceil(effects) + 2.0f, 0.18f * largest_font_size, 4.0f });
    // A NaN fails the comparison and becomes 4, which keeps the cast below defined.
    padding = padding >= 4.0f ? std::min(padding, 8192.0f) : 4.0f;
    auto double_padding = static_cast<uint32_t>(2.0f * padding);
    // The test before the subtraction prevents unsigned wrap-around when the padding exceeds the
    // layer. With a stroke of 6 as the largest effect and a size of 40, the padding is 8, so a 640
    // wide layer wraps at 624.
    float wrap_width = static_cast<float>(std::max<uint32_t>(width > double_padding ? width - double_padding : 0, 8));

    // A line whose top lies this far below the layer draws nothing into it,
    // nor does any line after it: the layer's text starts at the padding
    // once it is taller than the layer, and a glyph, its effects and its
    // shadow reach at most this far above its line.
    float reach = padding + 2.0f * largest_font_size + static_cast<float>(glyph_sdf_padding) + 16.0f;
    float below_layer = static_cast<float>(height) + reach;
    float laid_height = 0;
    uint64_t placed_glyphs = 0;
    auto glyph_limit = max_shown_glyphs(width, height);
    // Stores a finished line and tells whether layout should go on. Its height formula must match
    // the one used for `line_heights` below, or layout would stop at the wrong place. A size of 40
    // with a line height of 1.2 takes 48; a line height of 0.5 is raised to 30.
    auto add_line = [&](std::vector<Line>& lines, Line&& line) {
        float size = std::max(line.largest_font_size, style.fontSize);
        laid_height += std::max(size * style.lineHeight, size * 0.75f);
        placed_glyphs += line.glyphs.size();
        lines.push_back(std::move(line));
        return laid_height <= below_layer && placed_glyphs < glyph_limit;
    };

    std::vector<Line> lines;
    uint64_t character_index = 0;
    bool more = true;
    for (auto& paragraph : paragraphs) {
        if (!more)
            break;
        Line line;
        line.largest_font_size = style.fontSize;
        float pen = 0;
        std::optional<char32_t> previous;
        size_t inked = 0;
        for (auto character : paragraph) {
            auto run = find_run_index_at_offset(runs, character_index);
            const TextStyle& glyph_style = run ? run_styles[*run] : style;
            const ResolvedNativeFonts& fonts = run && run_fonts[*run] ? *run_fonts[*run] : layer_fonts;

            const NativeFontEntry* chosen = &fonts.primary;
            // Glyph index 0 means the font lacks the character. The fallback is chosen only if it
            // has the character; otherwise the primary's missing-glyph shape is used.
            if (fonts.fallback && fonts.primary.face->glyph_index(character) == 0 && fonts.fallback->face->glyph_index(character) != 0)
                chosen = &*fonts.fallback;
            auto glyph = cached_glyph_sdf(cache, *chosen->face, chosen->hash, character, glyph_style);
            // Covers a primary font that maps the character but draws nothing for it. A space
            // usually passes here too and keeps the primary's advance when the fallback is blank
            // as well.
            if (!glyph->has_ink() && fonts.fallback && chosen == &fonts.primary) {
                auto second = cached_glyph_sdf(cache, *fonts.fallback->face, fonts.fallback->hash, character, glyph_style);
                if (second->has_ink()) {
                    glyph = std::move(second);
                    chosen = &*fonts.fallback;
                }
            }

            float kern = 0;
            if (previous && chosen->face->has_kerning() && chosen->face->units_per_em() > 0)
                kern = glyph_style.fontSize / static_cast<float>(chosen->face->units_per_em())
                    * static_cast<float>(chosen->face->kerning(chosen->face->glyph_index(*previous), chosen->face->glyph_index(character)));

            // Wrapping may happen between any two characters once the line holds ink.
            if (inked > 0 && wrap_width < pen + kern + style.charSpacing + glyph->advance) {
                // The current character is not lost: it is placed below as the first of the new
                // line. Forgetting `previous` prevents kerning against a glyph on the line above.
                line.width = pen;
                more = add_line(lines, std::move(line));
                line = Line {};
                if (!more)
                    break;
                line.largest_font_size = style.fontSize;
                pen = 0;
                previous.reset();
                inked = 0;
                kern = 0;
            }
            line.largest_font_size = std::max(line.largest_font_size, glyph_style.fontSize);
            pen += kern;
            // Spacing goes before a character, and not at the start of a line, so n glyphs get n -
            // 1 gaps: three advances of 20 with a spacing of 2 end at 64.
            if (!(inked == 0 && pen <= 0.0001f))
                pen += style.charSpacing;
            if (glyph->has_ink()) {
                // This is the left edge of the field, not of the ink, so the field's margin is
                // taken off.
                float x = pen + static_cast<float>(glyph->xmin) - static_cast<float>(glyph->margin);
                pen += glyph->advance;
                line.glyphs.push_back({ std::move(glyph), character_index, x });
                ++inked;
                // Glyphs that do not advance (marks, a negative spacing) can
                // pile up on one line without end.
                if (placed_glyphs + line.glyphs.size() >= glyph_limit) {
                    line.width = pen;
                    add_line(lines, std::move(line));
                    more = false;
                    break;
                }
            } else {
                pen += glyph->advance;
            }
            previous = character;
            ++character_index;
        }
        // Leaves before the code below, which would otherwise add the emptied line a second time.
        if (!more)
            break;
        line.width = pen;
        more = add_line(lines, std::move(line));
        // Counted even though no glyph stands for it; without this, runs in later paragraphs would
        // shift by one per break.
        ++character_index; // the line break
    }

    LayerSdfSet set;
    set.width = width;
    set.height = height;
    size_t pixels = static_cast<size_t>(width) * height;
    // The base buffer takes every glyph. The others exist only when runs make them differ:
    // `unstyled` for text outside runs, `base_stroke` for text that keeps the layer's stroke, and
    // one buffer per run.
    set.base.assign(pixels, 0);
    if (!runs.empty())
        set.unstyled.emplace(pixels, 0);
    if (std::any_of(runs.begin(), runs.end(), overrides_stroke))
        set.base_stroke.emplace(pixels, 0);
    set.runs.assign(runs.size(), std::vector<uint8_t>(pixels, 0));
    set.background_masks.resize(runs.size());
    for (size_t index = 0; index < runs.size(); ++index)
        if (has_mask_background(runs[index]))
            set.background_masks[index].emplace(pixels, 0);

    float total_height = 0;
    std::vector<float> line_sizes;
    std::vector<float> line_heights;
    for (auto& line : lines) {
        float size = std::max(line.largest_font_size, style.fontSize);
        line_sizes.push_back(size);
        line_heights.push_back(std::max(size * style.lineHeight, size * 0.75f));
        total_height += line_heights.back();
    }
    auto vertical = to_lower_ascii(trim_unicode(style.verticalAlign));
    auto horizontal = to_lower_ascii(trim_unicode(style.textAlign));
    float fw = static_cast<float>(width);
    float fh = static_cast<float>(height);
    // Unknown values centre the block. With a height of 200, a padding of 8 and 96 of text, bottom
    // alignment starts at 96 and centring at 52. A block too tall starts at the padding, so its
    // beginning stays visible.
    float top;
    if (vertical == "top" || vertical == "start")
        top = padding;
    else if (vertical == "bottom" || vertical == "end")
        top = std::max(fh - padding - total_height, padding);
    else
        top = std::max((fh - total_height) * 0.5f, padding);

    bool any_run_underline = std::any_of(runs.begin(), runs.end(), [](auto& run) { return run.underline.has_value(); });
    auto stroked_with_layer = [&](size_t run) { return set.base_stroke && !overrides_stroke(runs[run]); };
    // For ink that belongs to no single run: it goes to each layer-wide buffer that exists.
    auto into_unrun_buffers = [&](auto&& draw) {
        draw(set.base);
        if (set.unstyled)
            draw(*set.unstyled);
        if (set.base_stroke)
            draw(*set.base_stroke);
    };

    for (size_t line_index = 0; line_index < lines.size(); ++line_index) {
        auto& line = lines[line_index];
        float size = line_sizes[line_index];
        float x0;
        if (horizontal == "center" || horizontal == "middle")
            x0 = std::max((fw - line.width) * 0.5f, padding);
        else if (horizontal == "right" || horizontal == "end")
            x0 = std::max(fw - padding - line.width, padding);
        else
            x0 = padding;
        // The baseline is set from the line's largest size, so mixed sizes stand on one line. A
        // size of 40 at top 8 gives 40.8, and the underline starts at 44.8.
        float baseline = top + size * 0.82f;
        float underline_y = baseline + 0.1f * size;

        if (!any_run_underline) {
            // Drawn as one piece over the full line width, blanks included.
            if (style.underline && line.width > 0)
                into_unrun_buffers([&](auto& buffer) { draw_underline(buffer, width, height, x0, underline_y, line.width, size); });
        } else {
            size_t begin = 0;
            while (begin < line.glyphs.size()) {
                // Neighbouring glyphs join into one underline while both the on/off state and the
                // run that sets it agree. The run is part of the state because its underline goes
                // to that run's buffer; inherited underlines have no run and may cross run
                // borders.
                auto state_of = [&](const PlacedGlyph& placed) {
                    auto run = find_run_index_at_offset(runs, placed.index);
                    std::optional<size_t> underline_run = run && runs[*run].underline ? run : std::nullopt;
                    return std::make_pair(underline_at_offset(runs, style, placed.index), underline_run);
                };
                auto state = state_of(line.glyphs[begin]);
                size_t end = begin + 1;
                while (end < line.glyphs.size() && state_of(line.glyphs[end]) == state)
                    ++end;
                auto& first = line.glyphs[begin];
                auto& last = line.glyphs[end - 1];
                // The margins are taken off both ends so the underline spans the ink, not the
                // field around it.
                float left = first.x + x0 + static_cast<float>(first.glyph->margin);
                float right = last.x + x0 + static_cast<float>(last.glyph->width) - static_cast<float>(last.glyph->margin);
                if (state.first && right - left > 0) {
                    auto draw = [&](auto& buffer) { draw_underline(buffer, width, height, left, underline_y, right - left, size); };
                    if (state.second) {
                        draw(set.runs[*state.second]);
                        draw(set.base);
                        if (stroked_with_layer(*state.second))
                            draw(*set.base_stroke);
                    } else {
                        into_unrun_buffers(draw);
                    }
                }
                begin = end;
            }
        }

        // Collected anew for each line, so a run that wraps gets one rectangle per line instead of
        // one block across both.
        std::map<size_t, Box> boxes;
        for (auto& placed : line.glyphs) {
            auto& glyph = *placed.glyph;
            auto x = static_cast<int64_t>(std::round(placed.x + x0));
            // `height - margin` is the row in the field where the ink ends, and `ymin` its height
            // above the baseline. With a baseline of 40.8, `ymin` 0, height 46 and margin 8, the
            // field starts at round(2.8) = 3 and the ink ends at row 41.
            auto y = static_cast<int64_t>(std::round(baseline - static_cast<float>(glyph.ymin) - static_cast<float>(glyph.height - glyph.margin)));
            blit_max(set.base, width, height, glyph, x, y);
            auto run = find_run_index_at_offset(runs, placed.index);
            if (!run) {
                if (set.unstyled)
                    blit_max(*set.unstyled, width, height, glyph, x, y);
                if (set.base_stroke)
                    blit_max(*set.base_stroke, width, height, glyph, x, y);
                continue;
            }
            blit_max(set.runs[*run], width, height, glyph, x, y);
            if (stroked_with_layer(*run))
                blit_max(*set.base_stroke, width, height, glyph, x, y);
            if (set.background_masks[*run]) {
                float margin = static_cast<float>(glyph.margin);
                Box box { static_cast<float>(x) + margin, static_cast<float>(y) + margin, static_cast<float>(x + glyph.width) - margin,
                    static_cast<float>(y + glyph.height) - margin };
                // A field no larger than its margins has no ink area and must not stretch the
                // rectangle.
                if (box.right > box.left && box.bottom > box.top) {
                    auto [found, fresh] = boxes.emplace(*run, box);
                    if (!fresh) {
                        auto& grown = found->second;
                        grown.left = std::min(grown.left, box.left);
                        grown.top = std::min(grown.top, box.top);
                        grown.right = std::max(grown.right, box.right);
                        grown.bottom = std::max(grown.bottom, box.bottom);
                    }
                }
            }
        }
        // Rounding outwards covers partly touched pixels, and clamping to the layer keeps the
        // writes inside the mask.
        for (auto& [run, box] : boxes) {
            auto& mask = *set.background_masks[run];
            auto left = std::max<int64_t>(static_cast<int64_t>(std::floor(box.left)), 0);
            auto right = std::min<int64_t>(static_cast<int64_t>(std::ceil(box.right)), width);
            auto box_top = std::max<int64_t>(static_cast<int64_t>(std::floor(box.top)), 0);
            auto bottom = std::min<int64_t>(static_cast<int64_t>(std::ceil(box.bottom)), height);
            for (int64_t row = box_top; row < bottom; ++row)
                for (int64_t column = left; column < right; ++column)
                    mask[static_cast<size_t>(row) * width + static_cast<size_t>(column)] = 255;
        }
        top += line_heights[line_index];
    }

    // Checked after painting, so the cache may pass its limit during a call. Everything is dropped
    // at once, and later layers rasterise what they need again.
    if (cache.entries.size() > glyph_cache_limit)
        cache.entries.clear();
    return set;
}

}
