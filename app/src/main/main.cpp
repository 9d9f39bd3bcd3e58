#include "app_config.h"
#include "application.h"
#include <shell/embedded_asset_table.h>
#include "forwarding_event_sink.h"
#include "setup.h"
#include <cstdio>
#include <cstring>
#include <base/log.h>
#include <platform/folders.h>
#include <platform/fonts.h>
#include <shell/shell.h>

using namespace vorlane;

// The process entry: start-up, then the window's event loop until it closes.
static int run_app_main(bool automation)
{
    // First, while no other thread runs: the font table changes the environment.
    auto fonts = platform::use_font_aliases(platform::cache_home() / "vorlaneai" / "fontconfig");
    static ForwardingEventSink events;
    auto scope = std::make_shared<shell::AssetScope>();
    auto built = build_application(&events, scope);
    if (built.is_error()) {
        std::fprintf(stderr, "%s\n", built.error().message.c_str());
        std::abort();
    }
    auto application = built.release_value();
    if (fonts.is_error())
        log::warn("vorlaneai", "[vorlaneai] fonts named by their Windows names fall back to the system's choice: {}", fonts.error().message);

    Result<shell::ShellConfig> config = Error("configuration was not built");
    auto thread = run_on_large_stack([&] { config = generated_app_context(make_embedded_assets(embedded_asset_table()), scope); });
    if (thread.is_error()) {
        std::fprintf(stderr, "%s\n", thread.error().message.c_str());
        std::abort();
    }
    if (config.is_error()) {
        std::fprintf(stderr, "%s\n", config.error().message.c_str());
        std::exit(101);
    }

    // The page talks to the same server as the back end: one setting for both.
    config.value().api_base_url = application->state->api_base_url;

    // The web process reads the font table from inside its sandbox.
    if (fonts.has_value())
        config.value().sandbox_paths.push_back(fonts.value());

    shell::ShellHooks hooks;
    auto* dispatcher = application->dispatcher.get();
    hooks.command_handler = [dispatcher](shell::Call call) { return dispatcher->dispatch(std::move(call)); };
    hooks.setup = [&application](shell::Shell& shell) -> Result<void> {
        events.attach(&shell);
        auto& app = application->dispatcher->app();
        app.shell = &shell;
        return setup_app_dirs(app, &shell);
    };
    shell::RunOptions options;
    options.automation = automation;
    int code = shell::run_shell(config.release_value(), std::move(hooks), options);
    // Closing the window ends the process without further clean-up.
    std::fflush(stderr);
    std::_Exit(code);
}

int main(int argc, char** argv)
{
    bool automation = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--automation") == 0)
            automation = true;
    }
    return run_app_main(automation);
}
