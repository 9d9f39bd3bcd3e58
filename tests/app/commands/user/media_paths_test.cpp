/*
 * Checks how the media storage root is read from its configuration, how folders are made under it,
 * and which places it may open or use. Most tests build a MediaFixture, write a custom root or a
 * blocking file, and call the functions with fixture.app; recorded events and the asset scope are
 * then read from the same fixture. A root that cannot be used leads to the default data folder and
 * an event, so many checks look at both the returned path and the events. One test swaps the
 * process-wide clock and must put it back.
 */
#include "../media_fixture.h"

#include <commands/user/media_paths.h>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace vorlane;
using namespace vorlane::testing;

TEST(MediaStorageRoot, ConfigurationIsReadLeniently)
{
    MediaFixture fixture;
    // Anything but an object with a non-blank string under "root" counts as no custom root. Spaces
    // around the path are trimmed, other keys are ignored, and a relative path is taken as it
    // stands.
    struct Case {
        const char* content; // null: no file
        std::optional<std::string> root;
    } cases[] = {
        { nullptr, std::nullopt },
        { "not json", std::nullopt },
        { "[\"/x\"]", std::nullopt },
        { R"({})", std::nullopt },
        { R"({"root":5})", std::nullopt },
        { R"({"root":"   "})", std::nullopt },
        { R"({"root":"  /media/u/disk  ","other":1})", "/media/u/disk" },
        { R"({"root":"relative"})", "relative" },
    };
    for (auto& c : cases) {
        std::error_code ignored;
        // Each case starts without a file, so no case can read the configuration of the one before
        // it.
        fs::remove(fixture.config_path(), ignored);
        if (c.content)
            write_file(fixture.config_path(), c.content);
        auto custom = custom_media_storage_root(fixture.app);
        EXPECT_EQ(custom ? std::optional(custom->string()) : std::nullopt, c.root) << (c.content ? c.content : "(none)");
        auto info = media_storage_root_info(fixture.app);
        EXPECT_EQ(info["isCustom"], c.root.has_value());
        // Without a custom root, root falls back to the data folder and so equals defaultRoot.
        EXPECT_EQ(info["root"], c.root.value_or(fixture.home.data_dir().string()));
        EXPECT_EQ(info["defaultRoot"], fixture.home.data_dir().string());
        EXPECT_EQ(info["success"], true);
    }
}

TEST(MediaStorageRoot, RootsListTheCustomRootFirstAndTheDefaultOnce)
{
    MediaFixture fixture;
    auto data = fixture.home.data_dir();
    EXPECT_EQ(media_storage_roots(fixture.app).value(), std::vector<fs::path> { data });
    fixture.set_custom_root(fixture.home.root() / "elsewhere");
    EXPECT_EQ(media_storage_roots(fixture.app).value(), (std::vector<fs::path> { fixture.home.root() / "elsewhere", data }));
    // Naming the default folder as the custom root must not list it twice, yet isCustom stays true
    // because the configuration does name a root.
    fixture.set_custom_root(data);
    EXPECT_EQ(media_storage_roots(fixture.app).value(), std::vector<fs::path> { data });
    EXPECT_EQ(media_storage_root_info(fixture.app)["isCustom"], true);
}

TEST(MediaStorageRoot, FolderUnderTheCustomRoot)
{
    MediaFixture fixture;
    auto custom = fixture.home.root() / "disk" / "media";
    fixture.set_custom_root(custom);
    // Neither the root nor the nested folders exist yet, so the call has to create the whole
    // chain.
    auto folder = ensure_media_storage_dir(fixture.app, "generated-videos/digital-human-high-quality");
    ASSERT_TRUE(folder.has_value()) << folder.error().message;
    EXPECT_EQ(folder.value(), custom / "generated-videos/digital-human-high-quality");
    EXPECT_TRUE(fs::is_directory(folder.value()));
    // An event would mean that the default folder had been used instead.
    EXPECT_TRUE(fixture.events.events().empty());
}

// The clock lambda captures nothing, so the time it returns has to live outside the test.
static int64_t fake_now = 0;

TEST(MediaStorageRoot, UnusableCustomRootFallsBackAndNotifiesOncePerMinute)
{
    MediaFixture fixture;
    set_media_storage_clock_for_testing([] { return fake_now; });
    // A root below a plain file cannot be created, whoever runs the test.
    write_file(fixture.home.root() / "unplugged", "");
    auto custom = fixture.home.root() / "unplugged" / "media";
    fixture.set_custom_root(custom);
    auto config_before = read_file(fixture.config_path());
    auto data = fixture.home.data_dir().string();

    // Times are in milliseconds and the pause between events is 60,000. After the event at
    // 1'000'000, 1'059'999 is one too early and 1'060'000 is just enough. The next event is then
    // due at 1'120'000, and the step back in between sends nothing.
    struct Step {
        int64_t now;
        bool notified;
    } steps[] = {
        { 1'000'000, true },
        { 1'000'001, false },
        { 1'059'999, false },
        { 1'060'000, true },
        { 1'000'000, false }, // the clock went back: no time has passed
        { 1'120'000, true },
    };
    size_t expected_events = 0;
    for (auto& step : steps) {
        fake_now = step.now;
        auto folder = ensure_media_storage_dir(fixture.app, "generated-audio");
        ASSERT_TRUE(folder.has_value()) << folder.error().message;
        EXPECT_EQ(folder.value(), fixture.home.data_dir() / "generated-audio");
        // The bool adds 1 or 0, so the total grows only on steps that notify and ends at 3.
        expected_events += step.notified;
        auto events = fixture.events.events();
        ASSERT_EQ(events.size(), expected_events) << "at " << step.now;
        // back() needs a non-empty list, which holds because the first step already notifies.
        EXPECT_EQ(events.back().first, "media-storage-fallback");
        EXPECT_EQ(events.back().second, (Json { { "fallbackRoot", data } }));
    }
    // Falling back must leave the setting as the user wrote it.
    EXPECT_EQ(read_file(fixture.config_path()), config_before);
    // The clock outlives this test, so later tests would otherwise run on the fake time.
    set_media_storage_clock_for_testing(nullptr);
}

TEST(MediaStorageRoot, ReadOnlyCustomRootFallsBack)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "rights do not bind the superuser";
    MediaFixture fixture;
    auto custom = fixture.home.root() / "read-only";
    // The folder exists beforehand, so creating it would succeed; what must be noticed is that
    // nothing can be written into it.
    fs::create_directories(custom / "generated-videos");
    fixture.set_custom_root(custom);
    fs::permissions(custom / "generated-videos", fs::perms::owner_read | fs::perms::owner_exec);
    auto folder = ensure_media_storage_dir(fixture.app, "generated-videos");
    // The rights are given back before the first assert, because a failing assert leaves the test
    // at once.
    fs::permissions(custom / "generated-videos", fs::perms::owner_all);
    ASSERT_TRUE(folder.has_value()) << folder.error().message;
    EXPECT_EQ(folder.value(), fixture.home.data_dir() / "generated-videos");
}

TEST(MediaStorageRoot, FailureWithoutCustomRootDoesNotNotify)
{
    MediaFixture fixture;
    // A plain file already has the folder's name, so the folder cannot be created.
    write_file(fixture.home.data_dir() / "generated-audio", "a file in the way");
    auto folder = ensure_media_storage_dir(fixture.app, "generated-audio");
    ASSERT_TRUE(folder.is_error());
    EXPECT_EQ(folder.error().message, "无法创建媒体目录：" + (fixture.home.data_dir() / "generated-audio").string());
    // No custom root is set, so there is nothing to fall back from: the caller gets the error and
    // no event is sent.
    EXPECT_TRUE(fixture.events.events().empty());
}

TEST(MediaStorageRoot, FailedFallbackNamesTheDefaultFolder)
{
    MediaFixture fixture;
    write_file(fixture.home.root() / "unplugged", "");
    fixture.set_custom_root(fixture.home.root() / "unplugged" / "media");
    write_file(fixture.home.data_dir() / "my-voices", "a file in the way");
    auto folder = ensure_media_storage_dir(fixture.app, "my-voices");
    ASSERT_TRUE(folder.is_error());
    // Both roots fail here. The message names the default folder, the last one tried, and a reason
    // follows the colon, so only the start is compared.
    EXPECT_TRUE(folder.error().message.starts_with("无法创建媒体目录 " + (fixture.home.data_dir() / "my-voices").string() + "："))
        << folder.error().message;
}

TEST(MediaStorageRoot, OnlyMediaFoldersJoinTheAssetScope)
{
    MediaFixture fixture;
    auto root = fixture.home.root() / "media-root";
    auto outside = fixture.home.root() / "private";
    fs::create_directories(root);
    write_file(outside / "secret.txt", "secret");
    // A media folder that links to a system folder stays out; one that links
    // to another folder of the user is admitted there.
    fs::create_directory_symlink("/etc", root / "my-avatars");
    auto other_disk = fixture.home.root() / "other-disk";
    write_file(other_disk / "voice.wav", "RIFF");
    fs::create_directory_symlink(other_disk, root / "my-voices");
    write_file(root / "notes.txt", "not media");
    write_file(root / "generated-videos" / "a.mp4", "video");

    allow_media_storage_asset_scope(fixture.app, root);
    EXPECT_TRUE(fixture.scope.matches(root / "generated-videos" / "a.mp4"));
    // Neither this file nor its folder exists: matches judges the path alone, while open_file
    // below needs a real file.
    EXPECT_TRUE(fixture.scope.matches(root / "generated-covers" / "frames" / "f.png"));
    EXPECT_TRUE(fixture.scope.matches(root / "my-avatars-posters" / "p.png"));
    EXPECT_FALSE(fixture.scope.matches(root / "notes.txt"));
    EXPECT_FALSE(fixture.scope.matches(root / "media-storage.json"));
    // The name lies in a media folder, but opening it would lead into /etc.
    EXPECT_TRUE(fixture.scope.open_file(root / "my-avatars" / "hostname").is_error());
    EXPECT_FALSE(fixture.scope.matches("/etc/hostname"));
    // The target other-disk lies outside the root and is reachable only because its link was there
    // when the scope was set up.
    auto linked = fixture.scope.open_file(root / "my-voices" / "voice.wav");
    ASSERT_TRUE(linked.has_value()) << linked.error().message;
    ::close(linked.value().fd);
    auto opened = fixture.scope.open_file(root / "generated-videos" / "a.mp4");
    ASSERT_TRUE(opened.has_value()) << opened.error().message;
    ::close(opened.value().fd);

    // A link put in place later leads nowhere either.
    fs::create_directory_symlink(outside, root / "generated-audio");
    // generated-audio was already allowed as a name, so the refusal has to come from where the
    // file really lies at the time of opening.
    EXPECT_TRUE(fixture.scope.open_file(root / "generated-audio" / "secret.txt").is_error());
}

TEST(MediaStorageRoot, SystemFoldersAreRefusedAsRoots)
{
    ScopedHome home;
    fs::create_directories(home.root() / "link-target");
    fs::create_directory_symlink("/etc", home.root() / "etc-link");
    // Mount parents such as /media are refused while folders below them are accepted. Links are
    // followed first, so etc-link and a missing folder under it count as /etc. A root need not
    // exist to be accepted.
    struct Case {
        fs::path root;
        bool accepted;
    } cases[] = {
        { "/", false },
        { "/etc", false },
        { "/usr/share/media", false },
        { "/proc/self", false },
        { "/home", false },
        { "/tmp", false },
        { "/media", false },
        { "/var/lib/x", false },
        { home.root() / "etc-link", false },
        { home.root() / "etc-link" / "sub", false },
        { home.root() / "link-target", true },
        { home.root() / "not-yet" / "made", true },
        { "/media/user/disk/videos", true },
        { "/run/media/user/disk", true },
        { "/mnt/data", true },
    };
    for (auto& c : cases) {
        auto checked = check_media_root_is_user_folder(c.root);
        EXPECT_EQ(checked.has_value(), c.accepted) << c.root;
        // The second condition keeps error() from being called on a success after the check above
        // has already failed.
        if (!c.accepted && checked.is_error()) {
            // The message shows the path as the caller gave it, not the target of a link.
            EXPECT_EQ(checked.error().message, "不能使用系统目录作为存储位置：" + c.root.string());
        }
    }
}
