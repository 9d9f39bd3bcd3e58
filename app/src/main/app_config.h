#pragma once

#include <base/result.h>
#include <shell/shell.h>

namespace vorlane {

inline constexpr const char* product_name = "沃岚AI";
inline constexpr const char* product_version = "5.0.17";
inline constexpr const char* main_window_title = "沃岚AI-智能视频创作平台";

extern const char* const content_security_policy;

// The policy as the shell sends it with every page.
std::string served_content_security_policy();

// The asset scope patterns with $APPDATA, $RESOURCE and $TEMP resolved.
std::vector<std::string> resolved_asset_scope_patterns();

// The fixed description of the application handed to the shell: identity,
// window, security policy, asset scope and the embedded page set.
Result<shell::ShellConfig> generated_app_context(std::shared_ptr<const shell::EmbeddedAssets> assets, std::shared_ptr<shell::AssetScope> scope);

// Runs `work` on a thread with an 8 MiB stack and waits for it.
Result<void> run_on_large_stack(std::function<void()> work);

}
