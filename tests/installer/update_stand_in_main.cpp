// vorlane-update-stand-in: the update server for the installer's end-to-end
// test, on 127.0.0.1. It serves the four core resource packages of
// support/core_packages.h and their manifest, signed with the key the build
// made for itself and built into the programs, so that the installer checks
// it as it ships.
//
//   vorlane-update-stand-in [--file-delay-ms N]
//
// Prints the manifest's address on the first line and the public-key setting
// of its key on the second, then serves until SIGTERM.

#include <base/json.h>
#include <csignal>
#include <string>
#include <cstdio>
#include <support/core_packages.h>
#include <support/update_stand_in.h>
#include <unistd.h>

using namespace vorlane;
using namespace vorlane::testing;

int main(int argc, char** argv)
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    auto key = TestSigningKey::built_in();
    if (!key) {
        std::fprintf(stderr, "vorlane-update-stand-in: the build made no key of its own (build/signing), so nothing can be signed as the programs check\n");
        return 1;
    }
    UpdateStandIn server(*key);
    if (argc == 3 && std::string(argv[1]) == "--file-delay-ms")
        server.set_file_delay(std::chrono::milliseconds(std::stoi(argv[2])));
    Json resources = Json::array();
    for (auto& package : core_package_fixtures()) {
        server.set_file(package.name + ".zip", package.zip);
        resources.push_back({ { "name", package.name }, { "version", package.version }, { "size", package.zip.size() },
            { "sha256", package.sha256 }, { "url", server.file_url(package.name + ".zip") } });
    }
    server.set_manifest(Json { { "format_version", 1 }, { "resources", resources } }.dump());
    std::printf("%s\n%s\n", server.manifest_url().c_str(), server.key().public_key_setting().c_str());
    std::fflush(stdout);
    int received = 0;
    sigwait(&signals, &received);
    return 0;
}
