// Kill trials of a resource install: a process installing a new version of a
// package over the old one (or for the first time) is killed with SIGKILL at
// a random moment, the next start-up (the headless tool's setup step) settles
// what it left, and the package must then be exactly the old version or
// exactly the new one, recorded as such, with nothing half-copied ever listed
// as installed. The trials run on the crash-trial driver of tests/support.
//
//   ninja -C build resource-install-kill-trials
//   build/bin/resource-install-kill-trials [--trials N] [--seed S] [--config same|other-fs|copy|installer|all] [--parallel P]
//
// Configurations: "same" (data and resource folders on one file system),
// "other-fs" (the resource folder on /dev/shm), "copy" (as other-fs, with the
// move into place forced onto the copy fallback), "installer" (as same, the
// victim being the installer's core-resource install, which shares the
// application's install). Exit code 1 on any torn state.

#include <atomic>
#include <base/log.h>
#include <cerrno>
#include <commands/command.h>
#include <fmt/format.h>
#include <functional>
#include <map>
#include <platform/process.h>
#include <services/resource_manager.h>
#include <support/core_packages.h>
#include <support/crash_trials.h>
#include <support/test_env.h>
#include <support/update_stand_in.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace vorlane;
using namespace vorlane::testing;

namespace {

constexpr const char* trial_package = "trialpkg";
// The installer installs only its core packages; one without marker files.
constexpr const char* installer_package = "native-tools";
constexpr const char* old_version = "1.0.0";
constexpr const char* new_version = "2.0.0";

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
    auto installed = install_resource_package(app, trial_package, std::nullopt);
    if (installed.is_error()) {
        std::fprintf(stderr, "%s\n", installed.error().message.c_str());
        return 1;
    }
    return 0;
}

// Many small files and one larger one, every byte depending on the version,
// so that two versions never share a tree hash.
std::map<std::string, std::string> package_files(const std::string& version)
{
    std::map<std::string, std::string> files;
    for (int i = 0; i < 120; ++i)
        files[fmt::format("lib/part-{:03}.txt", i)] = fmt::format("{} {} ", version, i) + std::string(1500, char('a' + i % 26));
    std::string big(768 * 1024, '\0');
    std::mt19937_64 random(std::hash<std::string>()(version));
    for (auto& c : big)
        c = char(random());
    files["models/weights.bin"] = big;
    return files;
}

struct Outcomes {
    std::atomic<int> completed = 0;      // the new version is in place after the start-up
    std::atomic<int> rolled_back = 0;    // the old one (or nothing, before a first install)
    std::atomic<int> mid_swap = 0;       // the kill left an "installing" mark or a backup
    std::atomic<int> recovery_killed = 0;
};

// The state file's entry of the package as it is on disk, read without touching it.
std::optional<InstalledResource> entry_on_disk(const TrialHome& home, const std::string& package, std::string& problem)
{
    fs::path path = home.data_dir() / "update" / "installed-resources.json";
    std::error_code error;
    if (!fs::exists(path, error))
        return std::nullopt;
    auto text = read_file(path);
    auto parsed = parse_installed_state(text);
    if (parsed.is_error()) {
        problem = "the state file does not parse: " + text.substr(0, 200);
        return std::nullopt;
    }
    for (auto& entry : parsed.value())
        if (entry.name == package)
            return entry;
    return std::nullopt;
}

class ResourceInstallTrial {
public:
    ResourceInstallTrial(std::string config, fs::path self, fs::path resources_base)
        : m_config(std::move(config))
        , m_package(m_config == "installer" ? installer_package : trial_package)
        , m_self(std::move(self))
        , m_resources_base(std::move(resources_base))
    {
        for (auto version : { old_version, new_version }) {
            auto files = package_files(version);
            m_expected[version] = tree_digest(files);
            m_zips[version] = pack_files(files, m_package);
        }
        std::string file = fmt::format("{}-{}.zip", m_package, new_version);
        auto& zip = m_zips[new_version];
        m_server.set_file(file, zip);
        Json item { { "name", m_package }, { "version", new_version }, { "size", zip.size() }, { "sha256", sha256_hex(zip) }, { "url", m_server.file_url(file) } };
        m_server.set_manifest(Json { { "resources", Json::array({ item }) } }.dump());
    }

    CrashTrial trial()
    {
        CrashTrial trial;
        trial.name = m_config;
        trial.steps = 1; // the victim prints nothing: the pause alone places the kill
        trial.start = [this](const TrialHome& home, std::mt19937& random) { return start(home, random); };
        trial.check = [this](const TrialHome& home) { return check(home); };
        return trial;
    }

    // A third of the kills land uniformly in [0, 1.2 * window], a third in
    // its last 40% and a third in its last 15%, where the victim commits.
    void aim_kills(CrashTrial& trial, std::chrono::microseconds window)
    {
        trial.choose_pause = [window](std::mt19937& random) {
            static constexpr double lows[] = { 0.0, 0.6, 0.85 };
            static constexpr double highs[] = { 1.2, 1.0, 1.02 };
            int third = std::uniform_int_distribution<int>(0, 2)(random);
            double share = std::uniform_real_distribution<double>(lows[third], highs[third])(random);
            return std::chrono::microseconds(int64_t(share * double(window.count())));
        };
    }

    Outcomes& outcomes() { return m_outcomes; }
    void reset_outcomes()
    {
        m_outcomes.completed = 0;
        m_outcomes.rolled_back = 0;
        m_outcomes.mid_swap = 0;
        m_outcomes.recovery_killed = 0;
    }

private:
    // Each trial's resource folder: in its home, or on /dev/shm beside the
    // others; "resources" below the install folder, as the installer puts it.
    fs::path resources_of(const TrialHome& home) const
    {
        if (m_config == "same" || m_config == "installer")
            return home.root / "install" / "resources";
        return m_resources_base / home.root.filename() / "install" / "resources";
    }

    std::map<std::string, std::string> environment_of(const TrialHome& home) const
    {
        return {
            { "VORLANE_UPDATE_PUBKEY", m_server.key().public_key_setting() },
            { "VORLANE_RESOURCE_MANIFEST_URL", m_server.manifest_url() },
            { "VORLANE_RESOURCE_INSTALL_DIR", resources_of(home).string() },
        };
    }

    // Most trials replace an installed old version; one in five is a first install.
    ChildCommand start(const TrialHome& home, std::mt19937& random)
    {
        auto resources = resources_of(home);
        fs::create_directories(resources);
        if (std::uniform_int_distribution<int>(0, 4)(random) != 0) {
            for (auto& [path, bytes] : package_files(old_version)) {
                fs::create_directories((resources / m_package / path).parent_path());
                write_file(resources / m_package / path, bytes);
            }
            fs::create_directories(home.data_dir() / "update");
            write_file(home.data_dir() / "update" / "installed-resources.json",
                serialize_installed_state({ { m_package, old_version, std::nullopt } }));
            write_file(home.root / "started-with-old-version", "");
        }
        ChildCommand command;
        if (m_config == "installer")
            command.arguments = { VORLANE_INSTALLER_INVOKE_PATH, "install_core_resources", Json { { "dir", resources.parent_path().string() } }.dump() };
        else
            command.arguments = { m_self.string(), "--child-install" };
        if (m_config == "copy")
            command.arguments.push_back("--force-copy");
        command.environment = environment_of(home);
        return command;
    }

    Result<Json> start_up(const TrialHome& home, std::optional<std::chrono::microseconds> kill_after)
    {
        platform::ProcessOptions options;
        options.program = VORLANE_INVOKE_PATH;
        options.arguments = { "get_installed_resources", "{}" };
        options.environment = home.environment();
        for (auto& [name, value] : environment_of(home))
            options.environment[name] = value;
        options.standard_error = platform::OutputMode::Discard;
        auto child = platform::Subprocess::spawn(options);
        if (child.is_error())
            return Error(child.error().message);
        if (kill_after) {
            std::this_thread::sleep_for(*kill_after);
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

    std::string expected(const std::string& version) const
    {
        auto found = m_expected.find(version);
        return found == m_expected.end() ? std::string() : found->second;
    }

    std::vector<std::string> check(const TrialHome& home)
    {
        auto resources = resources_of(home);
        auto torn = check_folders(home, resources);
        std::error_code ignored;
        if (m_config == "other-fs" || m_config == "copy")
            fs::remove_all(resources.parent_path().parent_path(), ignored);
        if (torn)
            return { *torn };
        return {};
    }

    std::optional<std::string> check_folders(const TrialHome& home, const fs::path& resources)
    {
        fs::path target = resources / m_package;
        std::string problem;
        bool had_old = fs::exists(home.root / "started-with-old-version");
        std::mt19937 replay(std::hash<std::string>()(home.root.string()));

        // What the kill left, before anything repairs it: whatever the
        // presence rule accepts must be a whole tree of the version it names.
        auto left = entry_on_disk(home, m_package, problem);
        if (!problem.empty())
            return problem;
        bool mid_swap = (left && left->installing) || fs::exists(resources / (std::string(m_package) + ".bak"));
        if (mid_swap)
            ++m_outcomes.mid_swap;
        if (left && installed_resource_present(*left, target)) {
            auto claimed = left->installing ? left->installing->version : left->version;
            auto hash = resource_tree_hash(target);
            if (!hash.has_value() || hash.value() != expected(claimed))
                return fmt::format("before the start-up, {} was listed as installed at {} but its folder is not that tree", m_package, claimed);
        }

        // Now and then the start-up is killed too, and the next one must still settle everything.
        if (std::uniform_int_distribution<int>(0, 3)(replay) == 0) {
            ++m_outcomes.recovery_killed;
            auto cut = start_up(home, std::chrono::microseconds(std::uniform_int_distribution<int>(0, 150000)(replay)));
            if (cut.is_error())
                return "killed start-up: " + cut.error().message;
        }
        auto reply = start_up(home, std::nullopt);
        if (reply.is_error())
            return reply.error().message;

        auto entry = entry_on_disk(home, m_package, problem);
        if (!problem.empty())
            return problem;
        if (entry && entry->installing)
            return "the start-up left the entry marked installing";
        for (auto leftover : { std::string(m_package) + ".bak", "." + std::string(m_package) + ".staging" })
            if (fs::exists(resources / leftover))
                return "the start-up left " + leftover;
        Json listed = Json::array();
        if (entry) {
            if (entry->version != new_version && entry->version != old_version)
                return fmt::format("recorded version {} is neither the old ({}) nor the new ({})", entry->version, old_version, new_version);
            auto hash = resource_tree_hash(target);
            if (!hash.has_value() || hash.value() != expected(entry->version))
                return fmt::format("recorded at {} but the folder is not that version's tree", entry->version);
            listed.push_back(Json { { "name", m_package }, { "version", entry->version } });
            entry->version == new_version ? ++m_outcomes.completed : ++m_outcomes.rolled_back;
        } else {
            if (had_old)
                return fmt::format("the entry of the installed version {} was lost", old_version);
            if (fs::exists(target))
                return "no entry, but an install folder is there";
            ++m_outcomes.rolled_back;
        }
        if (reply.value()["resources"] != listed)
            return "get_installed_resources lists " + reply.value()["resources"].dump() + ", the state says " + listed.dump();
        return std::nullopt;
    }

    std::string m_config;
    std::string m_package;
    fs::path m_self;
    fs::path m_resources_base;
    UpdateStandIn m_server;
    std::map<std::string, std::string> m_expected;
    std::map<std::string, std::string> m_zips;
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
    uint32_t seed = 20240601;
    int parallel = 1;
    std::string only = "all";
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        if (argument == "--child-install")
            return child_install(i + 1 < argc && std::string(argv[i + 1]) == "--force-copy");
        if (argument == "--trials" && i + 1 < argc)
            trials = std::stoi(argv[++i]);
        else if (argument == "--seed" && i + 1 < argc)
            seed = static_cast<uint32_t>(std::stoul(argv[++i]));
        else if (argument == "--config" && i + 1 < argc)
            only = argv[++i];
        else if (argument == "--parallel" && i + 1 < argc)
            parallel = std::stoi(argv[++i]);
    }
    auto self = fs::read_symlink("/proc/self/exe");
    int torn = 0;
    for (std::string config : { "same", "other-fs", "copy", "installer" }) {
        if (only != "all" && only != config)
            continue;
        // The data folder lives in each trial's fresh home on the disk; the
        // resource folder beside it, or on /dev/shm.
        fs::path shm_root = fs::path("/dev/shm") / fmt::format("vorlane-kill-trials-{}", ::getpid());
        if (config == "other-fs" || config == "copy") {
            fs::create_directories(shm_root);
            auto probe = make_temp_dir("vorlane-kill-probe");
            bool other = on_other_file_system(shm_root, probe);
            fs::remove_all(probe);
            if (!other) {
                fmt::print("{}: /dev/shm is not on its own file system here; skipped\n", config);
                continue;
            }
        }
        ResourceInstallTrial kind(config, self, shm_root);
        auto trial = kind.trial();
        auto window = measure_uncut_run(trial, 3, seed);
        kind.aim_kills(trial, window);
        kind.reset_outcomes();
        auto report = run_crash_trials(trial, trials, seed, parallel);
        auto& outcomes = kind.outcomes();
        fmt::print("{:9} {} trials (uncut install {:.1f} ms): {} killed, {} finished; after the start-up {} new, {} old; "
                   "{} kills mid-swap, {} start-ups killed too; torn: {} ({:.1f} s)\n",
            config, report.trials, window.count() / 1000.0, report.killed, report.trials - report.killed, outcomes.completed.load(),
            outcomes.rolled_back.load(), outcomes.mid_swap.load(), outcomes.recovery_killed.load(), report.torn, report.elapsed.count() / 1000.0);
        for (auto& line : report.findings)
            fmt::print("  {}\n", line);
        torn += report.torn;
        std::error_code ignored;
        fs::remove_all(shm_root, ignored);
    }
    return torn == 0 ? 0 : 1;
}
