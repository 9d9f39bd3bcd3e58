#pragma once

#include <base/result.h>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vorlane::native_text {

// One parsed font (one face of a collection) with the bytes it was
// parsed from. Read-only to its holders and shared by reference count; the
// rasteriser's per-face state sits behind the face's own mutex, so any
// thread may use it.
class FontFace {
public:
    // Parses TrueType, OpenType, collections, WOFF and WOFF2; the error is the
    // parser's text. A collection gives its first face, or the face of
    // `family` when it holds one of that family name.
    static Result<std::shared_ptr<const FontFace>> parse(std::shared_ptr<const std::vector<uint8_t>> bytes, std::string_view family = {});
    ~FontFace();
    FontFace(const FontFace&) = delete;
    FontFace& operator=(const FontFace&) = delete;

    uint32_t glyph_index(char32_t character) const;
    uint16_t units_per_em() const { return m_units_per_em; }
    bool has_kerning() const { return m_has_kerning; }
    // The kerning table's value for a glyph pair, in font units (0 without a table).
    int32_t kerning(uint32_t left, uint32_t right) const;
    std::string family_name() const { return m_family_name; }

    // An 8-bit anti-aliased coverage bitmap of one glyph at `pixel_size`
    // pixels per em, with the rasteriser's metrics; an empty outline or a
    // size ≤ 0 gives no bitmap (width and height 0).
    struct Coverage {
        uint32_t width = 0;
        uint32_t height = 0;
        int32_t xmin = 0; // left bearing of the ink, whole pixels
        int32_t ymin = 0; // bottom of the ink, upward from the baseline
        float advance = 0;
        std::vector<uint8_t> pixels;
    };
    Coverage rasterize(uint32_t glyph_index, float pixel_size) const;

private:
    FontFace() = default;
    struct FaceHandle;
    std::unique_ptr<FaceHandle> m_face;
    std::shared_ptr<const std::vector<uint8_t>> m_bytes;
    mutable std::mutex m_mutex;
    uint16_t m_units_per_em = 0;
    bool m_has_kerning = false;
    std::string m_family_name;
};

}
