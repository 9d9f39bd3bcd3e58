#pragma once

#include <base/result.h>
#include <memory>
#include <shell/assets.h>
#include <shell/permissions.h>
#include <shell/shell.h>

namespace vorlane::installer {

inline constexpr const char* product_name = "沃岚AI安装程序";
inline constexpr const char* product_version = "1.0.0";
inline constexpr const char* installer_identifier = "com.vorlaneai.installer";
inline constexpr const char* window_title = "沃岚AI 安装程序";

// The one grant of the page: the shell's read-only defaults, the dialogs, and
// closing, minimising and dragging the window; for the window "main" showing
// the installer's own pages only.
const shell::CommandPermissionTable& installer_permissions();

// The fixed description handed to the shell: identity, the window, the
// content-security policy, the embedded page set and the window icon.
Result<shell::ShellConfig> generated_installer_context(std::shared_ptr<const shell::EmbeddedAssets> assets);

// Builds the shell and runs its event loop on the calling (main) thread until
// the window closes; then ends the process.
[[noreturn]] void run_installer_app(bool automation);

}
