#include "filter_helpers.h"

#include <algorithm>
#include <base/strings.h>
#include <cmath>
#include <array>
#include <platform/fonts.h>

namespace vorlane {

double volume_percent_to_gain(double percent)
{
    if (std::isnan(percent))
        return 0;
    auto linear = std::clamp(percent / 100.0, 0.0, 1.0);
    return linear * linear * linear;
}

std::string escape_filter_path(const fs::path& path)
{
    std::string escaped;
    for (char c : path.string()) {
        switch (c) {
        case '\\':
            escaped += '/';
            break;
        case ':':
            escaped += "\\:";
            break;
        // Inside quotes nothing is an escape, so the quote is closed, the
        // filter parser gets `\\\'` (leaving `\'` for the option parser, which
        // makes it a plain quote) and a new quoted run begins.
        case '\'':
            escaped += "'\\\\\\''";
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

static bool names_regular_file(const fs::path& path)
{
    std::error_code error;
    return fs::is_regular_file(path, error);
}

static bool contains(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

// "serif" also occurs in "sans-serif", the generic sans family the page puts
// at the end of its font stacks: only the other occurrences ask for serifs.
static bool asks_for_serif(std::string_view lowered)
{
    if (contains(lowered, "衬线"))
        return true;
    for (size_t at = lowered.find("serif"); at != std::string_view::npos; at = lowered.find("serif", at + 1)) {
        if (at < 5 || lowered.substr(at - 5, 5) != "sans-")
            return true;
    }
    return false;
}

std::optional<fs::path> resolve_windows_font_file(std::string_view family)
{
    fs::path direct { std::string(family) };
    if (direct.is_absolute() && names_regular_file(direct))
        return direct;
    std::error_code error;
    if (!fs::is_directory(platform::system_font_dir(), error))
        return std::nullopt;

    using List = std::array<std::string_view, 4>;
    static constexpr List bold = { "msyhbd.ttc", "simhei.ttf", "msyh.ttc", "simsun.ttc" };
    static constexpr List song = { "simsun.ttc", "msyh.ttc", "simhei.ttf", "msyhbd.ttc" };
    static constexpr List serif = { "simsun.ttc", "simhei.ttf", "msyh.ttc", "msyhbd.ttc" };
    static constexpr List sans = { "msyh.ttc", "simhei.ttf", "simsun.ttc", "msyhbd.ttc" };
    auto lowered = to_lower_ascii(family);
    const List& files = contains(lowered, "bold") || contains(lowered, "粗") || contains(lowered, "黑") ? bold
        : contains(lowered, "song")                                                              ? song
        : asks_for_serif(lowered)                                                                ? serif
                                                                                                 : sans;
    for (auto name : files) {
        auto candidate = platform::system_font_file(name);
        if (names_regular_file(candidate))
            return candidate;
    }
    return std::nullopt;
}

}
