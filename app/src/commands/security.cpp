#include "security.h"

#include <algorithm>
#include <cstdint>
#include <fmt/format.h>
#include <limits>
#include <platform/secrets.h>
#include <sodium.h>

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

std::string base64_encode(std::string_view bytes)
{
    if (sodium_init() < 0)
        return {};
    std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
        sodium_base64_VARIANT_ORIGINAL);
    text.resize(text.size() - 1); // the terminating NUL
    return text;
}

namespace {

bool is_base64_symbol(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// Why libsodium refused a text: the first symbol outside the alphabet, a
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
    if (sodium_init() < 0)
        return Error("the decoder could not start");
    std::string bytes(text.size() / 4 * 3 + 3, '\0');
    size_t length = 0;
    const char* end = nullptr;
    bool ok = sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(), text.size(), nullptr,
                  &length, &end, sodium_base64_VARIANT_ORIGINAL)
            == 0
        && end == text.data() + text.size() && text.size() % 4 == 0;
    if (!ok)
        return Error(describe_base64_fault(text));
    bytes.resize(length);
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
