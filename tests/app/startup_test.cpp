/*
 * Checks the decisions made around the program's start: the server address and admin key in force,
 * which .env entries reach the environment, where ffmpeg and ffprobe are taken from, and which
 * paths the page may read. load_env_files writes into the process environment, which outlives a
 * single test, so the tests put the variables concerned under ScopedEnv objects before calling it.
 * Log checks go through logged_by, which swaps in a sink that collects the lines in one shared
 * list.
 */
#include <algorithm>
#include <base/log.h>
#include <fcntl.h>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <main/startup.h>
#include <state/tool_location.h>
#include <support/eventually.h>
#include <support/test_env.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace vorlane;
using vorlane::testing::make_temp_dir;
using vorlane::testing::ScopedEnv;
using vorlane::testing::write_file;

TEST(ApiBaseUrl, Normalisation)
{
    // Blanks and trailing slashes go first, then one ending of /api or /api/admin, whatever its
    // case. Only a single ending is cut, so /api/api keeps /api and /api/admin/api keeps
    // /api/admin. It must be a whole segment, so /apiary stays.
    struct Case {
        const char* input;
        const char* expected;
    } cases[] = {
        { "https://x.test/API/Admin/", "https://x.test" },
        { "https://x.test/api/api", "https://x.test/api" },
        { "https://x.test/apiary", "https://x.test/apiary" },
        { "  https://x.test/api//  ", "https://x.test" },
        { " /// ", "" },
        { "", "" },
        { "https://x.test/api/admin/api", "https://x.test/api/admin" },
    };
    for (auto& c : cases)
        EXPECT_EQ(normalize_api_base_url(c.input), c.expected) << c.input;
}

TEST(ApiBaseUrl, SameServerWhateverItsSpelling)
{
    struct Case {
        const char* candidate;
        const char* base;
        bool same;
    } cases[] = {
        { "http://localhost:8787/api", "http://127.0.0.1:8787", true },
        { "HTTP://127.0.0.1:8787/API/", "http://127.0.0.1:8787", true },
        { "http://[::1]:8787/api", "http://localhost:8787", true },
        { "https://X.Test/api", "https://x.test", true },
        { "https://x.test:443/api", "https://x.test", true },
        { "http://x.test:80", "http://x.test/", true },
        { "https://x.test/v2/api", "https://x.test/v2", true },
        // Another port, scheme, host or path is another server.
        { "http://127.0.0.1:8788/api", "http://127.0.0.1:8787", false },
        { "https://127.0.0.1:8787/api", "http://127.0.0.1:8787", false },
        { "https://x.test.evil.example/api", "https://x.test", false },
        { "https://x.test@evil.example/api", "https://x.test", false },
        { "https://x.test/other/api", "https://x.test", false },
        { "https://x.test/api?next=1", "https://x.test", false },
        { "x.test/api", "https://x.test", false },
        { "ftp://x.test/api", "ftp://x.test", false },
        { "", "https://x.test", false },
    };
    for (auto& c : cases)
        EXPECT_EQ(is_api_server_url(c.candidate, normalize_api_base_url(c.base)), c.same) << c.candidate << " vs " << c.base;
}

TEST(AdminKey, Rules)
{
    // Unset and blank differ: a blank ADMIN_API_KEY yields no key and hides VITE_ADMIN_API_KEY,
    // which counts only when the first is unset. Blanks around a value are trimmed.
    struct Case {
        std::optional<std::string> admin;
        std::optional<std::string> vite;
        std::optional<std::string> expected;
    } cases[] = {
        { "  blank-ignored ", "vite", "blank-ignored" },
        { "   ", "vite-key", std::nullopt },
        { std::nullopt, "  vite-key ", "vite-key" },
        { std::nullopt, std::nullopt, std::nullopt },
        { std::nullopt, "  ", std::nullopt },
    };
    for (auto& c : cases) {
        ScopedEnv admin("ADMIN_API_KEY", c.admin);
        ScopedEnv vite("VITE_ADMIN_API_KEY", c.vite);
        EXPECT_EQ(resolve_admin_api_key(), c.expected);
    }
}

namespace {

// capture_log is a plain function that can hold no state, so the lines land here. Nothing locks
// the list, so calls to logged_by must not overlap.
std::vector<std::string> log_lines;
void capture_log(std::string_view line) { log_lines.emplace_back(line); }

// The lines logged while `run` runs, under the default filter.
template<typename Run>
std::vector<std::string> logged_by(Run&& run)
{
    log_lines.clear();
    log::set_filter("warn");
    log::set_sink_for_testing(capture_log);
    run();
    log::set_sink_for_testing(nullptr);
    return log_lines;
}

bool has_line(const std::vector<std::string>& lines, const std::string& text)
{
    // The text may stand anywhere in a line, so whatever the logger puts around it does not
    // matter.
    return std::any_of(lines.begin(), lines.end(), [&](auto& line) { return line.find(text) != std::string::npos; });
}

// Every name a .env file could use to run code of its own in the program's
// children, or to reach a test seam.
const char* const foreign_names[] = { "LD_PRELOAD", "LD_LIBRARY_PATH", "NODE_OPTIONS", "PYTHONPATH", "PYTHONSTARTUP", "VORLANE_OPENER",
    "VORLANE_UPDATE_PUBKEY", "VORLANE_RESOURCE_ALLOW_DOWNGRADE", "GIO_EXTRA_MODULES" };

std::string foreign_entries()
{
    std::string text;
    for (auto* name : foreign_names)
        text += std::string(name) + "=/planted/" + name + "\n";
    return text;
}

}

TEST(EnvFiles, OnlyTheProgramsFoldersAndOnlyItsSettings)
{
    auto root = make_temp_dir("vorlane-env");
    // The working folder and the executable's lie in separate branches, so walking up from the
    // first meets downloads/.env but no file of the program.
    auto work = root / "downloads" / "inside";
    auto exe = root / "install" / "bin";
    std::filesystem::create_directories(work);
    std::filesystem::create_directories(exe);
    ScopedEnv url("API_BASE_URL", std::nullopt);
    ScopedEnv admin("ADMIN_API_KEY", std::nullopt);
    ScopedEnv vite("VITE_ADMIN_API_KEY", std::nullopt);
    ScopedEnv python("PYTHON_CMD", std::nullopt);
    ScopedEnv kept("VORLANE_RESOURCE_INSTALL_DIR", "from-environment");
    std::vector<ScopedEnv> unset;
    for (auto* name : foreign_names)
        unset.emplace_back(name, std::nullopt);

    // The first file upwards from the working folder is somebody's download: passed over whole.
    write_file(root / "downloads" / ".env", "API_BASE_URL=http://127.0.0.1:4444\nADMIN_API_KEY=planted\n" + foreign_entries());
    // The executable's folder holds the settings; what is no setting is passed over.
    write_file(exe / ".env", "# comment\nexport PYTHON_CMD=/usr/bin/python3\n" + foreign_entries()
            + "API_BASE_URL=\"https://exe.test/api\" # trailing comment\nVORLANE_RESOURCE_INSTALL_DIR=file\n");
    // Its parent is not read once API_BASE_URL is set.
    write_file(exe.parent_path() / ".env", "API_BASE_URL=https://parent.test\nVITE_ADMIN_API_KEY=parent\n");

    auto lines = logged_by([&] { load_env_files(work, exe); });
    // The quotes, the export word and the trailing comment are removed, but /api stays: loading
    // does not normalise the address.
    EXPECT_STREQ(std::getenv("API_BASE_URL"), "https://exe.test/api");
    EXPECT_STREQ(std::getenv("PYTHON_CMD"), "/usr/bin/python3");
    EXPECT_STREQ(std::getenv("VORLANE_RESOURCE_INSTALL_DIR"), "from-environment");
    // ADMIN_API_KEY stands only in the download's file and VITE_ADMIN_API_KEY only in the
    // parent's, so both staying unset shows that neither file was applied.
    EXPECT_EQ(std::getenv("ADMIN_API_KEY"), nullptr);
    EXPECT_EQ(std::getenv("VITE_ADMIN_API_KEY"), nullptr);
    for (auto* name : foreign_names) {
        EXPECT_EQ(std::getenv(name), nullptr) << name;
        EXPECT_TRUE(has_line(lines, (exe / ".env").string() + ": " + name + " is not a setting of the program; passed over")) << name;
    }
    EXPECT_TRUE(has_line(lines, "Passing over " + (root / "downloads" / ".env").string() + ": only the .env beside the program"));
}

// Started from the program's own folder (or the one above it), the first
// file upwards is the program's and is read as always, API_BASE_URL or not.
TEST(EnvFiles, StartedInTheProgramsFolder)
{
    auto root = make_temp_dir("vorlane-env");
    auto exe = root / "install" / "bin";
    // Neither sub nor bin holds a .env, so the walk up from sub reaches the one in install, the
    // folder above the executable's.
    std::filesystem::create_directories(exe / "sub");
    ScopedEnv url("API_BASE_URL", "https://environment.test");
    ScopedEnv admin("ADMIN_API_KEY", std::nullopt);
    ScopedEnv preload("LD_PRELOAD", std::nullopt);
    write_file(exe.parent_path() / ".env", "ADMIN_API_KEY=from-parent\nLD_PRELOAD=/planted.so\n");
    load_env_files(exe / "sub", exe);
    EXPECT_STREQ(std::getenv("ADMIN_API_KEY"), "from-parent");
    // The limit to known settings holds here too: an accepted file still cannot set LD_PRELOAD.
    EXPECT_EQ(std::getenv("LD_PRELOAD"), nullptr);
    EXPECT_STREQ(std::getenv("API_BASE_URL"), "https://environment.test");
}

TEST(EnvFiles, FolderNamedEnvAndBrokenLines)
{
    auto root = make_temp_dir("vorlane-env");
    auto work = root / "w";
    // A folder of this name must neither be read nor end the search; the file beside the
    // executable still has to be found.
    std::filesystem::create_directories(work / ".env");
    ScopedEnv url("API_BASE_URL", std::nullopt);
    ScopedEnv before("ADMIN_API_KEY", std::nullopt);
    ScopedEnv after("VITE_ADMIN_API_KEY", std::nullopt);
    auto exe = root / "exe";
    // A line that cannot be parsed ends the file; entries before it stay.
    write_file(exe / ".env", "ADMIN_API_KEY=1\nthis is not an entry\nVITE_ADMIN_API_KEY=1\n");
    load_env_files(work, exe);
    EXPECT_STREQ(std::getenv("ADMIN_API_KEY"), "1");
    EXPECT_EQ(std::getenv("VITE_ADMIN_API_KEY"), nullptr);
    EXPECT_EQ(std::getenv("API_BASE_URL"), nullptr);
}

// Only a regular file of this user's (or root's) that not everyone may write
// is read: anything else beside the program is logged and passed over at
// once, and the search goes on with the folder above.
TEST(EnvFiles, OnlyRegularFilesOfTheUser)
{
    // The make function puts the entry at the path it is given, and reason is the log text
    // expected for it. The pipe row matters because opening a pipe for reading normally waits
    // until someone opens it for writing.
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        const char* reason;
    } cases[] = {
        { "a named pipe", [](const fs::path& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, "it is not a regular file" },
        { "a link to a file", [](const fs::path& file) {
             // The link's target is a regular file of the same user, so the link itself has to be
             // the ground for refusal.
             write_file(file.parent_path() / "real.env", "ADMIN_API_KEY=linked\n");
             fs::create_symlink("real.env", file);
         },
            "it is a symbolic link" },
        { "a folder", [](const fs::path& file) { fs::create_directories(file); }, "it is a folder" },
        { "a file everyone may write", [](const fs::path& file) {
             // The mode is set afterwards because the umask could strip write bits from a mode
             // given at creation.
             write_file(file, "ADMIN_API_KEY=shared\n");
             ::chmod(file.c_str(), 0666);
         },
            "every user may write it" },
        { "another user's file", [](const fs::path& file) {
             write_file(file, "ADMIN_API_KEY=theirs\n");
             if (::geteuid() == 0) {
                 ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
             }
         },
            "it belongs to another user" },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string(c.reason) == "it belongs to another user" && ::geteuid() != 0)
            continue; // only root can give a file away
        auto root = make_temp_dir("vorlane-env");
        auto exe = root / "install" / "bin";
        std::filesystem::create_directories(exe);
        // API_BASE_URL from this file is the proof that the search went on after the entry beside
        // the executable was refused.
        write_file(exe.parent_path() / ".env", "API_BASE_URL=https://parent.test\n");
        c.make(exe / ".env");
        // Cleared anew in each round: a value already present is not replaced, so a leftover could
        // pass for the parent's.
        ScopedEnv url("API_BASE_URL", std::nullopt);
        ScopedEnv admin("ADMIN_API_KEY", std::nullopt);
        // Runs on a thread of its own so that a blocking open shows as a missed deadline instead
        // of hanging the test.
        auto done = std::async(std::launch::async, [&] { return logged_by([&] { load_env_files(std::nullopt, exe); }); });
        // On a timeout the pipe must be released before FAIL returns, because the future's
        // destructor waits for the async task. With O_NONBLOCK the open for writing wakes a
        // waiting reader and, if there is none, fails at once instead of blocking.
        if (done.wait_for(vorlane::testing::patience) != std::future_status::ready) {
            // Let the reader go before failing: a writer ends its wait on the pipe.
            ::close(::open((exe / ".env").c_str(), O_WRONLY | O_NONBLOCK));
            FAIL() << "reading the .env waited";
        }
        auto lines = done.get();
        EXPECT_EQ(std::getenv("ADMIN_API_KEY"), nullptr);
        EXPECT_STREQ(std::getenv("API_BASE_URL"), "https://parent.test");
        EXPECT_TRUE(has_line(lines, "Not reading " + (exe / ".env").string() + ": " + c.reason)) << (lines.empty() ? "(no line)" : lines.front());
    }
}

TEST(ToolLocation, FolderOrder)
{
    auto root = make_temp_dir("vorlane-tools");
    auto install = root / "install";
    auto e = install / "bin";
    std::filesystem::create_directories(e);
    // Empty files are enough, as the search goes by presence and does not need tools that run.
    auto put = [](const std::filesystem::path& folder, bool ffmpeg, bool ffprobe) {
        if (ffmpeg)
            write_file(folder / "ffmpeg", "");
        if (ffprobe)
            write_file(folder / "ffprobe", "");
    };
    // Split pairs do not count.
    put(e / "native-tools", true, false);
    put(e / "resources" / "native-tools", false, true);
    put(install / "resources" / "native-tools", true, true);
    auto found = locate_tools(ToolSearch { e });
    ASSERT_TRUE(found.has_value());
    // The path is kept as built, with its "..": it names the same folder as install/resources but
    // would not compare equal to it.
    EXPECT_EQ(found.value().ffmpeg, e / ".." / "resources" / "native-tools" / "ffmpeg");
    EXPECT_EQ(found.value().ffprobe, e / ".." / "resources" / "native-tools" / "ffprobe");

    // Both beside the executable win over every other folder.
    put(e, true, true);
    EXPECT_EQ(locate_tools(ToolSearch { e }).value().ffmpeg, e / "ffmpeg");
}

// The working folder never supplies the tools, not even a development tree's.
TEST(ToolLocation, ResourceFolderAndFallback)
{
    auto root = make_temp_dir("vorlane-tools");
    auto tree = root / "tree";
    auto bin = tree / "public" / "FFmpeg" / "Windows" / "ffmpeg" / "bin";
    write_file(bin / "ffmpeg", "");
    write_file(bin / "ffprobe", "");
    write_file(tree / "package.json", "{}");
    write_file(tree / "src-shell" / "shell.conf.json", "{}");
    {
        vorlane::testing::ScopedCurrentDir in_tree(tree / "src-backend");
        // The tree holds a complete pair and files typical of a source tree, so a search from the
        // working folder could have found it. The bare name shows that it was not used.
        EXPECT_EQ(locate_tools(ToolSearch { root / "nowhere" }).value().ffmpeg, "ffmpeg");
    }

    // A resource folder elsewhere is searched after the executable's folders.
    auto resources = root / "resources";
    write_file(resources / "native-tools" / "ffmpeg", "");
    write_file(resources / "native-tools" / "ffprobe", "");
    EXPECT_EQ(locate_tools(ToolSearch { root / "nowhere", resources }).value().ffmpeg, resources / "native-tools" / "ffmpeg");

    // With no pair in the searched folders the call still succeeds and gives bare names, without a
    // folder.
    auto bare = locate_tools(ToolSearch { root / "nowhere" });
    EXPECT_EQ(bare.value().ffmpeg, "ffmpeg");
    EXPECT_EQ(bare.value().ffprobe, "ffprobe");
}

TEST(ToolLocation, HungProbeTimesOut)
{
    auto root = make_temp_dir("vorlane-tools");
    auto script = root / "hang";
    write_file(script, "#!/bin/sh\nsleep 30\n");
    // Without the execute bit the script would not start, and the check could pass without a
    // timeout ever happening.
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(probe_tool_version(script.string(), std::chrono::milliseconds(200)));
    // Five seconds leaves a slow machine room beyond the 200 ms limit, yet is far below the
    // script's 30, so waiting the script out fails.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

#include <main/app_config.h>
#include <platform/folders.h>
#include <shell/asset_scope.h>

TEST(AppConfig, PolicyAndScope)
{
    // Pins the exact length, so an edit that adds or drops a character of the policy shows here.
    EXPECT_EQ(std::string(content_security_policy).size(), 356u);
    // Saved scene pages are framed from the asset scheme.
    EXPECT_NE(std::string(content_security_policy).find("frame-src asset:;"), std::string::npos);
    auto served = served_content_security_policy();
    EXPECT_NE(served.find("connect-src 'self' asset: https: http: http://asset.localhost;"), std::string::npos);
    // Taken before the patterns are resolved, because they are expected to start from this home's
    // data folder.
    vorlane::testing::ScopedHome home;
    auto patterns = resolved_asset_scope_patterns();
    ASSERT_EQ(patterns.size(), 37u);
    EXPECT_EQ(patterns.front(), (home.data_dir() / "generated-videos" / "**").string());
}

// The page reads the program's own folders and, of the temporary folder, only
// what it shows from the scratch folder; never the rest of it, nor anything
// because of where it lies below some folder name.
TEST(AppConfig, AssetScopeTable)
{
    vorlane::testing::ScopedHome home;
    vorlane::shell::AssetScope scope;
    for (auto& pattern : resolved_asset_scope_patterns())
        scope.add_pattern(pattern);
    auto data = home.data_dir();
    auto temp = vorlane::platform::temp_dir();
    auto scratch = temp / "vorlane-temp";
    // video_preview_0a1b.mp4 is inside but the same name followed by .txt is not, so a pattern has
    // to match to the end of the name. The data folder is open by subfolder only: generated-videos
    // is readable, while config.json and database.db beside it are not.
    struct Case {
        std::filesystem::path path;
        bool inside;
    } cases[] = {
        { data / "generated-videos" / "a.mp4", true },
        { data / "vezozevudav-one-sentence" / "projects" / "p1" / "index.html", true },
        { data / "my-voices" / "v.wav", true },
        { scratch / "video_preview_0a1b.mp4", true },
        { scratch / "voice_agent" / "douyin" / "clip.mp4", true },
        { temp / "secret.txt", false },
        { temp / "other-program" / "a.png", false },
        { scratch / "clip.mp3", false },
        { scratch / "video_preview_0a1b.mp4.txt", false },
        { scratch / "oral-pipeline" / "oral-filter-1.txt", false },
        { scratch / "video-work" / "subtitle-video-1" / "subtitles.ass", false },
        { temp / "one-sentence-pixi" / "a-pixi-static-1.png", false },
        { temp / "one-sentence-native-text" / "a.native-text.json", false },
        { "/srv/site/server/.data/uploads/a.png", false },
        { home.root() / "downloads" / "server" / ".data" / "uploads" / "a.png", false },
        { data / "config.json", false },
        { data / "database.db", false },
        { home.root() / ".ssh" / "id_ed25519", false },
    };
    // None of these files is created here, so a path is judged without the file having to exist.
    for (auto& c : cases)
        EXPECT_EQ(scope.matches(c.path), c.inside) << c.path;
}
