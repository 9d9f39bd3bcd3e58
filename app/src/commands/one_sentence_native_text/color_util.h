#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Colour texts of text styles and the FNV-1a tags used for signatures and font hashes.
namespace vorlane::native_text {

// Straight (not premultiplied) colour, each channel 0 … 1.
struct Rgba {
    float red = 0;
    float green = 0;
    float blue = 0;
    float alpha = 0;

    bool operator==(const Rgba&) const = default;
};

// "transparent"/"none", "rgb(…)"/"rgba(…)" and 3-, 6- or 8-digit hex; never fails
// (an unreadable text is opaque white).
Rgba parse_color(std::string_view text);

// The decimal numbers in a text, in order: runs of "-", "." and digits that
// parse as a float ("+" and exponents are not recognised).
std::vector<float> scan_numbers(std::string_view text);

inline constexpr uint64_t fnv1a64_offset_basis = 0xcbf29ce484222325ull;
inline constexpr uint64_t fnv1a64_prime = 0x100000001b3ull;

// Continues a 64-bit FNV-1a hash over more bytes.
uint64_t fnv1a64_update(uint64_t hash, std::string_view bytes);
inline uint64_t fnv1a64(std::string_view bytes) { return fnv1a64_update(fnv1a64_offset_basis, bytes); }
// The hash over `first` followed by `second`.
uint64_t fnv1a64_pair(std::string_view first, std::string_view second);
// "fnv64_" and the 64-bit FNV-1a hash as 16 lower-case hex digits.
std::string fnv64_tag(std::string_view bytes);
std::string fnv64_hex(uint64_t hash);

}
