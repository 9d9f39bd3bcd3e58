/*
 * Checks what the logger hides and what it lets through. The redaction tests pass text to
 * log::redact and compare the whole result, on short lines and then on values of 10 MiB. The
 * filter tests set a filter and watch its effect through a capturing sink or log::enabled. Filter
 * and sink stay in force after a call, so these tests end by setting the filter to warn.
 */
#include <base/log.h>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <vector>

using namespace vorlane;

TEST(Log, Redaction)
{
    struct Case {
        const char* input;
        const char* expected;
    } cases[] = {
        // One line of each kind, as the three passes see them in order.
        { R"([OSS] PUT https://bucket.test/k?X-Amz-Signature=abc failed: {"error":"denied","token":"t0k"} Authorization: Bearer eyJ.x)",
            R"([OSS] PUT [REDACTED_URL] failed: {"error":"denied","token":"[REDACTED]"} Authorization: [REDACTED])" },
        { "calling https://x.test/a?b=1 now", "calling [REDACTED_URL] now" },
        { "see 'HTTP://x.test/a b' and \"file:///home/u/clip.mp4\"", "see '[REDACTED_URL] b' and \"[REDACTED_URL]\"" },
        { "ws://127.0.0.1:9/x wss://h/y ftp://h/z", "[REDACTED_URL] [REDACTED_URL] [REDACTED_URL]" },
        { "xhttps://not.a.link/ here", "xhttps://not.a.link/ here" },
        { "Authorization: Bearer abc.def-123", "Authorization: [REDACTED]" },
        { "Authorization: Basic dXNlcjpwYXNz", "Authorization: [REDACTED]" },
        { "BEARER abc", "Bearer [REDACTED]" },
        { "sent bearer tok<en>/+= next", "sent Bearer [REDACTED] next" },
        { "bearer\t\tabc", "Bearer [REDACTED]" },
        // Links go first, and bearer tokens before fields: a field whose value
        // is a bearer token keeps neither word.
        { "https://x.test/?token=abc", "[REDACTED_URL]" },
        { "token: Bearer abc", "token: [REDACTED] [REDACTED]" },
        { "token=abc", "token=[REDACTED]" },
        { "token=abc&x=1 rest", "token=[REDACTED] rest" },
        { R"({"password":"hunter two","name":"a"})", R"({"password":"[REDACTED]","name":"a"})" },
        { R"({"apiKey": "k1", "access_token":"t", 'secret': 's'})", R"({"apiKey": "[REDACTED]", "access_token":"[REDACTED]", 'secret': '[REDACTED]'})" },
        { "API-KEY = k2, AccessToken:t2", "API-KEY = [REDACTED] AccessToken:[REDACTED]" },
        { R"({"password":"never closed)", R"({"password":"[REDACTED])" },
        { "secret: s3", "secret: [REDACTED]" },
        { "my_token=abc tokens=2 tokenizer=x", "my_token=abc tokens=2 tokenizer=x" },
        { "nothing to hide: 沃岚 token", "nothing to hide: 沃岚 token" },
        { "", "" },
    };
    for (auto& c : cases)
        EXPECT_EQ(log::redact(c.input), c.expected) << c.input;
}

TEST(Log, RedactionOfHugeInput)
{
    // Tens of megabytes in one value: linear work, no recursion.
    const std::string big(10 * 1024 * 1024, 'a');
    EXPECT_EQ(log::redact("get https://h/" + big + " done"), "get [REDACTED_URL] done");
    EXPECT_EQ(log::redact("Bearer " + big), "Bearer [REDACTED]");
    EXPECT_EQ(log::redact("password=" + big + " x"), "password=[REDACTED] x");
    // The first raw string ends with the quote that opens the value and the last one closes it, so
    // all 10 MiB form one quoted value.
    EXPECT_EQ(log::redact(R"({"token":")" + big + R"("})"), R"({"token":"[REDACTED]"})");
    // Seven million bytes of near misses: every word begins with the field name token, but the s
    // after it prevents a match, so nothing may change.
    std::string words;
    for (int i = 0; i < 1000000; ++i)
        words += "tokens ";
    EXPECT_EQ(log::redact(words), words);
}

namespace {

std::mutex g_lines_mutex;
std::vector<std::string> g_lines;

void capture(std::string_view line)
{
    std::lock_guard lock(g_lines_mutex);
    g_lines.emplace_back(line);
}

}

TEST(Log, MessageFilterOnHugeMessage)
{
    g_lines.clear();
    log::set_sink_for_testing(capture);
    // The level stands before the slash, a pattern for the message after it. Only the first huge
    // message ends in needle, so the second adds no line.
    log::set_filter("info/needle$");
    std::string message(10 * 1024 * 1024, 'x');
    log::info("vorlaneai", "{}", message + " needle");
    log::info("vorlaneai", "{}", message);
    // An unusable pattern is reported and ignored: everything passes.
    log::set_filter("info/(unclosed");
    log::info("vorlaneai", "plain");
    log::set_sink_for_testing(nullptr);
    log::set_filter("warn");
    // One line comes from the needle message and one from plain; a report about the bad pattern
    // must not reach the sink, or there would be three.
    ASSERT_EQ(g_lines.size(), 2u);
    EXPECT_TRUE(g_lines[0].ends_with(" needle"));
    EXPECT_TRUE(g_lines[1].ends_with("] plain"));
}

TEST(Log, FilterDirectives)
{
    // The bare level is the default, and the entry with a target overrides it for names below that
    // target: vorlaneai stays at warn, while vorlaneai::commands::auth passes Debug but not Trace.
    log::set_filter("warn,vorlaneai::commands=debug");
    EXPECT_TRUE(log::enabled(log::Level::Warn, "vorlaneai"));
    EXPECT_FALSE(log::enabled(log::Level::Info, "vorlaneai"));
    EXPECT_TRUE(log::enabled(log::Level::Debug, "vorlaneai::commands::auth"));
    EXPECT_FALSE(log::enabled(log::Level::Trace, "vorlaneai::commands::auth"));
    log::set_filter("off");
    EXPECT_FALSE(log::enabled(log::Level::Error, "vorlaneai"));
    log::set_filter("warn");
}
