#include <gio/gio.h>
#include <gtest/gtest.h>
#include <shell/command_args.h>
#include <shell/raw_body.h>

using namespace vorlane;

namespace {

// A body as WebKit hands it over: a stream over bytes already in memory.
std::optional<std::vector<uint8_t>> read_body_of(size_t size, size_t bound)
{
    auto* bytes = g_bytes_new_take(g_malloc0(size ? size : 1), size);
    auto* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    auto body = shell::read_bounded_body(stream, bound);
    g_object_unref(stream);
    return body;
}

}

// The bound is exact: a body of the bound's size is taken whole, one byte
// more is refused, around every step of the read.
TEST(RawBody, BoundIsExact)
{
    constexpr size_t mib = 1u << 20;
    struct Case {
        size_t size;
        size_t bound;
        bool taken;
    } cases[] = {
        { 0, 10, true },
        { 10, 10, true },
        { 11, 10, false },
        { mib - 1, mib, true },
        { mib, mib, true },
        { mib + 1, mib, false },
        { 3 * mib + 5, 3 * mib + 5, true },
        { 3 * mib + 6, 3 * mib + 5, false },
        { 2 * mib, 3 * mib, true },
        { max_raw_body_bytes, max_raw_body_bytes, true },
        { max_raw_body_bytes + 1, max_raw_body_bytes, false },
    };
    for (auto& c : cases) {
        auto body = read_body_of(c.size, c.bound);
        EXPECT_EQ(body.has_value(), c.taken) << c.size << " of " << c.bound;
        if (body) {
            EXPECT_EQ(body->size(), c.size);
        }
    }
}
