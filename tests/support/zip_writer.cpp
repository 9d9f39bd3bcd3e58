/*
 * Builds a whole zip archive in memory, writing the header fields by hand so that a test can
 * choose values an ordinary packer would not. One pass over the entries appends each local header
 * and its data to the output while collecting the matching central directory record in a second
 * string. The directory and the end records follow once the offsets are known. Nothing checks that
 * the entries are consistent.
 */
#include "zip_writer.h"

#include <stdexcept>
#include <zlib.h>
#include <zstd.h>

namespace vorlane::testing {

namespace {

// Writes the low byte first, as zip requires, and drops bits above 16. The wider writers build on
// this order, so 0x04034b50 comes out as 50 4B 03 04.
void put16(std::string& out, uint32_t value)
{
    out.push_back(char(value & 0xFF));
    out.push_back(char((value >> 8) & 0xFF));
}
void put32(std::string& out, uint32_t value)
{
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}
void put64(std::string& out, uint64_t value)
{
    put32(out, uint32_t(value));
    put32(out, uint32_t(value >> 32));
}

std::string raw_deflate(const std::string& data)
{
    z_stream stream {};
    // Negative window bits give a bare deflate stream without the zlib header and trailer, which
    // is what a zip entry holds.
    deflateInit2(&stream, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&stream, data.size()) + 16, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = unsigned(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = unsigned(out.size());
    // The buffer is sized from deflateBound, so a single Z_FINISH call can take all the input and
    // reach the end of the stream.
    if (deflate(&stream, Z_FINISH) != Z_STREAM_END)
        throw std::runtime_error("deflate failed");
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

std::string zstd_compress(const std::string& data)
{
    std::string out(ZSTD_compressBound(data.size()), '\0');
    size_t size = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3);
    if (ZSTD_isError(size))
        throw std::runtime_error("zstd failed");
    out.resize(size);
    return out;
}

}

std::string build_zip(const std::vector<ZipFixtureEntry>& entries, ZipFixtureOptions options)
{
    std::string out;
    std::string directory;
    for (const auto& entry : entries) {
        std::string compressed;
        // Supplied bytes win over the method, even for 0 or 8, so the data can disagree with the
        // header. An unknown method without them stores the plain data.
        if (entry.compressed)
            compressed = *entry.compressed;
        else if (entry.method == 8)
            compressed = raw_deflate(entry.data);
        else if (entry.method == 93)
            compressed = zstd_compress(entry.data);
        else
            compressed = entry.data;
        // The checksum covers the uncompressed data, even when compressed bytes were supplied. An
        // override lands in both the local and the central header.
        uint32_t crc = entry.crc_override.value_or(uint32_t(crc32_z(0, reinterpret_cast<const Bytef*>(entry.data.data()), entry.data.size())));
        // Taken before the local header is appended, because the central record must point at the
        // start of that header.
        uint64_t offset = out.size();
        // The high byte 3 marks a Unix host, which tells readers to look for mode bits in the
        // external attributes; 45 means zip format 4.5.
        uint16_t made_by = entry.unix_mode ? (3 << 8) | 45 : 45;

        std::string local_extra;
        if (options.zip64) {
            put16(local_extra, 0x0001);
            put16(local_extra, 16);
            // The extra field puts the original size before the compressed one, the reverse of the
            // header's order.
            put64(local_extra, entry.data.size());
            put64(local_extra, compressed.size());
        }
        put32(out, 0x04034b50);
        put16(out, options.zip64 ? 45 : 20);
        put16(out, entry.flags);
        put16(out, entry.method);
        // Time and date together, left at zero so that the output does not depend on the clock.
        put32(out, 0);
        put32(out, crc);
        put32(out, options.zip64 ? 0xFFFFFFFF : uint32_t(compressed.size()));
        put32(out, options.zip64 ? 0xFFFFFFFF : uint32_t(entry.data.size()));
        put16(out, uint32_t(entry.name.size()));
        put16(out, uint32_t(local_extra.size()));
        out += entry.name;
        out += local_extra;
        out += compressed;

        std::string central_extra;
        if (options.zip64) {
            put16(central_extra, 0x0001);
            // 24 bytes rather than 16, since the central copy also carries the local header's
            // offset.
            put16(central_extra, 24);
            put64(central_extra, entry.data.size());
            put64(central_extra, compressed.size());
            put64(central_extra, offset);
        }
        put32(directory, 0x02014b50);
        put16(directory, made_by);
        put16(directory, options.zip64 ? 45 : 20);
        put16(directory, entry.flags);
        put16(directory, entry.method);
        put32(directory, 0);
        put32(directory, crc);
        put32(directory, options.zip64 ? 0xFFFFFFFF : uint32_t(compressed.size()));
        put32(directory, options.zip64 ? 0xFFFFFFFF : uint32_t(entry.data.size()));
        put16(directory, uint32_t(entry.name.size()));
        put16(directory, uint32_t(central_extra.size()));
        put16(directory, 0);
        put16(directory, 0);
        put16(directory, 0);
        // The mode sits in the upper 16 bits with the regular-file bit added: 0644 becomes
        // 0x81A40000. A symlink mode such as 0120777 already contains that bit and stays a
        // symlink.
        put32(directory, entry.unix_mode ? ((0100000 | *entry.unix_mode) << 16) : 0);
        put32(directory, options.zip64 ? 0xFFFFFFFF : uint32_t(offset));
        directory += entry.name;
        directory += central_extra;
    }
    // Must be read before the directory is appended. One stored 3-byte entry named "a" takes 30 +
    // 1 + 3 bytes, so its directory starts at 34.
    uint64_t directory_offset = out.size();
    out += directory;
    if (options.zip64) {
        uint64_t record_offset = out.size();
        put32(out, 0x06064b50);
        // Counts the record's bytes after this field: two 16-bit, two 32-bit and four 64-bit
        // values make 44.
        put64(out, 44);
        put16(out, 45);
        put16(out, 45);
        put32(out, 0);
        put32(out, 0);
        put64(out, entries.size());
        put64(out, entries.size());
        put64(out, directory.size());
        put64(out, directory_offset);
        // The locator lets a reader that starts from the end of the archive find the ZIP64 record.
        put32(out, 0x07064b50);
        put32(out, 0);
        put64(out, record_offset);
        put32(out, 1);
    }
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    // The all-ones values send readers to the ZIP64 record. With no entries and no ZIP64, the
    // archive is just this 22-byte end record.
    put16(out, options.zip64 ? 0xFFFF : uint32_t(entries.size()));
    put16(out, options.zip64 ? 0xFFFF : uint32_t(entries.size()));
    put32(out, options.zip64 ? 0xFFFFFFFF : uint32_t(directory.size()));
    put32(out, options.zip64 ? 0xFFFFFFFF : uint32_t(directory_offset));
    put16(out, 0);
    return out;
}

}
