#pragma once

#include <base/result.h>
#include <optional>
#include <string>
#include <string_view>

// Where the installer remembers the install folder: the value InstallPath of
// the key Software\VorlaneAI in the current user's registry.
namespace vorlane::installer {

// The recorded folder when the record is present, readable by the type rules
// (REG_SZ, REG_EXPAND_SZ unexpanded, REG_MULTI_SZ with line feeds between its
// strings; trailing NULs removed) and the application is really there; none
// otherwise, never a failure.
std::optional<std::string> read_install_path();

// The recorded text by the type rules alone, without looking at the disk.
std::optional<std::string> read_recorded_install_path();

// Records `folder`; fails with "写入注册表失败: {error}".
Result<void> write_install_path(std::string_view folder);

}
