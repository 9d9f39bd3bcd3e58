#include <platform/fonts.h>

#include <base/strings.h>
#include <cstdlib>
#include <fstream>
#include <system_error>
#include <unistd.h>

namespace vorlane::platform {

// Noto CJK covers the Chinese faces (Sans for the hei faces, Serif for
// SimSun), DejaVu Sans the Latin Arial.
static constexpr SystemFont table[] = {
    { "Microsoft YaHei", "msyh.ttc", "opentype/noto/NotoSansCJK-Regular.ttc", "fonts-noto-cjk" },
    { "Microsoft YaHei Bold", "msyhbd.ttc", "opentype/noto/NotoSansCJK-Bold.ttc", "fonts-noto-cjk" },
    { "SimHei", "simhei.ttf", "opentype/noto/NotoSansCJK-Regular.ttc", "fonts-noto-cjk" },
    { "SimSun", "simsun.ttc", "opentype/noto/NotoSerifCJK-Regular.ttc", "fonts-noto-cjk" },
    { "Arial", "arial.ttf", "truetype/dejavu/DejaVuSans.ttf", "fonts-dejavu-core" },
    { "Arial Bold", "arialbd.ttf", "truetype/dejavu/DejaVuSans-Bold.ttf", "fonts-dejavu-core" },
};

std::span<const SystemFont> system_font_table() { return table; }

fs::path system_font_dir() { return "/usr/share/fonts"; }

fs::path system_font_file(std::string_view windows_file_name)
{
    auto lowered = to_lower_ascii(windows_file_name);
    for (auto& font : table)
        if (font.windows_file == lowered)
            return system_font_dir() / font.local_file;
    return system_font_dir() / std::string(windows_file_name);
}

bool is_system_font_path(const fs::path& path)
{
    auto folder = system_font_dir().lexically_normal().string() + "/";
    return path.lexically_normal().string().starts_with(folder);
}

InstalledFace default_cjk_face(bool bold)
{
    // The simplified-Chinese face of Noto Sans CJK (the collection's first face is the Japanese one).
    auto file = bold ? "opentype/noto/NotoSansCJK-Bold.ttc" : "opentype/noto/NotoSansCJK-Regular.ttc";
    return { "Noto Sans CJK SC", system_font_dir() / file, "fonts-noto-cjk" };
}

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
