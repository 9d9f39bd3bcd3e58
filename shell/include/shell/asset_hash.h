#pragma once

#include <cstdint>
#include <string_view>

namespace vorlane {

// Seeded FNV-1a with a final avalanche; the build step and the lookup share it.
constexpr uint64_t asset_key_hash(std::string_view key, uint32_t seed)
{
    uint64_t hash = 0xcbf29ce484222325ull ^ (static_cast<uint64_t>(seed) * 0x9e3779b97f4a7c15ull);
    for (unsigned char c : key) {
        hash ^= c;
        hash *= 0x100000001b3ull;
    }
    hash ^= hash >> 33;
    hash *= 0xff51afd7ed558ccdull;
    hash ^= hash >> 33;
    return hash;
}

}
