#pragma once

#include <map>
#include <string>
#include <vector>

namespace vorlane::testing {

// The installer's four core resource packages as small zips, each holding the
// marker files its intactness check looks for. The cover engine's version is
// the fingerprint of its folder, as the update server publishes it.
struct CorePackage {
    std::string name;
    std::string version;
    // Paths as installed below the package's folder, and their contents.
    std::map<std::string, std::string> files;
    std::string zip;
    std::string sha256;
};

// cover-engine (one folder named like the package), native-tools (files at the
// top level, executable), scripts (one folder), fonts (one folder).
std::vector<CorePackage> core_package_fixtures();

// Packs `files` below the folder `top` (none: at the top level); files whose
// name ends in no extension or in "python3" are made executable.
std::string pack_files(const std::map<std::string, std::string>& files, const std::string& top);

// SHA-256 as 64 lower-case hexadecimal characters.
std::string sha256_hex(const std::string& data);

// The folder fingerprint of `files`: SHA-256 over the sorted (path, NUL, file digest, NUL).
std::string tree_digest(const std::map<std::string, std::string>& files);

}
