#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <support/test_env.h>
#include <support/update_stand_in.h>

// The package the resource-install benchmarks download: shaped like the real
// ones, model weights that do not compress and many smaller script and library
// files that do, zipped with 7-Zip (deflate) below one folder.
struct BenchPackage {
    std::filesystem::path zip;
    std::filesystem::path seven_zip; // the 7-Zip program, for the reference run
    uint64_t unpacked_bytes = 0;
};

// Builds <work>/pkg.zip of about `megabytes` MB whose top folder is `folder`;
// none (with the reason on stderr) when 7-Zip is missing or fails.
std::optional<BenchPackage> make_bench_package(const std::filesystem::path& work, size_t megabytes, const std::string& folder);

// A bench package named `name`, version "1", in a fresh home, served signed
// by a stand-in update server on loopback whose key and manifest address the
// environment names while this lives.
struct ServedBenchPackage {
    vorlane::testing::ScopedHome home;
    std::filesystem::path work = home.root() / "bench";
    BenchPackage package;
    std::string bytes;
    double megabytes = 0;
    vorlane::testing::UpdateStandIn server;
    std::string file_url;
    std::optional<vorlane::testing::ScopedEnv> key;
    std::optional<vorlane::testing::ScopedEnv> manifest;
};
// None (with the reason on stderr) when the package cannot be built.
std::unique_ptr<ServedBenchPackage> serve_bench_package(size_t megabytes, const std::string& name);

// Runs a shell command; its exit code (reported on stderr when not 0).
int run_shell_command(const std::string& command);

// The reference the installs are measured against: curl, sha256sum and 7z x
// one after another on the package at `url`, in `folder`.
struct ReferenceTimes {
    double curl = 0;
    double sha256sum = 0;
    double extract = 0;
    double total() const { return curl + sha256sum + extract; }
};
ReferenceTimes time_reference_tools(const BenchPackage& package, const std::string& url, const std::filesystem::path& folder);
// Its rows of the result table, `label_width` wide, for a package of `megabytes`.
void print_reference_rows(const ReferenceTimes& times, double megabytes, int label_width);
