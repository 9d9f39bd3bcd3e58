#include <commands/user/library_support.h>
#include <gtest/gtest.h>
#include <support/test_env.h>
#include <thread>

using namespace vorlane;
using namespace vorlane::library;
using namespace vorlane::testing;

TEST(LibrarySupport, CopiesNeverReplaceEachOther)
{
    ScopedHome home;
    auto folder = home.root() / "out";
    fs::create_directories(folder);
    auto first = home.root() / "first.mp3";
    auto second = home.root() / "second.mp3";
    write_file(first, "one");
    write_file(second, "two");
    // Two copies racing for the same millisecond-based name.
    Result<fs::path> a = Error(""), b = Error("");
    std::thread racing([&] { a = copy_to_unique_file(first, folder, "import-1700000000000", "mp3"); });
    b = copy_to_unique_file(second, folder, "import-1700000000000", "mp3");
    racing.join();
    ASSERT_TRUE(a.has_value() && b.has_value());
    EXPECT_NE(a.value(), b.value());
    EXPECT_EQ(read_file(a.value()), "one");
    EXPECT_EQ(read_file(b.value()), "two");
    auto third = copy_to_unique_file(first, folder, "../../escape", "mp3/../../x");
    ASSERT_TRUE(third.has_value());
    EXPECT_EQ(third.value().parent_path(), folder);
    EXPECT_EQ(third.value().filename(), "_.._escape.mp3_.._.._x");
}

TEST(LibrarySupport, TextHelpers)
{
    struct Case {
        std::string input;
        std::string expected;
    } sanitize_cases[] = {
        { "voice-1b2c", "voice-1b2c" },
        { "../../etc/passwd", "_.._etc_passwd" },
        { "..", "media" },
        { "", "media" },
        { "名字 1", "_______1" },
        { std::string(200, 'a'), std::string(80, 'a') },
        // Megabytes of the page's text take one pass, not one per character.
        { std::string(8 << 20, '.'), "media" },
        { std::string(8 << 20, '.') + "x", "x" },
    };
    for (auto& c : sanitize_cases)
        EXPECT_EQ(sanitize_file_component(c.input, "media"), c.expected) << c.input;

    EXPECT_EQ(trim_unicode("\u3000 a.mp3 \n"), "a.mp3");
    EXPECT_EQ(utf8_length("一二三abc"), 6u);
    auto id = uuid_v4();
    EXPECT_EQ(id.size(), 36u);
    EXPECT_EQ(id[14], '4');
}
