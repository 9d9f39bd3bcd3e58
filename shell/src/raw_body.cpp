#include <shell/raw_body.h>

#include <algorithm>
#include <gio/gio.h>

namespace vorlane::shell {

std::optional<std::vector<uint8_t>> read_bounded_body(GInputStream* stream, size_t bound)
{
    constexpr size_t step = 1u << 20;
    std::vector<uint8_t> body;
    while (true) {
        // Never more than one byte past the bound: that byte alone tells a
        // body of exactly the bound from a longer one.
        size_t wanted = std::min(step, bound + 1 - body.size());
        auto at = body.size();
        body.resize(at + wanted);
        gsize got = 0;
        if (!g_input_stream_read_all(stream, body.data() + at, wanted, &got, nullptr, nullptr))
            return std::nullopt;
        body.resize(at + got);
        if (body.size() > bound)
            return std::nullopt;
        if (got < wanted)
            return body;
    }
}

}
