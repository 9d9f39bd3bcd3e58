/*
 * Turns font bytes into a shared face that answers glyph, kerning and bitmap queries through
 * FreeType. parse picks a face, opens it over the caller's bytes and records its fixed properties;
 * the queries then work on that open face. Two kinds of lock are involved: the process-wide
 * library mutex covers opening and closing faces, and the mutex in FontFace covers use of its
 * face, whose size and glyph slot change with each rasterize call.
 */
#include "font_face.h"

#include <cmath>
#include <fmt/format.h>
#include <ft2build.h>
#include FT_FREETYPE_H

namespace vorlane::native_text {

namespace {

// FreeType's message texts; the library is built without its own table.
std::string freetype_error_text(FT_Error code)
{
#undef FTERRORS_H_
// Defined before the include, these macros make FreeType's error list expand into a switch that
// returns the matching text. A code without an entry falls through to the hexadecimal form below,
// where 10 would print as 0x0a.
#define FT_ERRORDEF(e, v, s) \
    case v:                  \
        return s;
#define FT_ERROR_START_LIST switch (code) {
#define FT_ERROR_END_LIST }
#include FT_ERRORS_H
    return fmt::format("FreeType error 0x{:02x}", code);
}

// One library for the process. Creating and destroying faces is not
// thread-safe on a shared library, so both happen under this mutex.
struct Library {
    FT_Library handle = nullptr;
    FT_Error error = 0;
    std::mutex mutex;

    Library() { error = FT_Init_FreeType(&handle); }
};

Library& library()
{
    // Never deleted, so a face released during process exit still finds the library and its mutex.
    static Library* instance = new Library();
    return *instance;
}

// The index of the face of `family` in a collection; 0 (the first face) when
// no family is asked for or none has that name. The caller holds the library mutex.
FT_Long face_index_of(FT_Library handle, const std::vector<uint8_t>& bytes, std::string_view family)
{
    if (family.empty())
        return 0;
    auto open = [&](FT_Long index, FT_Face* face) {
        return FT_New_Memory_Face(handle, bytes.data(), static_cast<FT_Long>(bytes.size()), index, face);
    };
    FT_Face probe = nullptr;
    // Index -1 opens no particular face; FreeType uses it to report how many the data holds.
    if (open(-1, &probe))
        return 0;
    FT_Long count = probe->num_faces;
    FT_Done_Face(probe);
    for (FT_Long index = 0; index < count; ++index) {
        FT_Face face = nullptr;
        if (open(index, &face))
            continue;
        // The name belongs to the face, so it is compared before FT_Done_Face. The match is exact,
        // including case.
        bool named = face->family_name && family == face->family_name;
        FT_Done_Face(face);
        if (named)
            return index;
    }
    return 0;
}

}

struct FontFace::FaceHandle {
    FT_Face face = nullptr;
    ~FaceHandle()
    {
        if (!face)
            return;
        std::lock_guard lock(library().mutex);
        FT_Done_Face(face);
    }
};

Result<std::shared_ptr<const FontFace>> FontFace::parse(std::shared_ptr<const std::vector<uint8_t>> bytes, std::string_view family)
{
    auto& shared = library();
    if (shared.error)
        return Error(freetype_error_text(shared.error));
    std::shared_ptr<FontFace> font(new FontFace());
    font->m_face = std::make_unique<FaceHandle>();
    // FreeType reads from this memory after opening and makes no copy, so the font keeps its own
    // reference to the bytes.
    font->m_bytes = std::move(bytes);
    {
        std::lock_guard lock(shared.mutex);
        auto index = face_index_of(shared.handle, *font->m_bytes, family);
        auto error = FT_New_Memory_Face(shared.handle, font->m_bytes->data(), static_cast<FT_Long>(font->m_bytes->size()), index,
            &font->m_face->face);
        if (error) {
            // A null face tells the FaceHandle destructor that there is nothing to close.
            font->m_face->face = nullptr;
            return Error(freetype_error_text(error));
        }
    }
    FT_Face face = font->m_face->face;
    // The library lock is already released here. An error return destroys the font, and its
    // FaceHandle takes that same mutex.
    if (auto error = FT_Set_Pixel_Sizes(face, 0, 40))
        return Error(freetype_error_text(error));
    font->m_units_per_em = face->units_per_EM;
    font->m_has_kerning = FT_HAS_KERNING(face);
    font->m_family_name = face->family_name ? face->family_name : "";
    return std::shared_ptr<const FontFace>(std::move(font));
}

FontFace::~FontFace() = default;

uint32_t FontFace::glyph_index(char32_t character) const
{
    std::lock_guard lock(m_mutex);
    return FT_Get_Char_Index(m_face->face, character);
}

int32_t FontFace::kerning(uint32_t left, uint32_t right) const
{
    if (!m_has_kerning)
        return 0;
    std::lock_guard lock(m_mutex);
    FT_Vector delta {};
    if (FT_Get_Kerning(m_face->face, left, right, FT_KERNING_UNSCALED, &delta))
        return 0;
    // The value is unscaled: -50 in a font of 1000 units per em equals -2 pixels at 40 pixels per
    // em.
    return static_cast<int32_t>(delta.x);
}

FontFace::Coverage FontFace::rasterize(uint32_t glyph_index, float pixel_size) const
{
    Coverage coverage;
    // Written as a negation so that NaN is rejected along with zero and negative sizes.
    if (!(pixel_size > 0))
        return coverage;
    std::lock_guard lock(m_mutex);
    FT_Face face = m_face->face;
    // 26.6 fixed point at 72 dpi: one point is one pixel, fractions kept.
    if (FT_Set_Char_Size(face, 0, static_cast<FT_F26Dot6>(std::lround(pixel_size * 64.0f)), 72, 72))
        return coverage;
    // Unhinted outlines keep the advances fractional and the shapes true to the design at every size.
    if (FT_Load_Glyph(face, glyph_index, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP))
        return coverage;
    auto* slot = face->glyph;
    // FreeType gives this advance in 16.16 fixed point, so 851968 becomes 13.0. It is set before
    // the outline check so that a space, which has no ink, still moves the pen.
    coverage.advance = static_cast<float>(slot->linearHoriAdvance / 65536.0);
    if (slot->format == FT_GLYPH_FORMAT_OUTLINE && slot->outline.n_points == 0)
        return coverage;
    if (FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL))
        return coverage;
    auto& bitmap = slot->bitmap;
    if (bitmap.width == 0 || bitmap.rows == 0 || bitmap.pixel_mode != FT_PIXEL_MODE_GRAY)
        return coverage;
    coverage.width = bitmap.width;
    coverage.height = bitmap.rows;
    coverage.xmin = slot->bitmap_left;
    // FreeType measures the top from the baseline: a top of 20 with 25 rows gives -5, ink reaching
    // 5 pixels below it.
    coverage.ymin = slot->bitmap_top - static_cast<int32_t>(bitmap.rows);
    coverage.pixels.resize(static_cast<size_t>(bitmap.width) * bitmap.rows);
    for (unsigned row = 0; row < bitmap.rows; ++row) {
        // Source rows lie pitch bytes apart and may carry padding, while the result is packed at
        // width bytes per row. The copy happens under the lock because the next glyph load reuses
        // the slot.
        const unsigned char* source = bitmap.buffer + static_cast<ptrdiff_t>(row) * bitmap.pitch;
        std::copy(source, source + bitmap.width, coverage.pixels.begin() + static_cast<ptrdiff_t>(row) * bitmap.width);
    }
    return coverage;
}

}
