/*
 * Checks which paths the asset scope opens, how a range header is read, and that the media server
 * hands out files under the same scope. A scope starts empty; grants for files or folders add to
 * it, and open_file then judges the place a path leads to. The server shares ownership of its
 * scope with the test and is reached over loopback with URLs encoded as the page would encode
 * them.
 */
#include <cctype>
#include <cstring>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <shell/asset_scope.h>
#include <shell/media_server.h>
#include <support/test_env.h>

using namespace vorlane::shell;

TEST(AssetScope, GlobPatterns)
{
    // A single star stays within one path component, while a double star crosses slashes. The
    // slash before it still has to match, which keeps "generated-videos-2" out of the pattern for
    // "generated-videos".
    struct Case {
        const char* pattern;
        const char* path;
        bool matches;
    } cases[] = {
        { "/d/app/generated-videos/**", "/d/app/generated-videos/a.mp4", true },
        { "/d/app/generated-videos/**", "/d/app/generated-videos/x/y/z.mp4", true },
        { "/d/app/generated-videos/**", "/d/app/other/a.mp4", false },
        { "/d/app/generated-videos/**", "/d/app/generated-videos-2/a.mp4", false },
        { "**/server/.data/uploads/**", "/srv/x/server/.data/uploads/a.png", true },
        { "**/server/.data/uploads/**", "/srv/x/server/.data/other/a.png", false },
        { "/tmp/**", "/tmp/a", true },
        { "/tmp/*.png", "/tmp/a.png", true },
        { "/tmp/*.png", "/tmp/sub/a.png", false },
    };
    for (auto& c : cases)
        EXPECT_EQ(glob_path_matches(c.pattern, c.path), c.matches) << c.pattern << " " << c.path;
}

TEST(AssetScope, RefusesTraversalAndLinksOutOfScope)
{
    auto root = vorlane::testing::make_temp_dir("vorlane-scope");
    auto inside = root / "in";
    auto outside = root / "out";
    vorlane::testing::write_file(inside / "a.txt", "a");
    vorlane::testing::write_file(outside / "secret.txt", "s");
    std::filesystem::create_symlink(outside / "secret.txt", inside / "link.txt");
    AssetScope scope;
    ASSERT_FALSE(scope.allow_directory(inside).is_error());
    auto ok = scope.open_file(inside / "a.txt");
    ASSERT_TRUE(ok.has_value()) << ok.error().message;
    EXPECT_EQ(ok.value().size, 1u);
    // As text this path begins with the allowed folder, so comparing prefixes alone would let it
    // through.
    EXPECT_TRUE(scope.open_file(inside / ".." / "out" / "secret.txt").is_error());
    EXPECT_TRUE(scope.open_file(inside / "link.txt").is_error());
    EXPECT_TRUE(scope.open_file(inside).is_error());
    EXPECT_TRUE(scope.open_file("relative/a.txt").is_error());
}

TEST(AssetScope, ChosenFilesAndFolders)
{
    auto root = vorlane::testing::make_temp_dir("vorlane-scope-chosen");
    // The star is part of the real file name. Read as a pattern it would also cover ab.mp4, which
    // is the neighbour that must stay out.
    auto video = root / "videos" / "a*.mp4";
    vorlane::testing::write_file(video, "v");
    vorlane::testing::write_file(root / "videos" / "ab.mp4", "n");
    vorlane::testing::write_file(root / "picked" / "one.mp4", "1");
    vorlane::testing::write_file(root / "picked" / "deeper" / "two.mp4", "2");
    std::filesystem::create_symlink(video, root / "alias.mp4");
    AssetScope scope;

    // One file, by its own name or a link to it; a neighbour whose name a wildcard would cover stays out.
    scope.allow_file(root / "alias.mp4");
    EXPECT_FALSE(scope.open_file(root / "alias.mp4").is_error());
    // The link leads to the name with the star, so the name has to be taken literally after the
    // link is followed as well.
    EXPECT_TRUE(scope.open_file(root / "videos" / "ab.mp4").is_error());
    scope.allow_file(video);
    EXPECT_FALSE(scope.open_file(video).is_error());
    EXPECT_TRUE(scope.open_file(root / "videos" / "ab.mp4").is_error());

    // A folder's direct entries, not what lies deeper.
    ASSERT_FALSE(scope.allow_directory_entries(root / "picked").is_error());
    EXPECT_FALSE(scope.open_file(root / "picked" / "one.mp4").is_error());
    EXPECT_TRUE(scope.open_file(root / "picked" / "deeper" / "two.mp4").is_error());
    // A folder picked with everything below it.
    ASSERT_FALSE(scope.allow_directory(root / "picked").is_error());
    // The wider grant adds to the earlier one for direct entries, and the file refused a moment
    // ago now opens.
    EXPECT_FALSE(scope.open_file(root / "picked" / "deeper" / "two.mp4").is_error());
}

TEST(MediaServer, ByteRanges)
{
    // Both ends are inclusive. For a size of 10, "-3" means the last three bytes, 7 to 9, and an
    // end of 100 is cut to 9. A start at 10 lies past the last byte and cannot be satisfied, while
    // a reversed range or another unit is ignored and the whole file is meant.
    struct Case {
        const char* header;
        uint64_t size;
        RangeOutcome outcome;
        uint64_t first;
        uint64_t last;
    } cases[] = {
        { "bytes=0-0", 10, RangeOutcome::Partial, 0, 0 },
        { "bytes=5-", 10, RangeOutcome::Partial, 5, 9 },
        { "bytes=-3", 10, RangeOutcome::Partial, 7, 9 },
        { "bytes=2-100", 10, RangeOutcome::Partial, 2, 9 },
        { "bytes=10-", 10, RangeOutcome::Unsatisfiable, 0, 0 },
        { "bytes=5-2", 10, RangeOutcome::Whole, 0, 0 },
        { "items=0-1", 10, RangeOutcome::Whole, 0, 0 },
    };
    for (auto& c : cases) {
        ByteRange range;
        auto outcome = parse_byte_range(c.header, c.size, range);
        EXPECT_EQ(outcome, c.outcome) << c.header;
        // The range is only compared for a partial outcome; in the other rows the two zeros are
        // fillers.
        if (outcome == RangeOutcome::Partial) {
            EXPECT_EQ(range.first, c.first) << c.header;
            EXPECT_EQ(range.last, c.last) << c.header;
        }
    }
}

TEST(MediaServer, ServesFileNamesWithPercentSignsAndSpaces)
{
    auto root = vorlane::testing::make_temp_dir("vorlane-media-names");
    auto scope = std::make_shared<AssetScope>();
    ASSERT_FALSE(scope->allow_directory(root).is_error());
    auto server = MediaServer::start(scope, "app://localhost");
    ASSERT_TRUE(server);
    // The page's encoding of a path: every part percent-encoded as encodeURIComponent does.
    auto url_path = [&](const std::filesystem::path& file) {
        std::string encoded;
        // Goes byte by byte over the UTF-8 text, unsigned so that isalnum gets a valid value and
        // the hex stays two digits: "成" becomes %E6%88%90. Slashes are kept, so the path's
        // structure survives.
        for (unsigned char c : file.string().substr(1)) {
            if (std::isalnum(c) || std::strchr("-_.!~*'()/", c))
                encoded += static_cast<char>(c);
            else
                encoded += fmt::format("%{:02X}", c);
        }
        auto base = server->base_url();
        return base.substr(base.find('/', std::string("http://").size())) + encoded;
    };
    httplib::Client client("127.0.0.1", server->port());
    // "%41" and "%2F" are literal parts of these names. Decoding twice would turn them into "A"
    // and "/" and look for another file. The file's content is its own name, so a mix-up would
    // show in the body.
    for (auto name : { "成片 100%41.mp4", "a+b %2F c.mp4", "plain.mp4" }) {
        vorlane::testing::write_file(root / name, name);
        auto reply = client.Get(url_path(root / name));
        ASSERT_TRUE(reply) << name;
        EXPECT_EQ(reply->status, 200) << name;
        EXPECT_EQ(reply->body, name);
        // Only the window's page may read the file from script.
        EXPECT_EQ(reply->get_header_value("Access-Control-Allow-Origin"), "app://localhost") << name;
    }
    auto outside = client.Get(url_path(root.parent_path() / "elsewhere.mp4"));
    ASSERT_TRUE(outside);
    // The file was never created by the test, yet the answer is 403: being outside the scope is
    // what counts.
    EXPECT_EQ(outside->status, 403);
}
