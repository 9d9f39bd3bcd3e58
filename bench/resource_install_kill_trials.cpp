// Kill trials of a resource install: a process installing a new version of a
// package is killed with SIGKILL at a random moment, the next start-up (the
// headless tool's setup step) settles what it left, and the package must then
// be exactly the old version or exactly the new one, recorded as such, with
// nothing half-copied ever listed as installed.
//
//   ninja -C build resource-install-kill-trials
//   build/bin/resource-install-kill-trials [--trials N] [--seed S] [--config same|other-fs|copy|all]
//
// Configurations: "same" (data and resource folders on one file system),
// "other-fs" (the resource folder on /dev/shm), "copy" (as other-fs, with the
// move into place forced onto the copy fallback). Exit code 1 on any torn state.

#include "kill_trials.h"

#include <archive/extract.h>
#include <base/log.h>
#include <cerrno>
#include <commands/command.h>
#include <cstring>
#include <fmt/format.h>
#include <map>
#include <services/resource_manager.h>
#include <sodium.h>
#include <support/test_env.h>
#include <support/update_stand_in.h>
#include <support/zip_writer.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace vorlane;
using namespace vorlane::testing;

namespace {

constexpr const char* package = "trialpkg";

int rename_across_devices(const char*, const char*)
{
    errno = EXDEV;
    return -1;
}

// The victim: one install, as download_resource runs it.
int child_install(bool force_copy)
{
    log::init_from_environment();
    if (force_copy)
        set_resource_rename_for_testing(rename_across_devices);
    AppHandle app;
    auto installed = install_resource_package(app, package, std::nullopt);
    if (installed.is_error()) {
        std::fprintf(stderr, "%s\n", installed.error().message.c_str());
        return 1;
    }
    return 0;
}

std::string sha256_hex(const std::string& data)
{
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(data.data()), data.size());
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char byte : digest) {
        out.push_back(digits[byte >> 4]);
        out.push_back(digits[byte & 15]);
    }
    return out;
}

// A package of many small files and one larger one, every byte depending on
// the version, so that two versions never share a tree hash.
std::string package_zip(const std::string& version)
{
    std::vector<ZipFixtureEntry> entries;
    entries.push_back({ std::string(package) + "/", "" });
    for (int i = 0; i < 120; ++i)
        entries.push_back({ fmt::format("{}/lib/part-{:03}.txt", package, i), fmt::format("{} {} ", version, i) + std::string(1500, char('a' + i % 26)), 8 });
    std::string big(768 * 1024, '\0');
    std::mt19937_64 random(std::hash<std::string>()(version));
    for (auto& c : big)
        c = char(random());
    entries.push_back({ std::string(package) + "/models/weights.bin", big, 0 });
    return build_zip(entries);
}

struct Outcomes {
    int completed = 0;    // the new version is in place after the start-up
    int rolled_back = 0;  // the old one (or nothing, before a first install)
    int mid_swap = 0;     // the kill left an "installing" mark or a backup
    int recovery_killed = 0;
};

class ResourceInstallTrial {
public:
    ResourceInstallTrial(std::string config, fs::path self, fs::path resources)
        : m_config(std::move(config))
        , m_self(std::move(self))
        , m_resources(std::move(resources))
        , m_key("VORLANE_UPDATE_PUBKEY", m_server.key().public_key_setting())
        , m_manifest("VORLANE_RESOURCE_MANIFEST_URL", m_server.manifest_url())
        , m_resource_dir("VORLANE_RESOURCE_INSTALL_DIR", m_resources.string())
    {
        fs::create_directories(m_resources);
    }

    bench::KillTrial trial()
    {
        return {
            [this](int index) { return prepare(index); },
            [this](int index, bool killed, std::mt19937_64& random) { return check(index, killed, random); },
        };
    }

    const Outcomes& outcomes() const { return m_outcomes; }
    void reset_outcomes() { m_outcomes = {}; }

private:
    std::string version_of(int index) const { return fmt::format("1.0.{}", index + 1); }

    platform::ProcessOptions prepare(int index)
    {
        auto version = version_of(index);
        auto zip = package_zip(version);
        m_expected[version] = tree_hash_of(zip);
        std::string file = fmt::format("{}-{}.zip", package, version);
        m_server.set_file(file, zip);
        Json item { { "name", package }, { "version", version }, { "size", zip.size() }, { "sha256", sha256_hex(zip) }, { "url", m_server.file_url(file) } };
        m_server.set_manifest(Json { { "resources", Json::array({ item }) } }.dump());
        m_server.http().clear_requests();
        platform::ProcessOptions options;
        options.program = m_self.string();
        options.arguments = { "--child-install" };
        if (m_config == "copy")
            options.arguments.push_back("--force-copy");
        return options;
    }

    std::string tree_hash_of(const std::string& zip)
    {
        fs::path work = m_home.root() / "expected";
        fs::remove_all(work);
        fs::create_directories(work);
        write_file(work / "p.zip", zip);
        archive::extract_zip(work / "p.zip", work / "tree", archive::ExtractMessages::Application);
        return resource_tree_hash(work / "tree" / package).value();
    }

    // The state file as it is on disk, read without touching it.
    std::optional<InstalledResource> entry_on_disk(std::string& problem)
    {
        fs::path path = m_home.data_dir() / "update" / "installed-resources.json";
        std::error_code error;
        if (!fs::exists(path, error))
            return std::nullopt;
        auto text = read_file(path);
        Json state = Json::parse(text, nullptr, false);
        if (state.is_discarded() || !state.is_object()) {
            problem = "the state file does not parse: " + text.substr(0, 200);
            return std::nullopt;
        }
        for (auto& item : state.value("resources", Json::array())) {
            if (item.value("name", "") != package)
                continue;
            InstalledResource entry { package, item.value("version", ""), std::nullopt };
            if (item.contains("installing")) {
                auto& pending = item["installing"];
                PendingInstall install;
                install.version = pending.value("version", "");
                if (pending.contains("tree_hash"))
                    install.tree_hash = pending["tree_hash"].get<std::string>();
                entry.installing = install;
            }
            return entry;
        }
        return std::nullopt;
    }

    Result<Json> start_up(bool kill, std::mt19937_64& random)
    {
        platform::ProcessOptions options;
        options.program = VORLANE_INVOKE_PATH;
        options.arguments = { "get_installed_resources", "{}" };
        options.standard_error = platform::OutputMode::Discard;
        auto child = platform::Subprocess::spawn(options);
        if (child.is_error())
            return Error(child.error().message);
        if (kill) {
            std::uniform_int_distribution<int> delay(0, 150000);
            std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
            if (!child.value().try_wait()) {
                child.value().kill_tree();
                return Json(nullptr);
            }
        }
        auto out = platform::read_all_and_close(child.value().take_stdout_fd());
        auto status = child.value().wait();
        if (!status.success())
            return Error(fmt::format("the start-up failed (status {}): {}", status.code, out));
        Json reply = Json::parse(out, nullptr, false);
        if (reply.is_discarded())
            return Error("the start-up replied no JSON: " + out);
        return reply;
    }

    std::optional<std::string> check(int index, bool killed, std::mt19937_64& random)
    {
        auto new_version = version_of(index);
        fs::path target = m_resources / package;
        std::string problem;

        // What the kill left, before anything repairs it: whatever the
        // presence rule accepts must be a whole tree of the version it names.
        auto left = entry_on_disk(problem);
        if (!problem.empty())
            return problem;
        bool mid_swap = (left && left->installing) || fs::exists(m_resources / (std::string(package) + ".bak"));
        if (mid_swap)
            ++m_outcomes.mid_swap;
        if (left && installed_resource_present(*left, target)) {
            auto claimed = left->installing ? left->installing->version : left->version;
            auto hash = resource_tree_hash(target);
            if (!hash.has_value() || hash.value() != m_expected[claimed])
                return fmt::format("before the start-up, {} was listed as installed at {} but its folder is not that tree", package, claimed);
        }

        // Now and then the start-up is killed too, and the next one must still settle everything.
        if (killed && std::uniform_int_distribution<int>(0, 3)(random) == 0) {
            ++m_outcomes.recovery_killed;
            auto cut = start_up(true, random);
            if (cut.is_error())
                return "killed start-up: " + cut.error().message;
        }
        auto reply = start_up(false, random);
        if (reply.is_error())
            return reply.error().message;

        auto entry = entry_on_disk(problem);
        if (!problem.empty())
            return problem;
        if (entry && entry->installing)
            return "the start-up left the entry marked installing";
        for (auto leftover : { std::string(package) + ".bak", "." + std::string(package) + ".staging" })
            if (fs::exists(m_resources / leftover))
                return "the start-up left " + leftover;
        Json listed = Json::array();
        if (entry) {
            if (entry->version != new_version && (!m_installed || entry->version != *m_installed))
                return fmt::format("recorded version {} is neither the old ({}) nor the new ({})", entry->version, m_installed.value_or("none"), new_version);
            auto hash = resource_tree_hash(target);
            if (!hash.has_value() || hash.value() != m_expected[entry->version])
                return fmt::format("recorded at {} but the folder is not that version's tree", entry->version);
            listed.push_back(Json { { "name", package }, { "version", entry->version } });
            entry->version == new_version ? ++m_outcomes.completed : ++m_outcomes.rolled_back;
            m_installed = entry->version;
        } else {
            if (m_installed)
                return fmt::format("the entry of the installed version {} was lost", *m_installed);
            if (fs::exists(target))
                return "no entry, but an install folder is there";
            ++m_outcomes.rolled_back;
        }
        if (reply.value()["resources"] != listed)
            return "get_installed_resources lists " + reply.value()["resources"].dump() + ", the state says " + listed.dump();
        return std::nullopt;
    }

    std::string m_config;
    fs::path m_self;
    fs::path m_resources;
    ScopedHome m_home;
    UpdateStandIn m_server;
    ScopedEnv m_key;
    ScopedEnv m_manifest;
    ScopedEnv m_resource_dir;
    ScopedEnv m_quiet { "LOG_FILTER", "off" };
    std::map<std::string, std::string> m_expected;
    std::optional<std::string> m_installed;
    Outcomes m_outcomes;
};

bool on_other_file_system(const fs::path& a, const fs::path& b)
{
    struct stat first {}, second {};
    return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && first.st_dev != second.st_dev;
}

}

int main(int argc, char** argv)
{
    int trials = 200;
    uint64_t seed = 20240601;
    std::string only = "all";
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        if (argument == "--child-install")
            return child_install(i + 1 < argc && std::string(argv[i + 1]) == "--force-copy");
        if (argument == "--trials" && i + 1 < argc)
            trials = std::stoi(argv[++i]);
        else if (argument == "--seed" && i + 1 < argc)
            seed = std::stoull(argv[++i]);
        else if (argument == "--config" && i + 1 < argc)
            only = argv[++i];
    }
    auto self = fs::read_symlink("/proc/self/exe");
    std::mt19937_64 random(seed);
    int torn = 0;
    for (std::string config : { "same", "other-fs", "copy" }) {
        if (only != "all" && only != config)
            continue;
        // The data folder lives in the trial's fresh home on the disk; the
        // resource folder beside it, or on /dev/shm.
        auto base = make_temp_dir("vorlane-kill-resources");
        fs::path shm_root = fs::path("/dev/shm") / fmt::format("vorlane-kill-trials-{}", ::getpid());
        fs::path resources = base / "res";
        if (config != "same") {
            fs::create_directories(shm_root);
            resources = shm_root / "res";
            if (!on_other_file_system(shm_root, base)) {
                fmt::print("{}: /dev/shm is not on its own file system here; skipped\n", config);
                continue;
            }
        }
        ResourceInstallTrial trial(config, self, resources);
        auto kill_trial = trial.trial();
        auto window = bench::measure_victim(kill_trial, 0, 3);
        trial.reset_outcomes();
        auto report = bench::run_kill_trials(kill_trial, 3, trials, window, random);
        auto& outcomes = trial.outcomes();
        fmt::print("{:9} {} trials (uncut install {:.1f} ms): {} killed, {} finished; after the start-up {} new, {} old; "
                   "{} kills mid-swap, {} start-ups killed too; torn states: {}\n",
            config, report.trials, window.count() / 1000.0, report.killed, report.finished, outcomes.completed, outcomes.rolled_back,
            outcomes.mid_swap, outcomes.recovery_killed, report.torn.size());
        for (auto& line : report.torn)
            fmt::print("  {}\n", line);
        torn += int(report.torn.size());
        std::error_code ignored;
        fs::remove_all(shm_root, ignored);
        fs::remove_all(base, ignored);
    }
    return torn == 0 ? 0 : 1;
}
