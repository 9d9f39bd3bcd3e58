#include <platform/fonts.h>

#include <base/strings.h>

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

}
