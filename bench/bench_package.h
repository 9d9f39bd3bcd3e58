#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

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

// Runs a shell command; its exit code (reported on stderr when not 0).
int run_shell_command(const std::string& command);
