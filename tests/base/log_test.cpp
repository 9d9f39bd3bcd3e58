#include <base/log.h>
#include <gtest/gtest.h>

using namespace vorlane;

TEST(Log, Redaction)
{
    struct Case {
        const char* input;
        const char* expected;
    } cases[] = {
        { "calling https://x.test/a?b=1 now", "calling [REDACTED_URL] now" },
        { "Authorization: Bearer abc.def-123", "Authorization: Bearer [REDACTED]" },
        { R"({"password":"hunter2","name":"a"})", R"({"password":"[REDACTED]","name":"a"})" },
        { R"({"apiKey": "k1", "access_token":"t"})", R"({"apiKey": "[REDACTED]", "access_token":"[REDACTED]"})" },
        { "token=abc&x=1", "token=[REDACTED]&x=1" },
        { "secret: s3", "secret: [REDACTED]" },
    };
    for (auto& c : cases)
        EXPECT_EQ(log::redact(c.input), c.expected) << c.input;
}

TEST(Log, FilterDirectives)
{
    log::set_filter("warn,vorlaneai::commands=debug");
    EXPECT_TRUE(log::enabled(log::Level::Warn, "vorlaneai"));
    EXPECT_FALSE(log::enabled(log::Level::Info, "vorlaneai"));
    EXPECT_TRUE(log::enabled(log::Level::Debug, "vorlaneai::commands::auth"));
    EXPECT_FALSE(log::enabled(log::Level::Trace, "vorlaneai::commands::auth"));
    log::set_filter("off");
    EXPECT_FALSE(log::enabled(log::Level::Error, "vorlaneai"));
    log::set_filter("warn");
}
