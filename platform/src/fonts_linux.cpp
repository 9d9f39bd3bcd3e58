#include <platform/fonts.h>

#include <cstdlib>
#include <fstream>
#include <system_error>
#include <unistd.h>

namespace vorlane::platform {

namespace {

constexpr std::string_view sans_cjk = "Noto Sans CJK SC";
constexpr std::string_view serif_cjk = "Noto Serif CJK SC";
constexpr std::string_view emoji = "Noto Color Emoji";

constexpr FontAlias aliases[] = {
    { "Inter", sans_cjk },
    { "Microsoft YaHei UI", sans_cjk },
    { "Microsoft YaHei", sans_cjk },
    { "微软雅黑", sans_cjk },
    { "PingFang SC", sans_cjk },
    { "苹方", sans_cjk },
    { "Hiragino Sans GB", sans_cjk },
    { "SimHei", sans_cjk },
    { "黑体", sans_cjk },
    { "DengXian", sans_cjk },
    { "等线", sans_cjk },
    { "Source Han Sans SC", sans_cjk },
    { "SimSun", serif_cjk },
    { "宋体", serif_cjk },
    { "NSimSun", serif_cjk },
    { "新宋体", serif_cjk },
    { "Source Han Serif SC", serif_cjk },
    { "Segoe UI", "DejaVu Sans" },
    { "Segoe UI Emoji", emoji },
    { "Apple Color Emoji", emoji },
};

}

std::span<const FontAlias> font_aliases() { return aliases; }

std::string font_alias_configuration(const fs::path& base)
{
    std::string text = "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n<fontconfig>\n";
    text += "  <include ignore_missing=\"yes\">" + base.string() + "</include>\n";
    // "accept" appends the stand-in after the named family, bound as the same
    // family: a lookup takes it only when the named font is not installed.
    for (auto& alias : aliases) {
        text += "  <alias binding=\"same\"><family>";
        text += alias.name;
        text += "</family><accept><family>";
        text += alias.installed;
        text += "</family></accept></alias>\n";
    }
    text += "</fontconfig>\n";
    return text;
}

Result<fs::path> use_font_aliases(const fs::path& folder)
{
    fs::path base = "/etc/fonts/fonts.conf";
    auto target = folder / "fonts.conf";
    if (const char* current = std::getenv("FONTCONFIG_FILE"); current && *current) {
        // Started again by a program of ours: keep what it was based on.
        if (fs::path(current) == target)
            return folder;
        base = current;
    }
    if (!base.is_absolute())
        return Error("the font configuration in force is not an absolute path");
    auto text = font_alias_configuration(base);

    std::error_code error;
    fs::create_directories(folder, error);
    if (error)
        return Error(error.message());
    std::ifstream existing(target, std::ios::binary);
    std::string stored((std::istreambuf_iterator<char>(existing)), {});
    if (stored != text) {
        // Written whole under another name first: a second instance starting
        // at the same moment never reads half a file.
        auto partial = folder / ("fonts.conf." + std::to_string(::getpid()) + ".part");
        {
            std::ofstream out(partial, std::ios::binary | std::ios::trunc);
            out << text;
            if (!out.flush())
                return Error("failed to write " + partial.string());
        }
        fs::rename(partial, target, error);
        if (error) {
            fs::remove(partial, error);
            return Error("failed to write " + target.string());
        }
    }
    ::setenv("FONTCONFIG_FILE", target.c_str(), 1);
    return folder;
}

}
