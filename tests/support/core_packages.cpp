/*
 * Builds small, made-up resource packages in memory for tests. Each package starts as a map from
 * path to content, is packed into a zip, and gets the SHA-256 of the zip's bytes. The folder
 * fingerprint is separate: it covers paths and contents before packing, so the zip format does not
 * affect it.
 */
#include "core_packages.h"

#include "zip_writer.h"
#include <sodium.h>

namespace vorlane::testing {

std::string sha256_hex(const std::string& data)
{
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(data.data()), data.size());
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char byte : digest) {
        // High half first: the byte 0x1f becomes 1, then f.
        out.push_back(digits[byte >> 4]);
        out.push_back(digits[byte & 15]);
    }
    return out;
}

std::string tree_digest(const std::map<std::string, std::string>& files)
{
    // std::map orders the paths by their bytes, as the fingerprint does.
    std::string input;
    for (auto& [path, content] : files) {
        // The NUL after each part marks where it ends, so a path cannot run into the digest that
        // follows. File modes do not enter the fingerprint.
        input += path;
        input.push_back('\0');
        input += sha256_hex(content);
        input.push_back('\0');
    }
    return sha256_hex(input);
}

std::string pack_files(const std::map<std::string, std::string>& files, const std::string& top)
{
    std::vector<ZipFixtureEntry> entries;
    if (!top.empty())
        entries.push_back({ top + "/", "", 0 });
    for (auto& [path, content] : files) {
        ZipFixtureEntry entry { top.empty() ? path : top + "/" + path, content, 8 };
        // Without a slash rfind gives npos, and adding 1 wraps to 0, so the whole path is the
        // name.
        auto name = path.substr(path.rfind('/') + 1);
        bool executable = name.find('.') == std::string::npos || name == "python3";
        // So python-runtime/bin/python3 gets 0755 and python-runtime/modules/segment.so gets 0644.
        entry.unix_mode = executable ? 0755 : 0644;
        entries.push_back(std::move(entry));
    }
    return build_zip(entries);
}

std::vector<CorePackage> core_package_fixtures()
{
    std::vector<CorePackage> packages;
    // Packs before it hashes, since sha256 describes the finished zip. With one_folder set, the
    // package's own name becomes the top folder.
    auto add = [&](std::string name, std::string version, std::map<std::string, std::string> files, bool one_folder) {
        CorePackage package { std::move(name), std::move(version), std::move(files), {}, {} };
        package.zip = pack_files(package.files, one_folder ? package.name : std::string());
        package.sha256 = sha256_hex(package.zip);
        packages.push_back(std::move(package));
    };
    // Kept in a variable because the version is computed from the same files. The \x7f literals
    // are split before ELF, as the E would otherwise be read as another hexadecimal digit.
    std::map<std::string, std::string> cover_engine {
        { "models/core_segment_engine_v2.onnx", std::string(4096, '\x17') + "onnx weights" },
        { "python-runtime/bin/python3", "#!/bin/sh\nexit 0\n" },
        { "python-runtime/extract_cover_person.py", "print('cover person')\n" },
        { "python-runtime/_compiled/extract_cover_person.so", "\x7f" "ELF compiled extractor" },
        { "python-runtime/modules/segment.so", "\x7f" "ELF segment module" },
    };
    add("cover-engine", tree_digest(cover_engine), cover_engine, true);
    add("native-tools", "7.1.0", { { "ffmpeg", "#!/bin/sh\necho ffmpeg\n" }, { "ffprobe", "#!/bin/sh\necho ffprobe\n" } }, false);
    add("scripts", "2.3.0",
        { { "vl_publish_runtime.cjs", "module.exports = {}\n" },
            { "node_modules/playwright/package.json", "{\"name\":\"playwright\"}\n" },
            { "node_modules/playwright-core/package.json", "{\"name\":\"playwright-core\"}\n" } },
        true);
    std::string font(20000, '\0');
    // Filler, not a real font, and the same on every run. The values begin 0, 131, 11 and repeat
    // only after 251 bytes, as 251 is prime.
    for (size_t i = 0; i < font.size(); ++i)
        font[i] = static_cast<char>((i * 131) % 251);
    add("fonts", "1.0.0", { { "NotoSansSC-Regular.otf", font } }, true);
    return packages;
}

}
