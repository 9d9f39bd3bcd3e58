#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Version texts of application updates and resource packages, parsed by hand
// in one pass: they come from the update server and may be of any length.
namespace vorlane {

// Longer version texts are refused outright.
inline constexpr size_t max_version_length = 256;

struct Version {
    std::vector<uint64_t> numbers;
    std::string pre;   // pre-release identifiers after "-", empty for none
    std::string build; // build metadata after "+", ignored when ordering
};

// "MAJOR.MINOR.PATCH[-pre][+build]" with an optional leading "v" or "V",
// numbers without leading zeros; none for anything else.
std::optional<Version> parse_semantic_version(std::string_view text);

// The looser form resource packages use: one or more dot-separated numbers
// (leading zeros allowed), then the same optional "-pre" and "+build". Tree
// hashes and other opaque texts give none.
std::optional<Version> parse_package_version(std::string_view text);

// Semantic-versioning precedence: numbers compared one by one (missing ones
// count as 0), a pre-release sorts before its release; build metadata is
// ignored. Negative, zero or positive.
int compare_versions(const Version& a, const Version& b);

// A version text for messages: cut to 64 bytes with its length when longer.
std::string version_for_message(std::string_view text);

}
