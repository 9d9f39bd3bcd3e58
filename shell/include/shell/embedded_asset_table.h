#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <shell/assets.h>

namespace vorlane {

struct EmbeddedAssetRecord {
    const char* key;
    uint64_t offset;
    uint64_t stored_size;
    uint64_t plain_size;
};

// The three constant tables the build step generates.
struct EmbeddedAssetTable {
    const unsigned char* blob;
    const EmbeddedAssetRecord* records;
    size_t record_count;
    const int32_t* slots;
    const uint32_t* displacements;
    size_t bucket_count;
    const char* const* script_hashes;
    size_t script_hash_count;
    const char* const* html_pages;
    size_t html_page_count;
};

const EmbeddedAssetTable& embedded_asset_table();

// The asset source the shell serves the page from: exact-key lookup through
// the perfect hash, Brotli decompression on every call.
std::shared_ptr<const shell::EmbeddedAssets> make_embedded_assets(const EmbeddedAssetTable& table);

}
