#include "bench_package.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fmt/format.h>
#include <platform/process.h>
#include <random>
#include <packages/resource_formats.h>
#include <support/test_env.h>

namespace fs = std::filesystem;

// Returns the status std::system gives, where 0 means success; on Linux a command that exits with
// 1 yields 256, so compare the result with 0 only.
int run_shell_command(const std::string& command)
{
    int rc = std::system(command.c_str());
    if (rc != 0)
        fmt::print(stderr, "command failed ({}): {}\n", rc, command);
    return rc;
}

std::optional<BenchPackage> make_bench_package(const fs::path& work, size_t megabytes, const std::string& folder)
{
    auto seven_zip = vorlane::platform::find_program("7zz");
    if (!seven_zip)
        seven_zip = vorlane::platform::find_program("7z");
    if (!seven_zip) {
        fmt::print(stderr, "7-Zip (7zz) is needed\n");
        return std::nullopt;
    }
    auto top = work / "src" / folder;
    fs::create_directories(top / "models");
    fs::create_directories(top / "lib");

    // The fixed seed repeats the same number sequence in each run, which keeps results comparable
    // between runs.
    std::mt19937_64 random(42);
    // Random data hardly shrinks, so for large packages this part mostly sets the zip size: 200
    // gives 175 MiB, 40 gives 20 MiB, and 1 gives 0, an empty weights file.
    size_t random_bytes = (megabytes > 40 ? megabytes - 25 : megabytes / 2) * 1024 * 1024;
    {
        std::string chunk(1024 * 1024, '\0');
        FILE* out = std::fopen((top / "models/weights.onnx").c_str(), "wb");
        for (size_t done = 0; done < random_bytes; done += chunk.size()) {
            for (size_t i = 0; i < chunk.size(); i += 8) {
                uint64_t value = random();
                std::memcpy(&chunk[i], &value, 8);
            }
            std::fwrite(chunk.data(), 1, chunk.size(), out);
        }
        std::fclose(out);
    }
    for (int file = 0; file < 400; ++file) {
        std::string text;
        while (text.size() < 512 * 1024)
            text += fmt::format("def function_{}_{}(value):\n    return value * {} + {}\n", file, text.size(), random() % 1000, random() % 97);
        vorlane::testing::write_file(top / "lib" / fmt::format("module_{:03}.py", file), text);
    }
    BenchPackage package { work / "pkg.zip", *seven_zip, 0 };
    // Changing into src makes the archive entries start at the folder name instead of the full
    // path. The zip path must therefore be absolute, or it would be resolved below src.
    if (run_shell_command(fmt::format("cd '{}' && '{}' a -tzip -mm=Deflate -mx=5 -bd -bso0 -bsp0 '{}' '{}' > /dev/null", (work / "src").string(),
            seven_zip->string(), package.zip.string(), folder)) != 0)
        return std::nullopt;
    for (auto& entry : fs::recursive_directory_iterator(work / "src"))
        if (entry.is_regular_file())
            package.unpacked_bytes += entry.file_size();
    return package;
}

// The steps depend on their order: curl writes the pkg.zip that the other two read. A failing step
// is reported on stderr but its time is still recorded. Each time includes starting the shell.
ReferenceTimes time_reference_tools(const BenchPackage& package, const std::string& url, const fs::path& folder)
{
    using Clock = std::chrono::steady_clock;
    auto seconds_since = [](Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); };
    fs::create_directories(folder);
    ReferenceTimes times;
    auto start = Clock::now();
    run_shell_command(fmt::format("curl -s -o '{}' '{}'", (folder / "pkg.zip").string(), url));
    times.curl = seconds_since(start);
    start = Clock::now();
    run_shell_command(fmt::format("sha256sum '{}' > /dev/null", (folder / "pkg.zip").string()));
    times.sha256sum = seconds_since(start);
    start = Clock::now();
    run_shell_command(fmt::format("'{}' x -y -bd -bso0 -bsp0 -o'{}' '{}' > /dev/null", package.seven_zip.string(), (folder / "out").string(), (folder / "pkg.zip").string()));
    times.extract = seconds_since(start);
    return times;
}

void print_reference_rows(const ReferenceTimes& times, double megabytes, int width)
{
    // Each rate divides the same zip size by that row's seconds, extraction included: 200 MB in
    // 0.5 s prints 400.0.
    auto row = [&](const char* label, double seconds) { fmt::print("{:<{}} {:>8.2f} {:>10.1f}\n", label, width, seconds, megabytes / seconds); };
    row("curl + sha256sum + 7z x", times.total());
    row("  curl", times.curl);
    row("  sha256sum", times.sha256sum);
    row("  7z x", times.extract);
}

std::unique_ptr<ServedBenchPackage> serve_bench_package(size_t megabytes, const std::string& name)
{
    using namespace vorlane;
    auto served = std::make_unique<ServedBenchPackage>();
    auto package = make_bench_package(served->work, megabytes, name);
    if (!package)
        return nullptr;
    served->package = *package;
    served->bytes = testing::read_file(package->zip);
    // Measured from the finished zip, so it can differ from the size asked for; 209715200 bytes
    // give 200.0.
    served->megabytes = double(served->bytes.size()) / (1024.0 * 1024.0);
    std::string file = name + ".zip";
    served->file_url = served->server.file_url(file);
    served->server.set_file(file, served->bytes);
    // Size and hash are taken from the zip that was just registered with the server; the manifest
    // has to describe exactly those bytes.
    Json item { { "name", name }, { "version", "1" }, { "size", served->bytes.size() }, { "sha256", file_sha256_hex(package->zip).value() }, { "url", served->file_url } };
    served->server.set_manifest(Json { { "resources", Json::array({ item }) } }.dump());
    // A benchmark is a test tool: it trusts its server's key through the test switch.
    set_test_switches(true);
    served->key.emplace("VORLANE_UPDATE_PUBKEY", served->server.key().public_key_setting());
    served->manifest.emplace("VORLANE_RESOURCE_MANIFEST_URL", served->server.manifest_url());
    return served;
}
