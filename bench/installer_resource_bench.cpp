// The installer's core-resource install of one package on loopback (signed
// manifest, download, SHA-256, extraction, move into place, state record),
// timed next to curl + sha256sum + 7z x on the same file in the same run.
//
//   ninja -C build installer_resource_bench
//   build/bin/installer_resource_bench [package MB, default 200]
#include "bench_package.h"

#include <chrono>
#include <fmt/format.h>
#include <resource_download/core_resources.h>
#include <shell/events.h>
#include <support/core_packages.h>
#include <support/test_env.h>
#include <support/update_stand_in.h>

using namespace vorlane;
using namespace vorlane::testing;
using Clock = std::chrono::steady_clock;

static double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

int main(int argc, char** argv)
{
    size_t target_mb = argc > 1 ? std::stoul(argv[1]) : 200;
    ScopedHome home;
    fs::path work = home.root() / "bench";
    auto package = make_bench_package(work, target_mb, "native-tools");
    if (!package)
        return 1;
    std::string bytes = read_file(package->zip);
    double megabytes = double(bytes.size()) / (1024.0 * 1024.0);

    UpdateStandIn server;
    server.set_file("native-tools.zip", bytes);
    server.set_manifest(Json { { "resources", Json::array({ { { "name", "native-tools" }, { "version", "1" }, { "size", bytes.size() }, { "sha256", sha256_hex(bytes) },
                                                           { "url", server.file_url("native-tools.zip") } } }) } }
                            .dump());
    ScopedEnv key("VORLANE_UPDATE_PUBKEY", server.key().public_key_setting());
    ScopedEnv manifest("VORLANE_RESOURCE_MANIFEST_URL", server.manifest_url());

    struct Sink : shell::EventSink {
        size_t events = 0;
        void emit(const std::string&, Json) override { ++events; }
    } sink;
    installer::InstallerHandle handle { &sink };

    auto start = Clock::now();
    auto installed = installer::install_core_resources_impl(handle, work / "app" / "resources", std::nullopt);
    double ours = seconds_since(start);
    if (installed.is_error()) {
        fmt::print(stderr, "install failed: {}\n", installed.error().message);
        return 1;
    }

    fs::path reference = work / "reference";
    fs::create_directories(reference);
    start = Clock::now();
    run_shell_command(fmt::format("curl -s -o '{}' '{}'", (reference / "pkg.zip").string(), server.file_url("native-tools.zip")));
    double curl_time = seconds_since(start);
    start = Clock::now();
    run_shell_command(fmt::format("sha256sum '{}' > /dev/null", (reference / "pkg.zip").string()));
    double sha_time = seconds_since(start);
    start = Clock::now();
    run_shell_command(fmt::format("'{}' x -y -bd -bso0 -bsp0 -o'{}' '{}' > /dev/null", package->seven_zip.string(), (reference / "out").string(), (reference / "pkg.zip").string()));
    double extract_time = seconds_since(start);
    double reference_total = curl_time + sha_time + extract_time;

    fmt::print("package: {:.1f} MB zip ({:.1f} MB unpacked, deflate), loopback, {} progress events\n", megabytes, double(package->unpacked_bytes) / (1024.0 * 1024.0), sink.events);
    fmt::print("{:<44} {:>8} {:>10}\n", "", "seconds", "MB/s");
    fmt::print("{:<44} {:>8.2f} {:>10.1f}\n", "install_core_resources (one package)", ours, megabytes / ours);
    fmt::print("{:<44} {:>8.2f} {:>10.1f}\n", "curl + sha256sum + 7z x", reference_total, megabytes / reference_total);
    fmt::print("{:<44} {:>8.2f} {:>10.1f}\n", "  curl", curl_time, megabytes / curl_time);
    fmt::print("{:<44} {:>8.2f} {:>10.1f}\n", "  sha256sum", sha_time, megabytes / sha_time);
    fmt::print("{:<44} {:>8.2f} {:>10.1f}\n", "  7z x", extract_time, megabytes / extract_time);
    fmt::print("ratio (ours / reference): {:.2f}\n", ours / reference_total);
    return 0;
}
