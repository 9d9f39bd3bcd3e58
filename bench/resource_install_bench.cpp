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

// Times one full package install against a served file, then repeats the hash and the extraction
// on their own to show roughly where the time goes, and finally times the reference tools on the
// same package. The install has to run first, because the two repeats read the zip it leaves in
// the update cache. All rates divide by the size of the zip, so the rows can be compared directly.
static double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

int main(int argc, char** argv)
{
    size_t target_mb = argc > 1 ? std::stoul(argv[1]) : 200;
    auto served = serve_bench_package(target_mb, "pkg");
    if (!served)
        return 1;
    auto& work = served->work;
    double megabytes = served->megabytes;
    // Set before the install so that the package unpacks under the bench's work folder.
    ScopedEnv resources("VORLANE_RESOURCE_INSTALL_DIR", (work / "resources").string());

    // Counts progress events and drops their contents, so reporting adds next to nothing to the
    // measured time.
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
    // The hash and extraction below are second runs over this file, not timings taken inside the
    // install, so they need not add up to its total.
    fs::path cached = served->home.data_dir() / "update" / "cache" / "pkg-1.zip";
    start = Clock::now();
    (void)file_sha256_hex(cached);
    double ours_hash = seconds_since(start);
    start = Clock::now();
    (void)archive::extract_zip(cached, work / "extract-again", archive::ExtractMessages::Application);
    double ours_extract = seconds_since(start);

    auto reference = time_reference_tools(served->package, served->file_url, work / "reference");

    fmt::print("package: {:.1f} MB zip ({:.1f} MB unpacked, deflate), loopback, {} progress events\n", megabytes, double(served->package.unpacked_bytes) / (1024.0 * 1024.0), sink.events);
    fmt::print("{:<38} {:>8} {:>10}\n", "", "seconds", "MB/s");
    // Zip megabytes over seconds: 200 MB installed in 4 s prints 50.0, however large the unpacked
    // tree is.
    fmt::print("{:<38} {:>8.2f} {:>10.1f}\n", "download_resource (download+verify+extract+swap)", ours, megabytes / ours);
    fmt::print("{:<38} {:>8.2f} {:>10.1f}\n", "  of which SHA-256 of the zip", ours_hash, megabytes / ours_hash);
    fmt::print("{:<38} {:>8.2f} {:>10.1f}\n", "  of which extraction", ours_extract, megabytes / ours_extract);
    print_reference_rows(reference, megabytes, 38);
    return 0;
}
