/*
 * Turns version text into a list of numbers plus optional pre-release and build text, and orders
 * the results. Both public parsers share one routine that moves a single position through the text
 * and gives nullopt on the first rule broken; the semantic one also demands exactly three numbers
 * without leading zeros. Comparison goes number by number, then falls to the pre-release text, and
 * never looks at the build text.
 */
#include <packages/versions.h>

#include <algorithm>
#include <base/strings.h>
#include <fmt/format.h>

namespace vorlane {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_identifier_char(char c)
{
    return is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' || c == '.';
}

std::optional<Version> parse(std::string_view text, bool semantic)
{
    if (text.size() > max_version_length)
        return std::nullopt;
    if (!text.empty() && (text[0] == 'v' || text[0] == 'V'))
        text.remove_prefix(1);
    Version version;
    size_t at = 0;
    for (;;) {
        size_t start = at;
        uint64_t value = 0;
        while (at < text.size() && is_digit(text[at])) {
            uint64_t digit = uint64_t(text[at] - '0');
            // Tested before multiplying, so the sum cannot wrap: 18446744073709551615 passes,
            // while the same digits ending in 6 are refused.
            if (value > (UINT64_MAX - digit) / 10)
                return std::nullopt;
            value = value * 10 + digit;
            ++at;
        }
        // No digits were read, which refuses an empty text, "1." and "1..2".
        if (at == start)
            return std::nullopt;
        if (semantic && at - start > 1 && text[start] == '0')
            return std::nullopt;
        version.numbers.push_back(value);
        if (at < text.size() && text[at] == '.') {
            ++at;
            continue;
        }
        break;
    }
    if (semantic && version.numbers.size() != 3)
        return std::nullopt;
    auto identifiers = [&](std::string& into) {
        size_t start = at;
        while (at < text.size() && is_identifier_char(text[at]))
            ++at;
        into = std::string(text.substr(start, at - start));
        return at > start;
    };
    // Pre-release comes before build, so in "1.0.0+a-b" the hyphen belongs to the build text.
    if (at < text.size() && text[at] == '-') {
        ++at;
        if (!identifiers(version.pre))
            return std::nullopt;
    }
    if (at < text.size() && text[at] == '+') {
        ++at;
        std::string build;
        if (!identifiers(build))
            return std::nullopt;
        version.build = build;
    }
    // Anything left over, such as a trailing space or a second '+', refuses the whole text.
    if (at != text.size())
        return std::nullopt;
    return version;
}

// Pre-release identifiers compared as semantic versioning orders them.
int compare_pre(const std::string& a, const std::string& b)
{
    if (a == b)
        return 0;
    // An empty pre-release means a finished release, which ranks above its pre-releases: 1.0.0-rc
    // is below 1.0.0.
    if (a.empty())
        return 1;
    if (b.empty())
        return -1;
    auto left = split(a, '.');
    auto right = split(b, '.');
    for (size_t i = 0; i < std::min(left.size(), right.size()); ++i) {
        bool left_number = !left[i].empty() && std::all_of(left[i].begin(), left[i].end(), is_digit);
        bool right_number = !right[i].empty() && std::all_of(right[i].begin(), right[i].end(), is_digit);
        if (left_number && right_number) {
            // Digit runs are compared by length, then as text, so "9" is below "10" with no
            // conversion that could overflow.
            if (left[i].size() != right[i].size())
                return left[i].size() < right[i].size() ? -1 : 1;
        } else if (left_number != right_number) {
            return left_number ? -1 : 1;
        }
        if (left[i] != right[i])
            return left[i] < right[i] ? -1 : 1;
    }
    return left.size() < right.size() ? -1 : (left.size() > right.size() ? 1 : 0);
}

}

std::optional<Version> parse_semantic_version(std::string_view text) { return parse(text, true); }

std::optional<Version> parse_package_version(std::string_view text) { return parse(text, false); }

int compare_versions(const Version& a, const Version& b)
{
    size_t count = std::max(a.numbers.size(), b.numbers.size());
    for (size_t i = 0; i < count; ++i) {
        // A missing number counts as 0, so 1.2 equals 1.2.0.
        uint64_t left = i < a.numbers.size() ? a.numbers[i] : 0;
        uint64_t right = i < b.numbers.size() ? b.numbers[i] : 0;
        if (left != right)
            return left < right ? -1 : 1;
    }
    return compare_pre(a.pre, b.pre);
}

std::string version_for_message(std::string_view text)
{
    if (text.size() <= 64)
        return std::string(text);
    // The cut at 64 bytes can split a multi-byte character, hence the UTF-8 repair.
    return fmt::format("{}… ({} bytes)", to_valid_utf8(text.substr(0, 64)), text.size());
}

}
