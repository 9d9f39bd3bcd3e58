/*
 * Keeps the install folder in one registry value and reads it back in two steps: the stored text
 * is first normalised by its type, then checked against the disk. Callers that need a usable
 * installation take the checked form.
 */
#include "install_record.h"

#include "installer_commands.h"
#include <platform/registry.h>

namespace vorlane::installer {

namespace {

constexpr std::string_view record_key = "Software\\VorlaneAI";
constexpr std::string_view record_value = "InstallPath";

}

std::optional<std::string> read_recorded_install_path()
{
    auto value = platform::read_user_registry_value(record_key, record_value);
    if (!value || !value->data.is_string())
        return std::nullopt;
    if (value->type != "REG_SZ" && value->type != "REG_EXPAND_SZ" && value->type != "REG_MULTI_SZ")
        return std::nullopt;
    auto text = value->data.get<std::string>();
    // Trailing NULs go before the inner ones are turned into line feeds; otherwise the end marks
    // of a REG_MULTI_SZ would become empty lines. `A\0B\0\0` becomes `A`, a line feed and `B`.
    while (!text.empty() && text.back() == '\0')
        text.pop_back();
    if (value->type == "REG_MULTI_SZ") {
        for (auto& c : text) {
            if (c == '\0')
                c = '\n';
        }
    }
    return text;
}

std::optional<std::string> read_install_path()
{
    auto recorded = read_recorded_install_path();
    if (!recorded)
        return std::nullopt;
    std::error_code error;
    // The folder check also turns away an empty record, for which the program name alone would be
    // looked up in the working folder.
    if (!find_main_executable(*recorded) || !fs::is_directory(*recorded, error))
        return std::nullopt;
    return recorded;
}

Result<void> write_install_path(std::string_view folder)
{
    if (auto written = platform::write_user_registry_text(record_key, record_value, folder); written.is_error())
        return Error("写入注册表失败: " + written.error().message);
    return {};
}

}
