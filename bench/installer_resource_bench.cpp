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
#include <support/test_env.h>
#include <support/update_stand_in.h>

using namespace vorlane;
using namespace vorlane::testing;
using Clock = std::chrono::steady_clock;

static double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

int main(int argc, char** argv)
{
    size_t target_mb = argc > 1 ? std::stoul(argv[1]) : 200;
    auto served = serve_bench_package(target_mb, "native-tools");
    if (!served)
        return 1;
    auto& work = served->work;
    double megabytes = served->megabytes;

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

    auto reference = time_reference_tools(served->package, served->file_url, work / "reference");
    double reference_total = reference.total();

    fmt::print("package: {:.1f} MB zip ({:.1f} MB unpacked, deflate), loopback, {} progress events\n", megabytes, double(served->package.unpacked_bytes) / (1024.0 * 1024.0), sink.events);
    fmt::print("{:<44} {:>8} {:>10}\n", "", "seconds", "MB/s");
    fmt::print("{:<44} {:>8.2f} {:>10.1f}\n", "install_core_resources (one package)", ours, megabytes / ours);
    print_reference_rows(reference, megabytes, 44);
    fmt::print("ratio (ours / reference): {:.2f}\n", ours / reference_total);
    return 0;
}
