#include <commands/command.h>
#include <commands/resource_update.h>
#include <gtest/gtest.h>
#include <cstring>
#include <mutex>
#include <sodium.h>
#include <services/app_updater.h>
#include <shell/events.h>
#include <support/test_env.h>
#include <support/update_stand_in.h>
#include <support/zip_writer.h>

namespace vorlane::testing {

namespace {

// Keeps the payloads of the progress events in the order they arrive. emit() appends under the
// lock; the tests read and clear `events` without it, and do so only after a command has returned.
class Recorder : public shell::EventSink {
public:
    void emit(const std::string& event, Json payload) override
    {
        std::lock_guard lock(mutex);
        // Tests assert the number of events and their positions from the end, so an event of
        // another name must not land among them.
        if (event == "app-update:progress")
            events.push_back(std::move(payload));
    }
    std::mutex mutex;
    std::vector<Json> events;
};

// The application's update against the update server's stand-in, which signs
// with a throw-away key that VORLANE_UPDATE_PUBKEY names, or (for the tests
// that run both ways) with the key built in, as the shipped program checks
// it: the test switches off and that variable naming another key, `m_other`.
class AppUpdateCommands : public ::testing::Test {
protected:
    // For BuiltIn the server signs with the built-in key while the variable names `m_other`, so a
    // package signed by the server installs only if the variable is ignored. For TestSwitch the
    // switches are on and the variable names the server's own key, so the same package installs
    // only if the variable is obeyed.
    explicit AppUpdateCommands(KeyPath path = KeyPath::TestSwitch)
        : m_server(path == KeyPath::BuiltIn ? TestSigningKey::built_in().value_or(TestSigningKey()) : TestSigningKey())
        , m_switches(path == KeyPath::TestSwitch)
        , m_key("VORLANE_UPDATE_PUBKEY", (path == KeyPath::BuiltIn ? m_other : m_server.key()).public_key_setting())
        , m_endpoint("VORLANE_UPDATE_ENDPOINT", m_server.feed_url())
        , m_install("VORLANE_UPDATE_INSTALL_DIR", (m_home.root() / "program").string())
    {
        // `m_app` holds the address of `m_events`, which is declared before it and therefore
        // outlives it.
        m_app.events = &m_events;
        // The state before an update: a binary and a library that the update must replace, and a
        // resource that it must keep.
        write_file(program() / "vorlaneai", "old binary");
        write_file(program() / "lib" / "old.so", "old lib");
        write_file(program() / "resources" / "scripts" / "keep.txt", "resource");
    }

    // Finds the command in the table by name and runs its body directly, with an empty JSON object
    // as its arguments. A misspelt name comes back as an ordinary error, so a test that expects
    // failure should compare the message and not just is_error().
    Result<Json> call(std::string_view name)
    {
        for (auto& entry : resource_update_commands())
            if (entry.name == name)
                return entry.body(m_app, CommandArgs(std::string(name), shell::Payload(Json::object())));
        return Error("no such command");
    }

    // Publishes the package and a feed that points to it. The file name is fixed at vorlaneai.zip,
    // so a signature has to be made for that name to be accepted. With std::nullopt the feed has
    // no signature field at all, which differs from an empty or null one.
    void offer(const std::string& version, const std::string& package, std::optional<std::string> signature, Json extra = Json::object())
    {
        m_server.set_file("vorlaneai.zip", package);
        Json feed { { "version", version }, { "url", m_server.file_url("vorlaneai.zip") } };
        if (signature)
            feed["signature"] = *signature;
        feed.update(extra);
        m_server.set_feed(feed.dump());
    }

    fs::path program() const { return m_home.root() / "program"; }

    // The order of these members matters, because they are initialised in this order whatever the
    // constructor's list says. `m_key` reads `m_server` and `m_other`, `m_endpoint` reads
    // `m_server`, and `m_install` reads `m_home`; each must stay below what it reads.
    ScopedHome m_home;
    UpdateStandIn m_server;
    TestSigningKey m_other;
    ScopedTestSwitches m_switches;
    ScopedEnv m_key;
    ScopedEnv m_endpoint;
    ScopedEnv m_install;
    Recorder m_events;
    AppHandle m_app;
};

// Runs its tests once for each KeyPath. The parameter is already needed in the constructor, since
// the base class picks its keys and variables from it; googletest sets it before it builds the
// fixture, so GetParam() is valid there.
class AppUpdateOnEitherKey : public AppUpdateCommands, public ::testing::WithParamInterface<KeyPath> {
protected:
    AppUpdateOnEitherKey()
        : AppUpdateCommands(GetParam())
    {
    }
    void SetUp() override
    {
        // Without a signing key that matches the built-in one, the server could offer nothing that
        // the program accepts, so the BuiltIn run makes no sense in such a build. Skipping in
        // SetUp() also keeps the test body from running.
        if (GetParam() == KeyPath::BuiltIn && !signs_with_the_built_in_key())
            GTEST_SKIP() << "this build has a release key built in, not a key of its own";
    }
};

// Builds the package of the new version, with a binary marked 0755, a new library and a font. The
// library is 300 KiB of random bytes, which hardly compress, so the package stays large; one test
// expects its download to report progress at least twice. The bytes differ on each call, so a test
// must sign the very string it offers.
std::string new_program()
{
    std::string library(300 * 1024, '\0');
    randombytes_buf(library.data(), library.size());
    return build_zip({ { "vorlaneai", "new binary", 8, {}, 0, {}, 0755 }, { "lib/", "" }, { "lib/new.so", library, 0 }, { "resources/fonts/bangers.woff2", "font" } });
}

}

TEST_F(AppUpdateCommands, CheckReportsNewerVersionsOnly)
{
    // Each row pairs a feed with the complete reply. A leading v is dropped, missing notes become
    // an empty string and a missing date becomes null. Dates keep the feed's own offset and are
    // reformatted: hour 03 becomes 3, the fraction .500 becomes .5, and no fraction becomes .0. A
    // pre-release ranks below its release, so 5.0.17-rc.1 is not offered to 5.0.17, while
    // 5.1.0-beta.1 is.
    struct Case {
        Json feed;
        Json expected;
    } cases[] = {
        { { { "version", "5.0.18" }, { "notes", "修复若干问题" }, { "pub_date", "2026-05-04T03:02:01.500Z" }, { "url", "http://127.0.0.1:1/p" }, { "signature", "s" } },
            { { "available", true }, { "version", "5.0.18" }, { "notes", "修复若干问题" }, { "date", "2026-05-04 3:02:01.5 +00:00:00" } } },
        { { { "version", "v6.0.0" }, { "pub_date", "2026-05-04T13:02:01+08:00" }, { "url", "http://127.0.0.1:1/p" } },
            { { "available", true }, { "version", "6.0.0" }, { "notes", "" }, { "date", "2026-05-04 13:02:01.0 +08:00:00" } } },
        { { { "version", "5.1.0-beta.1" }, { "url", "http://127.0.0.1:1/p" } },
            { { "available", true }, { "version", "5.1.0-beta.1" }, { "notes", "" }, { "date", nullptr } } },
        { { { "version", "5.0.17" }, { "url", "http://127.0.0.1:1/p" } }, { { "available", false } } },
        { { { "version", "5.0.17-rc.1" }, { "url", "http://127.0.0.1:1/p" } }, { { "available", false } } },
        { { { "version", "4.9.99" }, { "url", "http://127.0.0.1:1/p" } }, { { "available", false } } },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.feed.dump());
        m_server.set_feed(c.feed.dump());
        auto reply = call("check_app_update");
        ASSERT_TRUE(reply.has_value()) << reply.error().message;
        EXPECT_EQ(reply.value(), c.expected);
    }
    m_server.set_feed("");
    EXPECT_EQ(call("check_app_update").value(), (Json { { "available", false } }));

    // The feed is unsigned: a version or date of any length is a clear
    // answer, never a crash.
    std::string long_version = "5.0.18-" + std::string(100 * 1024, 'a');
    m_server.set_feed(Json { { "version", long_version }, { "url", "http://127.0.0.1:1/p" } }.dump());
    // The message quotes only the first 64 characters of the version, the 7 of `5.0.18-` and 57
    // times the letter a, and then gives the full length, 7 + 102400 = 102407 bytes.
    EXPECT_EQ(call("check_app_update").error().message,
        "Check update failed: invalid version `5.0.18-" + std::string(57, 'a') + "… (" + std::to_string(long_version.size()) + " bytes)`");
    // The version must be readable but the date need not be: an overlong fraction of a second
    // still gives a normal reply, with a null date.
    m_server.set_feed(Json { { "version", "6.0.0" }, { "pub_date", "2026-05-04T03:02:01." + std::string(100 * 1024, '1') + "Z" }, { "url", "http://127.0.0.1:1/p" } }.dump());
    EXPECT_EQ(call("check_app_update").value()["date"], nullptr);

    m_server.set_feed(R"({"version":"five"})");
    EXPECT_EQ(call("check_app_update").error().message, "Check update failed: invalid version `five`");
    // Replaces the fixture's key until the end of the test, so the checks that need a working key
    // have to come before it. That the next call fails shows that the key is read when a command
    // runs, not once at the start.
    ScopedEnv bad_key("VORLANE_UPDATE_PUBKEY", "bm90IGEga2V5");
    EXPECT_EQ(call("check_app_update").error().message, "Updater not initialized: the update public key is not a valid key");
}

TEST_F(AppUpdateCommands, InstallsOnlyAVerifiedPackage)
{
    std::string package = new_program();
    // Each row spoils one thing about the signature, so the message tells which check refused it.
    // In "other bytes" the key, version and file name all match and only the signed data has an
    // extra x, so this row depends on the check of the package's contents.
    struct Case {
        const char* name;
        std::optional<std::string> signature;
        std::string expected;
    } refused[] = {
        { "no signature", std::nullopt, "Download & install failed: the update carries no signature" },
        { "other key", TestSigningKey().sign_update(package, "5.0.18", "vorlaneai.zip"), "Download & install failed: the signature was made with a different key" },
        { "other bytes", m_server.key().sign_update(package + "x", "5.0.18", "vorlaneai.zip"), "Download & install failed: signature verification failed" },
        { "garbage", std::string("not a signature"), "Download & install failed: the signature is not in the expected format" },
    };
    for (auto& c : refused) {
        SCOPED_TRACE(c.name);
        offer("5.0.18", package, c.signature);
        auto reply = call("download_and_install_app_update");
        ASSERT_TRUE(reply.is_error());
        EXPECT_EQ(reply.error().message, c.expected);
        // A refusal must leave nothing behind: the old program is untouched, and neither the
        // downloaded zip nor the staging folder, both named after the version, remains in the data
        // folder.
        EXPECT_EQ(read_file(program() / "vorlaneai"), "old binary");
        EXPECT_FALSE(fs::exists(program() / "lib" / "new.so"));
        EXPECT_FALSE(fs::exists(m_home.data_dir() / "update" / "app" / "vorlaneai-5.0.18.zip"));
        EXPECT_FALSE(fs::exists(m_home.data_dir() / "update" / "app" / "staging-5.0.18"));
    }

    // Legacy (not prehashed) signatures verify too; the Base64 form of the
    // signature file is accepted as the feed's text.
    m_events.events.clear();
    std::string signature = m_server.key().sign_update(package, "5.0.18", "vorlaneai.zip", true);
    std::string encoded(sodium_base64_encoded_len(signature.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(encoded.data(), encoded.size(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(), sodium_base64_VARIANT_ORIGINAL);
    // The buffer was sized to include the terminating zero that libsodium writes. Without this
    // trim the zero would become part of the signature text in the feed.
    encoded.resize(std::strlen(encoded.c_str()));
    offer("5.0.18", package, encoded);
    auto reply = call("download_and_install_app_update");
    ASSERT_TRUE(reply.has_value()) << reply.error().message;
    EXPECT_EQ(reply.value(), (Json { { "success", true }, { "version", "5.0.18" } }));
    EXPECT_EQ(read_file(program() / "vorlaneai"), "new binary");
    // This is 0755 spelled out. The mode recorded in the zip has to survive unpacking, or the new
    // program could not be started.
    EXPECT_TRUE(fs::status(program() / "vorlaneai").permissions() == (fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec));
    EXPECT_TRUE(fs::exists(program() / "lib" / "new.so"));
    // The lib folder is replaced as a whole rather than merged, so a library that the new package
    // lacks disappears.
    EXPECT_FALSE(fs::exists(program() / "lib" / "old.so"));
    // Installed resource packages survive; the package's own resources join them.
    EXPECT_EQ(read_file(program() / "resources" / "scripts" / "keep.txt"), "resource");
    EXPECT_EQ(read_file(program() / "resources" / "fonts" / "bangers.woff2"), "font");
    EXPECT_FALSE(fs::exists(program() / "lib.update-old"));

    // back() and the index size() - 2 below need two events, hence the ASSERT. The last one
    // announces the installation, and the one before it is the end of the download, where the
    // count equals the total and percent is 100.
    ASSERT_GE(m_events.events.size(), 2u);
    EXPECT_EQ(m_events.events.back(), (Json { { "status", "installing" } }));
    auto last = m_events.events[m_events.events.size() - 2];
    EXPECT_EQ(last["downloaded"], package.size());
    EXPECT_EQ(last["total"], package.size());
    EXPECT_EQ(last["percent"], 100);
}

// Under TestSwitch `m_other` is just a foreign key. Under BuiltIn it is the key that the variable
// names, so refusing its package shows that the variable has no say there. The second half offers
// the same package with the server's signature, which shows that the first refusal was about the
// key and nothing else.
TEST_P(AppUpdateOnEitherKey, InstallsOnlyWhatItsKeySigned)
{
    std::string package = new_program();
    offer("5.0.18", package, m_other.sign_update(package, "5.0.18", "vorlaneai.zip"));
    auto forged = call("download_and_install_app_update");
    ASSERT_TRUE(forged.is_error());
    EXPECT_EQ(forged.error().message, "Download & install failed: the signature was made with a different key");
    EXPECT_EQ(read_file(program() / "vorlaneai"), "old binary");

    offer("5.0.18", package, m_server.key().sign_update(package, "5.0.18", "vorlaneai.zip"));
    auto reply = call("download_and_install_app_update");
    ASSERT_TRUE(reply.has_value()) << reply.error().message;
    EXPECT_EQ(read_file(program() / "vorlaneai"), "new binary");
}

// googletest builds each test's name from the returned text and accepts only letters, digits and
// underscores in it, with no two names alike.
INSTANTIATE_TEST_SUITE_P(KeyPaths, AppUpdateOnEitherKey, ::testing::Values(KeyPath::TestSwitch, KeyPath::BuiltIn),
    [](const auto& info) { return key_path_name(info.param); });

TEST_F(AppUpdateCommands, ReplayedAndDowngradedPackagesAreRefused)
{
    std::string package = new_program();
    // The server's own key signs the very bytes on offer in all three rows, so neither the key nor
    // the contents give a reason to refuse. What differs is the version and file name that the
    // signature carries; sign(), unlike sign_update(), is given neither.
    struct Case {
        const char* name;
        std::string signature;
        std::string expected;
    } refused[] = {
        // An old package with its genuine signature, offered as the new version.
        { "replayed", m_server.key().sign_update(package, "5.0.16", "vorlaneai.zip"), "Download & install failed: the update signature is for version 5.0.16, not 5.0.18" },
        { "other file", m_server.key().sign_update(package, "5.0.18", "vorlaneai-beta.zip"), "Download & install failed: the update signature is for the file vorlaneai-beta.zip, not vorlaneai.zip" },
        { "unnamed", m_server.key().sign(package), "Download & install failed: the update signature does not name the package's version and file" },
    };
    for (auto& c : refused) {
        SCOPED_TRACE(c.name);
        offer("5.0.18", package, c.signature);
        auto reply = call("download_and_install_app_update");
        ASSERT_TRUE(reply.is_error());
        EXPECT_EQ(reply.error().message, c.expected);
        EXPECT_EQ(read_file(program() / "vorlaneai"), "old binary");
        // Refused before the download.
        EXPECT_FALSE(fs::exists(m_home.data_dir() / "update" / "app" / "vorlaneai-5.0.18.zip"));
    }

    // A package not newer than the running program never installs, even when
    // it reaches the installer with a matching signature.
    auto updater = AppUpdater::create(m_server.feed_url(), m_server.key().public_key_setting()).release_value();
    // The updater is called directly because the command would answer "No update available" for
    // these versions and never reach the installer. Each signature names the same version as its
    // update, which leaves the comparison with 5.0.17 as the reason to refuse.
    for (std::string version : { "5.0.17", "5.0.16", "5.0.17-rc.1" }) {
        SCOPED_TRACE(version);
        m_server.set_file("vorlaneai.zip", package);
        AppUpdate update { version, "", std::nullopt, m_server.file_url("vorlaneai.zip"), m_server.key().sign_update(package, version, "vorlaneai.zip") };
        auto installed = updater.download_and_install(update, "5.0.17", {}, m_home.root() / "work", program());
        ASSERT_TRUE(installed.is_error());
        // The message is bare here, since the "Download & install failed: " seen in the other
        // tests is added by the command and not by the updater.
        EXPECT_EQ(installed.error().message, "the update package's version " + version + " is not newer than the running version 5.0.17");
        EXPECT_EQ(read_file(program() / "vorlaneai"), "old binary");
    }
    // The name is the last segment of the URL's path, without query and fragment and with percent
    // escapes decoded, so %20 becomes a blank.
    EXPECT_EQ(update_package_file_name("https://h.test/a/b/vorlaneai%205.zip?sig=1#x"), "vorlaneai 5.zip");
}

TEST_F(AppUpdateCommands, FailedInstallPutsTheOldProgramBack)
{
    // "resources" is a file here, so the package's resources cannot be merged
    // in; whatever was replaced before that comes back.
    fs::remove_all(program() / "resources");
    write_file(program() / "resources", "not a folder");
    std::string package = new_program();
    offer("5.0.18", package, m_server.key().sign_update(package, "5.0.18", "vorlaneai.zip"));
    auto reply = call("download_and_install_app_update");
    ASSERT_TRUE(reply.is_error());
    // rfind() with position 0 is a test for a prefix. The rest of the message is left open because
    // it holds the reason for the failure, whose wording can differ between systems.
    EXPECT_EQ(reply.error().message.rfind("Download & install failed: failed to create " + (program() / "resources").string() + ": ", 0), 0u) << reply.error().message;
    // Contents are compared, not mere presence, because a new binary left in place would have the
    // same name as the old one.
    EXPECT_EQ(read_file(program() / "vorlaneai"), "old binary");
    EXPECT_EQ(read_file(program() / "lib" / "old.so"), "old lib");
    EXPECT_FALSE(fs::exists(program() / "lib" / "new.so"));
    EXPECT_EQ(read_file(program() / "resources"), "not a folder");
    // Copies set aside during the installation carry this suffix, and none may remain once the old
    // program is back.
    for (auto& entry : fs::directory_iterator(program()))
        EXPECT_EQ(entry.path().string().find(".update-old"), std::string::npos) << entry.path();
}

TEST_F(AppUpdateCommands, ProgressWithoutLengthAndNothingToInstall)
{
    std::string package = new_program();
    // The signature is valid, but the version equals the running one, so the command stops before
    // it reports any progress.
    offer("5.0.17", package, m_server.key().sign_update(package, "5.0.17", "vorlaneai.zip"));
    auto none = call("download_and_install_app_update");
    ASSERT_TRUE(none.is_error());
    EXPECT_EQ(none.error().message, "No update available");
    EXPECT_TRUE(m_events.events.empty());

    offer("5.0.19", package, m_server.key().sign_update(package, "5.0.19", "vorlaneai.zip"));
    // When the server does not announce a length, the total is unknown: total and percent stay 0
    // and only the downloaded count grows.
    m_server.set_mode("vorlaneai.zip", UpdateStandIn::Mode::NoLength);
    ASSERT_TRUE(call("download_and_install_app_update").has_value());
    ASSERT_GE(m_events.events.size(), 3u);
    uint64_t previous = 0;
    // The last event is left out, since it announces the installation and carries no counts.
    // Starting from 0, each count must be strictly greater than the one before, so an event for
    // zero new bytes would fail too.
    for (size_t i = 0; i + 1 < m_events.events.size(); ++i) {
        auto& event = m_events.events[i];
        EXPECT_EQ(event["total"], 0);
        EXPECT_EQ(event["percent"], 0);
        EXPECT_GT(event["downloaded"].get<uint64_t>(), previous);
        previous = event["downloaded"].get<uint64_t>();
    }
    EXPECT_EQ(previous, package.size());

    m_server.set_mode("vorlaneai.zip", UpdateStandIn::Mode::NotFound);
    offer("5.0.20", package, m_server.key().sign_update(package, "5.0.20", "vorlaneai.zip"));
    m_server.set_mode("vorlaneai.zip", UpdateStandIn::Mode::NotFound);
    // Version and signature are in order here, so the command gets as far as the download, and the
    // server's status ends up in the message.
    EXPECT_EQ(call("download_and_install_app_update").error().message, "Download & install failed: the update package download returned status 404 Not Found");
}

}
