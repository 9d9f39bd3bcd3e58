/*
 * Checks how resource packages are described, recorded and laid out on disk. A manifest text is
 * parsed into a list, a JSON file below the data folder remembers the installed versions, and
 * helpers decide a package's folder, its presence, its hash and whether a version is a step back.
 * Tests that touch the disk first take a ScopedHome, since the state file and the sample folders
 * lie below it.
 */
#include <commands/command.h>
#include <gtest/gtest.h>
#include <services/resource_manager.h>
#include <sodium.h>
#include <support/core_packages.h>
#include <support/test_env.h>

namespace vorlane::testing {

TEST(ResourceManifest, ParsesStrictly)
{
    // Both top-level keys are optional: format_version falls back to 1 and the list to empty.
    auto empty = parse_resource_manifest("{}");
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(empty.value().format_version, 1u);
    EXPECT_TRUE(empty.value().resources.empty());

    // Unknown keys such as extra and note are skipped, and size 0 is allowed. Two entries share
    // the name a and find returns the first, version 1; the lookup minds case, so A finds nothing.
    auto full = parse_resource_manifest(R"({"format_version":3,"extra":1,"resources":[
        {"name":"a","version":"1","size":10,"sha256":"x","url":"http://h/a","note":"ignored"},
        {"name":"a","version":"2","size":0,"sha256":"y","url":"http://h/a2"}]})");
    ASSERT_TRUE(full.has_value()) << full.error().message;
    EXPECT_EQ(full.value().format_version, 3u);
    EXPECT_EQ(full.value().find("a")->version, "1");
    EXPECT_EQ(full.value().find("A"), nullptr);

    // Rows hold only a fragment of the expected message. Repeated keys have rows of their own
    // because many JSON readers silently keep one of the two values.
    struct Case {
        const char* text;
        const char* error_part;
    } invalid[] = {
        { R"({"resources":[{"name":"a","version":"1","size":1,"sha256":"x"}]})", "missing field `url`" },
        { R"({"resources":[{"name":"a","name":"b","version":"1","size":1,"sha256":"x","url":"u"}]})", "duplicate field `name`" },
        { R"({"resources":[],"resources":[]})", "duplicate field `resources`" },
        { R"({"resources":[{"name":"a","version":"1","size":-1,"sha256":"x","url":"u"}]})", "integer `-1`" },
        { R"({"resources":[{"name":"a","version":"1","size":1.5,"sha256":"x","url":"u"}]})", "floating point" },
        { R"({"resources":[{"name":5,"version":"1","size":1,"sha256":"x","url":"u"}]})", "integer `5`, expected a string" },
        { R"({"format_version":-2})", "expected u32" },
        { R"([1])", "expected struct ResourceManifest" },
        { R"({"resources":)", "parse error" },
    };
    for (auto& c : invalid) {
        SCOPED_TRACE(c.text);
        auto parsed = parse_resource_manifest(c.text);
        ASSERT_TRUE(parsed.is_error());
        EXPECT_NE(parsed.error().message.find(c.error_part), std::string::npos) << parsed.error().message;
    }
}

TEST(InstalledState, WrittenFormAndRecordRules)
{
    ScopedHome home;
    AppHandle app;
    auto path = installed_state_path(app).value();
    EXPECT_EQ(path, home.data_dir() / "update" / "installed-resources.json");
    EXPECT_TRUE(read_installed_state(app).value().empty());
    EXPECT_EQ(serialize_installed_state({}), "{\n  \"resources\": []\n}");

    // Extra keys are read and dropped at the next write; a name recorded
    // twice before ends up once, last.
    write_file(path, R"({"format_version":2,"resources":[{"name":"scripts","version":"1","sha256":"zz"},{"name":"fonts","version":"a"},{"name":"scripts","version":"0"}]})");
    ASSERT_TRUE(record_installed_resource(app, "scripts", "2").has_value());
    EXPECT_EQ(read_file(path), "{\n  \"resources\": [\n    {\n      \"name\": \"fonts\",\n      \"version\": \"a\"\n    },\n    {\n      \"name\": \"scripts\",\n      \"version\": \"2\"\n    }\n  ]\n}");
    // Recording a known name moves it to the end, so "fonts a, scripts 2" becomes "scripts 2,
    // fonts b".
    ASSERT_TRUE(record_installed_resource(app, "fonts", "b").has_value());
    auto state = read_installed_state(app).value();
    ASSERT_EQ(state.size(), 2u);
    EXPECT_EQ(state[0].name, "scripts");
    EXPECT_EQ(state[1].name, "fonts");
    EXPECT_EQ(state[1].version, "b");
    EXPECT_FALSE(fs::exists(path.string() + ".tmp"));

    // A damaged file is kept aside and does not block what follows.
    for (const char* broken : { "{not json", R"({"resources":[{"name":"a"}]})", R"({"resources":{}})" }) {
        SCOPED_TRACE(broken);
        write_file(path, broken);
        // Reading succeeds with an empty list and leaves the damaged text in the .broken sibling.
        // That name is reused, so each round's text replaces the one kept before.
        auto read = read_installed_state(app);
        ASSERT_TRUE(read.has_value()) << read.error().message;
        EXPECT_TRUE(read.value().empty());
        EXPECT_EQ(read_file(path.string() + ".broken"), broken);
        ASSERT_TRUE(record_installed_resource(app, "a", "1").has_value());
        EXPECT_EQ(read_file(path), "{\n  \"resources\": [\n    {\n      \"name\": \"a\",\n      \"version\": \"1\"\n    }\n  ]\n}");
    }
}

TEST(InstalledState, ConcurrentWritersKeepEveryEntry)
{
    ScopedHome home;
    AppHandle app;
    std::vector<std::thread> writers;
    // Recording changes one entry of a list that all writers share in one file. If reading and
    // writing back were not guarded as one step, two writers could start from the same list and
    // one would lose the other's entry.
    for (int i = 0; i < 8; ++i)
        writers.emplace_back([&app, i] {
            for (int round = 0; round < 10; ++round)
                ASSERT_TRUE(record_installed_resource(app, "pkg" + std::to_string(i), std::to_string(round)).has_value());
        });
    for (auto& writer : writers)
        writer.join();
    auto state = read_installed_state(app).value();
    ASSERT_EQ(state.size(), 8u);
    // Each thread records its rounds in order under its own name, so the last one, 9, must remain.
    for (auto& entry : state)
        EXPECT_EQ(entry.version, "9");
}

TEST(ResourceFolders, RootTargetAndPresence)
{
    ScopedHome home;
    {
        ScopedEnv dir("VORLANE_RESOURCE_INSTALL_DIR", "  " + (home.root() / "res").string() + "  ");
        EXPECT_EQ(resource_install_root().value(), home.root() / "res");
        EXPECT_TRUE(fs::is_directory(home.root() / "res"));
    }
    {
        ScopedEnv dir("VORLANE_RESOURCE_INSTALL_DIR", "   ");
        auto root = resource_install_root();
        ASSERT_TRUE(root.has_value());
        EXPECT_EQ(root.value().filename(), "resources");
        EXPECT_NE(root.value(), fs::path("   "));
        // Removed only when the lookup made it: the build installs files there.
        std::error_code kept;
        fs::remove(root.value(), kept);
    }
    fs::path root = home.root() / "res";
    // The font- prefix picks the font-packages subfolder, and it minds case.
    EXPECT_EQ(resource_target_dir(root, "font-001"), root / "font-packages" / "font-001");
    EXPECT_EQ(resource_target_dir(root, "Font-001"), root / "Font-001");

    fs::path cover = root / "cover-engine";
    // One needed file is still absent, so cover-engine is incomplete, while a package of another
    // name passes on the same folder. The segment module written below completes it.
    for (auto marker : { "models/core_segment_engine_v2.onnx", "python-runtime/bin/python3", "python-runtime/extract_cover_person.py", "python-runtime/_compiled/extract_cover_person.so" })
        write_file(cover / marker, "x");
    EXPECT_FALSE(resource_files_present("cover-engine", cover));
    EXPECT_TRUE(resource_files_present("other", cover));
    write_file(cover / "python-runtime/modules/segment.so", "x");
    EXPECT_TRUE(resource_files_present("cover-engine", cover));

    fs::create_directories(root / "hollow" / "a" / "b");
    EXPECT_FALSE(resource_files_present("hollow", root / "hollow"));
    EXPECT_FALSE(resource_files_present("absent", root / "absent"));
}

TEST(ResourceFolders, TreeHashOrdersByPathBytes)
{
    ScopedHome home;
    fs::path folder = home.root() / "tree";
    write_file(folder / "b.txt", "B");
    write_file(folder / "a" / "c.txt", "C");
    write_file(folder / "a b.txt", "AB");
    fs::create_directories(folder / "empty");

    // The expected input is path, zero byte, file hash, zero byte for each file. A space (0x20)
    // sorts before a slash (0x2F), so "a b.txt" precedes "a/c.txt", though a walk folder by folder
    // could give the reverse. The empty folder adds nothing.
    std::string input;
    for (auto [path, data] : { std::pair { "a b.txt", "AB" }, std::pair { "a/c.txt", "C" }, std::pair { "b.txt", "B" } })
        input += std::string(path) + '\0' + sha256_hex(data) + '\0';
    EXPECT_EQ(resource_tree_hash(folder).value(), sha256_hex(input));
    EXPECT_EQ(file_sha256_hex(folder / "b.txt").value(), sha256_hex("B"));

    fs::create_directories(home.root() / "void");
    EXPECT_EQ(resource_tree_hash(home.root() / "void").value(), sha256_hex(""));
    auto missing = file_sha256_hex(home.root() / "nope");
    ASSERT_TRUE(missing.is_error());
    EXPECT_EQ(missing.error().message, "Failed to open " + (home.root() / "nope").string() + ": No such file or directory (os error 2)");
}

TEST(ResourceNames, OnlyPlainComponents)
{
    for (auto good : { "scripts", "font-001", "cover_engine.v2", "1.0.3", "1.0.0+b1" })
        EXPECT_TRUE(is_safe_resource_component(good)) << good;
    // Dots are fine inside a name, but "." and ".." alone would lead to the folder itself or its
    // parent once joined to a path.
    for (auto bad : { "", ".", "..", "../x", "a/b", "a\\b", "a b", "名字", "x\n", "a:b", "a%2fb" })
        EXPECT_FALSE(is_safe_resource_component(bad)) << bad;
}

TEST(ResourceVersions, OlderOnlyWhenBothReadAsVersions)
{
    // 1.10.0 is newer than 1.9.0 because parts compare as numbers, not as text. A pre-release is
    // older than its release, text after + is ignored and a leading v is dropped. The last three
    // rows expect false, since a side that does not read as a version gives no order.
    struct Case {
        const char* candidate;
        const char* installed;
        bool older;
    } cases[] = {
        { "1.1.9", "1.2.0", true },
        { "1.2.0", "1.2.0", false },
        { "1.10.0", "1.9.0", false },
        { "1.2", "1.2.0.1", true },
        { "2024.05.01", "2024.11.30", true },
        { "1.2.0-beta", "1.2.0", true },
        { "1.2.0+b1", "1.2.0+b2", false },
        { "v1.0.0", "1.0.1", true },
        { "1.0.0", "local-files", false },
        { "1.0.0", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", false },
        { "0123456789", "99999999999999999999999", false },
    };
    for (auto& c : cases)
        EXPECT_EQ(is_resource_downgrade(c.candidate, c.installed), c.older) << c.candidate << " < " << c.installed;
    // Set only after the table, because it stays in force to the end of the test and would turn
    // the true rows false. Without it, 1.0.0 over 2.0.0 would be a downgrade.
    ScopedEnv allowed("VORLANE_RESOURCE_ALLOW_DOWNGRADE", "true");
    EXPECT_FALSE(is_resource_downgrade("1.0.0", "2.0.0"));
}

}
