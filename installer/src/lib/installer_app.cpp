/*
 * Describes the installer's window to the shell, runs it and ends the process with the shell's
 * exit code. The configuration is built first, on a large stack, and carries a pointer to the
 * permission table. Commands from the page go to dispatch_installer_command together with the
 * event sink, which the setup hook stores. Failures before or during the run are printed to
 * standard error and end the process with code 101.
 */
#include "installer_app.h"

#include "installer_commands.h"
#include <base/threads.h>
#include <cstdio>
#include <shell/embedded_asset_table.h>

// Must hold at least 32 * 32 * 4 = 4096 bytes, the amount copied into the window icon.
extern "C" const unsigned char vorlane_default_icon_rgba[];

namespace vorlane::installer {

namespace {

// The page loads its scripts, styles and pictures from its own origin only and
// connects nowhere; commands and events travel through the shell's bridge.
constexpr const char* content_security_policy = "default-src 'self'";

// Turns the list into keys of the form `plugin:window|close`, each holding the grant for the
// window `main`. A command left out of the list gets no entry in the table.
shell::CommandPermissionTable build_permissions()
{
    // `window` appears twice, first with its queries and then with its actions. The keys are made
    // per command, so both rows add to the same table; a command named in both would get the grant
    // twice.
    static const std::pair<const char*, std::vector<const char*>> granted[] = {
        { "app", { "bundle_type", "identifier", "name", "register_listener", "remove_listener", "supports_multiple_windows", "version", "shell_version" } },
        { "event", { "emit", "emit_to", "listen", "unlisten" } },
        { "image", { "from_bytes", "from_path", "new", "rgba", "size" } },
        { "menu", { "get", "is_checked", "is_enabled", "items", "text" } },
        { "path", { "basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory" } },
        { "resources", { "close" } },
        { "tray", { "get_by_id" } },
        { "webview", { "get_all_webviews", "webview_position", "webview_size" } },
        { "window", { "available_monitors", "current_monitor", "cursor_position", "get_all_windows", "inner_position", "inner_size",
                        "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable",
                        "is_maximized", "is_minimizable", "is_minimized", "is_resizable", "is_visible", "monitor_from_point",
                        "outer_position", "outer_size", "primary_monitor", "scale_factor", "theme", "title" } },
        { "dialog", { "message", "open", "save" } },
        { "window", { "close", "minimize", "start_dragging" } },
    };
    shell::CommandPermissionTable table;
    shell::CommandGrant own_pages_of_main { { "main" }, {}, std::nullopt, std::nullopt };
    for (auto& [facility, commands] : granted) {
        for (auto* command : commands)
            table.allowed[std::string("plugin:") + facility + "|" + command].push_back(own_pages_of_main);
    }
    return table;
}

}

const shell::CommandPermissionTable& installer_permissions()
{
    // Built on the first call and kept until the process ends, so the address stored in the shell
    // configuration stays valid.
    static const shell::CommandPermissionTable table = build_permissions();
    return table;
}

Result<shell::ShellConfig> generated_installer_context(std::shared_ptr<const shell::EmbeddedAssets> assets)
{
    shell::ShellConfig config;
    config.identifier = installer_identifier;
    config.product_name = product_name;
    config.version = product_version;
    config.scheme = "installer";
    config.window.label = "main";
    config.window.url = "index.html";
    config.window.title = window_title;
    config.window.width = 920.0;
    config.window.height = 620.0;
    config.window.resizable = false;
    config.window.centered = true;
    config.window.decorations = true;
    config.window.maximized = false;
    config.window.focus = true;
    config.window.visible = true;
    config.content_security_policy = content_security_policy;
    config.assets = std::move(assets);
    config.asset_scope = std::make_shared<shell::AssetScope>();
    config.permissions = &installer_permissions();
    // The installer keeps nothing of its own between runs, web storage included.
    config.data_dir.clear();
    config.serve_local_media = false;
    // The icon is 32 by 32 pixels with four bytes each, copied into a vector of its own. The size
    // must change together with the embedded array.
    config.default_icon = { 32, 32, std::vector<uint8_t>(vorlane_default_icon_rgba, vorlane_default_icon_rgba + 32 * 32 * 4) };
    return config;
}

void run_installer_app(bool automation)
{
    // Starts as an error because the lambda below fills it in by reference; if the assignment
    // never happened, the check after it would report this text.
    Result<shell::ShellConfig> config = Error("configuration was not built");
    auto thread = run_on_large_stack([&] { config = generated_installer_context(make_embedded_assets(embedded_asset_table())); });
    if (thread.is_error()) {
        std::fprintf(stderr, "%s\n", thread.error().message.c_str());
        std::fflush(stderr);
        std::_Exit(101);
    }
    if (config.is_error()) {
        std::fprintf(stderr, "%s\n", config.error().message.c_str());
        std::fflush(stderr);
        std::_Exit(101);
    }

    // Static because the command handler captures nothing and reads it on each call. It is null
    // until the setup hook has run, and InstallerHandle::emit drops events while it is null.
    static shell::EventSink* events = nullptr;
    shell::ShellHooks hooks;
    hooks.command_handler = [](shell::Call call) { return dispatch_installer_command(InstallerHandle { events }, std::move(call)); };
    hooks.setup = [](shell::Shell& shell) -> Result<void> {
        events = &shell;
        return {};
    };
    shell::RunOptions options;
    options.automation = automation;
    auto outcome = shell::try_run_shell(config.release_value(), std::move(hooks), options);
    if (outcome.is_error()) {
        std::fprintf(stderr, "error while running installer ui: %s\n", outcome.error().message.c_str());
        std::fflush(stderr);
        std::_Exit(101);
    }
    // Closing the window ends the process; commands still at work are not waited for.
    std::fflush(stderr);
    // _Exit runs no destructors or exit handlers and need not flush streams, hence the explicit
    // flush before it. Commands still running therefore do not see static objects destroyed
    // beneath them.
    std::_Exit(outcome.value());
}

}
