#include <commands/command.h>
#include <algorithm>
#include <fcntl.h>
#include <shell/asset_scope.h>
#include <gtest/gtest.h>
#include <main/setup.h>
#include <platform/folders.h>
#include <platform/process.h>
#include <shell/facilities.h>
#include <shell/shell.h>
#include <support/test_env.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace vorlane;
using vorlane::testing::read_file;
using vorlane::testing::run_invoke;
using vorlane::testing::ScopedEnv;
using vorlane::testing::ScopedHome;
using vorlane::testing::write_file;
namespace fs = std::filesystem;

namespace {

void set_mtime(const fs::path& path, std::chrono::system_clock::time_point when)
{
    auto since_epoch = when.time_since_epoch();
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = seconds.count();
    times[0].tv_nsec = times[1].tv_nsec = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds).count();
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Holds a shared lock as another running instance would.
class OtherInstance {
public:
    explicit OtherInstance(const fs::path& lock_path)
        : m_fd(::open(lock_path.c_str(), O_RDWR | O_CREAT, 0600))
    {
        EXPECT_EQ(::flock(m_fd, LOCK_SH), 0);
    }
    ~OtherInstance() { ::close(m_fd); }

private:
    int m_fd;
};

// Records what the setup step gives the window.
class IconRecordingShell final : public shell::Shell {
public:
    explicit IconRecordingShell(bool has_window)
        : m_has_window(has_window)
    {
    }
    void emit(const std::string&, Json) override { }
    shell::AssetScope& asset_scope() override { return m_assets; }
    GtkWindow* window(const std::string& label) override
    {
        // Never dereferenced: the step only asks whether the window exists.
        return m_has_window && label == "main" ? reinterpret_cast<GtkWindow*>(this) : nullptr;
    }
    std::string media_base_url() const override { return {}; }
    const shell::ShellConfig& config() const override { return m_config; }
    Result<void> set_window_icon(const std::string& label, const std::string& bytes) override
    {
        icons.emplace_back(label, bytes);
        return Error("pretend the image cannot be decoded");
    }
    shell::FileSystemScope& fs_scope() override { return m_scope; }

    std::vector<std::pair<std::string, std::string>> icons;

private:
    bool m_has_window;
    shell::AssetScope m_assets;
    shell::ShellConfig m_config;
    shell::FileSystemScope m_scope;
};

}

TEST(Setup, WindowIconGoesToTheMainWindowOnly)
{
    ScopedHome home;
    AppHandle app;
    IconRecordingShell with_window(true);
    ASSERT_FALSE(setup_app_dirs(app, &with_window).is_error()); // a failed icon is no failure of the step
    ASSERT_EQ(with_window.icons.size(), 1u);
    EXPECT_EQ(with_window.icons[0].first, "main");
    EXPECT_EQ(with_window.icons[0].second, vorlane::testing::read_file(fs::path(VORLANE_SOURCE_DIR) / "app" / "icons" / "icon.png"));

    IconRecordingShell without_window(false);
    ASSERT_FALSE(setup_app_dirs(app, &without_window).is_error());
    EXPECT_TRUE(without_window.icons.empty());
}

TEST(SetupPruning, AgesAndKindsOfEntries)
{
    ScopedHome home;
    auto root = home.root() / "work";
    auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000));
    auto ago = [&](long seconds) { return now - std::chrono::seconds(seconds); };

    struct Case {
        const char* subfolder;
        const char* name;
        bool folder;
        long age; // negative: in the future
        bool kept;
    } cases[] = {
        { "projects", "exactly-seven-days", true, 604800, true },
        { "projects", "one-second-more", true, 604801, false },
        { "projects", "fresh", true, 3600, true },
        { "projects", "future", true, -86400, true },
        { "projects", "old-plain-file", false, 9'000'000, true },
        { "projects", "old-with-fresh-file-inside", true, 900'000, false },
        { "source-videos", "old.mp4", false, 604801, false },
        { "source-videos", "edge.mp4", false, 604800, true },
        { "source-videos", "old-folder", true, 9'000'000, true },
        { "component-frames", "old-frames", true, 700'000, false },
        { "component-frames", "old-frame.png", false, 700'000, true },
    };
    for (auto& c : cases) {
        auto path = root / c.subfolder / c.name;
        if (c.folder) {
            fs::create_directories(path);
            write_file(path / "inside.bin", "x");
            set_mtime(path / "inside.bin", ago(3600)); // deeper changes do not count
        } else {
            write_file(path, "x");
        }
        set_mtime(path, c.age < 0 ? now + std::chrono::seconds(-c.age) : ago(c.age));
    }
    prune_old_entries(root / "projects", PrunedEntries::Folders, now);
    prune_old_entries(root / "source-videos", PrunedEntries::Files, now);
    prune_old_entries(root / "component-frames", PrunedEntries::Folders, now);
    prune_old_entries(root / "missing", PrunedEntries::Folders, now);
    for (auto& c : cases)
        EXPECT_EQ(fs::exists(root / c.subfolder / c.name), c.kept) << c.subfolder << "/" << c.name;
}

TEST(Setup, ClearsScratchPrunesAndOpensTheDatabase)
{
    ScopedHome home;
    auto temp = home.temp_dir();
    for (auto* name : { "one-sentence-native-raster-bridge", "one-sentence-pixi", "one-sentence-native-text" })
        write_file(temp / name / "nested" / "file.bin", "scratch");
    write_file(temp / "one-sentence-keep" / "file.bin", "not ours");
    auto project = home.data_dir() / "vezozevudav-one-sentence" / "projects" / "old";
    fs::create_directories(project);
    set_mtime(project, std::chrono::system_clock::now() - std::chrono::hours(24 * 8));

    auto media_root = home.root() / "media";
    fs::create_directories(media_root);
    write_file(home.data_dir() / "media-storage.json", Json { { "root", "  " + media_root.string() + " " } }.dump());

    shell::AssetScope assets;
    AppHandle app;
    app.asset_scope = &assets;
    auto outcome = setup_app_dirs(app, nullptr);
    ASSERT_FALSE(outcome.is_error()) << outcome.error().message;
    // The chosen media root joins the asset scope.
    auto patterns = assets.patterns();
    EXPECT_TRUE(std::any_of(patterns.begin(), patterns.end(), [&](auto& pattern) { return pattern.starts_with(media_root.string() + "/"); }))
        << Json(patterns).dump();
    EXPECT_FALSE(fs::exists(temp / "one-sentence-native-raster-bridge"));
    EXPECT_FALSE(fs::exists(temp / "one-sentence-pixi"));
    EXPECT_FALSE(fs::exists(temp / "one-sentence-native-text"));
    EXPECT_TRUE(fs::exists(temp / "one-sentence-keep" / "file.bin"));
    EXPECT_FALSE(fs::exists(project));
    EXPECT_TRUE(fs::exists(home.data_dir() / "database.db"));

    // Without any one-sentence folder the step still succeeds, and again on a second run.
    fs::remove_all(home.data_dir() / "vezozevudav-one-sentence");
    EXPECT_FALSE(setup_app_dirs(app, nullptr).is_error());
}

TEST(Setup, ScratchInUseByAnotherInstanceStays)
{
    ScopedHome home;
    auto temp = home.temp_dir();
    auto pixi = temp / "one-sentence-pixi";
    write_file(pixi / "frame.png", "in use");
    write_file(temp / "one-sentence-native-text" / "glyphs.bin", "idle");
    auto project = home.data_dir() / "vezozevudav-one-sentence" / "projects" / "old";
    fs::create_directories(project);
    set_mtime(project, std::chrono::system_clock::now() - std::chrono::hours(24 * 30));
    {
        OtherInstance pixi_user(temp / "one-sentence-pixi.lock");
        OtherInstance work_user(home.data_dir() / "vezozevudav-one-sentence.lock");
        // A second instance starting now: the headless tool runs the same setup step.
        auto run = run_invoke({ "greet", R"({"name":"x"})" });
        ASSERT_EQ(run.exit_code, 0) << run.err;
        EXPECT_TRUE(fs::exists(pixi / "frame.png"));
        EXPECT_TRUE(fs::exists(project));
        EXPECT_FALSE(fs::exists(temp / "one-sentence-native-text"));
    }
    ASSERT_EQ(run_invoke({ "greet", R"({"name":"x"})" }).exit_code, 0);
    EXPECT_FALSE(fs::exists(pixi));
    EXPECT_FALSE(fs::exists(project));
}

TEST(Setup, UnwritableDataFolderFailsTheStart)
{
    ScopedHome home;
    write_file(home.root() / "data-file", "x");
    ScopedEnv data("XDG_DATA_HOME", (home.root() / "data-file").string());
    AppHandle app;
    auto outcome = setup_app_dirs(app, nullptr);
    ASSERT_TRUE(outcome.is_error());
    EXPECT_EQ(outcome.error().message, "Not a directory");
    auto run = run_invoke({ "greet", R"({"name":"x"})" });
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err, "Failed to setup app: Not a directory\n");
}

TEST(Setup, SweepsWhatAKilledRunLeftAndNothingElse)
{
    ScopedHome home;
    auto data = home.data_dir();
    auto user = home.root() / "user-videos";
    fs::create_directories(user);
    // A process that has ended: its pid, with a start time it never had.
    platform::ProcessOptions options;
    options.program = "/bin/true";
    auto ended = platform::Subprocess::spawn(options).release_value();
    ended.wait();
    auto dead = std::to_string(ended.pid());

    auto partial = user / ".talk_精剪版.0123456789abcdef0123456789abcdef.partial.mp4";
    auto project = data / "vezozevudav-one-sentence" / "projects" / ".p1.0123456789abcdef0123456789abcdef.partial";
    auto listed_but_final = user / "talk_精剪版.mp4";
    auto unlisted = user / ".mine.0123456789abcdef0123456789abcdef.partial.mp4";
    auto running = user / ".running.fedcba9876543210fedcba9876543210.partial.mp4";
    for (auto& file : { partial, listed_but_final, unlisted, running })
        write_file(file, "x");
    write_file(project / "video-spec.md", "spec");
    write_file(data / "unfinished" / (dead + ".1.list"),
        partial.string() + "\n" + project.string() + "\n" + listed_but_final.string() + "\nrelative/.a.0123456789abcdef0123456789abcdef.partial\n");
    // The ledger of a process that runs (this one) is left alone.
    write_file(data / "unfinished" / (platform::process_identity() + ".list"), running.string() + "\n");

    auto state_tmp = data / (".config.json." + dead + ".0a1b2c3d.tmp");
    auto presets_tmp = data / "one-sentence-video" / "template-presets" / (".presets.json." + dead + ".0a1b2c3d.tmp");
    auto components_tmp = data / "one-sentence-video" / "component-templates" / (".components.json." + dead + ".0a1b2c3d.tmp");
    auto live_tmp = data / (".config.json." + std::to_string(::getpid()) + ".0a1b2c3d.tmp");
    auto other_tmp = data / "notes.tmp";
    for (auto& file : { state_tmp, presets_tmp, components_tmp, live_tmp, other_tmp })
        write_file(file, "{");

    AppHandle app;
    shell::AssetScope assets;
    app.asset_scope = &assets;
    ASSERT_FALSE(setup_app_dirs(app, nullptr).is_error());
    EXPECT_FALSE(fs::exists(partial));
    EXPECT_FALSE(fs::exists(project));
    EXPECT_FALSE(fs::exists(data / "unfinished" / (dead + ".1.list")));
    for (auto& gone : { state_tmp, presets_tmp, components_tmp })
        EXPECT_FALSE(fs::exists(gone)) << gone;
    for (auto& kept : { listed_but_final, unlisted, running, live_tmp, other_tmp })
        EXPECT_TRUE(fs::exists(kept)) << kept;
}


// What killed jobs leave in the scratch folder goes at the next start; what a
// finished job hands on stays, and nothing goes while another instance of
// the user works there.
TEST(Setup, SweepsTheScratchFolderOfEndedRuns)
{
    ScopedHome home;
    auto scratch = home.temp_dir() / "vorlane-temp";
    const std::string id = "0123456789abcdef0123456789abcdef";
    struct Entry {
        std::string path; // below the scratch folder; a trailing "/" makes a folder with a file in it
        bool kept;
    } entries[] = {
        { ".long." + id + ".part.mp3", false },
        { ".口播 素材." + id + ".part.mp3", false },
        { "base64_media_upload_" + id + ".png", false },
        { "remote_media_upload_" + id + ".mp4", false },
        { "one-sentence-render-" + id + "/", false },
        { "voice-clone-merge-" + id + "/", false },
        { "oral-pipeline/oral-filter-" + id + ".txt", false },
        { "video-work/subtitle-video-" + id + "/", false },
        { "video-work/lipsync-split-" + id + "/", false },
        { ".cut." + id + ".partial.mp4", false },
        // Results the page goes on with, and names that are not the program's.
        { "long.mp3", true },
        { "video_preview_" + id + ".mp4", true },
        { "oral-pipeline/breath-cut-" + id + ".mp4", true },
        { "one-sentence-media-bridge-" + id + "/", true },
        { "voice_agent/download-1.mp4", true },
        { ".long.part.mp3", true },
        { ".long.0123456789ABCDEF0123456789ABCDEF.part.mp3", true },
        { "base64_media_upload_" + id + ".tar.gz", true },
        { "oral-pipeline/oral-filter-" + id + ".txt.bak", true },
        { "video-work/notes.txt", true },
        { "video-work/Subtitle-" + id + "/", true },
        { "one-sentence-render-fedcba9876543210fedcba9876543210", true }, // a file of a work folder's name
        { "my-render-" + id + "/", true },
    };
    auto place = [&] {
        for (auto& entry : entries) {
            if (entry.path.ends_with('/'))
                write_file(scratch / entry.path / "inside.bin", "x");
            else
                write_file(scratch / entry.path, "x");
        }
    };
    auto exists = [&](const Entry& entry) { return fs::exists(fs::symlink_status(scratch / entry.path)); };
    place();
    // A link of a leftover's name goes as a link, never what it names.
    auto target = home.root() / "user" / "keep.mp4";
    write_file(target, "the user's");
    fs::create_symlink(target, scratch / ("remote_media_upload_" + id + ".mov"));

    {
        OtherInstance running(home.temp_dir() / "vorlane-temp.lock");
        auto run = run_invoke({ "greet", R"({"name":"x"})" });
        ASSERT_EQ(run.exit_code, 0) << run.err;
        for (auto& entry : entries)
            EXPECT_TRUE(exists(entry)) << "while another instance runs: " << entry.path;
    }
    auto run = run_invoke({ "greet", R"({"name":"x"})" });
    ASSERT_EQ(run.exit_code, 0) << run.err;
    for (auto& entry : entries)
        EXPECT_EQ(exists(entry), entry.kept) << entry.path;
    EXPECT_FALSE(fs::exists(fs::symlink_status(scratch / ("remote_media_upload_" + id + ".mov"))));
    EXPECT_EQ(read_file(target), "the user's");

    // The sweep lets the folder go again: a clean-up asked for by another
    // instance is not kept from it by one that only started.
    auto lock = home.temp_dir() / "vorlane-temp.lock";
    AppHandle app;
    shell::AssetScope assets;
    app.asset_scope = &assets;
    ASSERT_FALSE(setup_app_dirs(app, nullptr).is_error());
    int fd = ::open(lock.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    ::close(fd);
}

// The temp folder is the user's own, under the cache home, whatever TMPDIR
// says: made with mode 0700, narrowed to it, and refused when it is not a
// folder. Two homes that share one TMPDIR get two folders.
TEST(Setup, TheTempFolderIsTheUsersOwn)
{
    ScopedHome home;
    auto temp = platform::temp_dir();
    EXPECT_EQ(temp, home.temp_dir());
    EXPECT_EQ(fs::status(temp).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(fs::status(home.root() / "cache" / "com.vorlaneai.app").permissions() & fs::perms::all, fs::perms::owner_all);
    {
        ScopedEnv shared("TMPDIR", "/tmp");
        EXPECT_EQ(platform::temp_dir(), temp);
    }
    fs::permissions(temp, fs::perms::owner_all | fs::perms::group_all | fs::perms::others_all);
    ASSERT_FALSE(platform::ensure_private_scratch_dir(temp / "one-sentence-pixi").is_error());
    EXPECT_EQ(fs::status(temp).permissions() & fs::perms::all, fs::perms::owner_all);

    ScopedHome second;
    EXPECT_EQ(platform::temp_dir(), second.temp_dir());
    EXPECT_NE(second.temp_dir(), temp);

    // The cache home itself may be a link (the user keeps caches elsewhere).
    auto elsewhere = second.root() / "big-disk";
    fs::create_directories(elsewhere);
    ScopedEnv linked("XDG_CACHE_HOME", (second.root() / "linked-cache").string());
    fs::create_directory_symlink(elsewhere, second.root() / "linked-cache");
    ASSERT_FALSE(platform::ensure_private_scratch_dir(platform::temp_dir() / "vorlane-temp").is_error());
    EXPECT_TRUE(fs::is_directory(elsewhere / "com.vorlaneai.app" / "tmp" / "vorlane-temp"));

    write_file(second.root() / "cache-file", "x");
    ScopedEnv broken("XDG_CACHE_HOME", (second.root() / "cache-file").string());
    auto refused = platform::ensure_private_scratch_dir(platform::temp_dir() / "vorlane-temp");
    ASSERT_TRUE(refused.is_error());
    EXPECT_TRUE(refused.error().message.starts_with("Failed to create " + (second.root() / "cache-file" / "com.vorlaneai.app" / "tmp").string()))
        << refused.error().message;
}

// A count killed while it read a copy of a browser's cookie store leaves the
// user's session cookies in the temp folder: the next start removes such
// copies, and only them, once no other instance of the user runs.
TEST(Setup, CookieCopiesOfAKilledCountGo)
{
    ScopedHome home;
    auto temp = home.temp_dir();
    struct Entry {
        std::string name;
        bool kept;
    } entries[] = {
        { "vorlane-douyin-cookies-1767000000000.sqlite", false },
        { "vorlane-wechat_channels-cookies-1.sqlite", false },
        { "vorlane-douyin-cookies-.sqlite", true },
        { "vorlane--cookies-1.sqlite", true },
        { "vorlane-douyin-cookies-1.sqlite.bak", true },
        { "vorlane-Douyin-cookies-1.sqlite", true },
        { "my-douyin-cookies-1.sqlite", true },
    };
    for (auto& entry : entries)
        write_file(temp / entry.name, "cookies");
    fs::create_directories(temp / "vorlane-kuaishou-cookies-2.sqlite");
    {
        OtherInstance running(temp / "one-sentence-pixi.lock");
        ASSERT_EQ(run_invoke({ "greet", R"({"name":"x"})" }).exit_code, 0);
        for (auto& entry : entries)
            EXPECT_TRUE(fs::exists(temp / entry.name)) << "while another instance runs: " << entry.name;
    }
    ASSERT_EQ(run_invoke({ "greet", R"({"name":"x"})" }).exit_code, 0);
    for (auto& entry : entries)
        EXPECT_EQ(fs::exists(temp / entry.name), entry.kept) << entry.name;
    EXPECT_TRUE(fs::is_directory(temp / "vorlane-kuaishou-cookies-2.sqlite"));
}
