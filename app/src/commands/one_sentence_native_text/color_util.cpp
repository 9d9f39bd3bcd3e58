#include "color_util.h"

#include <algorithm>
#include <base/strings.h>
#include <charconv>
#include <fmt/format.h>

namespace vorlane::native_text {

std::vector<float> scan_numbers(std::string_view text)
{
    std::vector<float> numbers;
    std::string token;
    auto flush = [&] {
        if (token.empty())
            return;
        float value = 0;
        auto end = token.data() + token.size();
        auto [at, error] = std::from_chars(token.data(), end, value, std::chars_format::fixed);
        // The whole token must be one number: "1-2" and ".." are dropped.
        if (error == std::errc() && at == end)
            numbers.push_back(value);
        token.clear();
    };
    for (char character : text) {
        if (character == '-' || character == '.' || (character >= '0' && character <= '9'))
            token.push_back(character);
        else
            flush();
    }
    flush();
    return numbers;
}

static float hex_channel(std::string_view digits)
{
    int value = 0;
    for (char digit : digits) {
        int nibble;
        if (digit >= '0' && digit <= '9')
            nibble = digit - '0';
        else if (digit >= 'a' && digit <= 'f')
            nibble = digit - 'a' + 10;
        else if (digit >= 'A' && digit <= 'F')
            nibble = digit - 'A' + 10;
        else
            return 1.0f;
        value = value * 16 + nibble;
    }
    if (digits.size() == 1)
        value = value * 17;
    return static_cast<float>(value) / 255.0f;
}

Rgba parse_color(std::string_view text)
{
    auto trimmed = trim(text);
    auto lower = to_lower_ascii(trimmed);
    if (lower == "transparent" || lower == "none")
        return { 0, 0, 0, 0 };
    if (lower.starts_with("rgb")) {
        auto numbers = scan_numbers(trimmed);
        if (numbers.size() >= 3) {
            auto channel = [](float value) { return std::clamp(value / 255.0f, 0.0f, 1.0f); };
            float alpha = numbers.size() >= 4 ? std::clamp(numbers[3], 0.0f, 1.0f) : 1.0f;
            return { channel(numbers[0]), channel(numbers[1]), channel(numbers[2]), alpha };
        }
    }
    std::string_view hex = trimmed;
    while (!hex.empty() && hex.front() == '#')
        hex.remove_prefix(1);
    switch (hex.size()) {
    case 3:
        return { hex_channel(hex.substr(0, 1)), hex_channel(hex.substr(1, 1)), hex_channel(hex.substr(2, 1)), 1.0f };
    case 6:
        return { hex_channel(hex.substr(0, 2)), hex_channel(hex.substr(2, 2)), hex_channel(hex.substr(4, 2)), 1.0f };
    case 8:
        return { hex_channel(hex.substr(0, 2)), hex_channel(hex.substr(2, 2)), hex_channel(hex.substr(4, 2)), hex_channel(hex.substr(6, 2)) };
    default:
        return { 1, 1, 1, 1 };
    }
}

uint64_t fnv1a64_update(uint64_t hash, std::string_view bytes)
{
    for (unsigned char byte : bytes) {
        hash ^= byte;
        hash *= fnv1a64_prime;
    }
    return hash;
}

uint64_t fnv1a64_pair(std::string_view first, std::string_view second)
{
    return fnv1a64_update(fnv1a64_update(fnv1a64_offset_basis, first), second);
}

std::string fnv64_hex(uint64_t hash) { return fmt::format("{:016x}", hash); }

std::string fnv64_tag(std::string_view bytes) { return "fnv64_" + fnv64_hex(fnv1a64(bytes)); }

}
