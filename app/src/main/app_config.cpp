#include "app_config.h"

#include <cstdlib>
#include <fmt/format.h>
#include <platform/folders.h>

extern "C" const unsigned char vorlane_default_icon_rgba[];

namespace vorlane {

const char* const content_security_policy
    = "default-src 'self'; font-src 'self' asset: http://asset.localhost https: http: data:; img-src 'self' asset: "
      "http://asset.localhost https: http: blob: data:; media-src 'self' asset: http://asset.localhost https: http: blob: "
      "data:; connect-src 'self' https: http: http://asset.localhost; script-src 'self'; frame-src asset:; style-src 'self' 'unsafe-inline';";

static constexpr const char* asset_scope_patterns[] = {
    "$APPDATA/generated-videos/**",
    "$APPDATA/vezozevudav-one-sentence/**",
    "$APPDATA/com.vorlaneai.app/generated-videos/**",
    "$APPDATA/com.vorlaneai.app/vezozevudav-one-sentence/**",
    "$APPDATA/generated-audio/**",
    "$APPDATA/generated-voice-clone/**",
    "$APPDATA/com.vorlaneai.app/generated-voice-clone/**",
    "$APPDATA/generated-oral-video/**",
    "$APPDATA/com.vorlaneai.app/generated-oral-video/**",
    "$APPDATA/uploads/**",
    "$APPDATA/my-voices/**",
    "$APPDATA/my-avatars/**",
    "$APPDATA/pip-source-videos/**",
    "$APPDATA/pip-materials/**",
    "$APPDATA/particle-source-videos/**",
    "$APPDATA/auto-breath-source-videos/**",
    "$APPDATA/silence-detect-source/**",
    "$APPDATA/cut-silence-source/**",
    "$APPDATA/green-screen-source/**",
    "$APPDATA/oral-source-audio/**",
    "$APPDATA/oral-source-videos/**",
    "$APPDATA/subtitle-video-source/**",
    "$APPDATA/subtitle-bgm/**",
    "$RESOURCE/background-music/**",
    "$RESOURCE/sound-effects/**",
    "$RESOURCE/voices/**",
    "$RESOURCE/avatars/**",
    "$RESOURCE/templates/**",
    "$RESOURCE/resources/**",
    "$APPDATA/com.vorlaneai.app/update/cache/**",
    "$RESOURCE/server/background-music/**",
    "$RESOURCE/server/voices/**",
    "$RESOURCE/server/avatars/**",
    "$RESOURCE/server/templates/**",
    "$RESOURCE/public/file/**",
    // Of the scratch folder only what the page shows: the playable copies of
    // picked videos and the videos fetched from a link. The rest of the
    // temporary folder holds other programs' files and the program's own
    // steps, which no page needs to read.
    "$SCRATCH/video_preview_*.mp4",
    "$SCRATCH/voice_agent/**",
};

UpdaterConfig updater_config()
{
    UpdaterConfig config { update_server_origin() + "/updates/latest.json", update_public_key(), "passive" };
    if (const char* endpoint = std::getenv("VORLANE_UPDATE_ENDPOINT"); endpoint && *endpoint)
        config.endpoint = endpoint;
    return config;
}

std::string served_content_security_policy()
{
    // Local assets are addressed as asset://localhost/... here, where the
    // policy's connect-src names only the http://asset.localhost form of the
    // same protocol; admit the local form too, so fetches of assets behave the same.
    std::string policy = content_security_policy;
    std::string_view directive = "connect-src 'self'";
    auto position = policy.find(directive);
    if (position != std::string::npos)
        policy.insert(position + directive.size(), " asset:");
    return policy;
}

std::vector<std::string> resolved_asset_scope_patterns()
{
    auto app_data = platform::app_data_dir();
    auto data = app_data.is_error() ? std::string() : app_data.value().string();
    // The program's own folder: beside the executable, or the installed data folder.
    auto program = platform::program_data_dir();
    auto resource = program ? program->string() : std::string();
    // The scratch folder of the application state.
    auto scratch = (platform::temp_dir() / "vorlane-temp").lexically_normal().string();
    std::vector<std::string> patterns;
    for (std::string pattern : asset_scope_patterns) {
        for (auto [variable, value] : { std::pair { "$APPDATA", data }, std::pair { "$RESOURCE", resource }, std::pair { "$SCRATCH", scratch } }) {
            if (pattern.starts_with(variable))
                pattern = value + pattern.substr(std::string_view(variable).size());
        }
        patterns.push_back(pattern);
    }
    return patterns;
}

Result<shell::ShellConfig> generated_app_context(std::shared_ptr<const shell::EmbeddedAssets> assets, std::shared_ptr<shell::AssetScope> scope)
{
    shell::ShellConfig config;
    config.identifier = platform::app_identifier;
    config.product_name = product_name;
    config.version = product_version;
    config.window.label = "main";
    config.window.url = "index.html";
    config.window.title = main_window_title;
    config.window.width = 800.0;
    config.window.height = 600.0;
    config.window.maximized = true;
    config.window.decorations = false;
    config.window.devtools = false;
    config.content_security_policy = served_content_security_policy();
    config.assets = std::move(assets);
    config.asset_scope = std::move(scope);
    for (auto& pattern : resolved_asset_scope_patterns())
        config.asset_scope->add_pattern(pattern);
    config.permissions = &shell::CommandPermissionTable::application();
    auto data_dir = TRY(platform::app_data_dir());
    config.data_dir = data_dir;
    config.sandbox_paths = { data_dir };
    config.default_icon = { 32, 32, std::vector<uint8_t>(vorlane_default_icon_rgba, vorlane_default_icon_rgba + 32 * 32 * 4) };
    return config;
}

}
