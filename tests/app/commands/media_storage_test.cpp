/*
 * Covers the commands that get, set and open the media storage root. Most tests call the command
 * bodies directly with a MediaFixture, then compare the reply with the configuration file, the
 * folders on disk and the asset scope, which have to change together on success and stay untouched
 * on refusal. The last two go through run_invoke, where a choice has to survive from one run to
 * the next by way of the scoped home.
 */
#include "media_fixture.h"

#include <commands/media_storage.h>
#include <commands/user/media_paths.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace vorlane;
using namespace vorlane::testing;

// Packs the arguments under a command name and runs the body. The default name fits the set
// command only, so tests of the other commands pass their own.
static Result<Json> call(Result<Json> (*body)(AppHandle&, const CommandArgs&), AppHandle& app, Json args, const char* name = "set_media_storage_root")
{
    return body(app, CommandArgs(name, std::move(args)));
}

TEST(MediaStorageCommands, ChoosingAndResettingTheRoot)
{
    MediaFixture fixture;
    auto data = fixture.home.data_dir().string();
    // Neither folder exists yet, so the command has to create both levels, one of them with a
    // non-ASCII name.
    auto root = fixture.home.root() / "新建文件夹" / "media";

    auto chosen = call(set_media_storage_root, fixture.app, Json { { "root", "  " + root.string() + "  " } });
    ASSERT_TRUE(chosen.has_value()) << chosen.error().message;
    EXPECT_EQ(chosen.value(), (Json { { "success", true }, { "root", root.string() }, { "defaultRoot", data }, { "isCustom", true } }));
    EXPECT_EQ(read_file(fixture.config_path()), R"({"root":")" + root.string() + R"("})");
    EXPECT_TRUE(fs::is_directory(root));
    // Choosing a root tests that it can be written to, and that test must leave nothing behind.
    EXPECT_FALSE(fs::exists(root / ".vorlaneai-write-test"));
    // The scope opens particular media subfolders and not the root as a whole, so a neighbour such
    // as "other" stays closed.
    EXPECT_TRUE(fixture.scope.matches(root / "generated-videos" / "v.mp4"));
    EXPECT_FALSE(fixture.scope.matches(root / "other" / "v.mp4"));
    EXPECT_EQ(call(get_media_storage_root, fixture.app, Json::object(), "get_media_storage_root").value(), chosen.value());

    auto reset = call(set_media_storage_root, fixture.app, Json { { "root", "" } });
    ASSERT_TRUE(reset.has_value()) << reset.error().message;
    EXPECT_EQ(reset.value(), (Json { { "success", true }, { "root", data }, { "defaultRoot", data }, { "isCustom", false } }));
    // Resetting removes the configuration file instead of writing the default path into it.
    EXPECT_FALSE(fs::exists(fixture.config_path()));
    EXPECT_TRUE(fixture.scope.matches(fixture.home.data_dir() / "local-bgm" / "a.mp3"));

    // Resetting again, with no file left, and without the argument at all.
    for (auto args : { Json { { "root", "" } }, Json::object(), Json { { "root", nullptr } } }) {
        auto again = call(set_media_storage_root, fixture.app, args);
        ASSERT_TRUE(again.has_value()) << again.error().message;
        EXPECT_EQ(again.value()["isCustom"], false);
    }

    // The default root itself may be chosen; it then counts as custom.
    auto same = call(set_media_storage_root, fixture.app, Json { { "root", data } });
    ASSERT_TRUE(same.has_value());
    // isCustom can't be worked out by comparing root with defaultRoot: here they are equal and it
    // is still true.
    EXPECT_EQ(same.value()["isCustom"], true);
    EXPECT_EQ(same.value()["root"], same.value()["defaultRoot"]);
}

TEST(MediaStorageCommands, RefusedRootsLeaveTheConfigurationAlone)
{
    MediaFixture fixture;
    auto kept = fixture.home.root() / "kept";
    fixture.set_custom_root(kept);
    // Every refusal below is compared with this text, so even a rewrite with another root would
    // show.
    auto config_before = read_file(fixture.config_path());
    write_file(fixture.home.root() / "a-file", "");
    // A folder without write rights (which binds every user but root).
    auto probe_blocked = fixture.home.root() / "probe-blocked";
    // Mode 0555 allows listing but not creating files, so the folder exists and only the write
    // test can fail.
    fs::create_directories(probe_blocked);
    ::chmod(probe_blocked.c_str(), 0555);

    // Only the start of each message is compared, since the last two go on with the system's own
    // reason. The drive-letter path is refused like "media" because on POSIX only a leading slash
    // makes a path absolute. Under "a-file" no folder can be made, as a regular file stands in the
    // way.
    struct Case {
        std::string root;
        std::string message_start;
    } cases[] = {
        { "media", "请选择完整的绝对路径，例如 D:\\vorlaneai-media" },
        { "D:\\vorlaneai-media", "请选择完整的绝对路径，例如 D:\\vorlaneai-media" },
        { "/", "不能使用系统目录作为存储位置：/" },
        { "/etc/vorlane", "不能使用系统目录作为存储位置：/etc/vorlane" },
        { (fixture.home.root() / "a-file" / "media").string(), "无法创建目录 " + (fixture.home.root() / "a-file" / "media").string() + "：" },
        { probe_blocked.string(), "目标目录不可写：" + probe_blocked.string() + "（" },
    };
    for (auto& c : cases) {
        // Root ignores the mode bits, so this folder would be accepted and the case is skipped.
        if (c.root == probe_blocked.string() && ::geteuid() == 0)
            continue;
        auto reply = call(set_media_storage_root, fixture.app, Json { { "root", c.root } });
        ASSERT_TRUE(reply.is_error()) << c.root;
        EXPECT_TRUE(reply.error().message.starts_with(c.message_start)) << reply.error().message;
        EXPECT_EQ(read_file(fixture.config_path()), config_before) << c.root;
    }
    // The system path must be turned down before any folder is created.
    EXPECT_FALSE(fs::exists("/etc/vorlane"));
    // A refused root must not widen what the asset scope lets through; it starts out without
    // patterns.
    EXPECT_TRUE(fixture.scope.patterns().empty());
}

TEST(MediaStorageCommands, OpeningTheRootFolder)
{
    MediaFixture fixture;
    auto log = fixture.home.root() / "opened.txt";
    auto opener = fixture.home.root() / "opener.sh";
    write_file(opener, "#!/bin/sh\nprintf '%s|%s\\n' \"$1\" \"$2\" >> '" + log.string() + "'\n");
    ::chmod(opener.c_str(), 0755);
    ScopedEnv env("VORLANE_OPENER", opener.string());

    auto root = fixture.home.root() / "not-made-yet";
    // The configured folder does not exist yet; opening has to create it first.
    fixture.set_custom_root(root);
    auto reply = call(open_media_storage_root_folder, fixture.app, Json::object(), "open_media_storage_root_folder");
    ASSERT_TRUE(reply.has_value()) << reply.error().message;
    EXPECT_EQ(reply.value(), (Json { { "success", true }, { "root", root.string() } }));
    EXPECT_TRUE(fs::is_directory(root));
    EXPECT_EQ(recorded_lines(log, 1), "open|" + root.string() + "\n");

    // Only an opener that cannot be started fails the command; one that starts is not waited for.
    write_file(opener, "#!/bin/sh\nexit 3\n");
    EXPECT_TRUE(call(open_media_storage_root_folder, fixture.app, Json::object(), "open_media_storage_root_folder").has_value());
    // Overrides the earlier value until the end of the test, so the last case below also runs with
    // an opener that doesn't exist.
    ScopedEnv missing("VORLANE_OPENER", (fixture.home.root() / "no-such-opener").string());
    auto failed = call(open_media_storage_root_folder, fixture.app, Json::object(), "open_media_storage_root_folder");
    ASSERT_TRUE(failed.is_error());
    EXPECT_EQ(failed.error().message, "Failed to open folder: " + (fixture.home.root() / "no-such-opener").string() + ": No such file or directory");

    write_file(fixture.home.root() / "a-file", "");
    fixture.set_custom_root(fixture.home.root() / "a-file" / "sub");
    auto blocked = call(open_media_storage_root_folder, fixture.app, Json::object(), "open_media_storage_root_folder");
    ASSERT_TRUE(blocked.is_error());
    // The message is about the folder and not about the missing opener, which shows that the
    // folder is made before the opener is started.
    EXPECT_TRUE(blocked.error().message.starts_with("无法创建目录 " + (fixture.home.root() / "a-file" / "sub").string() + "：")) << blocked.error().message;
}

TEST(MediaStorageCommands, ThroughTheCommandTool)
{
    ScopedHome home;
    auto root = home.root() / "chosen";
    auto set = run_invoke({ "set_media_storage_root", Json { { "root", root.string() } }.dump() });
    ASSERT_EQ(set.exit_code, 0) << set.err;
    auto got = run_invoke({ "get_media_storage_root", "{}" });
    ASSERT_EQ(got.exit_code, 0) << got.err;
    auto reply = Json::parse(got.out);
    // The second run was told nothing about the root, so it must have found the stored choice.
    EXPECT_EQ(reply["root"], root.string());
    EXPECT_EQ(reply["isCustom"], true);
    auto refused = run_invoke({ "set_media_storage_root", R"({"root":"media"})" });
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_NE(refused.err.find("请选择完整的绝对路径"), std::string::npos) << refused.err;
}

TEST(MediaStorageCommands, WriteProbeNeverFollowsALink)
{
    // A link at the probe's old fixed name, pointing at a file of the user's:
    // choosing the folder must leave that file as it was.
    ScopedHome home;
    auto root = home.root() / "chosen";
    auto victim = home.root() / "precious.txt";
    write_file(victim, "keep me");
    fs::create_directories(root);
    fs::create_symlink(victim, root / ".vorlaneai-write-test");
    auto set = run_invoke({ "set_media_storage_root", Json { { "root", root.string() } }.dump() });
    ASSERT_EQ(set.exit_code, 0) << set.err;
    EXPECT_EQ(read_file(victim), "keep me");
    // The link itself must remain too: the write test may neither follow it nor replace it.
    EXPECT_TRUE(fs::is_symlink(root / ".vorlaneai-write-test"));
    // Apart from the planted link the folder must be empty, so whatever file the write test used
    // has been removed.
    for (auto& entry : fs::directory_iterator(root))
        EXPECT_EQ(entry.path().filename(), ".vorlaneai-write-test") << "probe left behind: " << entry.path();
}
