#include <gtest/gtest.h>
#include <main/startup.h>
#include <state/tool_location.h>
#include <support/test_env.h>

using namespace vorlane;
using vorlane::testing::make_temp_dir;
using vorlane::testing::ScopedEnv;
using vorlane::testing::write_file;

TEST(ApiBaseUrl, Normalisation)
{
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

TEST(EnvFiles, SearchOrderAndPrecedence)
{
    auto root = make_temp_dir("vorlane-env");
    auto work = root / "a" / "b";
    auto exe = root / "install" / "bin";
    std::filesystem::create_directories(work);
    std::filesystem::create_directories(exe);
    ScopedEnv url("API_BASE_URL", std::nullopt);
    ScopedEnv first("VORLANE_TEST_FIRST", std::nullopt);
    ScopedEnv kept("VORLANE_TEST_KEPT", "from-environment");

    // The parent's file is the first found upwards; it lacks API_BASE_URL.
    write_file(root / "a" / ".env", "# comment\nexport VORLANE_TEST_FIRST=parent\nVORLANE_TEST_KEPT=file\n");
    // The executable's folder has it; its parent must not be read after that.
    write_file(exe / ".env", "API_BASE_URL=\"https://exe.test/api\" # trailing comment\nVORLANE_TEST_FIRST=exe\n");
    write_file(exe.parent_path() / ".env", "API_BASE_URL=https://parent.test\n");

    load_env_files(work, exe);
    EXPECT_STREQ(std::getenv("VORLANE_TEST_FIRST"), "parent");
    EXPECT_STREQ(std::getenv("VORLANE_TEST_KEPT"), "from-environment");
    EXPECT_STREQ(std::getenv("API_BASE_URL"), "https://exe.test/api");
}

TEST(EnvFiles, FolderNamedEnvAndBrokenLines)
{
    auto root = make_temp_dir("vorlane-env");
    auto work = root / "w";
    std::filesystem::create_directories(work / ".env");
    ScopedEnv url("API_BASE_URL", std::nullopt);
    ScopedEnv before("VORLANE_TEST_BEFORE", std::nullopt);
    ScopedEnv after("VORLANE_TEST_AFTER", std::nullopt);
    auto exe = root / "exe";
    // A line that cannot be parsed ends the file; entries before it stay.
    write_file(exe / ".env", "VORLANE_TEST_BEFORE=1\nthis is not an entry\nVORLANE_TEST_AFTER=1\n");
    load_env_files(work, exe);
    EXPECT_STREQ(std::getenv("VORLANE_TEST_BEFORE"), "1");
    EXPECT_EQ(std::getenv("VORLANE_TEST_AFTER"), nullptr);
    EXPECT_EQ(std::getenv("API_BASE_URL"), nullptr);
}

TEST(ToolLocation, FolderOrder)
{
    auto root = make_temp_dir("vorlane-tools");
    auto install = root / "install";
    auto e = install / "bin";
    std::filesystem::create_directories(e);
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
        EXPECT_EQ(locate_tools(ToolSearch { root / "nowhere" }).value().ffmpeg, "ffmpeg");
    }

    // A resource folder elsewhere is searched after the executable's folders.
    auto resources = root / "resources";
    write_file(resources / "native-tools" / "ffmpeg", "");
    write_file(resources / "native-tools" / "ffprobe", "");
    EXPECT_EQ(locate_tools(ToolSearch { root / "nowhere", resources }).value().ffmpeg, resources / "native-tools" / "ffmpeg");

    auto bare = locate_tools(ToolSearch { root / "nowhere" });
    EXPECT_EQ(bare.value().ffmpeg, "ffmpeg");
    EXPECT_EQ(bare.value().ffprobe, "ffprobe");
}

TEST(ToolLocation, HungProbeTimesOut)
{
    auto root = make_temp_dir("vorlane-tools");
    auto script = root / "hang";
    write_file(script, "#!/bin/sh\nsleep 30\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(probe_tool_version(script.string(), std::chrono::milliseconds(200)));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

#include <main/app_config.h>
#include <platform/folders.h>
#include <shell/asset_scope.h>

TEST(AppConfig, PolicyAndScope)
{
    EXPECT_EQ(std::string(content_security_policy).size(), 356u);
    // Saved scene pages are framed from the asset scheme.
    EXPECT_NE(std::string(content_security_policy).find("frame-src asset:;"), std::string::npos);
    auto served = served_content_security_policy();
    EXPECT_NE(served.find("connect-src 'self' asset: https: http: http://asset.localhost;"), std::string::npos);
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
    for (auto& c : cases)
        EXPECT_EQ(scope.matches(c.path), c.inside) << c.path;
}
