#include "security.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <fmt/format.h>
#include <limits>
#include <platform/secrets.h>

namespace vorlane {

Result<std::string> dpapi_encrypt(std::string_view bytes)
{
    // The input length is a 32-bit count, as in the blob format of the other platform.
    if (bytes.size() > std::numeric_limits<uint32_t>::max())
        return Error("Failed to encrypt local config with Windows DPAPI");
    auto sealed = platform::seal_secret(bytes);
    if (sealed.is_error())
        return Error("Failed to encrypt local config with Windows DPAPI");
    return sealed.release_value();
}

Result<std::string> dpapi_decrypt(std::string_view blob)
{
    if (blob.size() > std::numeric_limits<uint32_t>::max())
        return Error("Failed to decrypt local config with Windows DPAPI");
    auto opened = platform::open_secret(blob);
    if (opened.is_error())
        return Error("Failed to decrypt local config with Windows DPAPI");
    return opened.release_value();
}

std::string envelope_text(std::string_view blob)
{
    // Free-form objects keep ascending key order; ordered_json writes them as inserted.
    Json envelope;
    envelope["algorithm"] = "windows-dpapi";
    envelope["data"] = base64_encode(blob);
    envelope["encrypted"] = true;
    envelope["version"] = 1;
    return envelope.dump(2);
}

namespace {

constexpr char base64_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Symbol values, 64 for anything outside the alphabet.
constexpr auto base64_values = [] {
    std::array<uint8_t, 256> values {};
    values.fill(64);
    for (uint8_t i = 0; i < 64; ++i)
        values[static_cast<unsigned char>(base64_alphabet[i])] = i;
    return values;
}();

// Decodes canonical padded Base64 (what the strict decoder accepts) in one
// pass; false on any fault, which is then described separately.
bool decode_base64_into(std::string_view text, std::string& bytes)
{
    if (text.size() % 4 != 0)
        return false;
    bytes.resize(text.size() / 4 * 3);
    auto* out = reinterpret_cast<unsigned char*>(bytes.data());
    size_t written = 0;
    for (size_t i = 0; i < text.size(); i += 4) {
        uint32_t a = base64_values[static_cast<unsigned char>(text[i])];
        uint32_t b = base64_values[static_cast<unsigned char>(text[i + 1])];
        uint32_t c = base64_values[static_cast<unsigned char>(text[i + 2])];
        uint32_t d = base64_values[static_cast<unsigned char>(text[i + 3])];
        if ((a | b | c | d) < 64) {
            uint32_t group = a << 18 | b << 12 | c << 6 | d;
            out[written++] = static_cast<unsigned char>(group >> 16);
            out[written++] = static_cast<unsigned char>(group >> 8);
            out[written++] = static_cast<unsigned char>(group);
            continue;
        }
        // Padding is allowed only in the last group, and the bits it leaves
        // over must be zero.
        if (i + 4 != text.size() || (a | b) >= 64)
            return false;
        if (c < 64 && text[i + 3] == '=' && (c & 3) == 0) {
            out[written++] = static_cast<unsigned char>((a << 2) | (b >> 4));
            out[written++] = static_cast<unsigned char>(((b & 15) << 4) | (c >> 2));
        } else if (text[i + 2] == '=' && text[i + 3] == '=' && (b & 15) == 0) {
            out[written++] = static_cast<unsigned char>((a << 2) | (b >> 4));
        } else {
            return false;
        }
    }
    bytes.resize(written);
    return true;
}

}

// Table-driven: the data here is media and sealed blobs, nothing whose
// timing could leak a secret, and a constant-time coder is several times slower.
std::string base64_encode(std::string_view bytes)
{
    std::string text((bytes.size() + 2) / 3 * 4, '\0');
    auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    char* out = text.data();
    size_t whole = bytes.size() / 3 * 3;
    for (size_t i = 0; i < whole; i += 3) {
        uint32_t group = uint32_t(in[i]) << 16 | uint32_t(in[i + 1]) << 8 | in[i + 2];
        *out++ = base64_alphabet[group >> 18];
        *out++ = base64_alphabet[(group >> 12) & 63];
        *out++ = base64_alphabet[(group >> 6) & 63];
        *out++ = base64_alphabet[group & 63];
    }
    if (size_t rest = bytes.size() - whole) {
        uint32_t group = uint32_t(in[whole]) << 16 | (rest == 2 ? uint32_t(in[whole + 1]) << 8 : 0);
        *out++ = base64_alphabet[group >> 18];
        *out++ = base64_alphabet[(group >> 12) & 63];
        *out++ = rest == 2 ? base64_alphabet[(group >> 6) & 63] : '=';
        *out++ = '=';
    }
    return text;
}

namespace {

bool is_base64_symbol(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// Why a text was refused: the first symbol outside the alphabet, a
// length that is not a multiple of four, or padding in the wrong place or with
// bits left over.
std::string describe_base64_fault(std::string_view text)
{
    auto symbol_fault = [](char c, size_t offset) {
        return fmt::format("Invalid symbol {}, offset {}.", static_cast<int>(static_cast<unsigned char>(c)), offset);
    };
    size_t padding_start = std::min(text.find('='), text.size());
    for (size_t i = 0; i < padding_start; ++i) {
        if (!is_base64_symbol(text[i]))
            return symbol_fault(text[i], i);
    }
    for (size_t i = padding_start; i < text.size(); ++i) {
        if (text[i] != '=')
            return symbol_fault(text[i], i);
    }
    if (text.size() % 4 != 0)
        return "Invalid input length";
    if (text.size() - padding_start > 2)
        return symbol_fault('=', padding_start);
    return "Invalid last symbol";
}

}

Result<std::string> base64_decode(std::string_view text)
{
    std::string bytes;
    if (!decode_base64_into(text, bytes))
        return Error(describe_base64_fault(text));
    return bytes;
}

std::optional<std::string> utf8_fault(std::string_view bytes)
{
    size_t i = 0;
    auto at = [&](size_t index) { return static_cast<unsigned char>(bytes[index]); };
    while (i < bytes.size()) {
        unsigned char lead = at(i);
        size_t width;
        unsigned char low = 0x80, high = 0xBF;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            width = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            width = 3;
            if (lead == 0xE0)
                low = 0xA0;
            if (lead == 0xED)
                high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            width = 4;
            if (lead == 0xF0)
                low = 0x90;
            if (lead == 0xF4)
                high = 0x8F;
        } else {
            return fmt::format("invalid utf-8 sequence of 1 bytes from index {}", i);
        }
        size_t valid = 1;
        for (; valid < width; ++valid) {
            if (i + valid >= bytes.size())
                return fmt::format("incomplete utf-8 byte sequence from index {}", i);
            unsigned char next = at(i + valid);
            unsigned char min = valid == 1 ? low : 0x80;
            unsigned char max = valid == 1 ? high : 0xBF;
            if (next < min || next > max)
                return fmt::format("invalid utf-8 sequence of {} bytes from index {}", valid, i);
        }
        i += width;
    }
    return std::nullopt;
}

}
