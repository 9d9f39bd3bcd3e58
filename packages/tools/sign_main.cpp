// The build's signing tool: the update public key built into the programs,
// and the signatures of the resource packages the build makes.
//
//   vorlane-sign key-header [--make] <secret-key> <header> [<public-key-setting>]
//       writes the header that builds in the public key: the setting when one
//       is given (the release key), else the secret key's own (with --make the
//       key is made first when the file does not exist yet)
//   vorlane-sign sign <secret-key> <file> [<public-key-setting>]
//       writes <file>.minisig; with a setting, the key must be the one it names

#include <base/files.h>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <packages/signing_key.h>
#include <packages/update_signature.h>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace vorlane;

static int fail(const std::string& message)
{
    std::fprintf(stderr, "vorlane-sign: %s\n", message.c_str());
    return 1;
}

static int key_header(std::vector<std::string> args)
{
    bool make = !args.empty() && args.front() == "--make";
    if (make)
        args.erase(args.begin());
    if (args.size() < 2 || args.size() > 3)
        return fail("usage: key-header [--make] <secret-key> <header> [<public-key-setting>]");
    fs::path secret = args[0];
    std::string setting = args.size() == 3 ? args[2] : std::string();
    if (setting.empty()) {
        std::error_code error;
        if (make && !fs::exists(secret, error)) {
            fs::create_directories(secret.parent_path(), error);
            if (auto saved = SigningKey::generate().save(secret); saved.is_error())
                return fail(saved.error().message);
        }
        auto key = SigningKey::load(secret);
        if (key.is_error())
            return fail(key.error().message);
        setting = key.value().public_key_setting();
    } else if (auto parsed = parse_update_public_key(setting); parsed.is_error()) {
        return fail("the configured public key: " + parsed.error().message);
    }
    auto text = "// Made by vorlane-sign: the update channel's public key of this build.\n"
                "#pragma once\n"
                "inline constexpr const char* built_in_update_public_key = \""
        + setting + "\";\n";
    if (auto written = write_file_atomically(args[1], text); written.is_error())
        return fail(written.error().message);
    return 0;
}

static int sign(const std::vector<std::string>& args)
{
    if (args.size() < 2 || args.size() > 3)
        return fail("usage: sign <secret-key> <file> [<public-key-setting>]");
    auto key = SigningKey::load(args[0]);
    if (key.is_error())
        return fail(key.error().message);
    if (args.size() == 3 && !args[2].empty() && args[2] != key.value().public_key_setting())
        return fail("the signing key is not the key the programs are built with");
    std::ifstream stream(args[1], std::ios::binary);
    if (!stream)
        return fail("cannot read " + args[1]);
    std::stringstream data;
    data << stream.rdbuf();
    auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    auto comment = "timestamp:" + std::to_string(now) + "\tfile:" + fs::path(args[1]).filename().string();
    if (auto written = write_file_atomically(args[1] + ".minisig", key.value().sign(data.str(), comment)); written.is_error())
        return fail(written.error().message);
    return 0;
}

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty())
        return fail("usage: key-header ... | sign ...");
    auto command = args.front();
    args.erase(args.begin());
    if (command == "key-header")
        return key_header(args);
    if (command == "sign")
        return sign(args);
    return fail("unknown command " + command);
}
