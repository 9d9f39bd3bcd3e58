#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

typedef struct _GInputStream GInputStream;

namespace vorlane::shell {

// The whole body of a raw-bytes request, read from the stream to its end
// when it holds at most `bound` bytes; none when it holds more (found by
// reading at most one byte past the bound) or cannot be read. The stream
// is left open.
std::optional<std::vector<uint8_t>> read_bounded_body(GInputStream* stream, size_t bound);

}
