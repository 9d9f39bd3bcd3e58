#include <gtest/gtest.h>
#include <shell/call.h>

using namespace vorlane;
using namespace vorlane::shell;

namespace {

Json rows(size_t count)
{
    Json list = Json::array();
    for (size_t i = 0; i < count; ++i)
        list.push_back({ { "id", i }, { "title", std::string(200, 'x') } });
    return list;
}

}

// A list reply reuses the buffer of the one before it, whatever it held; a
// rare very large reply is not kept while the program sits idle.
TEST(ReplyText, ReusesModerateBuffersOnly)
{
    auto first = reply_envelope_text(true, rows(1000));
    const auto* buffer = first.data();
    auto capacity = first.capacity();
    ASSERT_GT(capacity, 64u * 1024);
    recycle_reply_text(std::move(first));
    auto second = reply_envelope_text(false, Json("no such history item"));
    EXPECT_EQ(second, R"({"ok":false,"error":"no such history item"})");
    EXPECT_EQ(second.data(), buffer);
    EXPECT_EQ(second.capacity(), capacity);
    recycle_reply_text(std::move(second));
    auto third = reply_envelope_text(true, rows(3));
    EXPECT_EQ(third, reply_envelope_text(true, rows(3)));
    EXPECT_EQ(Json::parse(third)["value"].size(), 3u);

    auto huge = reply_envelope_text(true, rows(20000));
    const auto* huge_buffer = huge.data();
    recycle_reply_text(std::move(huge));
    auto after = reply_envelope_text(true, rows(1));
    EXPECT_NE(after.data(), huge_buffer);
}
