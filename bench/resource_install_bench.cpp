// Download + verify + extract throughput of one resource package on loopback,
// next to curl + sha256sum + 7z x on the same file.
//
//   ninja -C build resource_install_bench
//   build/bin/resource_install_bench [package MB, default 200]
#include <base/log.h>
#include <chrono>
#include <commands/command.h>
#include <commands/resource_update.h>
#include <cstdio>
#include <fmt/format.h>
#include <platform/process.h>
#include <services/resource_manager.h>
#include <shell/events.h>
#include <cstring>
#include <archive/extract.h>
#include <support/test_env.h>
#include <support/update_stand_in.h>

#include "bench_package.h"

using namespace vorlane;
using namespace vorlane::testing;
using Clock = std::chrono::steady_clock;

static double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

int main(int argc, char** argv)
{
    size_t target_mb = argc > 1 ? std::stoul(argv[1]) : 200;
    ScopedHome home;
    fs::path work = home.root() / "bench";
    auto built = make_bench_package(work, target_mb, "pkg");
    if (!built)
        return 1;
    fs::path zip = built->zip;
    auto seven_zip = built->seven_zip;
    std::string bytes = read_file(zip);
    double megabytes = double(bytes.size()) / (1024.0 * 1024.0);
    uint64_t unpacked = built->unpacked_bytes;

    UpdateStandIn server;
    std::string digest = file_sha256_hex(zip).value();
    server.set_file("pkg.zip", bytes);
    server.set_manifest(Json { { "resources", Json::array({ { { "name", "pkg" }, { "version", "1" }, { "size", bytes.size() }, { "sha256", digest }, { "url", server.file_url("pkg.zip") } } }) } }.dump());
    ScopedEnv key("VORLANE_UPDATE_PUBKEY", server.key().public_key_setting());
    ScopedEnv manifest("VORLANE_RESOURCE_MANIFEST_URL", server.manifest_url());
    ScopedEnv resources("VORLANE_RESOURCE_INSTALL_DIR", (work / "resources").string());

    struct Sink : shell::EventSink {
        size_t events = 0;
        void emit(const std::string&, Json) override { ++events; }
    } sink;
    AppHandle app;
    app.events = &sink;

    auto start = Clock::now();
    auto installed = install_resource_package(app, "pkg", std::nullopt);
    double ours = seconds_since(start);
    if (installed.is_error()) {
        fmt::print(stderr, "install failed: {}\n", installed.error().message);
        return 1;
    }
    fs::path cached = home.data_dir() / "update" / "cache" / "pkg-1.zip";
    start = Clock::now();
    (void)file_sha256_hex(cached);
    double ours_hash = seconds_since(start);
    start = Clock::now();
    (void)archive::extract_zip(cached, work / "extract-again", archive::ExtractMessages::Application);
    double ours_extract = seconds_since(start);

    fs::path reference = work / "reference";
    fs::create_directories(reference);
    start = Clock::now();
    run_shell_command(fmt::format("curl -s -o '{}' '{}'", (reference / "pkg.zip").string(), server.file_url("pkg.zip")));
    double curl_time = seconds_since(start);
    start = Clock::now();
    run_shell_command(fmt::format("sha256sum '{}' > /dev/null", (reference / "pkg.zip").string()));
    double sha_time = seconds_since(start);
    start = Clock::now();
    run_shell_command(fmt::format("'{}' x -y -bd -bso0 -bsp0 -o'{}' '{}' > /dev/null", seven_zip.string(), (reference / "out").string(), (reference / "pkg.zip").string()));
    double extract_time = seconds_since(start);
    double reference_total = curl_time + sha_time + extract_time;

    fmt::print("package: {:.1f} MB zip ({:.1f} MB unpacked, deflate), loopback, {} progress events\n", megabytes, double(unpacked) / (1024.0 * 1024.0), sink.events);
    fmt::print("{:<38} {:>8} {:>10}\n", "", "seconds", "MB/s");
    fmt::print("{:<38} {:>8.2f} {:>10.1f}\n", "download_resource (download+verify+extract+swap)", ours, megabytes / ours);
    fmt::print("{:<38} {:>8.2f} {:>10.1f}\n", "  of which SHA-256 of the zip", ours_hash, megabytes / ours_hash);
    fmt::print("{:<38} {:>8.2f} {:>10.1f}\n", "  of which extraction", ours_extract, megabytes / ours_extract);
    fmt::print("{:<38} {:>8.2f} {:>10.1f}\n", "curl + sha256sum + 7z x", reference_total, megabytes / reference_total);
    fmt::print("{:<38} {:>8.2f} {:>10.1f}\n", "  curl", curl_time, megabytes / curl_time);
    fmt::print("{:<38} {:>8.2f} {:>10.1f}\n", "  sha256sum", sha_time, megabytes / sha_time);
    fmt::print("{:<38} {:>8.2f} {:>10.1f}\n", "  7z x", extract_time, megabytes / extract_time);
    return 0;
}
