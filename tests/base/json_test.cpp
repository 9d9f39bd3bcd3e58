/*
 * Compares the bounded parser and the appending writer with the JSON library they stand beside.
 * Parsing must give what Json::parse gives, except that text nested too deeply is refused with an
 * error that is_json_depth_error tells apart from a syntax error. Writing must give the same bytes
 * as dump with invalid UTF-8 replaced. The tests share no state.
 */
#include <base/json.h>
#include <gtest/gtest.h>

using namespace vorlane;

// A depth of 3 gives "[[[]]]": the innermost array is empty, so the depth equals the number of
// levels.
static std::string nested_arrays(size_t depth)
{
    return std::string(depth, '[') + std::string(depth, ']');
}

TEST(Json, NestingIsBounded)
{
    // The limit is inclusive: exactly max_json_depth levels still parse.
    auto deepest = parse_bounded_json(nested_arrays(max_json_depth));
    ASSERT_FALSE(deepest.is_error()) << deepest.error().message;

    // One level too many, far too many (a stack-breaking depth for any
    // recursive reader), objects and a mix of both are all refused the same way.
    std::string mixed;
    // Even steps open an object and odd ones an array, 300 levels in all.
    for (size_t i = 0; i < 300; ++i)
        mixed += i % 2 ? "[" : R"({"a":)";
    // Closes in reverse, from 299 down to 0. The decrement sits in the condition because an
    // unsigned index can never drop below zero.
    for (size_t i = 300; i-- > 0;)
        mixed += i % 2 ? "]" : "}";
    std::string objects;
    for (size_t i = 0; i < 1000; ++i)
        objects += R"({"k":)";
    objects += "1" + std::string(1000, '}');
    for (auto& text : { nested_arrays(max_json_depth + 1), nested_arrays(50000), mixed, objects,
             R"({"cmd":"greet","args":)" + nested_arrays(100000) + "}" }) {
        auto parsed = parse_bounded_json(text);
        ASSERT_TRUE(parsed.is_error()) << text.substr(0, 40);
        // The number is written out, so changing max_json_depth also means changing this text.
        EXPECT_EQ(parsed.error().message, "nested deeper than 256 levels");
        EXPECT_TRUE(is_json_depth_error(parsed.error()));
    }
    // Unclosed nesting is refused at the depth too, never read to the end.
    EXPECT_TRUE(is_json_depth_error(parse_bounded_json(std::string(1000000, '[')).error()));
    // The second argument replaces the default limit. The text has two array levels against a
    // limit of 1; the number inside adds none.
    EXPECT_EQ(parse_bounded_json("[[1]]", 1).error().message, "nested deeper than 1 levels");
}

TEST(Json, ParsesLikeTheLibrary)
{
    // The last number in the array is the largest unsigned 64-bit value, which a signed integer
    // could not hold.
    for (auto* text : { R"({"b":1,"a":[true,null,"x",-2,3.5,18446744073709551615]})", R"("text")", "0", "[]", "{}" }) {
        auto parsed = parse_bounded_json(text);
        ASSERT_FALSE(parsed.is_error()) << text;
        EXPECT_EQ(parsed.value(), Json::parse(text)) << text;
    }
    // Key order is kept as written.
    EXPECT_EQ(parse_bounded_json(R"({"b":1,"a":2})").value().dump(), R"({"b":1,"a":2})");
    // Empty, cut, incomplete, misspelt and trailing input must all count as syntax errors, not
    // depth errors.
    for (auto* text : { "", "[1,", "{\"a\"}", "nul", "[1] x" }) {
        auto parsed = parse_bounded_json(text);
        ASSERT_TRUE(parsed.is_error()) << text;
        EXPECT_FALSE(is_json_depth_error(parsed.error())) << text;
        EXPECT_NE(parsed.error().message.find("parse error"), std::string::npos) << parsed.error().message;
    }
}

TEST(Json, AppendWritesWhatDumpWrites)
{
    Json values[] = {
        "plain ascii",
        std::string(100000, 'A'),
        "quote \" and \\ backslash",
        "controls \b\f\n\r\t\x01\x1f and \x7f",
        "沃岚 ünïcode",
        "bad \xff\xfe bytes",
        "",
        nullptr,
        true,
        -12,
        18446744073709551615ull,
        0.1,
        1e308,
        Json::array({ 1, "two", Json::object({ { "z", 1 }, { "a", "\n" } }) }),
        Json::object(),
        // Containers walked member by member: keys and texts of every kind, empty containers inside.
        Json::object({ { "第 1 条", "语音 \xe2\x80\xa8 ok" }, { "k\"ey", Json::array({ Json::array(), Json::object(), nullptr, 2.5, -0.0 }) },
            { "bad\xc0\xafkey", "overlong \xc0\xaf, surrogate \xed\xa0\x80, beyond \xf4\x90\x80\x80, cut \xe6\xb2" },
            { "deep", Json::array({ Json::array({ Json::object({ { "x", Json::array({ "\x7f", 1u, true }) } }) }) }) } }),
        Json::array({ Json::binary({ 1, 2, 3 }), "after" }),
    };
    // Every special byte at every position of a word-sized run.
    std::vector<Json> runs;
    // Nineteen characters span two 8-byte words and a tail of three, so each special byte is tried
    // at every offset in a word and in the rest. At the last position 0xc3, which starts a
    // two-byte character, has nothing after it.
    for (int special : { 0x00, 0x01, 0x1f, 0x22, 0x5c, 0x7f, 0x80, 0xc3, 0xff }) {
        for (size_t at = 0; at < 19; ++at) {
            std::string text(19, 'x');
            text[at] = static_cast<char>(special);
            runs.emplace_back(text);
        }
    }
    for (auto& value : runs) {
        std::string out;
        append_json(out, value);
        // The default dump throws on invalid UTF-8; the replace handler writes U+FFFD instead, and
        // append_json has to match that.
        EXPECT_EQ(out, value.dump(-1, ' ', false, Json::error_handler_t::replace));
    }
    for (auto& value : values) {
        // Starting with text in the string shows that append_json adds to it and does not clear
        // it.
        std::string out = "prefix:";
        append_json(out, value);
        EXPECT_EQ(out, "prefix:" + value.dump(-1, ' ', false, Json::error_handler_t::replace));
    }
}
