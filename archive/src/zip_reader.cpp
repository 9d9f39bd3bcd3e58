/*
 * Reads Zip archives: it finds and parses the central directory into entries, then hands out one
 * streaming decoder per entry. read_directory() must succeed before open_entry() has entries to
 * serve. open_entry() locates the data through the local header and picks a reader by compression
 * method. Each reader pulls compressed bytes through ZipArchive::read_at(), decompresses them in
 * produce(), and lets the shared read() count the output and compare size and CRC-32 at the end.
 * Readers keep references to the archive and its entry, so the archive must outlive them and its
 * directory must not be read again meanwhile.
 */
#include <archive/deflate64.h>
#include <archive/zip_reader.h>
#include <base/files.h>

#include <bzlib.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <lzma.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <zlib.h>
#include <zstd.h>

namespace vorlane::archive {

std::string os_error_text(int code)
{
    // The qualified name is needed: inside this namespace a plain os_error_text would find this
    // function and call itself forever.
    return vorlane::os_error_text(code);
}

std::optional<uint32_t> ZipEntry::unix_mode() const
{
    // The high byte names the system that made the entry, and 3 is Unix. Only then do the upper 16
    // attribute bits hold a file mode: 0x0314 gives 3, and attributes 0x81A40000 give 0x81A4,
    // octal 100644, a regular file with mode 644.
    if ((version_made_by >> 8) != 3)
        return std::nullopt;
    return external_attributes >> 16;
}

namespace {

// Zip numbers are little-endian and not aligned, so they are put together byte by byte instead of
// by casting the pointer. The caller guarantees that enough bytes follow p.
uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
// Each byte is widened to uint32_t before the shift; as a plain int, a top byte of 0x80 or more
// would be shifted into the sign bit.
uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24); }
uint64_t le64(const uint8_t* p) { return uint64_t(le32(p)) | (uint64_t(le32(p + 4)) << 32); }

// The signatures are written as le32() returns them, so the bytes 50 4b 05 06 in the file compare
// equal to 0x06054b50.
constexpr uint32_t end_of_directory_signature = 0x06054b50;
constexpr uint32_t zip64_end_locator_signature = 0x07064b50;
constexpr uint32_t zip64_end_signature = 0x06064b50;
constexpr uint32_t central_header_signature = 0x02014b50;
constexpr uint32_t local_header_signature = 0x04034b50;

constexpr size_t input_block = 64 * 1024;

// The compressed bytes of one entry, read in blocks.
class CompressedSource {
public:
    // The range is taken as given: open_entry() has already checked that offset and size lie
    // inside the archive.
    CompressedSource(const ZipArchive& archive, uint64_t offset, uint64_t size)
        : m_archive(archive)
        , m_offset(offset)
        , m_remaining(size)
    {
    }

    Result<size_t> read(uint8_t* buffer, size_t capacity)
    {
        // Capped at the entry's own bytes, so a decoder that asks for more never sees the next
        // entry's header. With 100 bytes left and a 64 KiB buffer, count is 100, and the next call
        // returns 0.
        size_t count = size_t(std::min<uint64_t>(capacity, m_remaining));
        if (count == 0)
            return size_t(0);
        auto read = m_archive.read_at(m_offset, buffer, count);
        if (read.is_error())
            return read.release_error();
        // read_at() fills the whole request or fails, so count is exact here, and after a failure
        // the position has not moved.
        m_offset += count;
        m_remaining -= count;
        return count;
    }

    bool exhausted() const { return m_remaining == 0; }

private:
    const ZipArchive& m_archive;
    uint64_t m_offset;
    uint64_t m_remaining;
};

// Shared by all methods: counts the bytes, keeps the CRC-32 and checks both
// against the directory once the method reports its end.
class CheckedReader : public EntryReader {
public:
    // The entry is kept by reference, not copied; it lives in the archive's m_entries and must
    // stay there while the reader is in use.
    CheckedReader(const ZipArchive& archive, const ZipEntry& entry, uint64_t data_offset)
        : m_entry(entry)
        , m_source(archive, data_offset, entry.compressed_size)
    {
    }

    Result<size_t> read(uint8_t* buffer, size_t size) final
    {
        // An empty buffer is answered here because produce() would have to return 0 for it, which
        // would be taken for the end of the stream.
        if (m_finished || size == 0)
            return size_t(0);
        auto produced = produce(buffer, size);
        if (produced.is_error())
            return produced;
        size_t count = produced.value();
        if (count > 0) {
            // The checksum runs over the decompressed bytes, carried from one call to the next, so
            // the caller's buffer sizes do not change the result.
            m_crc = uint32_t(crc32_z(m_crc, buffer, count));
            m_total += count;
            // Checked after each piece, so a stream that expands past its recorded size fails at
            // once instead of running on to its end.
            if (m_total > m_entry.uncompressed_size)
                return Error(fmt::format("entry is larger than its recorded size of {} bytes", m_entry.uncompressed_size));
            return count;
        }
        // Reached when produce() returned 0. The flag is set before the comparisons, so they run
        // once, and a reader must not return 0 from produce() before its stream has ended. A
        // caller has to read until 0 or an error to get the entry verified.
        m_finished = true;
        if (m_total != m_entry.uncompressed_size)
            return Error(fmt::format("entry size mismatch: expected {} bytes, got {}", m_entry.uncompressed_size, m_total));
        if (m_crc != m_entry.crc32)
            return Error(fmt::format("invalid checksum: expected CRC-32 {:08x}, got {:08x}", m_entry.crc32, m_crc));
        return size_t(0);
    }

protected:
    // The next decompressed bytes; 0 at the end of the entry's stream.
    virtual Result<size_t> produce(uint8_t* buffer, size_t size) = 0;

    // Bytes still owed according to the directory. LzmaReader needs this to know where a stream
    // without an end marker stops.
    uint64_t remaining_output() const { return m_entry.uncompressed_size - m_total; }

    // Refills the input block when it is used up; false when no input is left.
    Result<bool> refill()
    {
        // Input the decoder left over from its last call has to be used before the block is
        // overwritten.
        if (m_input_position < m_input_size)
            return true;
        auto count = m_source.read(m_input, sizeof m_input);
        if (count.is_error())
            return count.release_error();
        // At the end of input both values become 0, so decoders that are called once more to flush
        // see an empty block.
        m_input_position = 0;
        m_input_size = count.value();
        return m_input_size > 0;
    }

    // The members below are shared with the decoders: after each library call they move
    // m_input_position past the consumed bytes, and refill() relies on that.
    const ZipEntry& m_entry;
    CompressedSource m_source;
    uint8_t m_input[input_block];
    size_t m_input_position = 0;
    size_t m_input_size = 0;

private:
    uint32_t m_crc = 0;
    uint64_t m_total = 0;
    bool m_finished = false;
};

class StoredReader final : public CheckedReader {
public:
    using CheckedReader::CheckedReader;

protected:
    // Stored data needs no decoding, so it goes straight into the caller's buffer and bypasses
    // m_input. The source runs dry exactly at the entry's end, which gives the 0 that starts the
    // final checks.
    Result<size_t> produce(uint8_t* buffer, size_t size) override { return m_source.read(buffer, size); }
};

class DeflateReader final : public CheckedReader {
public:
    DeflateReader(const ZipArchive& archive, const ZipEntry& entry, uint64_t offset)
        : CheckedReader(archive, entry, offset)
    {
        std::memset(&m_stream, 0, sizeof m_stream);
        // Negative window bits select raw deflate, as Zip entries carry no zlib header or trailer.
        // A constructor cannot return a Result, so a failure is remembered and reported by the
        // first produce().
        m_ready = inflateInit2(&m_stream, -MAX_WBITS) == Z_OK;
    }
    ~DeflateReader() override
    {
        // Only a stream whose initialisation succeeded may be ended.
        if (m_ready)
            inflateEnd(&m_stream);
    }

protected:
    Result<size_t> produce(uint8_t* buffer, size_t size) override
    {
        if (!m_ready)
            return Error("deflate decoder could not be initialised");
        // The call that meets the end may also deliver the last bytes. This flag makes the
        // following call return 0, which triggers the checks in read().
        if (m_ended)
            return size_t(0);
        m_stream.next_out = buffer;
        // avail_out is an unsigned int while size is a size_t, so one call is limited to 1 GiB; a
        // larger buffer is just filled in part.
        m_stream.avail_out = unsigned(std::min<size_t>(size, 1u << 30));
        // Repeats until at least one byte is written, because input may be consumed without any
        // output, for example while a block header is read, and a 0 would mean the end.
        while (m_stream.avail_out == unsigned(std::min<size_t>(size, 1u << 30))) {
            auto more = refill();
            if (more.is_error())
                return more.release_error();
            m_stream.next_in = m_input + m_input_position;
            m_stream.avail_in = unsigned(m_input_size - m_input_position);
            int rc = inflate(&m_stream, Z_NO_FLUSH);
            // Whatever inflate left in avail_in stays in the block for the next round: with 1000
            // bytes loaded and 300 left, the position becomes 700.
            m_input_position = m_input_size - m_stream.avail_in;
            if (rc == Z_STREAM_END) {
                m_ended = true;
                break;
            }
            // A buffer error only says that no progress was possible. With input at hand the loop
            // goes on; with none left the data was cut short.
            if (rc == Z_BUF_ERROR && !more.value())
                return Error("unexpected end of compressed data");
            if (rc != Z_OK && rc != Z_BUF_ERROR)
                return Error(fmt::format("deflate error: {}", m_stream.msg ? m_stream.msg : "invalid data"));
        }
        return size_t(m_stream.next_out - buffer);
    }

private:
    z_stream m_stream;
    bool m_ready = false;
    bool m_ended = false;
};

class Deflate64Reader final : public CheckedReader {
public:
    Deflate64Reader(const ZipArchive& archive, const ZipEntry& entry, uint64_t offset)
        : CheckedReader(archive, entry, offset)
        , m_decoder([this](uint8_t* buffer, size_t capacity) { return m_source.read(buffer, capacity); })
    {
    }

protected:
    Result<size_t> produce(uint8_t* buffer, size_t size) override { return m_decoder.read(buffer, size); }

private:
    Deflate64Decoder m_decoder;
};

class Bzip2Reader final : public CheckedReader {
public:
    Bzip2Reader(const ZipArchive& archive, const ZipEntry& entry, uint64_t offset)
        : CheckedReader(archive, entry, offset)
    {
        std::memset(&m_stream, 0, sizeof m_stream);
        m_ready = BZ2_bzDecompressInit(&m_stream, 0, 0) == BZ_OK;
    }
    ~Bzip2Reader() override
    {
        if (m_ready)
            BZ2_bzDecompressEnd(&m_stream);
    }

protected:
    Result<size_t> produce(uint8_t* buffer, size_t size) override
    {
        // As with deflate, a failed initialisation in the constructor is reported here.
        if (!m_ready)
            return Error("bzip2 decoder could not be initialised");
        if (m_ended)
            return size_t(0);
        unsigned capacity = unsigned(std::min<size_t>(size, 1u << 30));
        m_stream.next_out = reinterpret_cast<char*>(buffer);
        m_stream.avail_out = capacity;
        while (m_stream.avail_out == capacity) {
            auto more = refill();
            if (more.is_error())
                return more.release_error();
            m_stream.next_in = reinterpret_cast<char*>(m_input + m_input_position);
            m_stream.avail_in = unsigned(m_input_size - m_input_position);
            // bzip2 returns BZ_OK even when it could do nothing, so progress is measured by
            // comparing both counters before and after the call.
            unsigned before_in = m_stream.avail_in;
            unsigned before_out = m_stream.avail_out;
            int rc = BZ2_bzDecompress(&m_stream);
            m_input_position = m_input_size - m_stream.avail_in;
            if (rc == BZ_STREAM_END) {
                m_ended = true;
                break;
            }
            if (rc != BZ_OK)
                return Error(fmt::format("bzip2 error {}", rc));
            // No input left and neither counter moved: the stream can never finish, and without
            // this check the loop would not end.
            if (!more.value() && before_in == m_stream.avail_in && before_out == m_stream.avail_out)
                return Error("unexpected end of compressed data");
        }
        return size_t(reinterpret_cast<uint8_t*>(m_stream.next_out) - buffer);
    }

private:
    bz_stream m_stream;
    bool m_ready = false;
    bool m_ended = false;
};

std::string lzma_error_text(lzma_ret rc)
{
    switch (rc) {
    case LZMA_MEM_ERROR:
        return "out of memory";
    case LZMA_FORMAT_ERROR:
        return "not in the expected format";
    case LZMA_OPTIONS_ERROR:
        return "unsupported options";
    case LZMA_DATA_ERROR:
        return "corrupt compressed data";
    case LZMA_BUF_ERROR:
        return "unexpected end of compressed data";
    // Codes without a wording of their own still show their number.
    default:
        return fmt::format("error {}", int(rc));
    }
}

// xz streams and raw LZMA streams (the zip form: a small header with the
// coder properties, then the data, with or without an end marker).
class LzmaReader final : public CheckedReader {
public:
    LzmaReader(const ZipArchive& archive, const ZipEntry& entry, uint64_t offset, bool xz)
        : CheckedReader(archive, entry, offset)
        , m_xz(xz)
    {
    }
    ~LzmaReader() override
    {
        // The decoder is ended before the filter options are released. lzma_properties_decode()
        // allocated those with malloc, as it was given no allocator; for xz the pointer is still
        // null and free() does nothing.
        lzma_end(&m_stream);
        free(m_filters[0].options);
    }

protected:
    Result<size_t> produce(uint8_t* buffer, size_t size) override
    {
        // Set-up waits for the first read because it may read from the archive and fail, and only
        // produce() can return that error.
        if (!m_started) {
            auto started = start();
            if (started.is_error())
                return started.release_error();
            m_started = true;
        }
        if (m_ended)
            return size_t(0);
        // A raw stream without an end marker simply stops at the recorded size.
        if (!m_xz && remaining_output() == 0)
            return size_t(0);
        // Output is capped at the recorded size so that the decoder is not asked for bytes beyond
        // it. With 10 bytes owed and a 4096-byte buffer, size becomes 10, and the next call
        // returns 0 above.
        if (!m_xz)
            size = size_t(std::min<uint64_t>(size, remaining_output()));
        m_stream.next_out = buffer;
        m_stream.avail_out = size;
        while (m_stream.avail_out == size) {
            auto more = refill();
            if (more.is_error())
                return more.release_error();
            m_stream.next_in = m_input + m_input_position;
            m_stream.avail_in = m_input_size - m_input_position;
            // LZMA_FINISH tells the decoder that no more input follows. With LZMA_CONCATENATED, xz
            // reports its end only after that, since another stream could otherwise come.
            lzma_ret rc = lzma_code(&m_stream, more.value() ? LZMA_RUN : LZMA_FINISH);
            m_input_position = m_input_size - m_stream.avail_in;
            if (rc == LZMA_STREAM_END) {
                m_ended = true;
                break;
            }
            if (rc != LZMA_OK)
                return Error(fmt::format("{} error: {}", m_xz ? "xz" : "lzma", lzma_error_text(rc)));
            // liblzma may return LZMA_OK once for a call without progress, so missing input is
            // also caught here.
            if (!more.value() && m_stream.avail_out == size)
                return Error("unexpected end of compressed data");
        }
        return size - m_stream.avail_out;
    }

private:
    Result<void> start()
    {
        if (m_xz) {
            // UINT64_MAX means no memory limit, and several xz streams in a row are decoded as
            // one.
            if (lzma_stream_decoder(&m_stream, UINT64_MAX, LZMA_CONCATENATED) != LZMA_OK)
                return Error("xz decoder could not be initialised");
            return {};
        }
        // Read directly from the source, so the first refill() starts right behind it. Bytes 0 and
        // 1 are not used, bytes 2 and 3 give the length of the properties, which must be 5, and
        // bytes 4 to 8 are the properties themselves.
        uint8_t header[9];
        auto count = m_source.read(header, sizeof header);
        if (count.is_error())
            return count.release_error();
        if (count.value() != sizeof header || le16(header + 2) != 5)
            return Error("invalid LZMA header");
        m_filters[0].id = LZMA_FILTER_LZMA1;
        m_filters[0].options = nullptr;
        // Marks the end of the filter chain; lzma_raw_decoder() reads the array up to this entry.
        m_filters[1].id = LZMA_VLI_UNKNOWN;
        if (lzma_properties_decode(&m_filters[0], nullptr, header + 4, 5) != LZMA_OK)
            return Error("invalid LZMA properties");
        if (lzma_raw_decoder(&m_stream, m_filters) != LZMA_OK)
            return Error("lzma decoder could not be initialised");
        return {};
    }

    bool m_xz;
    bool m_started = false;
    bool m_ended = false;
    lzma_stream m_stream = LZMA_STREAM_INIT;
    lzma_filter m_filters[2] {};
};

class ZstdReader final : public CheckedReader {
public:
    ZstdReader(const ZipArchive& archive, const ZipEntry& entry, uint64_t offset)
        : CheckedReader(archive, entry, offset)
        , m_stream(ZSTD_createDStream())
    {
    }
    ~ZstdReader() override { ZSTD_freeDStream(m_stream); }

protected:
    Result<size_t> produce(uint8_t* buffer, size_t size) override
    {
        if (!m_stream)
            return Error("zstd decoder could not be initialised");
        if (m_ended)
            return size_t(0);
        ZSTD_outBuffer out { buffer, size, 0 };
        // As in the other decoders, loops until there is output, since 0 is reserved for the end.
        while (out.pos == 0) {
            auto more = refill();
            if (more.is_error())
                return more.release_error();
            ZSTD_inBuffer in { m_input + m_input_position, m_input_size - m_input_position, 0 };
            size_t rc = ZSTD_decompressStream(m_stream, &out, &in);
            m_input_position += in.pos;
            if (ZSTD_isError(rc))
                return Error(fmt::format("zstd error: {}", ZSTD_getErrorName(rc)));
            // A result of 0 means a frame is fully decoded and flushed. Calls that moved nothing
            // are left out: after a finished frame they return a size hint for the next one, which
            // would wrongly clear the flag.
            if (in.pos > 0 || out.pos > 0)
                m_frame_complete = rc == 0;
            // zstd has no mark for the last frame, so the end is where the input is used up and
            // nothing more comes out. That is valid only on a frame boundary, and entries made of
            // several frames are read through to the last.
            if (!more.value() && out.pos == 0 && in.pos == 0) {
                if (!m_frame_complete)
                    return Error("unexpected end of compressed data");
                m_ended = true;
                break;
            }
        }
        return out.pos;
    }

private:
    ZSTD_DStream* m_stream;
    bool m_ended = false;
    bool m_frame_complete = false;
};

}

// Takes ownership of fd. Offsets used by the rest of the class count from base, and size is the
// length of the archive, not necessarily of the file.
ZipArchive::ZipArchive(int fd, uint64_t size, uint64_t base)
    : m_fd(fd)
    , m_file_size(size)
    , m_base(base)
{
}

ZipArchive::~ZipArchive()
{
    // The descriptor is -1 after the ranged open() has moved it to another object.
    if (m_fd >= 0)
        ::close(m_fd);
}

Result<std::unique_ptr<ZipArchive>> ZipArchive::open(const std::filesystem::path& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return Error(os_error_text(errno));
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        // Saved first, because close() may change errno.
        int code = errno;
        ::close(fd);
        return Error(os_error_text(code));
    }
    // Opening a folder read-only succeeds, so it has to be refused here to give a clear error.
    if (S_ISDIR(info.st_mode)) {
        ::close(fd);
        return Error(os_error_text(EISDIR));
    }
    return std::unique_ptr<ZipArchive>(new ZipArchive(fd, uint64_t(info.st_size)));
}

Result<std::unique_ptr<ZipArchive>> ZipArchive::open(const std::filesystem::path& path, uint64_t start, uint64_t length)
{
    auto whole = TRY(open(path));
    // Written as a subtraction so that start + length cannot overflow. In a file of 1000 bytes,
    // start 200 with length 900 fails because only 800 bytes remain.
    if (start > whole->m_file_size || length > whole->m_file_size - start)
        return Error("invalid Zip archive: the archive lies outside the file");
    // Moves the descriptor out, so that the destructor of whole does not close it under the new
    // archive.
    int fd = std::exchange(whole->m_fd, -1);
    return std::unique_ptr<ZipArchive>(new ZipArchive(fd, length, start));
}

// Fills the whole buffer or fails; no partial count is reported. pread() takes its own offset and
// leaves the file position alone, so readers of several entries can take turns on one descriptor.
Result<void> ZipArchive::read_at(uint64_t offset, void* buffer, size_t size) const
{
    auto* out = static_cast<uint8_t*>(buffer);
    while (size > 0) {
        // The limit is the archive's size, so an archive embedded in a larger file cannot read
        // past its own end.
        if (offset > m_file_size || size > m_file_size - offset)
            return Error("unexpected end of file");
        ssize_t count = ::pread(m_fd, out, size, off_t(m_base + offset));
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return Error(os_error_text(errno));
        }
        // The file can have become shorter since its size was taken; without this the loop would
        // never end.
        if (count == 0)
            return Error("unexpected end of file");
        out += count;
        offset += uint64_t(count);
        size -= size_t(count);
    }
    return {};
}

Result<void> ZipArchive::read_directory()
{
    // Cleared first and filled only at the very end, so a failure at any point leaves no entries
    // rather than some of them.
    m_entries.clear();
    if (m_file_size < 22)
        return Error("invalid Zip archive: no end of central directory record");
    // The end record sits in the last 22 bytes plus a comment of up to 64 KiB.
    uint64_t tail_size = std::min<uint64_t>(m_file_size, 22 + 65535);
    std::vector<uint8_t> tail(tail_size);
    TRY(read_at(m_file_size - tail_size, tail.data(), tail.size()));
    std::optional<size_t> end_position;
    // Searches backwards, as the record is at the end. In a 100-byte file the first position tried
    // is 78. A match counts only if its comment fits in the tail, which rejects many chance
    // signatures; bytes after the comment are tolerated.
    for (size_t i = tail.size() - 22 + 1; i-- > 0;) {
        if (le32(&tail[i]) == end_of_directory_signature && i + 22 + le16(&tail[i + 20]) <= tail.size()) {
            end_position = i;
            break;
        }
    }
    if (!end_position)
        return Error("invalid Zip archive: no end of central directory record");
    const uint8_t* end = &tail[*end_position];
    uint64_t end_offset = m_file_size - tail_size + *end_position;
    uint64_t entry_count = le16(end + 10);
    uint64_t directory_size = le32(end + 12);
    uint64_t directory_offset = le32(end + 16);
    if (le16(end + 4) != 0 || le16(end + 6) != 0)
        return Error("unsupported Zip archive: spanned archives are not supported");

    // A ZIP64 archive has a 20-byte locator directly before the end record. It points to a larger
    // record whose 64-bit count, size and offset replace the three values read above.
    if (end_offset >= 20) {
        uint8_t locator[20];
        TRY(read_at(end_offset - 20, locator, sizeof locator));
        if (le32(locator) == zip64_end_locator_signature) {
            uint64_t record_offset = le64(locator + 8);
            uint8_t record[56];
            if (record_offset + sizeof record > m_file_size)
                return Error("invalid Zip archive: bad ZIP64 end of central directory locator");
            TRY(read_at(record_offset, record, sizeof record));
            if (le32(record) != zip64_end_signature)
                return Error("invalid Zip archive: bad ZIP64 end of central directory record");
            entry_count = le64(record + 32);
            directory_size = le64(record + 40);
            directory_offset = le64(record + 48);
        }
    }
    // Has to come before the buffer below is allocated, since directory_size comes from the file.
    if (directory_offset > m_file_size || directory_size > m_file_size - directory_offset)
        return Error("invalid Zip archive: central directory lies outside the file");
    // A header takes at least 46 bytes, so this bounds the memory that reserve() asks for. A
    // directory of 460 bytes allows a count of up to 11.
    if (entry_count > directory_size / 46 + 1)
        return Error("invalid Zip archive: entry count does not fit the central directory");

    std::vector<uint8_t> directory(directory_size);
    TRY(read_at(directory_offset, directory.data(), directory.size()));
    size_t position = 0;
    std::vector<ZipEntry> entries;
    entries.reserve(size_t(entry_count));
    for (uint64_t index = 0; index < entry_count; ++index) {
        if (position + 46 > directory.size() || le32(&directory[position]) != central_header_signature)
            return Error("invalid Zip archive: damaged central directory");
        const uint8_t* header = &directory[position];
        ZipEntry entry;
        entry.version_made_by = le16(header + 4);
        entry.flags = le16(header + 8);
        entry.method = le16(header + 10);
        entry.crc32 = le32(header + 16);
        entry.compressed_size = le32(header + 20);
        entry.uncompressed_size = le32(header + 24);
        size_t name_length = le16(header + 28);
        size_t extra_length = le16(header + 30);
        size_t comment_length = le16(header + 32);
        uint16_t disk = le16(header + 34);
        entry.external_attributes = le32(header + 38);
        entry.local_header_offset = le32(header + 42);
        // The fixed part was checked above; this covers the three variable parts before the name
        // and extra field are read.
        if (position + 46 + name_length + extra_length + comment_length > directory.size())
            return Error("invalid Zip archive: damaged central directory");
        entry.name.assign(reinterpret_cast<const char*>(header + 46), name_length);

        // ZIP64 extra field: only the values that overflowed are present, in order.
        const uint8_t* extra = header + 46 + name_length;
        // The extra field is a chain of records, each with a 2-byte id, a 2-byte length and its
        // data. A record that runs past the end stops the walk without failing the archive.
        for (size_t at = 0; at + 4 <= extra_length;) {
            uint16_t id = le16(extra + at);
            uint16_t length = le16(extra + at + 2);
            if (at + 4 + length > extra_length)
                break;
            if (id == 0x0001) {
                const uint8_t* field = extra + at + 4;
                size_t used = 0;
                // Takes the next 8-byte value of the field, or fails if the field is too short.
                auto take = [&](uint64_t& value) -> bool {
                    if (used + 8 > length)
                        return false;
                    value = le64(field + used);
                    used += 8;
                    return true;
                };
                bool ok = true;
                // All ones in the 32-bit field means the real value is in the extra field. For 5
                // GiB packed into 1 GiB only the uncompressed size is there, so the first 8 bytes
                // belong to it; changing the order of these tests would assign values to the wrong
                // members.
                if (entry.uncompressed_size == 0xFFFFFFFF)
                    ok = ok && take(entry.uncompressed_size);
                if (entry.compressed_size == 0xFFFFFFFF)
                    ok = ok && take(entry.compressed_size);
                if (entry.local_header_offset == 0xFFFFFFFF)
                    ok = ok && take(entry.local_header_offset);
                if (!ok)
                    return Error("invalid Zip archive: damaged ZIP64 extra field");
            }
            at += 4 + length;
        }
        // 0xFFFF is accepted because ZIP64 uses it as the placeholder for a disk number stored
        // elsewhere.
        if (disk != 0 && disk != 0xFFFF)
            return Error("unsupported Zip archive: spanned archives are not supported");
        position += 46 + name_length + extra_length + comment_length;
        entries.push_back(std::move(entry));
    }
    m_entries = std::move(entries);
    return {};
}

Result<std::unique_ptr<EntryReader>> ZipArchive::open_entry(size_t index)
{
    if (index >= m_entries.size())
        return Error("no such entry");
    const ZipEntry& entry = m_entries[index];
    if (entry.is_encrypted() || (entry.flags & 0x0040))
        return Error("unsupported Zip archive: encrypted files are not supported");
    // Unknown methods are refused before anything is read, and the switch further down can then
    // rely on meeting one of these values.
    switch (entry.method) {
    case uint16_t(Method::Stored):
    case uint16_t(Method::Deflate):
    case uint16_t(Method::Deflate64):
    case uint16_t(Method::Bzip2):
    case uint16_t(Method::Lzma):
    case uint16_t(Method::Zstd):
    case uint16_t(Method::Xz):
        break;
    default:
        return Error(fmt::format("unsupported Zip archive: compression method {} is not supported", entry.method));
    }
    uint8_t local[30];
    if (entry.local_header_offset + sizeof local > m_file_size)
        return Error("invalid Zip archive: local file header lies outside the file");
    TRY(read_at(entry.local_header_offset, local, sizeof local));
    if (le32(local) != local_header_signature)
        return Error("invalid Zip archive: bad local file header");
    // The lengths come from the local header, because its extra field may differ from the one in
    // the directory. A header at 1000 with a 5-byte name and 28 extra bytes puts the data at 1063.
    // Sizes and checksum are still taken from the directory.
    uint64_t data_offset = entry.local_header_offset + 30 + le16(local + 26) + le16(local + 28);
    if (data_offset > m_file_size || entry.compressed_size > m_file_size - data_offset)
        return Error("invalid Zip archive: entry data lies outside the file");

    std::unique_ptr<EntryReader> reader;
    switch (Method(entry.method)) {
    case Method::Stored:
        // Stored bytes are copied unchanged, so differing sizes can be refused before any data is
        // delivered.
        if (entry.compressed_size != entry.uncompressed_size)
            return Error("invalid Zip archive: stored entry with differing sizes");
        reader = std::make_unique<StoredReader>(*this, entry, data_offset);
        break;
    case Method::Deflate:
        reader = std::make_unique<DeflateReader>(*this, entry, data_offset);
        break;
    case Method::Deflate64:
        reader = std::make_unique<Deflate64Reader>(*this, entry, data_offset);
        break;
    case Method::Bzip2:
        reader = std::make_unique<Bzip2Reader>(*this, entry, data_offset);
        break;
    case Method::Lzma:
        // The last argument chooses between the raw LZMA form and xz, which share one reader.
        reader = std::make_unique<LzmaReader>(*this, entry, data_offset, false);
        break;
    case Method::Xz:
        reader = std::make_unique<LzmaReader>(*this, entry, data_offset, true);
        break;
    case Method::Zstd:
        reader = std::make_unique<ZstdReader>(*this, entry, data_offset);
        break;
    }
    return reader;
}

}
