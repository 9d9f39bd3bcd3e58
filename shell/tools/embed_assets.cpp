// Build step: turns the front end's build output folder into the program's
// embedded asset tables: Brotli-compressed files in one blob (included by the
// assembler), a perfect-hash index over their keys, the script-hash list and
// the page-hash table.
//
//   embed_assets <dist folder> <output .cpp> <output .bin> <output .S>

#include <algorithm>
#include <brotli/encode.h>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sodium.h>
#include <sstream>
#include <string>
#include <vector>

#include "../include/shell/asset_hash.h"

namespace fs = std::filesystem;

struct Entry {
    std::string key;
    std::string plain;
    std::string compressed;
    uint64_t offset = 0;
};

static std::string read_file(const fs::path& path)
{
    std::ifstream stream(path, std::ios::binary);
    std::stringstream buffer;
    buffer << stream.rdbuf();
    return buffer.str();
}

static std::string compress(const std::string& plain)
{
    size_t size = BrotliEncoderMaxCompressedSize(plain.size());
    if (size == 0)
        size = plain.size() + 1024;
    std::string out(size, '\0');
    if (!BrotliEncoderCompress(9, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
            reinterpret_cast<const uint8_t*>(plain.data()), &size, reinterpret_cast<uint8_t*>(out.data()))) {
        std::cerr << "brotli compression failed\n";
        std::exit(1);
    }
    out.resize(size);
    return out;
}

static std::string sha256_base64(const std::string& data)
{
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(data.data()), data.size());
    char encoded[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(encoded, sizeof encoded, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
    return encoded;
}

static std::string c_string(const std::string& text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\')
            out += '\\', out += static_cast<char>(c);
        else if (c < 0x20 || c >= 0x7f) {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\%03o", c);
            out += buffer;
        } else
            out += static_cast<char>(c);
    }
    return out + "\"";
}

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::cerr << "usage: embed_assets <dist> <out.cpp> <out.bin> <out.S>\n";
        return 2;
    }
    if (sodium_init() < 0)
        return 1;
    fs::path dist = argv[1];
    std::vector<Entry> entries;
    if (fs::is_directory(dist)) {
        for (auto& item : fs::recursive_directory_iterator(dist)) {
            if (!item.is_regular_file())
                continue;
            Entry entry;
            entry.key = "/" + fs::relative(item.path(), dist).generic_string();
            entry.plain = read_file(item.path());
            entry.compressed = compress(entry.plain);
            entries.push_back(std::move(entry));
        }
    }
    std::sort(entries.begin(), entries.end(), [](auto& a, auto& b) { return a.key < b.key; });

    // Perfect hash: one displacement per group of five keys moves every key of
    // the group to a free slot.
    size_t count = entries.size();
    size_t buckets = std::max<size_t>(1, (count + 4) / 5);
    std::vector<std::vector<size_t>> members(buckets);
    for (size_t i = 0; i < count; ++i)
        members[vorlane::asset_key_hash(entries[i].key, 0) % buckets].push_back(i);
    std::vector<size_t> order(buckets);
    for (size_t i = 0; i < buckets; ++i)
        order[i] = i;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return members[a].size() > members[b].size(); });
    std::vector<int64_t> slots(std::max<size_t>(1, count), -1);
    std::vector<uint32_t> displacements(buckets, 0);
    for (auto bucket : order) {
        if (members[bucket].empty())
            continue;
        for (uint32_t d = 1;; ++d) {
            std::vector<size_t> chosen;
            bool fits = true;
            for (auto index : members[bucket]) {
                auto slot = vorlane::asset_key_hash(entries[index].key, d) % count;
                if (slots[slot] != -1 || std::find(chosen.begin(), chosen.end(), slot) != chosen.end()) {
                    fits = false;
                    break;
                }
                chosen.push_back(slot);
            }
            if (!fits)
                continue;
            for (size_t k = 0; k < chosen.size(); ++k)
                slots[chosen[k]] = static_cast<int64_t>(members[bucket][k]);
            displacements[bucket] = d;
            break;
        }
    }

    std::ofstream blob(argv[3], std::ios::binary);
    uint64_t offset = 0;
    for (auto& entry : entries) {
        entry.offset = offset;
        blob.write(entry.compressed.data(), static_cast<std::streamsize>(entry.compressed.size()));
        offset += entry.compressed.size();
    }
    blob.close();

    std::ofstream assembly(argv[4]);
    assembly << "    .section .rodata\n    .balign 16\n    .global vorlane_assets_blob\nvorlane_assets_blob:\n    .incbin \""
             << fs::absolute(argv[3]).string() << "\"\n    .byte 0\n    .section .note.GNU-stack,\"\",@progbits\n";
    assembly.close();

    std::ostringstream cpp;
    cpp << "// Generated by embed_assets; do not edit.\n#include <shell/embedded_asset_table.h>\n\n"
        << "extern \"C\" const unsigned char vorlane_assets_blob[];\n\nnamespace vorlane {\n\n";
    cpp << "static const EmbeddedAssetRecord records[] = {\n";
    for (auto& entry : entries)
        cpp << "    { " << c_string(entry.key) << ", " << entry.offset << "u, " << entry.compressed.size() << "u, " << entry.plain.size() << "u },\n";
    if (entries.empty())
        cpp << "    { \"\", 0u, 0u, 0u },\n";
    cpp << "};\n\nstatic const int32_t slots[] = {";
    for (auto slot : slots)
        cpp << slot << ",";
    cpp << "};\n\nstatic const uint32_t displacements[] = {";
    for (auto d : displacements)
        cpp << d << "u,";
    cpp << "};\n\nstatic const char* const script_hashes[] = {\n";
    size_t hash_count = 0;
    for (auto& entry : entries) {
        if (entry.key.ends_with(".js")) {
            cpp << "    \"'sha256-" << sha256_base64(entry.plain) << "'\",\n";
            ++hash_count;
        }
    }
    if (hash_count == 0)
        cpp << "    nullptr,\n";
    cpp << "};\n\n// The pages hold no inline scripts or styles, so each lists no hashes.\nstatic const char* const html_pages[] = {\n";
    size_t page_count = 0;
    for (auto& entry : entries) {
        if (entry.key.ends_with(".html")) {
            cpp << "    " << c_string(entry.key) << ",\n";
            ++page_count;
        }
    }
    if (page_count == 0)
        cpp << "    nullptr,\n";
    cpp << "};\n\nconst EmbeddedAssetTable& embedded_asset_table()\n{\n    static const EmbeddedAssetTable table {\n"
        << "        vorlane_assets_blob, records, " << count << "u, slots, displacements, " << buckets << "u,\n"
        << "        script_hashes, " << hash_count << "u, html_pages, " << page_count << "u,\n    };\n    return table;\n}\n\n}\n";
    std::string generated = cpp.str();
    // Rewrite only on change, so an unchanged front end recompiles nothing.
    if (read_file(argv[2]) != generated) {
        std::ofstream out(argv[2]);
        out << generated;
    }
    return 0;
}
