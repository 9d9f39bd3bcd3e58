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

TEST(LibrarySupport, InsideAFolderOnlyWhereTheFileReallyLies)
{
    ScopedHome home;
    auto real = fs::weakly_canonical(home.root());
    auto folder = real / "media" / "generated-audio";
    auto outside = real / "private";
    fs::create_directories(folder / "sub");
    fs::create_directories(outside);
    write_file(folder / "a.mp3", "a");
    write_file(folder / "sub" / "b.mp3", "b");
    write_file(outside / "secret.mp3", "s");
    // Links below the folder: one out of it, one that stays inside.
    fs::create_symlink(outside, folder / "escape");
    fs::create_symlink(folder / "sub", folder / "inner");
    fs::create_symlink(outside / "secret.mp3", folder / "link.mp3");
    // The whole folder reached through a link, as a root may be.
    fs::create_symlink(real / "media", real / "linked-media");
    auto linked = real / "linked-media" / "generated-audio";

    struct Case {
        fs::path path;
        fs::path folder;
        bool inside;
    } cases[] = {
        { folder / "a.mp3", folder, true },
        { folder / "sub" / "b.mp3", folder, true },
        { folder / "escape" / "secret.mp3", folder, false },
        { folder / "inner" / "b.mp3", folder, true },
        { folder / "link.mp3", folder, false },
        { folder / ".." / ".." / "private" / "secret.mp3", folder, false },
        { folder / "sub" / ".." / "a.mp3", folder, true },
        { folder / "missing.mp3", folder, false },
        { outside / "secret.mp3", folder, false },
        // Through the link to the folder, either way round, and with a trailing slash.
        { linked / "a.mp3", folder, true },
        { folder / "a.mp3", linked, true },
        { folder / "a.mp3", fs::path(linked.string() + "/"), true },
        { linked / "escape" / "secret.mp3", folder, false },
        { folder / "escape" / "secret.mp3", linked, false },
    };
    // Twice: the second round meets the folders' resolved forms kept from the first.
    for (int round = 0; round < 2; ++round) {
        for (auto& c : cases)
            EXPECT_EQ(is_inside_any_folder(c.path, { real / "other", c.folder }), c.inside) << c.path << " in " << c.folder << ", round " << round;
    }

    // The link to the folder now leads elsewhere: a path under its old place is no longer inside it.
    auto moved = real / "moved" / "generated-audio";
    fs::create_directories(moved);
    write_file(moved / "c.mp3", "c");
    fs::remove(real / "linked-media");
    fs::create_symlink(real / "moved", real / "linked-media");
    EXPECT_FALSE(is_inside_any_folder(folder / "a.mp3", { linked }));
    EXPECT_TRUE(is_inside_any_folder(moved / "c.mp3", { linked }));
    EXPECT_TRUE(is_inside_any_folder(linked / "c.mp3", { linked }));
}
