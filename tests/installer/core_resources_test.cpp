/*
 * Runs the installer's command as a separate process against a local update server and checks its
 * exit code, progress events, messages, installed tree, state file and download cache. A test
 * publishes packages, which serves their archives and a signed manifest, then installs and
 * compares what the run reported and left on disk. The server address and key reach the child
 * process through environment variables, so they must be set before it starts. Cache and state
 * live in the temporary home and outlast a run, so later steps in a test build on what earlier
 * ones left, and deleting the install folder alone does not empty the cache.
 */
#include <base/files.h>
#include <base/json.h>
#include <base/strings.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <optional>
#include <packages/resource_formats.h>
#include <services/resource_manager.h>
#include <commands/command.h>
#include <support/core_packages.h>
#include <support/test_env.h>
#include <support/update_stand_in.h>
#include <support/zip_writer.h>
#include <sys/stat.h>
#include <set>
#include <thread>

using namespace vorlane;
using namespace vorlane::testing;
namespace fs = std::filesystem;

namespace {

struct InstallRun {
    // Starts at -1, so a run that has not finished cannot pass for a successful one.
    int exit_code = -1;
    std::string reply;
    // The last line of standard error that is not an event, filled in only when the exit code is
    // not 0.
    std::string failure;
    std::vector<Json> events;
    std::vector<std::string> diagnostics; // other lines of standard error
};

// The update server with the core packages and the installer's twin run
// against it with --events, in a fresh home. The manifest is signed with a
// throw-away key that VORLANE_UPDATE_PUBKEY names, or (for the tests that
// run both ways) with the key built in, the twin running as the shipped
// installer does: its test switches off and that variable naming another
// key, `m_other`, which must not count.
class CoreResources : public ::testing::Test {
protected:
    // When no built-in key is available a throw-away key takes its place, so that the fixture can
    // still be constructed; SetUp of the parameterised fixture then skips the test before its body
    // runs.
    explicit CoreResources(KeyPath path = KeyPath::TestSwitch)
        : m_server(path == KeyPath::BuiltIn ? TestSigningKey::built_in().value_or(TestSigningKey()) : TestSigningKey())
        , m_shipped("VORLANE_TEST_SWITCHES", path == KeyPath::BuiltIn ? std::optional<std::string>("off") : std::nullopt)
        , m_key("VORLANE_UPDATE_PUBKEY", (path == KeyPath::BuiltIn ? m_other : m_server.key()).public_key_setting())
        , m_address("VORLANE_RESOURCE_MANIFEST_URL", m_server.manifest_url())
    {
        // The map sorts by name, so the fixtures' own order is kept separately in m_order.
        // Packages a test adds straight to m_packages stay out of m_order, and so out of
        // publish_all and of totals summed over it.
        for (auto& package : core_package_fixtures()) {
            m_packages[package.name] = package;
            m_order.push_back(package.name);
        }
    }

    // Publishes the given packages (by name, in this order), as they are or changed by `edit`.
    void publish(const std::vector<std::string>& names, const std::function<void(Json&)>& edit = {})
    {
        // The array keeps the order of `names`, which is also the order in which the tests expect
        // the packages to be requested and installed.
        Json resources = Json::array();
        for (auto& name : names) {
            auto& package = m_packages.at(name);
            // The mode is read here, so a test must fill m_modes before it publishes; afterwards
            // it has to change the mode on the server itself.
            m_server.set_file(name + ".zip", package.zip, m_modes.contains(name) ? m_modes[name] : UpdateStandIn::Mode::HonourRange);
            Json item { { "name", name }, { "version", package.version }, { "size", package.zip.size() }, { "sha256", package.sha256 }, { "url", m_server.file_url(name + ".zip") } };
            // The edit comes after the archive was handed to the server, so it changes only what
            // the manifest claims. This is how a test gets a wrong digest or size for intact
            // bytes.
            if (edit)
                edit(item);
            resources.push_back(item);
        }
        m_server.set_manifest(Json { { "format_version", 1 }, { "resources", resources } }.dump());
    }
    void publish_all() { publish(m_order); }

    // Blocks until the installer exits, then sorts its standard error into events, a failure and
    // other lines. Expected failures are returned, not asserted, so each test decides what the
    // exit code should be.
    InstallRun install(const fs::path& dir, const Json& extra = Json::object())
    {
        Json args { { "dir", dir.string() } };
        // Keys in `extra` are added to the arguments and would replace `dir` if they named it.
        args.update(extra);
        auto tool = run_program(VORLANE_INSTALLER_INVOKE_PATH, { "--events", "install_core_resources", args.dump() });
        InstallRun run;
        run.exit_code = tool.exit_code;
        run.reply = tool.out;
        std::vector<std::string> lines;
        for (auto& line : split(tool.err, '\n')) {
            if (line.empty())
                continue;
            // The last argument turns exceptions off: a line that is not JSON gives a discarded
            // value and is kept as plain text.
            auto parsed = Json::parse(line, nullptr, false);
            // A line such as `5` is valid JSON too, so it must be an object with an "event" key
            // before it counts as an event.
            if (!parsed.is_discarded() && parsed.is_object() && parsed.contains("event")) {
                EXPECT_EQ(parsed["event"], "installer:resource-progress");
                run.events.push_back(parsed["payload"]);
            } else {
                lines.push_back(line);
            }
        }
        // A failed run ends with its reason. It is taken off the list so that the diagnostics hold
        // only the notices printed before it.
        if (run.exit_code != 0 && !lines.empty()) {
            run.failure = lines.back();
            lines.pop_back();
        }
        run.diagnostics = lines;
        return run;
    }

    // Shortens the events to the sequence of steps. Downloading events carry no name here and
    // equal neighbours merge, so "starting", three progress events and an install of fonts become
    // "starting", "downloading", "installed fonts". The number of progress events depends on how
    // the bytes arrive, so tests must not rely on it.
    std::vector<std::string> statuses(const InstallRun& run) const
    {
        std::vector<std::string> out;
        for (auto& event : run.events) {
            std::string status = event["status"];
            // The closing "installed" event of a run with nothing to do has no name, and stays a
            // bare "installed".
            if (status != "downloading" && event.contains("name"))
                status += " " + event["name"].get<std::string>();
            if (out.empty() || out.back() != status)
                out.push_back(status);
        }
        return out;
    }

    // Lists package requests in order of arrival since the last clear_requests, leaving out those
    // for the manifest and its signature. A request for fonts.zip resumed at byte 100 reads
    // "fonts.zip bytes=100-".
    std::vector<std::string> file_requests()
    {
        std::vector<std::string> out;
        for (auto& request : m_server.http().requests()) {
            if (request.path.rfind("/files/", 0) != 0)
                continue;
            auto range = request.headers.find("Range");
            // "/files/" is 7 characters long, so what remains is the file name.
            out.push_back(request.path.substr(7) + (range != request.headers.end() ? " " + range->second : ""));
        }
        return out;
    }

    fs::path update() const { return m_home.data_dir() / "update"; }
    // What an install leaves beside the packages while it runs: "<name>.bak",
    // ".<name>.staging" (and the update folder's own "staging", which the
    // installer never uses: it stages beside the target).
    std::vector<std::string> work_folders(const fs::path& resources) const
    {
        std::vector<std::string> found;
        if (fs::exists(update() / "staging"))
            found.push_back((update() / "staging").string());
        for (auto folder : { resources, resources / "font-packages" }) {
            // With an error code a missing folder ends the loop at once instead of throwing;
            // font-packages usually does not exist in these tests.
            std::error_code error;
            for (fs::directory_iterator it(folder, error); !error && it != fs::directory_iterator(); it.increment(error))
                if (is_install_work_folder(it->path().filename().string()))
                    found.push_back(it->path().string());
        }
        return found;
    }
    fs::path cache() const { return update() / "cache"; }
    fs::path state_file() const { return update() / "installed-resources.json"; }
    // Builds the expected state file with the application's own serializer. Tests compare it byte
    // for byte, so the entries must be given in the order the installer writes them: a package
    // installed anew goes to the end, even if it had an entry before.
    std::string state_text(const std::vector<std::pair<std::string, std::string>>& entries) const
    {
        std::vector<InstalledResource> resources;
        for (auto& [name, version] : entries)
            resources.push_back({ name, version });
        return serialize_installed_state(resources);
    }
    const CorePackage& package(const std::string& name) const { return m_packages.at(name); }
    // The non-ASCII folder name makes the tests that use this folder cover such paths as well.
    fs::path install_dir() const { return m_home.root() / "apps" / "沃岚AI"; }

    ScopedHome m_home;
    // Members are constructed in the order declared here. The server and the second key must come
    // before the environment settings, which read the manifest address and a public key from them.
    UpdateStandIn m_server;
    TestSigningKey m_other;
    ScopedEnv m_shipped;
    ScopedEnv m_key;
    ScopedEnv m_address;
    std::map<std::string, CorePackage> m_packages;
    std::vector<std::string> m_order;
    // Packages without an entry are served with ranges honoured.
    std::map<std::string, UpdateStandIn::Mode> m_modes;
};

class CoreResourcesOnEitherKey : public CoreResources, public ::testing::WithParamInterface<KeyPath> {
protected:
    CoreResourcesOnEitherKey()
        : CoreResources(GetParam())
    {
    }
    // A constructor cannot skip a test, so the check waits until here, where skipping keeps the
    // body from running.
    void SetUp() override
    {
        if (GetParam() == KeyPath::BuiltIn && !signs_with_the_built_in_key())
            GTEST_SKIP() << "this build has a release key built in, not a key of its own";
    }
};

}

TEST_F(CoreResources, FreshInstallThenNothingToDo)
{
    // A font package of the application's own is never installed by the installer.
    m_packages["font-001"] = CorePackage { "font-001", "1", {}, pack_files({ { "a.ttf", "x" } }, "font-001"), {} };
    // The package was built with an empty digest, and the digest can only be computed once the
    // archive exists.
    m_packages["font-001"].sha256 = sha256_hex(m_packages["font-001"].zip);
    publish({ "cover-engine", "font-001", "native-tools", "scripts", "fonts" });

    // The spaces around the path must be trimmed: everything below is looked for under the plain
    // folder.
    auto run = install("  " + install_dir().string() + " ");
    ASSERT_EQ(run.exit_code, 0) << run.failure;
    // The command returns nothing, which arrives as a JSON null on standard output.
    EXPECT_EQ(run.reply, "null\n");
    EXPECT_EQ(statuses(run), (std::vector<std::string> { "starting", "downloading", "installed cover-engine", "downloading", "installed native-tools",
                                 "downloading", "installed scripts", "downloading", "installed fonts" }));

    // m_order does not hold font-001, so the total covers just the four packages that get
    // installed, matching "pending":4 although five are published.
    uint64_t total = 0;
    for (auto& name : m_order)
        total += package(name).zip.size();
    EXPECT_EQ(run.events.front().dump(), fmt::format(R"({{"pending":4,"status":"starting","total":{}}})", total));
    // Every downloading event, keys in byte order, figures as the rules give them.
    uint64_t completed = 0;
    // `current` and `last` follow the package being downloaded, `completed` the bytes of those
    // already installed. An installed event closes one package and resets the first two.
    std::string current;
    uint64_t last = 0;
    for (auto& event : run.events) {
        if (event["status"] == "installed") {
            EXPECT_EQ(event.dump(), fmt::format(R"({{"name":"{}","status":"installed","version":"{}"}})", current, package(current).version));
            completed += package(current).zip.size();
            // The last progress event before an install must have reported the whole archive, not
            // a figure just short of it.
            EXPECT_EQ(last, package(current).zip.size());
            current.clear();
            last = 0;
            continue;
        }
        if (event["status"] != "downloading")
            continue;
        std::vector<std::string> keys;
        for (auto& [key, value] : event.items())
            keys.push_back(key);
        EXPECT_EQ(keys, (std::vector<std::string> { "downloaded", "name", "overall_downloaded", "overall_percent", "overall_total", "percent", "status", "total" }));
        current = event["name"];
        uint64_t downloaded = event["downloaded"];
        uint64_t size = package(current).zip.size();
        // Strictly greater, and `last` starts at 0: a progress event without new bytes, the first
        // included, would fail.
        EXPECT_GT(downloaded, last);
        last = downloaded;
        EXPECT_EQ(event["total"], size);
        // Percentages are cut off, not rounded: 2 bytes of 3 give 66.
        EXPECT_EQ(event["percent"], uint64_t(double(downloaded) / double(size) * 100.0));
        EXPECT_EQ(event["overall_downloaded"], completed + downloaded);
        EXPECT_EQ(event["overall_total"], total);
        // With 100 bytes installed, 50 of the next package loaded and 400 in total, the overall
        // figure is 37, from 37.5.
        EXPECT_EQ(event["overall_percent"], uint64_t(double(completed + downloaded) / double(total) * 100.0));
    }

    // The tree: one-folder packages unpacked into their folder, the flat one as it is, tools executable.
    auto resources = install_dir() / "resources";
    for (auto& name : m_order) {
        for (auto& [path, content] : package(name).files)
            EXPECT_EQ(read_file(resources / name / path), content) << name << "/" << path;
    }
    // The application's font packages would go here, so its absence shows that font-001 was
    // skipped.
    EXPECT_FALSE(fs::exists(resources / "font-packages"));
    EXPECT_TRUE((fs::status(resources / "native-tools" / "ffmpeg").permissions() & fs::perms::owner_exec) != fs::perms::none);
    // This package's version is the digest of its unpacked tree, which lets a later run check the
    // files themselves and not just the recorded version.
    EXPECT_EQ(resource_tree_hash(resources / "cover-engine").value(), package("cover-engine").version);

    // The state the application reads, byte for byte, and the cache it shares.
    EXPECT_EQ(read_file(state_file()), state_text({ { "cover-engine", package("cover-engine").version }, { "native-tools", "7.1.0" }, { "scripts", "2.3.0" }, { "fonts", "1.0.0" } }));
    std::set<std::string> cached;
    for (auto& entry : fs::directory_iterator(cache()))
        cached.insert(entry.path().filename().string());
    // Cached archives are named "<name>-<version>.zip". Comparing the whole set also shows that no
    // ".part" file stayed behind.
    EXPECT_EQ(cached, (std::set<std::string> { "cover-engine-" + package("cover-engine").version + ".zip", "native-tools-7.1.0.zip", "scripts-2.3.0.zip", "fonts-1.0.0.zip" }));
    EXPECT_TRUE(work_folders(resources).empty());
    AppHandle app;
    ASSERT_EQ(read_installed_state(app).value().size(), 4u);

    // A second run finds everything intact and fetches nothing.
    m_server.http().clear_requests();
    run = install(install_dir());
    ASSERT_EQ(run.exit_code, 0) << run.failure;
    // The manifest names both native-tools and fonts, so no "system" events follow the single
    // closing one.
    ASSERT_EQ(run.events.size(), 1u);
    EXPECT_EQ(run.events[0].dump(), R"({"overall_percent":100,"pending":0,"status":"installed"})");
    EXPECT_TRUE(file_requests().empty());
    EXPECT_TRUE(run.diagnostics.empty());
}

// Only a manifest its key signed is used; the downgrade setting is a test
// switch, which the shipped installer does not take.
TEST_P(CoreResourcesOnEitherKey, UsesOnlyWhatItsKeySigned)
{
    // This call is needed for the archives it puts on the server; the manifest it sets is replaced
    // below.
    publish({ "native-tools", "scripts" });
    Json resources = Json::array();
    for (auto name : { "native-tools", "scripts" })
        resources.push_back({ { "name", name }, { "version", package(name).version }, { "size", package(name).zip.size() }, { "sha256", package(name).sha256 }, { "url", m_server.file_url(std::string(name) + ".zip") } });
    auto text = Json { { "resources", resources } }.dump();
    // With the built-in key, m_other is the very key the environment variable names, so the
    // refusal also proves that the variable had no effect. In the other run it is simply a foreign
    // key.
    m_server.set_manifest_signed_by(text, m_other);
    auto run = install(install_dir());
    EXPECT_EQ(run.failure, "资源清单签名无效: the signature was made with a different key");
    EXPECT_TRUE(file_requests().empty());

    // Installed over a newer scripts package, with the setting that allows it.
    auto installed = install_dir() / "resources";
    for (auto& [path, content] : package("scripts").files)
        write_file(installed / "scripts" / path, content);
    // A file that is not in the 2.3.0 archive: it survives if the folder is kept and vanishes if
    // the folder is replaced.
    write_file(installed / "scripts" / "newer.txt", "9");
    fs::create_directories(update());
    write_file(state_file(), state_text({ { "scripts", "9.0.0" } }));
    ScopedEnv allow("VORLANE_RESOURCE_ALLOW_DOWNGRADE", "1");
    m_server.set_manifest(text);
    run = install(install_dir());
    ASSERT_EQ(run.exit_code, 0) << run.failure;
    EXPECT_EQ(read_file(installed / "native-tools" / "ffmpeg"), package("native-tools").files.at("ffmpeg"));
    // Only the run with test switches takes the older package. There scripts is recorded anew and
    // moves behind native-tools; otherwise its old entry keeps first place and native-tools is
    // appended.
    if (GetParam() == KeyPath::TestSwitch) {
        EXPECT_EQ(read_file(state_file()), state_text({ { "native-tools", "7.1.0" }, { "scripts", "2.3.0" } }));
        EXPECT_FALSE(fs::exists(installed / "scripts" / "newer.txt"));
    } else {
        EXPECT_EQ(read_file(state_file()), state_text({ { "scripts", "9.0.0" }, { "native-tools", "7.1.0" } }));
        EXPECT_EQ(read_file(installed / "scripts" / "newer.txt"), "9");
    }
}

INSTANTIATE_TEST_SUITE_P(KeyPaths, CoreResourcesOnEitherKey, ::testing::Values(KeyPath::TestSwitch, KeyPath::BuiltIn),
    [](const auto& info) { return key_path_name(info.param); });

// Packages named relative to the manifest come from beside it; a name that is
// no URL fails the manifest before anything is downloaded.
TEST_F(CoreResources, PackageAddressesRelativeToTheManifest)
{
    // The ".." steps out of the manifest's own folder; only requests under /files/ are listed
    // below, so the match proves how the address was resolved.
    publish({ "native-tools", "fonts" }, [](Json& item) { item["url"] = "../files/" + item["name"].get<std::string>() + ".zip"; });
    auto run = install(install_dir());
    ASSERT_EQ(run.exit_code, 0) << run.failure;
    EXPECT_EQ(file_requests(), (std::vector<std::string> { "native-tools.zip", "fonts.zip" }));
    EXPECT_TRUE(fs::is_directory(install_dir() / "resources" / "fonts"));

    // The bracket of the IPv6 host is never closed, so the address cannot be parsed.
    publish({ "scripts" }, [](Json& item) { item["url"] = "http://[::1"; });
    run = install(install_dir());
    EXPECT_TRUE(run.failure.starts_with("解析资源清单失败: invalid url of scripts: http://[::1: ")) << run.failure;
    // The list was not cleared, so these are still the two requests of the first run.
    EXPECT_EQ(file_requests().size(), 2u);
}

TEST_F(CoreResources, ResumesAPartialDownloadWithARange)
{
    publish({ "native-tools", "fonts" });
    fs::create_directories(cache());
    // The first 40 bytes are the genuine ones. The resumed request must ask from offset 40, and
    // the joined file must still match the digest.
    write_file(cache() / "native-tools-7.1.0.zip.part", package("native-tools").zip.substr(0, 40));
    auto run = install(install_dir());
    ASSERT_EQ(run.exit_code, 0) << run.failure;
    EXPECT_EQ(file_requests(), (std::vector<std::string> { "native-tools.zip bytes=40-", "fonts.zip" }));
    ASSERT_GE(run.events.size(), 3u);
    // events[0] is "starting", so this is the first progress event, and it counts the 40 bytes
    // already on disk.
    EXPECT_GT(run.events[1]["downloaded"].get<uint64_t>(), 40u);
    // The second package's overall figures start from the first's whole size.
    for (auto& event : run.events) {
        if (event["status"] == "downloading" && event["name"] == "fonts") {
            EXPECT_GT(event["overall_downloaded"].get<uint64_t>(), package("native-tools").zip.size());
            break;
        }
    }
    EXPECT_FALSE(fs::exists(cache() / "native-tools-7.1.0.zip.part"));
}

// The steps share one cache and one state file. Each first removes the installed folder, since an
// intact package is not installed again, and then arranges the archive and its partial file for
// its own case.
TEST_F(CoreResources, ServerSwitches)
{
    auto fonts = package("fonts");
    auto part = cache() / "fonts-1.0.0.zip.part";
    auto zip = cache() / "fonts-1.0.0.zip";
    auto target = install_dir() / "resources" / "fonts";
    fs::create_directories(cache());

    // A server that ignores the range: the partial file starts over instead of growing.
    m_modes["fonts"] = UpdateStandIn::Mode::IgnoreRange;
    publish({ "fonts" });
    write_file(part, fonts.zip.substr(0, 100));
    auto run = install(install_dir());
    ASSERT_EQ(run.exit_code, 0) << run.failure;
    // The range is still asked for. The server answers with the whole body, which must not be
    // appended to the 100 bytes already there.
    EXPECT_EQ(file_requests(), (std::vector<std::string> { "fonts.zip bytes=100-" }));
    EXPECT_TRUE(fs::exists(target / "NotoSansSC-Regular.otf"));

    // A body cut short fails and keeps what arrived; the next run resumes it.
    fs::remove_all(install_dir());
    // Otherwise the cached archive would be used and nothing would be requested.
    fs::remove(zip);
    m_server.http().clear_requests();
    size_t cut = fonts.zip.size() / 2;
    m_server.set_cut_after("fonts.zip", cut);
    run = install(install_dir());
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_TRUE(run.failure.starts_with("下载流错误: ")) << run.failure;
    // An assertion that stops the test, because asking for the size of a missing file throws.
    ASSERT_TRUE(fs::exists(part));
    EXPECT_EQ(fs::file_size(part), cut);
    m_server.set_mode("fonts.zip", UpdateStandIn::Mode::HonourRange);
    run = install(install_dir());
    ASSERT_EQ(run.exit_code, 0) << run.failure;
    // The first run had no partial file and sent no range; the second continues at exactly the
    // byte where the body broke off.
    EXPECT_EQ(file_requests(), (std::vector<std::string> { "fonts.zip", fmt::format("fonts.zip bytes={}-", cut) }));

    // A partial file that already holds the whole package is checked, not requested again.
    fs::remove_all(install_dir());
    // The finished archive under its partial name stands for a run that ended after the last byte
    // but before the file was renamed.
    fs::rename(zip, part);
    m_server.http().clear_requests();
    run = install(install_dir());
    ASSERT_EQ(run.exit_code, 0) << run.failure;
    EXPECT_TRUE(file_requests().empty());
    // No downloading event, since no bytes were fetched. The native-tools line appears because
    // this manifest does not list that package.
    EXPECT_EQ(statuses(run), (std::vector<std::string> { "starting", "installed fonts", "system native-tools" }));

    // ... and when it holds other bytes, it is fetched once more from the start.
    fs::remove_all(install_dir());
    fs::remove(zip);
    // The length is right and only the digest can tell. The second attempt must start without a
    // range, as there is nothing left to fetch beyond this length.
    write_file(part, std::string(fonts.zip.size(), 'x'));
    m_server.http().clear_requests();
    run = install(install_dir());
    ASSERT_EQ(run.exit_code, 0) << run.failure;
    EXPECT_EQ(file_requests(), (std::vector<std::string> { "fonts.zip" }));

    // 416 to a resumed request: the partial file is checked as the package.
    fs::remove_all(install_dir());
    fs::remove(zip);
    write_file(part, fonts.zip.substr(0, 500));
    m_server.set_mode("fonts.zip", UpdateStandIn::Mode::Unsatisfiable);
    m_server.http().clear_requests();
    run = install(install_dir());
    EXPECT_EQ(run.failure, "下载 fonts 返回状态 416 Range Not Satisfiable");
    // The 500 bytes fail the check, so the installer asks again from the start. This mode refuses
    // that request too, and its status becomes the failure.
    EXPECT_EQ(file_requests(), (std::vector<std::string> { "fonts.zip bytes=500-", "fonts.zip" }));
    EXPECT_FALSE(fs::exists(zip));

    struct Case {
        UpdateStandIn::Mode mode;
        std::string failure;
    };
    for (auto& entry : std::vector<Case> {
             { UpdateStandIn::Mode::NotFound, "下载 fonts 返回状态 404 Not Found" },
             { UpdateStandIn::Mode::WrongBytes, "" },
         }) {
        // Each case starts without a partial file, so no range request or leftover bytes can
        // influence its message.
        fs::remove(part);
        m_server.set_mode("fonts.zip", entry.mode);
        run = install(install_dir());
        EXPECT_EQ(run.exit_code, 1);
        // The checksum message ends with the digest of the bytes actually served, so only the part
        // known beforehand is compared.
        if (!entry.failure.empty())
            EXPECT_EQ(run.failure, entry.failure);
        else
            EXPECT_TRUE(run.failure.starts_with("校验失败 fonts：期望 " + fonts.sha256 + "，实际 ")) << run.failure;
        // Neither failure may leave an archive in the cache, where a later run would look for it.
        EXPECT_FALSE(fs::exists(zip));
        EXPECT_FALSE(fs::exists(target));
    }
}

TEST_F(CoreResources, ChecksumDiskAndNames)
{
    auto wrong = std::string(64, 'a');
    publish({ "fonts" }, [&](Json& item) { item["sha256"] = wrong; });
    auto run = install(install_dir());
    // The served archive is intact, so the message names its true digest as the actual one.
    EXPECT_EQ(run.failure, "校验失败 fonts：期望 " + wrong + "，实际 " + package("fonts").sha256);
    EXPECT_FALSE(fs::exists(cache() / "fonts-1.0.0.zip"));

    // Upper-case hex counts as a different digest.
    auto upper = package("fonts").sha256;
    for (auto& c : upper)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    publish({ "fonts" }, [&](Json& item) { item["sha256"] = upper; });
    run = install(install_dir());
    EXPECT_TRUE(run.failure.starts_with("校验失败 fonts：")) << run.failure;

    // More than the disk holds: 13/10 of the size is asked for.
    uint64_t huge = 1ull << 50;
    // Only the manifest's figure grows, while the served archive stays small; the check works from
    // the sizes the manifest claims, before any download.
    publish({ "native-tools", "fonts" }, [&](Json& item) {
        if (item["name"] == "fonts")
            item["size"] = huge;
    });
    run = install(install_dir());
    // The claimed sizes of both packages are added, multiplied by 13/10 and divided down to whole
    // megabytes. 2^50 bytes alone give 1395864371 MB. Multiplying first stays well within 64 bits.
    auto need = (huge + package("native-tools").zip.size()) * 13 / 10 / 1048576;
    EXPECT_TRUE(run.failure.starts_with(fmt::format("磁盘剩余空间不足：需要约 {} MB，可用 ", need))) << run.failure;
    EXPECT_TRUE(run.failure.ends_with(" MB，请清理磁盘或更换安装位置")) << run.failure;
    // The space check comes even before the "starting" event.
    EXPECT_TRUE(run.events.empty());

    // A version that would climb out of the cache.
    m_server.http().clear_requests();
    // The version becomes part of the cached file's name, so one with path separators has to be
    // refused before any path is built from it.
    publish({ "fonts" }, [](Json& item) { item["version"] = "../../x"; });
    run = install(install_dir());
    EXPECT_EQ(run.failure, "资源版本无效 fonts: ../../x");
    EXPECT_TRUE(file_requests().empty());
}

TEST_F(CoreResources, TheManifestNeedsItsSignature)
{
    publish_all();
    Json resources = Json::array();
    for (auto& name : m_order)
        resources.push_back({ { "name", name }, { "version", package(name).version }, { "size", package(name).zip.size() }, { "sha256", package(name).sha256 }, { "url", m_server.file_url(name + ".zip") } });
    // The same text is served with a bad signature, with none and with a good one, so the
    // differing outcomes come from the signature and not from the content.
    auto text = Json { { "resources", resources } }.dump();

    m_server.set_manifest(text, /*bad_signature=*/true);
    auto run = install(install_dir());
    EXPECT_TRUE(run.failure.starts_with("资源清单签名无效: ")) << run.failure;
    m_server.set_unsigned_manifest(text);
    run = install(install_dir());
    EXPECT_EQ(run.failure, "资源清单签名返回状态 404 Not Found");
    // From here the signature is good again, and what varies is the key the installer checks it
    // with.
    m_server.set_manifest(text);
    {
        // Without the setting the key built into the installer decides: not the test server's.
        ScopedEnv no_key("VORLANE_UPDATE_PUBKEY", std::nullopt);
        run = install(install_dir());
        EXPECT_EQ(run.failure, "资源清单签名无效: the signature was made with a different key");
    }
    {
        // A setting that cannot be used as a key gives another message than a signature that does
        // not match, and does not fall back to the built-in key.
        ScopedEnv bad_key("VORLANE_UPDATE_PUBKEY", "bm90IGEga2V5");
        run = install(install_dir());
        EXPECT_TRUE(run.failure.starts_with("无法校验资源清单签名: ")) << run.failure;
    }
    // Covers all the refused runs above: none of them requested a package, wrote the state or
    // created a folder.
    EXPECT_TRUE(file_requests().empty());
    EXPECT_FALSE(fs::exists(state_file()));
    EXPECT_FALSE(fs::exists(install_dir() / "resources" / "fonts"));

    // Where the manifest comes from: the page's address counts in development builds only.
    run = install(install_dir(), { { "manifestUrl", "http://127.0.0.1:9/nowhere.json" } });
    ASSERT_EQ(run.exit_code, 0) << run.failure;
    {
        // Takes the place of the fixture's address until the block ends. The packages are all
        // installed by now, yet the manifest is still fetched, so its errors still show.
        ScopedEnv address("VORLANE_RESOURCE_MANIFEST_URL", m_server.http().base_url() + "/missing.json");
        run = install(install_dir());
        EXPECT_EQ(run.failure, "资源清单返回状态 404 Not Found");
    }
    {
        ScopedEnv address("VORLANE_RESOURCE_MANIFEST_URL", "http://127.0.0.1:1/resource-manifest.json");
        run = install(install_dir());
        EXPECT_TRUE(run.failure.starts_with("拉取资源清单失败 http://127.0.0.1:1/resource-manifest.json: ")) << run.failure;
    }
    // Written as raw text because a Json object cannot hold the same key twice.
    m_server.set_manifest(R"({"resources": [], "resources": []})");
    run = install(install_dir());
    EXPECT_EQ(run.failure, "解析资源清单失败: duplicate field `resources`");
}

TEST_F(CoreResources, CachedPackagesAreReused)
{
    publish({ "native-tools", "fonts" });
    fs::create_directories(cache());
    // Placed under the name and version the installer looks for, as an earlier download would have
    // left it.
    write_file(cache() / "native-tools-7.1.0.zip", package("native-tools").zip);
    auto run = install(install_dir());
    ASSERT_EQ(run.exit_code, 0) << run.failure;
    EXPECT_EQ(file_requests(), (std::vector<std::string> { "fonts.zip" }));
    EXPECT_EQ(statuses(run), (std::vector<std::string> { "starting", "installed native-tools", "downloading", "installed fonts" }));
    // Index 2 follows "starting" and the install from the cache, which has no progress events of
    // its own.
    auto first_fonts = run.events[2];
    // A package taken from the cache counts with its full size in the overall figures, as if it
    // had been downloaded.
    EXPECT_EQ(first_fonts["overall_downloaded"], package("native-tools").zip.size() + first_fonts["downloaded"].get<uint64_t>());
}

TEST_F(CoreResources, OneFolderRule)
{
    // One folder of another name: the whole unpacked tree is the package.
    m_packages["fonts"].zip = pack_files({ { "a.otf", "font" } }, "other");
    m_packages["fonts"].sha256 = sha256_hex(m_packages["fonts"].zip);
    publish({ "fonts" });
    auto run = install(install_dir());
    ASSERT_EQ(run.exit_code, 0) << run.failure;
    EXPECT_EQ(read_file(install_dir() / "resources" / "fonts" / "other" / "a.otf"), "font");
}

TEST_F(CoreResources, IntactnessByMarkersAndDigest)
{
    publish({ "cover-engine", "scripts" });
    ASSERT_EQ(install(install_dir()).exit_code, 0);
    auto resources = install_dir() / "resources";
    auto cover = resources / "cover-engine";

    // A changed file: the recorded version no longer is the folder's digest.
    write_file(cover / "python-runtime" / "extract_cover_person.py", "changed");
    // Computed before the next run, which restores the folder and with it the old digest; the
    // expected message needs this one.
    auto changed = resource_tree_hash(cover).value();
    // A scripts folder without one of its marker files.
    fs::remove(resources / "scripts" / "node_modules" / "playwright-core" / "package.json");
    m_server.http().clear_requests();
    auto run = install(install_dir());
    ASSERT_EQ(run.exit_code, 0) << run.failure;
    // Exactly one line: the missing marker leads to a reinstall without a notice.
    EXPECT_EQ(run.diagnostics, (std::vector<std::string> { fmt::format("[InstallerResources] cover-engine state version matches but files hash differs (state {}, actual {}), reinstalling",
                                   package("cover-engine").version, changed) }));
    // Both come from the cache again; nothing was downloaded.
    EXPECT_TRUE(file_requests().empty());
    EXPECT_EQ(read_file(cover / "python-runtime" / "extract_cover_person.py"), "print('cover person')\n");
    EXPECT_TRUE(fs::exists(resources / "scripts" / "node_modules" / "playwright-core" / "package.json"));

    // A file that cannot be read makes the digest fail.
    fs::create_symlink(cover / "nowhere", cover / "models" / "dangling.onnx");
    run = install(install_dir());
    ASSERT_EQ(run.exit_code, 0) << run.failure;
    ASSERT_EQ(run.diagnostics.size(), 1u);
    EXPECT_EQ(run.diagnostics[0], "[InstallerResources] cover-engine hash validation failed: 打开文件失败 " + (cover / "models" / "dangling.onnx").string()
            + ": No such file or directory (os error 2), reinstalling");
    // Looks at the link itself. A plain existence check follows it and would report false even if
    // the link were still there.
    EXPECT_FALSE(fs::is_symlink(cover / "models" / "dangling.onnx"));
}

// A manifest without "native-tools" and "fonts": after the packages, the
// installer names the system's own ffmpeg and CJK face that stand for them,
// or says that they are missing.
TEST_F(CoreResources, SystemPackagesStandInForNativeToolsAndFonts)
{
    // The events expected below need a machine with ffmpeg on its PATH and the Noto Sans CJK font
    // installed.
    publish({ "cover-engine", "scripts" });
    auto run = install(install_dir());
    ASSERT_EQ(run.exit_code, 0) << run.failure;
    EXPECT_EQ(statuses(run), (std::vector<std::string> { "starting", "downloading", "installed cover-engine", "downloading", "installed scripts",
                                 "system native-tools", "system fonts" }));
    ASSERT_GE(run.events.size(), 2u);
    EXPECT_EQ(run.events[run.events.size() - 2].dump(), R"({"name":"native-tools","package":"ffmpeg","provided":true,"provider":"ffmpeg","status":"system"})");
    EXPECT_EQ(run.events.back().dump(), R"({"name":"fonts","package":"fonts-noto-cjk","provided":true,"provider":"Noto Sans CJK SC","status":"system"})");
    EXPECT_FALSE(fs::exists(install_dir() / "resources" / "native-tools"));

    // Nothing left to install, and no ffmpeg on PATH: it is named as missing.
    auto empty = m_home.root() / "empty-bin";
    fs::create_directories(empty);
    // Hides ffmpeg from the installer only by way of the search path; the font is found by other
    // means and remains provided.
    ScopedEnv path("PATH", empty.string());
    run = install(install_dir());
    ASSERT_EQ(run.exit_code, 0) << run.failure;
    // The bare "installed" closes the package part of the run, and the system packages are still
    // reported after it.
    EXPECT_EQ(statuses(run), (std::vector<std::string> { "installed", "system native-tools", "system fonts" }));
    ASSERT_EQ(run.events.size(), 3u);
    EXPECT_EQ(run.events[1]["provided"], false);
    EXPECT_EQ(run.events[2]["provided"], true);
}

TEST_F(CoreResources, AFailureInTheMiddleStopsTheRun)
{
    // Has to be set before publishing, which passes the mode on to the server.
    m_modes["native-tools"] = UpdateStandIn::Mode::NotFound;
    publish({ "cover-engine", "native-tools", "scripts" });
    auto run = install(install_dir());
    EXPECT_EQ(run.failure, "下载 native-tools 返回状态 404 Not Found");
    // The order of the manifest decides: scripts comes after the failed package and is never
    // requested.
    EXPECT_EQ(file_requests(), (std::vector<std::string> { "cover-engine.zip", "native-tools.zip" }));
    // Each package is recorded as soon as it is installed, so a later failure does not lose those
    // already in place.
    EXPECT_EQ(read_file(state_file()), state_text({ { "cover-engine", package("cover-engine").version } }));
    EXPECT_TRUE(fs::exists(install_dir() / "resources" / "cover-engine"));
    EXPECT_FALSE(fs::exists(install_dir() / "resources" / "scripts"));
    // The manifest lacks fonts, so a completed run would have ended with "system fonts"; a failed
    // one stops before that.
    EXPECT_EQ(statuses(run).back(), "installed cover-engine");
}

TEST_F(CoreResources, InstallsOntoAnotherFileSystem)
{
    // /dev/shm is normally a memory file system of its own. A rename cannot cross file systems, so
    // the install has to work when the target does not share one with the cache.
    auto shm = make_temp_dir("/dev/shm/vorlane-installer");
    // Also guards the removal at the end, which must not touch a folder elsewhere.
    ASSERT_TRUE(shm.string().starts_with("/dev/shm/"));
    publish({ "native-tools", "scripts" });
    // An earlier install is replaced; its backup does not stay.
    write_file(shm / "resources" / "scripts" / "old.txt", "old");
    auto run = install(shm);
    // Does not stop the test on failure, so that the folder is still removed at the end.
    EXPECT_EQ(run.exit_code, 0) << run.failure;
    EXPECT_EQ(read_file(shm / "resources" / "scripts" / "vl_publish_runtime.cjs"), "module.exports = {}\n");
    EXPECT_FALSE(fs::exists(shm / "resources" / "scripts" / "old.txt"));
    EXPECT_FALSE(fs::exists(shm / "resources" / "scripts.bak"));
    EXPECT_TRUE((fs::status(shm / "resources" / "native-tools" / "ffprobe").permissions() & fs::perms::owner_exec) != fs::perms::none);
    EXPECT_TRUE(work_folders(shm / "resources").empty());
    // The folder lies outside the temporary home and has to be removed here.
    fs::remove_all(shm);
}

TEST_F(CoreResources, NeitherProgramLosesTheOthersEntries)
{
    publish_all();
    AppHandle app;
    // Both sides read the state, add an entry and write it back at the same time. Without a lock
    // shared by the two programs, one could overwrite an entry the other had just added.
    std::thread installer([&] { EXPECT_EQ(install(install_dir()).exit_code, 0); });
    for (int i = 0; i < 40; ++i)
        ASSERT_TRUE(record_installed_resource(app, fmt::format("font-{:03}", i), "1").has_value());
    installer.join();
    auto state = read_installed_state(app).value();
    // 40 fonts recorded here and the 4 packages of the installer.
    EXPECT_EQ(state.size(), 44u);

    // A state file the installer cannot read stops it with the reason.
    write_file(state_file(), R"({"resources":[{"name":"fonts"}]})");
    auto run = install(install_dir());
    EXPECT_EQ(run.failure, "解析资源状态失败: missing field `version`");
    // The byte 0xff never occurs in UTF-8. A raw string would not turn the escape into that byte,
    // hence the ordinary literal; the file is refused while being read, before any parsing.
    write_file(state_file(), "{\"resources\":[{\"name\":\"\xff\",\"version\":\"1\"}]}");
    run = install(install_dir());
    EXPECT_EQ(run.failure, "读取资源状态失败 " + state_file().string() + ": stream did not contain valid UTF-8");
}

TEST_F(CoreResources, NeverTakesAPackageBack)
{
    // The application installed a newer scripts package than the manifest names.
    publish({ "native-tools", "scripts" });
    auto resources = install_dir() / "resources";
    // A complete scripts tree, so that the package counts as intact and only the comparison of
    // versions decides.
    for (auto& [path, content] : package("scripts").files)
        write_file(resources / "scripts" / path, content);
    write_file(resources / "scripts" / "newer.txt", "9");
    fs::create_directories(update());
    write_file(state_file(), state_text({ { "scripts", "9.0.0" } }));

    auto run = install(install_dir());
    ASSERT_EQ(run.exit_code, 0) << run.failure;
    EXPECT_EQ(file_requests(), (std::vector<std::string> { "native-tools.zip" }));
    EXPECT_EQ(run.diagnostics, (std::vector<std::string> { "[InstallerResources] scripts version 2.3.0 is older than the installed version 9.0.0; kept" }));
    // The kept entry stays where it was, and the new one is appended.
    EXPECT_EQ(read_file(state_file()), state_text({ { "scripts", "9.0.0" }, { "native-tools", "7.1.0" } }));
    EXPECT_EQ(read_file(resources / "scripts" / "newer.txt"), "9");

    // The setting that allows it.
    ScopedEnv allow("VORLANE_RESOURCE_ALLOW_DOWNGRADE", "1");
    run = install(install_dir());
    ASSERT_EQ(run.exit_code, 0) << run.failure;
    // The reinstalled scripts moves to the end, and the whole folder was replaced, so the extra
    // file is gone.
    EXPECT_EQ(read_file(state_file()), state_text({ { "native-tools", "7.1.0" }, { "scripts", "2.3.0" } }));
    EXPECT_FALSE(fs::exists(resources / "scripts" / "newer.txt"));
}

TEST_F(CoreResources, SettlesAnInstallAKillCutOff)
{
    // A kill in the middle of a swap: the entry is marked, the old folder has
    // become the backup, the new one is still in staging.
    publish({ "scripts" });
    auto resources = install_dir() / "resources";
    // There is deliberately no "scripts" folder, just the backup and the staged copy, as between
    // the two renames of a swap.
    write_file(resources / "scripts.bak" / "old.txt", "old");
    write_file(resources / ".scripts.staging" / "scripts" / "vl_publish_runtime.cjs", "x");
    fs::create_directories(update());
    // The version field holds a marker instead of a version, and the pending record names 2.3.0 as
    // the version being installed, which the notice below repeats.
    write_file(state_file(), serialize_installed_state({ { "scripts", std::string(installing_version), PendingInstall { "2.3.0", std::string("1.0.0"), true, std::nullopt } } }));
    // Until it is settled, nothing of it counts as installed.
    EXPECT_FALSE(installed_resource_present(read_installed_state(AppHandle {}).value()[0], resources / "scripts"));

    auto run = install(install_dir());
    ASSERT_EQ(run.exit_code, 0) << run.failure;
    // The rollback restores the old folder first; the same run then installs 2.3.0 in the ordinary
    // way, so the state ends up without a pending record.
    EXPECT_EQ(run.diagnostics, (std::vector<std::string> { "[InstallerResources] scripts install of version 2.3.0 was interrupted; rolled back" }));
    EXPECT_EQ(read_file(state_file()), state_text({ { "scripts", "2.3.0" } }));
    for (auto& [path, content] : package("scripts").files)
        EXPECT_EQ(read_file(resources / "scripts" / path), content) << path;
    // The rollback brought this file back, and the install that followed replaced it with the rest
    // of the folder.
    EXPECT_FALSE(fs::exists(resources / "scripts" / "old.txt"));
    EXPECT_TRUE(work_folders(resources).empty());
}

TEST_F(CoreResources, WaitsForAnInstallOfThePackageUnderWay)
{
    publish({ "fonts" });
    auto resources = install_dir() / "resources";
    fs::create_directories(update());
    // The application holds the package's install lock.
    std::optional<FileLock> held;
    held.emplace(update() / "fonts.install.lock");
    ASSERT_TRUE(held->held());
    // Written by the thread below, so it must not be read before the join.
    InstallRun run;
    std::thread installer([&] { run = install(install_dir()); });
    // Gives the installer time to start and reach the lock while it is still held.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_FALSE(fs::exists(resources / "fonts"));
    // While it waits, the installer has neither created the package's folder nor written any
    // state, not even a pending entry.
    EXPECT_FALSE(fs::exists(state_file()));
    // Released: the installer goes on.
    held.reset();
    installer.join();
    ASSERT_EQ(run.exit_code, 0) << run.failure;
    EXPECT_EQ(read_file(state_file()), state_text({ { "fonts", "1.0.0" } }));
    EXPECT_TRUE(fs::exists(resources / "fonts" / "NotoSansSC-Regular.otf"));
}
