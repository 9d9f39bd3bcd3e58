#include <archive/deflate64.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace vorlane::archive {

namespace {

constexpr size_t window_size = 1 << 16;
constexpr size_t max_bits = 15;

// Canonical Huffman code in the counts/symbols form: decoding walks the code
// length by length, which needs no tables beyond these two arrays.
struct Huffman {
    std::array<uint16_t, max_bits + 1> count {};
    std::array<uint16_t, 320> symbol {};
};

constexpr uint16_t length_base[29] = { 3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 3 };
constexpr uint8_t length_extra[29] = { 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16 };
constexpr uint32_t distance_base[32] = { 1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153 };
constexpr uint8_t distance_extra[32] = { 0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14 };

// Returns false for an over-subscribed code; incomplete codes are allowed
// (a single distance code is legal), as decoders commonly do.
bool build(Huffman& huffman, const uint8_t* lengths, size_t count)
{
    huffman.count.fill(0);
    for (size_t i = 0; i < count; ++i)
        huffman.count[lengths[i]]++;
    if (huffman.count[0] == count)
        return true;
    int left = 1;
    for (size_t bits = 1; bits <= max_bits; ++bits) {
        left <<= 1;
        left -= huffman.count[bits];
        if (left < 0)
            return false;
    }
    std::array<uint16_t, max_bits + 1> offsets {};
    for (size_t bits = 1; bits < max_bits; ++bits)
        offsets[bits + 1] = uint16_t(offsets[bits] + huffman.count[bits]);
    for (size_t i = 0; i < count; ++i)
        if (lengths[i] != 0)
            huffman.symbol[offsets[lengths[i]]++] = uint16_t(i);
    return true;
}

}

struct Deflate64Decoder::State {
    Source source;
    std::vector<uint8_t> input = std::vector<uint8_t>(64 * 1024);
    size_t input_position = 0;
    size_t input_size = 0;
    bool input_ended = false;
    uint32_t bit_buffer = 0;
    int bit_count = 0;

    // History of the last 64 KiB, and bytes decoded but not yet handed out.
    std::vector<uint8_t> window = std::vector<uint8_t>(window_size);
    size_t window_position = 0;
    uint64_t produced = 0;
    std::vector<uint8_t> pending;
    size_t pending_position = 0;

    enum class Phase { BlockHeader, Stored, Codes, Done } phase = Phase::BlockHeader;
    bool last_block = false;
    uint32_t stored_remaining = 0;
    Huffman literals;
    Huffman distances;

    Result<uint8_t> next_byte()
    {
        if (input_position == input_size) {
            if (input_ended)
                return Error("unexpected end of deflate64 data");
            auto count = source(input.data(), input.size());
            if (count.is_error())
                return count.release_error();
            input_position = 0;
            input_size = count.value();
            if (input_size == 0) {
                input_ended = true;
                return Error("unexpected end of deflate64 data");
            }
        }
        return input[input_position++];
    }

    Result<uint32_t> bits(int need)
    {
        while (bit_count < need) {
            auto byte = next_byte();
            if (byte.is_error())
                return byte.release_error();
            bit_buffer |= uint32_t(byte.value()) << bit_count;
            bit_count += 8;
        }
        uint32_t value = need == 32 ? bit_buffer : (bit_buffer & ((1u << need) - 1));
        bit_buffer = need == 32 ? 0 : bit_buffer >> need;
        bit_count -= need;
        return value;
    }

    Result<int> decode(const Huffman& huffman)
    {
        int code = 0, first = 0, index = 0;
        for (size_t length = 1; length <= max_bits; ++length) {
            auto bit = bits(1);
            if (bit.is_error())
                return bit.release_error();
            code |= int(bit.value());
            int count = huffman.count[length];
            if (code - count < first)
                return int(huffman.symbol[size_t(index + (code - first))]);
            index += count;
            first += count;
            first <<= 1;
            code <<= 1;
        }
        return Error("invalid deflate64 data: bad Huffman code");
    }

    void put(uint8_t byte)
    {
        window[window_position] = byte;
        window_position = (window_position + 1) & (window_size - 1);
        ++produced;
        pending.push_back(byte);
    }

    Result<void> fixed_tables()
    {
        uint8_t lengths[288 + 32];
        size_t i = 0;
        for (; i < 144; ++i)
            lengths[i] = 8;
        for (; i < 256; ++i)
            lengths[i] = 9;
        for (; i < 280; ++i)
            lengths[i] = 7;
        for (; i < 288; ++i)
            lengths[i] = 8;
        build(literals, lengths, 288);
        std::memset(lengths, 5, 32);
        build(distances, lengths, 32);
        return {};
    }

    Result<void> dynamic_tables()
    {
        auto literal_count = TRY(bits(5)) + 257;
        auto distance_count = TRY(bits(5)) + 1;
        auto code_count = TRY(bits(4)) + 4;
        if (literal_count > 288 || distance_count > 32)
            return Error("invalid deflate64 data: bad table sizes");
        static constexpr uint8_t order[19] = { 16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15 };
        uint8_t lengths[288 + 32] {};
        for (size_t i = 0; i < code_count; ++i)
            lengths[order[i]] = uint8_t(TRY(bits(3)));
        Huffman code_lengths;
        if (!build(code_lengths, lengths, 19))
            return Error("invalid deflate64 data: bad code lengths");
        size_t index = 0;
        while (index < literal_count + distance_count) {
            int symbol = TRY(decode(code_lengths));
            if (symbol < 16) {
                lengths[index++] = uint8_t(symbol);
                continue;
            }
            uint8_t value = 0;
            size_t repeat = 0;
            if (symbol == 16) {
                if (index == 0)
                    return Error("invalid deflate64 data: repeat without a length");
                value = lengths[index - 1];
                repeat = 3 + TRY(bits(2));
            } else if (symbol == 17) {
                repeat = 3 + TRY(bits(3));
            } else {
                repeat = 11 + TRY(bits(7));
            }
            if (index + repeat > literal_count + distance_count)
                return Error("invalid deflate64 data: too many lengths");
            while (repeat--)
                lengths[index++] = value;
        }
        if (lengths[256] == 0)
            return Error("invalid deflate64 data: no end-of-block code");
        if (!build(literals, lengths, literal_count) || !build(distances, lengths + literal_count, distance_count))
            return Error("invalid deflate64 data: bad Huffman table");
        return {};
    }

    // Decodes until at least `want` bytes are pending or the stream has ended.
    Result<void> fill(size_t want)
    {
        while (pending.size() - pending_position < want && phase != Phase::Done) {
            switch (phase) {
            case Phase::BlockHeader: {
                last_block = TRY(bits(1)) == 1;
                auto type = TRY(bits(2));
                if (type == 0) {
                    bit_buffer = 0;
                    bit_count = 0;
                    auto length = TRY(bits(16));
                    auto complement = TRY(bits(16));
                    if ((length ^ 0xFFFF) != complement)
                        return Error("invalid deflate64 data: bad stored block length");
                    stored_remaining = length;
                    phase = Phase::Stored;
                } else if (type == 1) {
                    TRY(fixed_tables());
                    phase = Phase::Codes;
                } else if (type == 2) {
                    TRY(dynamic_tables());
                    phase = Phase::Codes;
                } else {
                    return Error("invalid deflate64 data: bad block type");
                }
                break;
            }
            case Phase::Stored:
                while (stored_remaining > 0 && pending.size() - pending_position < want) {
                    put(TRY(next_byte()));
                    --stored_remaining;
                }
                if (stored_remaining == 0)
                    phase = last_block ? Phase::Done : Phase::BlockHeader;
                break;
            case Phase::Codes:
                while (pending.size() - pending_position < want) {
                    int symbol = TRY(decode(literals));
                    if (symbol < 256) {
                        put(uint8_t(symbol));
                        continue;
                    }
                    if (symbol == 256) {
                        phase = last_block ? Phase::Done : Phase::BlockHeader;
                        break;
                    }
                    symbol -= 257;
                    if (symbol >= 29)
                        return Error("invalid deflate64 data: bad length code");
                    uint32_t length = length_base[symbol] + TRY(bits(length_extra[symbol]));
                    int distance_symbol = TRY(decode(distances));
                    if (distance_symbol >= 32)
                        return Error("invalid deflate64 data: bad distance code");
                    uint32_t distance = distance_base[distance_symbol] + TRY(bits(distance_extra[distance_symbol]));
                    if (distance > produced || distance > window_size)
                        return Error("invalid deflate64 data: distance too far back");
                    size_t from = (window_position + window_size - distance) & (window_size - 1);
                    while (length--) {
                        put(window[from]);
                        from = (from + 1) & (window_size - 1);
                    }
                }
                break;
            case Phase::Done:
                break;
            }
        }
        return {};
    }
};

Deflate64Decoder::Deflate64Decoder(Source source)
    : m_state(std::make_unique<State>())
{
    m_state->source = std::move(source);
}

Deflate64Decoder::~Deflate64Decoder() = default;

Result<size_t> Deflate64Decoder::read(uint8_t* out, size_t size)
{
    State& state = *m_state;
    if (state.pending_position == state.pending.size()) {
        state.pending.clear();
        state.pending_position = 0;
    }
    TRY(state.fill(size));
    size_t count = std::min(size, state.pending.size() - state.pending_position);
    std::memcpy(out, state.pending.data() + state.pending_position, count);
    state.pending_position += count;
    return count;
}

}
