/*
 * Stateless helpers for byte strings and code points: trimming, lower-casing, splitting, percent
 * coding, and checking, repairing and converting UTF-8. The functions that read UTF-8 sequences
 * share one routine that measures the sequence at an offset and returns 0 for a bad one, so
 * validation, repair and decoding agree on what is malformed. Text results are new strings, except
 * the byte prefix, which is a view into the caller's buffer and must not outlive it.
 */
#include <base/strings.h>

#include <cctype>
#include <cstdint>

namespace vorlane {

static bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string trim(std::string_view text)
{
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && is_space(text[begin]))
        ++begin;
    while (end > begin && is_space(text[end - 1]))
        --end;
    // Text of nothing but white space leaves begin equal to end and gives an empty string.
    return std::string(text.substr(begin, end - begin));
}

std::string to_lower_ascii(std::string_view text)
{
    std::string lowered(text);
    // tolower needs a value that fits unsigned char, so a byte above 0x7F must not reach it as a
    // negative char.
    for (auto& c : lowered)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lowered;
}

bool starts_with_ignore_case(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && to_lower_ascii(text.substr(0, prefix.size())) == to_lower_ascii(prefix);
}

bool ends_with_ignore_case(std::string_view text, std::string_view suffix)
{
    // The size check has to come first: for a text shorter than the suffix the subtraction would
    // wrap.
    return text.size() >= suffix.size() && to_lower_ascii(text.substr(text.size() - suffix.size())) == to_lower_ascii(suffix);
}

std::vector<std::string> split(std::string_view text, char separator)
{
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        auto position = text.find(separator, start);
        // What follows the last separator is a part too, even when empty: "a,,b" gives "a", "" and
        // "b", and an empty text gives one empty part.
        if (position == std::string_view::npos) {
            parts.emplace_back(text.substr(start));
            return parts;
        }
        parts.emplace_back(text.substr(start, position - start));
        start = position + 1;
    }
}

// Length of the valid UTF-8 sequence at `i`, or 0 when the bytes there are not one.
static size_t utf8_sequence_length(std::string_view s, size_t i)
{
    auto byte = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
    uint8_t lead = byte(i);
    if (lead < 0x80)
        return 1;
    size_t length;
    // Smallest code point that needs this length; anything below it is an overlong form. C0 80
    // decodes to 0, which is under 0x80, and is refused.
    uint32_t minimum;
    uint32_t code;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, minimum = 0x80, code = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, minimum = 0x800, code = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, minimum = 0x10000, code = lead & 0x07;
    } else {
        return 0;
    }
    if (i + length > s.size())
        return 0;
    // Each continuation byte adds six bits: E2 82 AC starts as 2, becomes 0x82, then 0x20AC.
    for (size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (byte(i + k) & 0x3F);
    }
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return length;
}

bool is_valid_utf8(std::string_view bytes)
{
    for (size_t i = 0; i < bytes.size();) {
        auto length = utf8_sequence_length(bytes, i);
        if (length == 0)
            return false;
        i += length;
    }
    return true;
}

std::string to_valid_utf8(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size();) {
        auto length = utf8_sequence_length(bytes, i);
        if (length == 0) {
            // U+FFFD in UTF-8. Only one byte is skipped, so a valid sequence right after a stray
            // lead byte survives.
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(bytes.substr(i, length));
            i += length;
        }
    }
    return out;
}

std::string percent_encode(std::string_view text, std::string_view also_keep)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    // As unsigned char, a byte above 0x7F still gives table indexes from 0 to 15: 0xC3 becomes
    // %C3.
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || also_keep.find(static_cast<char>(c)) != std::string_view::npos) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string percent_encode_path(std::string_view path) { return percent_encode(path, "/"); }

std::string percent_decode(std::string_view text)
{
    auto value = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // An escape needs two hex digits after the percent sign; a cut or malformed one is copied
        // as it stands. "%2F" gives 2 * 16 + 15 = 47, a slash, while "%zz" is unchanged.
        if (text[i] == '%' && i + 2 < text.size()) {
            int high = value(text[i + 1]);
            int low = value(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

std::u32string utf8_to_code_points(std::string_view bytes)
{
    std::u32string out;
    out.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size();) {
        auto length = utf8_sequence_length(bytes, i);
        if (length == 0) {
            out += U'\uFFFD';
            ++i;
            continue;
        }
        auto lead = static_cast<uint8_t>(bytes[i]);
        // The sequence has passed the check, so masking the length marker off the lead byte is
        // enough here.
        char32_t code = length == 1 ? lead : length == 2 ? (lead & 0x1F) : length == 3 ? (lead & 0x0F) : (lead & 0x07);
        for (size_t k = 1; k < length; ++k)
            code = (code << 6) | (static_cast<uint8_t>(bytes[i + k]) & 0x3F);
        out += code;
        i += length;
    }
    return out;
}

std::string code_points_to_utf8(std::u32string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char32_t c : text) {
        // Surrogates and values past U+10FFFF have no valid UTF-8 form, so they are replaced
        // before a length is chosen.
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            c = 0xFFFD;
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            // U+00E9 comes here: 0xE9 >> 6 is 3, giving C3, and the low six bits, 0x29, give A9.
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

bool is_unicode_white_space(char32_t c)
{
    return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200a)
        || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

std::u32string trim_white_space(std::u32string_view text)
{
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && is_unicode_white_space(text[begin]))
        ++begin;
    while (end > begin && is_unicode_white_space(text[end - 1]))
        --end;
    return std::u32string(text.substr(begin, end - begin));
}

std::string_view utf8_byte_prefix(std::string_view text, size_t limit)
{
    if (text.size() <= limit)
        return text;
    // text[end] is the first byte left out. Cutting "aé" at 2 lands on the second byte of "é", so
    // end drops to 1 and "a" remains.
    size_t end = limit;
    // Steps back over continuation bytes to the start of the cut sequence.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

std::string shortened_for_message(std::string_view text, size_t limit)
{
    if (text.size() <= limit)
        return std::string(text);
    // The limit bounds only the quoted part; the note with the full size comes on top.
    return std::string(utf8_byte_prefix(text, limit)) + "… (" + std::to_string(text.size()) + " bytes)";
}

}
