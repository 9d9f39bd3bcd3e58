#include "bench_package.h"

#include <cstdio>
#include <cstring>
#include <fmt/format.h>
#include <platform/process.h>
#include <random>
#include <support/test_env.h>

namespace fs = std::filesystem;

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

    std::mt19937_64 random(42);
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
    if (run_shell_command(fmt::format("cd '{}' && '{}' a -tzip -mm=Deflate -mx=5 -bd -bso0 -bsp0 '{}' '{}' > /dev/null", (work / "src").string(),
            seven_zip->string(), package.zip.string(), folder)) != 0)
        return std::nullopt;
    for (auto& entry : fs::recursive_directory_iterator(work / "src"))
        if (entry.is_regular_file())
            package.unpacked_bytes += entry.file_size();
    return package;
}
