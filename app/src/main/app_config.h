#pragma once

#include <base/result.h>
#include <base/threads.h>
#include <packages/update_channel.h>
#include <shell/shell.h>

namespace vorlane {

inline constexpr const char* product_name = "沃岚AI";
inline constexpr const char* product_version = "5.0.17";
inline constexpr const char* main_window_title = "沃岚AI-智能视频创作平台";

extern const char* const content_security_policy;

// The update channel, settings of the build: the feed URL (path
// /updates/latest.json on the update server), the public key of the update
// signatures as the Base64 text of a minisign public-key file, and the install
// mode. VORLANE_UPDATE_ENDPOINT replaces the feed, for own builds and tests;
// the key is replaced only where the test switches are on (update_channel.h).
struct UpdaterConfig {
    std::string endpoint;
    std::string pubkey;
    std::string install_mode;
};
UpdaterConfig updater_config();

// The policy as the shell sends it with every page.
std::string served_content_security_policy();

// The asset scope patterns with $APPDATA, $RESOURCE and $SCRATCH (the
// scratch folder) resolved.
std::vector<std::string> resolved_asset_scope_patterns();

// The fixed description of the application handed to the shell: identity,
// window, security policy, asset scope and the embedded page set.
Result<shell::ShellConfig> generated_app_context(std::shared_ptr<const shell::EmbeddedAssets> assets, std::shared_ptr<shell::AssetScope> scope);

}
