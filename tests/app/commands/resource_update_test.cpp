/*
 * Runs the resource commands from manifest to installed folder against a local update server,
 * including what happens after broken downloads and interrupted installs. The fixture points the
 * program at a temporary home and at the server through environment variables. A test puts a zip
 * and its manifest entry on the server with publish(), runs a command with call(), and then looks
 * at the folders, the state file, the emitted events, the file requests and the captured log.
 * Cached zips, the state file and the manifest entries carry over between the calls of one test,
 * so many steps clear one of them before the next call. The log capture and its hook are global,
 * and the fixture's destructor resets them.
 */
#include <base/log.h>
#include <commands/command.h>
#include <commands/resource_update.h>
#include <gtest/gtest.h>
#include <mutex>
#include <services/resource_manager.h>
#include <shell/events.h>
#include <sodium.h>
#include <support/core_packages.h>
#include <support/test_env.h>
#include <support/update_stand_in.h>
#include <support/zip_writer.h>
#include <cerrno>
#include <functional>
#include <sys/stat.h>

namespace vorlane::testing {

namespace {

// Keeps events in the order in which they were emitted, since the tests tell the last download
// report and the final "installed" event apart by position.
class EventRecorder : public shell::EventSink {
public:
    void emit(const std::string& event, Json payload) override
    {
        std::lock_guard lock(m_mutex);
        m_events.emplace_back(event, std::move(payload));
    }
    // Returns copies, so a list taken here stays as it was when more events arrive or clear() is
    // called.
    std::vector<Json> payloads(const std::string& event) const
    {
        std::lock_guard lock(m_mutex);
        std::vector<Json> out;
        for (auto& [name, payload] : m_events)
            if (name == event)
                out.push_back(payload);
        return out;
    }
    void clear()
    {
        std::lock_guard lock(m_mutex);
        m_events.clear();
    }

private:
    // Mutable because payloads() is const and still has to lock it.
    mutable std::mutex m_mutex;
    std::vector<std::pair<std::string, Json>> m_events;
};

// Log lines of the run, for the warnings the checks promise.
std::mutex g_log_mutex;
std::vector<std::string> g_log_lines;
// A plain function pointer, so only a lambda without captures fits. Tests that need data inside
// the hook keep it in static variables.
void (*g_log_hook)(std::string_view) = nullptr;
// The line is stored under the lock, but the hook runs after the lock is released. A hook that
// caused another log line would otherwise come back here and wait for a mutex its own thread
// holds. The hook runs inside the logging call, which lets a test change the disk at the very step
// that logs a given line.
void capture_log(std::string_view line)
{
    {
        std::lock_guard lock(g_log_mutex);
        g_log_lines.emplace_back(line);
    }
    if (g_log_hook)
        g_log_hook(line);
}

// Resource packages against the update server's stand-in. Its manifest is
// signed with a throw-away key that VORLANE_UPDATE_PUBKEY names, or (for the
// tests that run both ways) with the key built in, as the shipped program
// checks it: the test switches off and that variable naming another key,
// `m_other`, which must not count.
class ResourceCommands : public ::testing::Test {
protected:
    // With KeyPath::BuiltIn the server signs with the built-in key if the test has it, and
    // otherwise with a fresh one; the derived fixture skips its tests in a build with a release
    // key. VORLANE_UPDATE_PUBKEY then names m_other, so a program that obeyed the variable would
    // reject the server's manifest and the test would notice.
    explicit ResourceCommands(KeyPath path = KeyPath::TestSwitch)
        : m_server(path == KeyPath::BuiltIn ? TestSigningKey::built_in().value_or(TestSigningKey()) : TestSigningKey())
        , m_switches(path == KeyPath::TestSwitch)
        , m_key("VORLANE_UPDATE_PUBKEY", (path == KeyPath::BuiltIn ? m_other : m_server.key()).public_key_setting())
        , m_manifest("VORLANE_RESOURCE_MANIFEST_URL", m_server.manifest_url())
        , m_resources("VORLANE_RESOURCE_INSTALL_DIR", (m_home.root() / "res").string())
    {
        m_app.events = &m_events;
        // The tests look for messages such as "up-to-date", so the filter is lowered to info while
        // the fixture lives.
        log::set_filter("info");
        log::set_sink_for_testing(capture_log);
        std::lock_guard lock(g_log_mutex);
        g_log_lines.clear();
    }
    // A failed ASSERT leaves the test body early, but this destructor still runs. Resetting the
    // hook here keeps it from acting on the log lines of the next test.
    ~ResourceCommands() override
    {
        log::set_sink_for_testing(nullptr);
        log::set_filter("warn");
        g_log_hook = nullptr;
    }

    // Finds the command by name in the table and runs its body directly in the test. The arguments
    // are moved only for the matching entry, just before returning, and an unknown name gives an
    // error instead of a result.
    Result<Json> call(std::string_view name, Json args = Json::object())
    {
        for (auto& entry : resource_update_commands())
            if (entry.name == name)
                return entry.body(m_app, CommandArgs(std::string(name), shell::Payload(std::move(args))));
        return Error("no such command");
    }

    // Publishes one package in the manifest and on the file server.
    std::string publish(const std::string& name, const std::string& version, const std::string& zip, UpdateStandIn::Mode mode = UpdateStandIn::Mode::HonourRange, std::optional<std::string> digest = {})
    {
        m_server.set_file(name + ".zip", zip, mode);
        // The size is that of the zip file, not of its contents. Passing a digest declares a
        // checksum that need not fit the zip.
        Json item { { "name", name }, { "version", version }, { "size", zip.size() }, { "sha256", digest.value_or(sha256_hex(zip)) }, { "url", m_server.file_url(name + ".zip") } };
        // Entries add up: each call publishes the whole list again, even when a name is already in
        // it. A test that wants only its new version in the manifest empties m_items first.
        m_items.push_back(item);
        m_server.set_manifest(Json { { "format_version", 1 }, { "resources", m_items } }.dump());
        // This is the zip's real checksum, also when another digest was declared.
        return sha256_hex(zip);
    }

    // Must stay the same folder as the one the constructor puts into VORLANE_RESOURCE_INSTALL_DIR,
    // or the checks look beside the install.
    fs::path root() const { return m_home.root() / "res"; }
    fs::path cache() const { return m_home.data_dir() / "update" / "cache"; }
    fs::path state_file() const { return m_home.data_dir() / "update" / "installed-resources.json"; }
    // Lists the package downloads and leaves out manifest fetches. A resumed download reads
    // "/files/scripts.zip bytes=1000-"; one without a Range header is just the path.
    std::vector<std::string> file_requests()
    {
        std::vector<std::string> out;
        for (auto& request : m_server.http().requests())
            if (request.path.rfind("/files/", 0) == 0) {
                auto range = request.headers.find("Range");
                out.push_back(request.path + (range != request.headers.end() ? " " + range->second : ""));
            }
        return out;
    }
    bool logged(const std::string& text)
    {
        std::lock_guard lock(g_log_mutex);
        for (auto& line : g_log_lines)
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }

    // The order of these members matters, since they are built from top to bottom. The home must
    // exist before m_resources takes a path in it, and the server and m_other before m_key reads a
    // key from one of them. Destruction goes the other way, so the settings are dropped while the
    // home is still there.
    ScopedHome m_home;
    UpdateStandIn m_server;
    TestSigningKey m_other;
    ScopedTestSwitches m_switches;
    ScopedEnv m_key;
    ScopedEnv m_manifest;
    ScopedEnv m_resources;
    EventRecorder m_events;
    AppHandle m_app;
    Json m_items = Json::array();
};

// Runs each of its tests once per key path. The parameter is already set when the constructor
// runs, so it can choose the signing key before the server is built.
class ResourceCommandsOnEitherKey : public ResourceCommands, public ::testing::WithParamInterface<KeyPath> {
protected:
    ResourceCommandsOnEitherKey()
        : ResourceCommands(GetParam())
    {
    }
    // Skipping in SetUp keeps the test body from running at all. Without the private half of the
    // built-in key the server could not sign a manifest that the program accepts.
    void SetUp() override
    {
        if (GetParam() == KeyPath::BuiltIn && !signs_with_the_built_in_key())
            GTEST_SKIP() << "this build has a release key built in, not a key of its own";
    }
};

// Everything lies in one "scripts/" folder, which the install unwraps for the package of that
// name. The marker becomes the content of vl_publish_runtime.cjs, so reading that one file tells
// which version is in place. The three named files are the ones other tests create by hand to make
// a scripts folder count as installed.
std::string package_zip(const std::string& marker, size_t padding = 200 * 1024)
{
    std::string big;
    // The filler starts "0,7919,15838," and grows until it has at least 204,800 bytes by default.
    // It is the same on each run, and its bulk gives a download long enough to report progress
    // before the end.
    for (size_t i = 0; big.size() < padding; ++i)
        big += std::to_string(i * 7919) + ",";
    return build_zip({ { "scripts/", "" }, { "scripts/vl_publish_runtime.cjs", marker, 8 }, { "scripts/node_modules/playwright/package.json", "{}" }, { "scripts/node_modules/playwright-core/package.json", "{}" }, { "scripts/data.bin", big, 0 } });
}

}

TEST_F(ResourceCommands, InstallsWithProgressStateAndCache)
{
    std::string zip = package_zip("v1");
    publish("scripts", "1.0.0", zip);
    // The version asked for is not in the manifest. The reply and the installed files carry 1.0.0,
    // so the manifest's version decides.
    auto reply = call("download_resource", { { "name", "scripts" }, { "version", "ignored" } });
    ASSERT_TRUE(reply.has_value()) << reply.error().message;
    EXPECT_EQ(reply.value(), (Json { { "success", true }, { "name", "scripts" }, { "version", "1.0.0" } }));

    // The single wrapping folder named like the package is unwrapped.
    EXPECT_EQ(read_file(root() / "scripts" / "vl_publish_runtime.cjs"), "v1");
    EXPECT_FALSE(fs::exists(root() / "scripts" / "scripts"));
    // The old folder is set aside as .bak during a swap; nothing of that kind may be left after a
    // successful install.
    EXPECT_FALSE(fs::exists(root() / "scripts.bak"));
    EXPECT_FALSE(fs::exists(m_home.data_dir() / "update" / "staging" / "scripts-1.0.0"));
    EXPECT_EQ(read_file(cache() / "scripts-1.0.0.zip"), zip);
    // Compared byte for byte, which also shows that the finished entry carries no "installing"
    // mark.
    EXPECT_EQ(read_file(state_file()), "{\n  \"resources\": [\n    {\n      \"name\": \"scripts\",\n      \"version\": \"1.0.0\"\n    }\n  ]\n}");

    auto events = m_events.payloads("resource-update:progress");
    // Asserted, not just expected, because the code below reads the last two elements.
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events.back(), (Json { { "name", "scripts" }, { "status", "installed" }, { "version", "1.0.0" } }));
    auto last_download = events[events.size() - 2];
    EXPECT_EQ(last_download["status"], "downloading");
    EXPECT_EQ(last_download["downloaded"], zip.size());
    EXPECT_EQ(last_download["total"], zip.size());
    EXPECT_EQ(last_download["percent"], 100);
    // The first report comes before the download is complete, so progress is sent along the way
    // and not only at the end.
    EXPECT_LT(events.front()["percent"].get<int>(), 100);

    // A second install reuses the verified zip: no download, only "installed",
    // and the previous folder is replaced.
    write_file(root() / "scripts" / "stale.txt", "old");
    // Events and requests are both cleared, so the counts below belong to the second install
    // alone.
    m_events.clear();
    m_server.http().clear_requests();
    ASSERT_TRUE(call("download_resource", { { "name", "scripts" }, { "version", "1.0.0" } }).has_value());
    EXPECT_TRUE(file_requests().empty());
    EXPECT_EQ(m_events.payloads("resource-update:progress").size(), 1u);
    EXPECT_FALSE(fs::exists(root() / "scripts" / "stale.txt"));
}

// Only a manifest its key signed is used; the downgrade setting is a test
// switch, which the shipped program does not take.
TEST_P(ResourceCommandsOnEitherKey, UsesOnlyWhatItsKeySigned)
{
    ScopedEnv allowed("VORLANE_RESOURCE_ALLOW_DOWNGRADE", "1");
    std::string zip = package_zip("v2");
    publish("scripts", "2.0.0", zip);
    // The same text is signed first by the wrong key and then by the right one, so the signature
    // is the only difference between the refused and the accepted call. It has no format_version,
    // unlike the manifest from publish(), and is accepted all the same.
    auto manifest = Json { { "resources", m_items } }.dump();
    m_server.set_manifest_signed_by(manifest, m_other);
    auto forged = call("download_resource", { { "name", "scripts" }, { "version", "2.0.0" } });
    ASSERT_TRUE(forged.is_error());
    EXPECT_EQ(forged.error().message, "Resource manifest signature is invalid: the signature was made with a different key");
    EXPECT_TRUE(file_requests().empty());

    m_server.set_manifest(manifest);
    auto installed = call("download_resource", { { "name", "scripts" }, { "version", "2.0.0" } });
    ASSERT_TRUE(installed.has_value()) << installed.error().message;
    EXPECT_EQ(read_file(root() / "scripts" / "vl_publish_runtime.cjs"), "v2");

    // Without this the manifest would still hold 2.0.0 next to the older version.
    m_items = Json::array();
    publish("scripts", "1.0.0", package_zip("v1"));
    auto older = call("download_resource", { { "name", "scripts" }, { "version", "1.0.0" } });
    // The setting is in force for both runs, but it only counts where the test switches are on. On
    // the built-in path the older version is refused and the v2 files stay.
    if (GetParam() == KeyPath::TestSwitch) {
        ASSERT_TRUE(older.has_value()) << older.error().message;
        EXPECT_EQ(read_file(root() / "scripts" / "vl_publish_runtime.cjs"), "v1");
    } else {
        ASSERT_TRUE(older.is_error());
        EXPECT_EQ(older.error().message, "Resource scripts version 1.0.0 is older than the installed version 2.0.0");
        EXPECT_EQ(read_file(root() / "scripts" / "vl_publish_runtime.cjs"), "v2");
    }
}

INSTANTIATE_TEST_SUITE_P(KeyPaths, ResourceCommandsOnEitherKey, ::testing::Values(KeyPath::TestSwitch, KeyPath::BuiltIn),
    [](const auto& info) { return key_path_name(info.param); });

TEST_F(ResourceCommands, FontPackageOfUnknownSizeInstallsBelowFontPackages)
{
    // Two top-level folders: nothing is unwrapped.
    std::string zip = build_zip({ { "font-001/a.ttf", std::string(100 * 1024, 'a'), 0 }, { "extra/b.txt", "b" } });
    m_server.set_file("font-001.zip", zip);
    // Added by hand because publish() writes the zip's real size, and this test needs a manifest
    // that declares 0.
    m_items.push_back({ { "name", "font-001" }, { "version", "1" }, { "size", 0 }, { "sha256", sha256_hex(zip) }, { "url", m_server.file_url("font-001.zip") } });
    m_server.set_manifest(Json { { "resources", m_items } }.dump());
    write_file(root() / "font-packages" / "font-001" / "old.ttf", "old");
    ASSERT_TRUE(call("download_resource", { { "name", "font-001" }, { "version", "1" } }).has_value());
    EXPECT_EQ(read_file(root() / "font-packages" / "font-001" / "extra" / "b.txt"), "b");
    // The inner font-001 folder stays, although it is named like the package, because extra/ lies
    // next to it. A zip with that one folder alone would have lost this level.
    EXPECT_TRUE(fs::exists(root() / "font-packages" / "font-001" / "font-001" / "a.ttf"));
    EXPECT_FALSE(fs::exists(root() / "font-packages" / "font-001" / "old.ttf"));
    EXPECT_FALSE(fs::exists(root() / "font-packages" / "font-001.bak"));
    EXPECT_FALSE(fs::exists(root() / "font-001"));
    auto events = m_events.payloads("resource-update:progress");
    ASSERT_GE(events.size(), 2u);
    // Stops before the last event, which is "installed" and not a download report. With a declared
    // size of 0 the reports give a total of 1 and 100 percent from the start, so a division by
    // zero cannot show up in them.
    for (size_t i = 0; i + 1 < events.size(); ++i) {
        EXPECT_EQ(events[i]["total"], 1);
        EXPECT_EQ(events[i]["percent"], 100);
    }
}

TEST_F(ResourceCommands, DownloadResumesRestartsAndVerifies)
{
    std::string zip = package_zip("v2");
    fs::create_directories(cache());
    fs::path part = cache() / "scripts-2.zip.part";

    // The last field is the least the first progress event may report, and 0 skips the progress
    // checks. Resuming after 1,000 bytes must report at least 1,001, that is the old bytes and one
    // new one. A restart must count from the beginning, so 1 is enough there.
    struct Case {
        const char* name;
        UpdateStandIn::Mode mode;
        std::string part_before;
        std::vector<std::string> expected_requests;
        uint64_t first_downloaded_at_least;
    } cases[] = {
        // A server honouring ranges continues after the 1,000 bytes already there.
        { "resume", UpdateStandIn::Mode::HonourRange, zip.substr(0, 1000), { "/files/scripts.zip bytes=1000-" }, 1001 },
        // A server ignoring the range sends everything again; the part restarts.
        { "ignored range", UpdateStandIn::Mode::IgnoreRange, std::string(1000, 'g'), { "/files/scripts.zip bytes=1000-" }, 1 },
        // A complete part is only verified.
        { "complete part", UpdateStandIn::Mode::HonourRange, zip, {}, 0 },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_items = Json::array();
        publish("scripts", "2", zip, c.mode);
        // The previous row left a verified zip in the cache. If it stayed, the command would
        // install from it and never look at the part file.
        fs::remove(cache() / "scripts-2.zip");
        write_file(part, c.part_before);
        m_server.http().clear_requests();
        m_events.clear();
        auto reply = call("download_resource", { { "name", "scripts" }, { "version", "2" } });
        ASSERT_TRUE(reply.has_value()) << reply.error().message;
        EXPECT_EQ(file_requests(), c.expected_requests);
        EXPECT_EQ(read_file(cache() / "scripts-2.zip"), zip);
        EXPECT_FALSE(fs::exists(part));
        auto events = m_events.payloads("resource-update:progress");
        // The complete part causes no download, so that row makes no promise about download events
        // and its list is not indexed.
        if (c.first_downloaded_at_least > 0) {
            EXPECT_GE(events.front()["downloaded"].get<uint64_t>(), c.first_downloaded_at_least);
            EXPECT_EQ(events[events.size() - 2]["downloaded"], zip.size());
        }
    }
    // A part that is larger than the file: the server answers 416, the part is
    // checked, fails the checksum, and the next attempt starts fresh.
    fs::remove(cache() / "scripts-2.zip");
    write_file(part, zip + "trailing");
    m_items = Json::array();
    publish("scripts", "2", zip, UpdateStandIn::Mode::HonourRange);
    Json item = m_items[0];
    // The part has 8 bytes more than the file on the server, but the manifest now declares 100
    // more. The part therefore still looks incomplete, and the command asks for a range that
    // begins past the end of the file. With the true size declared, the request might not be made
    // at all.
    item["size"] = zip.size() + 100;
    m_items[0] = item;
    m_server.set_manifest(Json { { "resources", m_items } }.dump());
    auto mismatch = call("download_resource", { { "name", "scripts" }, { "version", "2" } });
    ASSERT_TRUE(mismatch.is_error());
    // The checksum in the message belongs to the overlong part, so only the text before it is
    // compared.
    EXPECT_EQ(mismatch.error().message.rfind("Checksum mismatch for scripts: expected " + sha256_hex(zip) + ", got ", 0), 0u) << mismatch.error().message;
    EXPECT_FALSE(fs::exists(part));
    // Succeeds with the manifest still declaring 100 bytes too many: the checksum decides whether
    // a download is good, not the size.
    EXPECT_TRUE(call("download_resource", { { "name", "scripts" }, { "version", "2" } }).has_value());
}

TEST_F(ResourceCommands, FailuresKeepWhatTheNextAttemptNeeds)
{
    std::string zip = package_zip("v3");
    publish("scripts", "3", zip, UpdateStandIn::Mode::CutMidBody);
    auto cut = call("download_resource", { { "name", "scripts" }, { "version", "3" } });
    ASSERT_TRUE(cut.is_error());
    EXPECT_EQ(cut.error().message.rfind("Download stream error: ", 0), 0u) << cut.error().message;
    // The server sends half of the body and breaks off. What arrived stays in the part file for
    // the next attempt.
    EXPECT_EQ(fs::file_size(cache() / "scripts-3.zip.part"), zip.size() / 2);

    m_server.set_mode("scripts.zip", UpdateStandIn::Mode::NotFound);
    auto missing = call("download_resource", { { "name", "scripts" }, { "version", "3" } });
    ASSERT_TRUE(missing.is_error());
    EXPECT_EQ(missing.error().message, "Download scripts returned status 404 Not Found");
    // A reply of 404 must neither empty the part nor write the error page into it.
    EXPECT_EQ(fs::file_size(cache() / "scripts-3.zip.part"), zip.size() / 2);

    m_server.set_mode("scripts.zip", UpdateStandIn::Mode::HonourRange);
    m_server.http().clear_requests();
    ASSERT_TRUE(call("download_resource", { { "name", "scripts" }, { "version", "3" } }).has_value());
    // The range starts at the length of the kept part. For a zip of 1,001 bytes that would be
    // "bytes=500-", because the division rounds down.
    EXPECT_EQ(file_requests(), (std::vector<std::string> { "/files/scripts.zip bytes=" + std::to_string(zip.size() / 2) + "-" }));
    EXPECT_EQ(read_file(root() / "scripts" / "vl_publish_runtime.cjs"), "v3");

    // A wrong (here: upper-case) digest never matches; the zip is deleted.
    m_items = Json::array();
    std::string upper = sha256_hex(zip);
    for (auto& c : upper)
        c = char(std::toupper(c));
    // The content is intact and only the case of the declared digest differs, so this shows that
    // the comparison is exact and does not fold case.
    publish("other", "1", zip, UpdateStandIn::Mode::HonourRange, upper);
    auto bad = call("download_resource", { { "name", "other" }, { "version", "1" } });
    ASSERT_TRUE(bad.is_error());
    EXPECT_EQ(bad.error().message, "Checksum mismatch for other: expected " + upper + ", got " + sha256_hex(zip));
    EXPECT_FALSE(fs::exists(cache() / "other-1.zip"));
    EXPECT_FALSE(fs::exists(root() / "other"));

    auto unknown = call("download_resource", { { "name", "nothing" }, { "version", "1" } });
    ASSERT_TRUE(unknown.is_error());
    EXPECT_EQ(unknown.error().message, "Resource 'nothing' not found in manifest");
}

TEST_F(ResourceCommands, ManifestMustBeSignedAndNamesPlain)
{
    std::string zip = package_zip("v");
    publish("scripts", "1", zip);
    m_server.set_manifest(Json { { "resources", m_items } }.dump(), true);
    auto forged = call("check_resource_updates");
    ASSERT_TRUE(forged.is_error());
    EXPECT_EQ(forged.error().message, "Resource manifest signature is invalid: the signature was made with a different key");
    // Installing checks the signature for itself and does not depend on an earlier
    // check_resource_updates call.
    auto install = call("download_resource", { { "name", "scripts" }, { "version", "1" } });
    ASSERT_TRUE(install.is_error());
    EXPECT_TRUE(file_requests().empty());

    // Name and version both become parts of paths, such as cache/scripts-1.zip and the install
    // folder. A separator or ".." in either could lead out of those folders, so they are refused
    // before any download.
    for (auto [name, version, expected] : {
             std::tuple { "../evil", "1", "Invalid resource name '../evil'" },
             std::tuple { "scripts", "../../1", "Invalid resource version '../../1' for scripts" },
             std::tuple { "..", "1", "Invalid resource name '..'" },
         }) {
        Json items = Json::array({ { { "name", name }, { "version", version }, { "size", zip.size() }, { "sha256", sha256_hex(zip) }, { "url", m_server.file_url("scripts.zip") } } });
        // This manifest is properly signed, so the refusal below comes from the name or version
        // and not from the signature.
        m_server.set_manifest(Json { { "resources", items } }.dump());
        auto refused = call("download_resource", { { "name", name }, { "version", version } });
        ASSERT_TRUE(refused.is_error());
        EXPECT_EQ(refused.error().message, expected);
    }
    EXPECT_TRUE(file_requests().empty());

    // Only development builds take a manifest URL from the page; echoing the
    // default one back is fine.
    m_server.set_manifest(Json { { "resources", Json::array() } }.dump());
    auto foreign = call("check_resource_updates", { { "manifestUrl", "http://127.0.0.1:1/other.json" } });
    ASSERT_TRUE(foreign.is_error());
    EXPECT_EQ(foreign.error().message, "A manifest URL from the page is accepted only in development builds");
    auto echoed = call("check_resource_updates", { { "manifestUrl", m_server.manifest_url() } });
    ASSERT_TRUE(echoed.has_value()) << echoed.error().message;
    EXPECT_EQ(echoed.value(), (Json { { "success", true }, { "updates", Json::array() }, { "manifest_url", m_server.manifest_url() } }));

    {
        // Without the setting the key built into the program decides: not the test server's.
        ScopedEnv no_key("VORLANE_UPDATE_PUBKEY", std::nullopt);
        auto foreign_key = call("check_resource_updates");
        ASSERT_TRUE(foreign_key.is_error());
        EXPECT_EQ(foreign_key.error().message, "Resource manifest signature is invalid: the signature was made with a different key");
    }
    ScopedEnv bad_key("VORLANE_UPDATE_PUBKEY", "bm90IGEga2V5");
    // A setting that cannot be used as a key gives its own error. The command does not quietly go
    // on with the built-in key, which would have reported a different key instead.
    auto unchecked = call("check_resource_updates");
    ASSERT_TRUE(unchecked.is_error());
    EXPECT_EQ(unchecked.error().message.rfind("Resource manifest signature cannot be checked: ", 0), 0u) << unchecked.error().message;
}

// Takes the place of rename and fails with EXDEV, the error a real rename gives between two file
// systems. This forces the copy path on a machine where the rename would work.
int rename_across_devices(const char*, const char*)
{
    errno = EXDEV;
    return -1;
}

TEST_F(ResourceCommands, OtherVolumeInstallsByRenameAndCopiesHonestly)
{
    // The resource folder on another volume than the data folder: staging
    // lives beside the install folder, so the swap is still a rename.
    fs::path shm = "/dev/shm";
    // st_dev tells which file system a path is on. If both paths share one, the first half of the
    // test would prove nothing, so it is skipped.
    struct stat shm_info {}, home_info {};
    if (::stat(shm.c_str(), &shm_info) != 0 || ::stat(m_home.root().c_str(), &home_info) != 0 || shm_info.st_dev == home_info.st_dev)
        GTEST_SKIP() << "needs /dev/shm on its own volume";
    // The process id keeps test runs that go on at the same time apart, and the removal clears
    // what an earlier process with the same id may have left.
    fs::path other_volume = shm / ("vorlane-res-" + std::to_string(::getpid()));
    fs::remove_all(other_volume);
    fs::create_directories(other_volume);
    // Replaces the fixture's install folder until the test ends, so the checks here use
    // other_volume and not root().
    ScopedEnv resources("VORLANE_RESOURCE_INSTALL_DIR", other_volume.string());
    write_file(other_volume / "scripts" / "vl_publish_runtime.cjs", "old");
    ASSERT_TRUE(record_installed_resource(m_app, "scripts", "8").has_value());
    publish("scripts", "9", package_zip("new"));
    ASSERT_TRUE(call("download_resource", { { "name", "scripts" }, { "version", "9" } }).has_value());
    EXPECT_EQ(read_file(other_volume / "scripts" / "vl_publish_runtime.cjs"), "new");
    EXPECT_FALSE(logged("rename across devices"));
    // Anything else in the folder would be a leftover, such as the staging folder or the .bak
    // copy.
    for (auto& entry : fs::directory_iterator(other_volume))
        EXPECT_EQ(entry.path().filename(), "scripts");

    // Where a copy cannot be avoided, the entry carries the new tree's hash
    // while it runs; a failure inside it puts the old folder and entry back.
    set_resource_rename_for_testing(rename_across_devices);
    static fs::path s_target;
    static std::string s_state_during_copy;
    // Assigned separately because a static is initialised only once per process; a repeated run of
    // the test would otherwise keep the first path.
    s_target = other_volume / "scripts";
    // When the warning about copying appears, this puts a plain file where the folder belongs.
    // Creating the directory then fails inside the copy, after the swap has begun, and the install
    // has to undo its steps.
    g_log_hook = [](std::string_view line) {
        if (line.find("fallback to copy+remove") != std::string_view::npos)
            write_file(s_target, "in the way");
    };
    m_items = Json::array();
    publish("scripts", "10", package_zip("newer"));
    auto failed = call("download_resource", { { "name", "scripts" }, { "version", "10" } });
    ASSERT_TRUE(failed.is_error());
    EXPECT_EQ(failed.error().message.rfind("Failed to install resource scripts: Failed to install " + s_target.string() + ": Failed to create dir " + s_target.string() + ": ", 0), 0u) << failed.error().message;
    // "new" is the content of version 9, installed above by rename. The failed version 10 must
    // leave that folder, its entry and no mark behind.
    EXPECT_EQ(read_file(other_volume / "scripts" / "vl_publish_runtime.cjs"), "new");
    EXPECT_FALSE(fs::exists(other_volume / "scripts.bak"));
    EXPECT_FALSE(fs::exists(other_volume / ".scripts.staging"));
    auto state = read_installed_state(m_app).value();
    ASSERT_EQ(state.size(), 1u);
    EXPECT_EQ(state[0].version, "9");
    EXPECT_FALSE(state[0].installing);

    // Without the obstacle the copy installs, warning once; while it runs the
    // entry is marked and carries the tree's hash.
    static fs::path s_state;
    s_state = state_file();
    // Reads the state file at the moment the copy starts. By the time the command returns the mark
    // is gone again, so it could not be seen from outside.
    g_log_hook = [](std::string_view line) {
        if (line.find("fallback to copy+remove") != std::string_view::npos)
            s_state_during_copy = read_file(s_state);
    };
    ASSERT_TRUE(call("download_resource", { { "name", "scripts" }, { "version", "10" } }).has_value());
    set_resource_rename_for_testing(nullptr);
    // The hash noted before the copy equals that of the finished folder. This is what later tells
    // a complete copy from one that was cut short.
    EXPECT_NE(s_state_during_copy.find("\"tree_hash\": \"" + resource_tree_hash(other_volume / "scripts").value() + "\""), std::string::npos) << s_state_during_copy;
    EXPECT_EQ(read_file(other_volume / "scripts" / "vl_publish_runtime.cjs"), "newer");
    EXPECT_EQ(read_installed_state(m_app).value()[0].version, "10");
    EXPECT_TRUE(logged("[ResourceUpdate] rename across devices ("));
    fs::remove_all(other_volume);
}

TEST_F(ResourceCommands, HalfCopiedFolderIsNeverListed)
{
    // These files are all present on purpose: judged by them alone the folder would count as
    // installed, and only the mark in the state file says otherwise.
    for (auto marker : { "vl_publish_runtime.cjs", "node_modules/playwright/package.json", "node_modules/playwright-core/package.json" })
        write_file(root() / "scripts" / marker, "x");
    // The values are the new version, the previous one, whether there was an old folder, and the
    // expected hash of the new tree. "0000" is not the hash of this folder, so the copy counts as
    // unfinished.
    PendingInstall pending { "2", std::string("1"), true, std::string("0000") };
    ASSERT_TRUE(mark_resource_installing(m_app, "scripts", pending).has_value());
    write_file(root() / "scripts.bak" / "vl_publish_runtime.cjs", "old");
    auto listed = call("get_installed_resources").value()["resources"];
    EXPECT_EQ(listed, Json::array()) << listed.dump();
    publish("scripts", "2", package_zip("v2"));
    auto check = call("check_resource_updates").value()["updates"];
    ASSERT_EQ(check.size(), 1u);
    EXPECT_EQ(check[0]["version"], "2");

    // The copy finished (its hash is the recorded one): it counts, as the new version.
    pending.tree_hash = resource_tree_hash(root() / "scripts").value();
    ASSERT_TRUE(mark_resource_installing(m_app, "scripts", pending).has_value());
    EXPECT_EQ(call("get_installed_resources").value()["resources"], (Json::array({ { { "name", "scripts" }, { "version", "2" } } })));
    // Listing only judges the folder and leaves the mark in place. Clearing it is the work of the
    // recovery step at start-up.
    EXPECT_NE(read_file(state_file()).find("\"installing\""), std::string::npos);
}

TEST_F(ResourceCommands, StartUpFinishesOrUndoesAnInterruptedInstall)
{
    // Each case is the disk and state a kill leaves at one step of a swap.
    auto old_tree = [&] { write_file(root() / "tools.bak" / "f", "old"); };
    auto new_tree = [&](const fs::path& at) { write_file(at / "f", "new"); };
    // The rows follow from two questions. Without a hash the new tree came by rename, so a folder
    // next to tools.bak is whole and version 2 stays. With a hash that differs from the folder's,
    // the copy was cut short and the old folder comes back as version 1. A first install has
    // nothing to go back to, so its entry and its partial folder both disappear.
    struct Case {
        const char* name;
        PendingInstall pending;
        std::function<void()> disk;
        std::optional<std::string> version_after; // none: no entry
        std::optional<std::string> content_after; // none: no folder
    } cases[] = {
        { "marked, old folder untouched", { "2", "1", true, {} }, [&] { write_file(root() / "tools" / "f", "old"); }, "1", "old" },
        { "old folder moved aside", { "2", "1", true, {} }, old_tree, "1", "old" },
        { "new tree renamed in", { "2", "1", true, {} }, [&] { old_tree(); new_tree(root() / "tools"); }, "2", "new" },
        { "half copied", { "2", "1", true, std::string(64, '0') }, [&] { old_tree(); write_file(root() / "tools" / "partial", "p"); }, "1", "old" },
        { "first install, nothing in place", { "2", std::nullopt, false, {} }, [] {}, std::nullopt, std::nullopt },
        { "first install, half copied", { "2", std::nullopt, false, std::string(64, '0') }, [&] { write_file(root() / "tools" / "partial", "p"); }, std::nullopt, std::nullopt },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Folder and state file are both wiped, since a leftover .bak or entry would turn the next
        // row into a different case.
        fs::remove_all(root());
        fs::remove(state_file());
        c.disk();
        // Every row starts with a staging folder left behind; recovery has to remove it whichever
        // way the install ends.
        write_file(root() / ".tools.staging" / "tools" / "f", "staged");
        ASSERT_TRUE(mark_resource_installing(m_app, "tools", c.pending).has_value());
        recover_interrupted_resource_installs(m_app);
        auto state = read_installed_state(m_app).value();
        if (c.version_after) {
            ASSERT_EQ(state.size(), 1u);
            EXPECT_EQ(state[0].version, *c.version_after);
            EXPECT_FALSE(state[0].installing);
        } else {
            EXPECT_TRUE(state.empty());
        }
        if (c.content_after)
            EXPECT_EQ(read_file(root() / "tools" / "f"), *c.content_after);
        else
            EXPECT_FALSE(fs::exists(root() / "tools"));
        EXPECT_FALSE(fs::exists(root() / "tools.bak"));
        EXPECT_FALSE(fs::exists(root() / ".tools.staging"));
    }

    // Through a real start-up: the headless tool runs the setup step.
    fs::remove_all(root());
    fs::remove(state_file());
    old_tree();
    ASSERT_TRUE(mark_resource_installing(m_app, "tools", { "2", "1", true, {} }).has_value());
    // Listing by itself repairs nothing, so the folder moved back from tools.bak can only be the
    // work of the start-up before the command.
    auto run = run_invoke({ "get_installed_resources", "{}" }, {}, { { "VORLANE_RESOURCE_INSTALL_DIR", root().string() } });
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(Json::parse(run.out)["resources"], (Json::array({ { { "name", "tools" }, { "version", "1" } } })));
    EXPECT_EQ(read_file(root() / "tools" / "f"), "old");
}

TEST_F(ResourceCommands, NoDowngradeUnlessTheSettingSaysSo)
{
    for (auto marker : { "vl_publish_runtime.cjs", "node_modules/playwright/package.json", "node_modules/playwright-core/package.json" })
        write_file(root() / "scripts" / marker, "x");
    // The parts are compared as numbers from the left: in 1.1.9 against 1.2.0 the second part
    // decides, 1 below 2, and the 9 no longer matters.
    ASSERT_TRUE(record_installed_resource(m_app, "scripts", "1.2.0").has_value());
    std::string zip = package_zip("old");
    publish("scripts", "1.1.9", zip);
    auto check = call("check_resource_updates");
    ASSERT_TRUE(check.has_value()) << check.error().message;
    EXPECT_EQ(check.value()["updates"], Json::array());
    EXPECT_TRUE(logged("[ResourceUpdate] scripts version 1.1.9 is older than the installed version 1.2.0; not offered"));
    auto install = call("download_resource", { { "name", "scripts" }, { "version", "1.1.9" } });
    ASSERT_TRUE(install.is_error());
    EXPECT_EQ(install.error().message, "Resource scripts version 1.1.9 is older than the installed version 1.2.0");
    EXPECT_TRUE(file_requests().empty());
    // The refusal comes before the download and leaves the installed files as they were.
    EXPECT_EQ(read_file(root() / "scripts" / "vl_publish_runtime.cjs"), "x");

    {
        ScopedEnv allowed("VORLANE_RESOURCE_ALLOW_DOWNGRADE", "1");
        EXPECT_EQ(call("check_resource_updates").value()["updates"].size(), 1u);
        ASSERT_TRUE(call("download_resource", { { "name", "scripts" }, { "version", "1.1.9" } }).has_value());
        EXPECT_EQ(read_file(root() / "scripts" / "vl_publish_runtime.cjs"), "old");
    }

    // Build metadata is a plain path component, and versions that do not
    // read as numbers (a tree hash) are only ever compared for equality.
    m_items = Json::array();
    publish("scripts", "1.2.0+b1", zip);
    ASSERT_TRUE(call("download_resource", { { "name", "scripts" }, { "version", "1.2.0+b1" } }).has_value());
    EXPECT_TRUE(fs::exists(cache() / "scripts-1.2.0+b1.zip"));
    // 64 letters have no order against 1.2.0+b1, so the package is neither refused as older nor
    // taken as newer. It is offered because the two texts differ.
    ASSERT_TRUE(record_installed_resource(m_app, "scripts", std::string(64, 'a')).has_value());
    EXPECT_EQ(call("check_resource_updates").value()["updates"].size(), 1u);
}

TEST_F(ResourceCommands, CheckListsBaselinesAndWarns)
{
    std::string zip = package_zip("v");
    // "scripts" present on disk without a state entry.
    for (auto marker : { "vl_publish_runtime.cjs", "node_modules/playwright/package.json", "node_modules/playwright-core/package.json" })
        write_file(root() / "scripts" / marker, "x");
    // A font package recorded at the manifest's version.
    write_file(root() / "font-packages" / "font-003" / "USMCCyuanjiantecu.otf", "font");
    // cover-engine recorded at its tree hash, then one model file changed.
    for (auto marker : { "models/core_segment_engine_v2.onnx", "python-runtime/bin/python3", "python-runtime/extract_cover_person.py", "python-runtime/_compiled/extract_cover_person.so", "python-runtime/modules/segment.so" })
        write_file(root() / "cover-engine" / marker, "m");
    std::string cover_hash = resource_tree_hash(root() / "cover-engine").value();
    // The hash was taken before this change. State and manifest therefore agree on the version
    // while the files no longer match it, and the package must be offered again.
    write_file(root() / "cover-engine" / "models/core_segment_engine_v2.onnx", "changed");
    ASSERT_TRUE(record_installed_resource(m_app, "font-003", "7").has_value());
    ASSERT_TRUE(record_installed_resource(m_app, "cover-engine", cover_hash).has_value());
    // Recorded but with no folder on disk, so it has to be offered although the version is the
    // manifest's.
    ASSERT_TRUE(record_installed_resource(m_app, "gone", "1").has_value());
    write_file(root() / "native-tools" / "bin" / "tool", "t");
    // An empty font folder does not count as an installed package and must not turn up in the list
    // of installed resources.
    fs::create_directories(root() / "font-packages" / "font-009");

    publish("scripts", "2.0", zip);
    publish("font-003", "7", zip);
    publish("cover-engine", cover_hash, zip);
    publish("gone", "1", zip);
    // A second entry for a name already published. Each manifest entry is judged by itself, so
    // both versions of scripts are offered.
    publish("scripts", "2.1", zip);

    auto first = call("check_resource_updates");
    ASSERT_TRUE(first.has_value()) << first.error().message;
    std::vector<std::string> listed;
    for (auto& update : first.value()["updates"])
        listed.push_back(update["name"].get<std::string>() + "@" + update["version"].get<std::string>());
    // The order is that of the manifest. font-003 is missing because its version matches and its
    // files are there.
    EXPECT_EQ(listed, (std::vector<std::string> { "scripts@2.0", "cover-engine@" + cover_hash, "gone@1", "scripts@2.1" }));
    EXPECT_EQ(first.value()["updates"][0]["size"], zip.size());
    EXPECT_EQ(first.value()["manifest_url"], m_server.manifest_url());
    // A folder without an entry gets its own tree hash as the baseline version. That is no number
    // to compare with 2.0, so the published versions count as different and are offered.
    std::string scripts_hash = resource_tree_hash(root() / "scripts").value();
    EXPECT_TRUE(logged("[ResourceUpdate] scripts baseline initialized (version " + scripts_hash + ")"));
    EXPECT_TRUE(logged("[ResourceUpdate] cover-engine state version matches but files hash differs (state " + cover_hash));
    EXPECT_TRUE(logged("[ResourceUpdate] gone state is up-to-date but files are missing, reinstalling"));
    EXPECT_TRUE(logged("[ResourceUpdate] font-003 up-to-date (version 7)"));
    EXPECT_TRUE(logged("[ResourceUpdate] Check finished: 4 update(s) available"));

    auto state = read_installed_state(m_app).value();
    // The baseline entry is written during the check and goes after the entries that were already
    // there.
    ASSERT_EQ(state.back().name, "scripts");
    EXPECT_EQ(state.back().version, scripts_hash);

    auto installed = call("get_installed_resources");
    ASSERT_TRUE(installed.has_value()) << installed.error().message;
    auto resources = installed.value()["resources"];
    std::vector<std::string> names;
    for (auto& resource : resources)
        names.push_back(resource["name"].get<std::string>() + "=" + resource["version"].get<std::string>());
    // The first three come from the state file in its order, with "gone" left out for lack of
    // files. What follows was found on disk, and sorting it keeps the check independent of the
    // order in which folders are read.
    std::sort(names.begin() + 3, names.end());
    // cover-engine is still listed with its recorded version, although a file was changed: the
    // list does not compare hashes for finished entries. native-tools has files but no entry and
    // so gets "local-files".
    EXPECT_EQ(names, (std::vector<std::string> { "font-003=7", "cover-engine=" + cover_hash, "scripts=" + scripts_hash, "native-tools=local-files" }));

    auto config = call("get_updater_config");
    ASSERT_TRUE(config.has_value());
    EXPECT_EQ(config.value(), (Json { { "resource_manifest_url", m_server.manifest_url() }, { "resource_install_dir", root().string() }, { "app_data_dir", m_home.data_dir().string() } }));
}

// No update server is started here, so the reply has to come from the settings alone. Passing them
// to the tool's own environment also shows that the command is reachable from outside and not just
// through the table the fixture searches.
TEST(ResourceCommandWiring, UpdaterConfigThroughTheBridge)
{
    ScopedHome home;
    auto run = run_invoke({ "get_updater_config", "{}" }, {}, { { "VORLANE_RESOURCE_INSTALL_DIR", (home.root() / "r").string() }, { "VORLANE_RESOURCE_MANIFEST_URL", "http://127.0.0.1:9/m.json" } });
    ASSERT_EQ(run.exit_code, 0) << run.err;
    auto reply = Json::parse(run.out);
    EXPECT_EQ(reply["resource_manifest_url"], "http://127.0.0.1:9/m.json");
    EXPECT_EQ(reply["resource_install_dir"], (home.root() / "r").string());
}

}
