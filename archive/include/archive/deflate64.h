#pragma once

#include <base/result.h>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

// An inflater for the enhanced deflate method (64 KiB window, 16 extra bits on
// the last length code, two more distance codes). Pulls its input through a
// callback so that it can stream an entry of any size.
namespace vorlane::archive {

class Deflate64Decoder {
public:
    // Fills `buffer` with up to `capacity` compressed bytes; 0 at the end of input.
    using Source = std::function<Result<size_t>(uint8_t* buffer, size_t capacity)>;

    explicit Deflate64Decoder(Source source);
    ~Deflate64Decoder();

    // Up to `size` decompressed bytes; 0 once the final block has ended.
    Result<size_t> read(uint8_t* out, size_t size);

private:
    struct State;
    std::unique_ptr<State> m_state;
};

}
