/*
 * Serves assets from a table built into the program, stored as one blob of Brotli data with a
 * perfect-hash index. A lookup hashes the key twice to find its record, then each get decompresses
 * that record into a new string. The table is only referenced, so it must outlive the returned
 * object.
 */
#include <shell/embedded_asset_table.h>

#include <shell/asset_hash.h>
#include <brotli/decode.h>
#include <cstring>

namespace vorlane {

namespace {

class CompiledAssets final : public shell::EmbeddedAssets {
public:
    explicit CompiledAssets(const EmbeddedAssetTable& table)
        : m_table(table)
    {
    }

    const EmbeddedAssetRecord* find(std::string_view key) const
    {
        // Avoids a modulo by zero on an empty table.
        if (m_table.record_count == 0)
            return nullptr;
        auto bucket = asset_key_hash(key, 0) % m_table.bucket_count;
        // The bucket's displacement seeds the second hash, which picks the slot.
        auto slot = asset_key_hash(key, m_table.displacements[bucket]) % m_table.record_count;
        auto index = m_table.slots[slot];
        if (index < 0)
            return nullptr;
        auto& record = m_table.records[index];
        // An unknown key also lands in some slot, so the stored key has to be compared.
        return key == record.key ? &record : nullptr;
    }

    std::optional<std::string> get(std::string_view key) const override
    {
        auto* record = find(key);
        if (!record)
            return std::nullopt;
        std::string plain(record->plain_size, '\0');
        // Goes in as the buffer's capacity and comes out as the number of bytes written.
        size_t decoded = plain.size();
        auto status = BrotliDecoderDecompress(record->stored_size, m_table.blob + record->offset, &decoded,
            reinterpret_cast<uint8_t*>(plain.data()));
        if (status != BROTLI_DECODER_RESULT_SUCCESS)
            return std::nullopt;
        plain.resize(decoded);
        return plain;
    }

    std::vector<std::string> script_hashes(std::string_view key) const override
    {
        std::vector<std::string> hashes(m_table.script_hashes, m_table.script_hashes + m_table.script_hash_count);
        // The page-hash table lists no inline hashes for any page.
        return hashes;
    }

private:
    const EmbeddedAssetTable& m_table;
};

}

std::shared_ptr<const shell::EmbeddedAssets> make_embedded_assets(const EmbeddedAssetTable& table)
{
    return std::make_shared<CompiledAssets>(table);
}

}
