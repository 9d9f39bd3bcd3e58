#pragma once

#include <base/result.h>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <shell/asset_scope.h>
#include <shell/assets.h>
#include <shell/call.h>
#include <shell/events.h>
#include <shell/permissions.h>
#include <string>
#include <vector>

typedef struct _GtkWindow GtkWindow;

namespace vorlane::shell {

struct WindowConfig {
    std::string label = "main";
    std::string url = "index.html";
    std::string title;
    double width = 800.0;
    double height = 600.0;
    bool maximized = false;
    bool decorations = true;
    bool resizable = true;
    bool centered = false;
    bool focus = true;
    bool visible = true;
    bool devtools = false;
};

struct Icon {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;
};

struct ShellConfig {
    std::string identifier;
    std::string product_name;
    std::string version;
    std::string scheme = "app"; // the page's origin is <scheme>://localhost/
    WindowConfig window;
    std::string content_security_policy;
    std::shared_ptr<const EmbeddedAssets> assets;
    std::shared_ptr<AssetScope> asset_scope;
    const CommandPermissionTable* permissions = nullptr;
    std::filesystem::path data_dir; // web storage lives under <data_dir>/webview; none kept when empty
    bool serve_local_media = true;  // the loopback media server for <video>/<audio>
    Icon default_icon;
    std::vector<std::filesystem::path> sandbox_paths;
    // The own server's API base as the back end resolved it, handed to the page
    // before its first script runs so that both talk to the same server.
    std::string api_base_url;
};

class Shell;
class FileSystemScope;

// A facility command ("plugin:<facility>|<command>") that passed the permission
// table; runs on the UI thread and answers through the reply.
using FacilityHandler = std::function<void(Shell&, const Json& args, const PermissionScope& scope, ReplyPtr reply)>;

struct ShellHooks {
    // Application commands; returns false for a name it does not have.
    std::function<bool(Call)> command_handler;
    // Runs once on the first turn of the loop, after the window exists.
    std::function<Result<void>(Shell&)> setup;
    std::map<std::string, FacilityHandler> facilities;
};

// The window shell. Lives on the UI thread; emit() and the replies may be used
// from any thread.
class Shell : public EventSink {
public:
    virtual ~Shell() = default;

    virtual void emit(const std::string& event, Json payload) override = 0;
    virtual AssetScope& asset_scope() = 0;
    virtual GtkWindow* window(const std::string& label) = 0;
    virtual std::string media_base_url() const = 0;
    virtual const ShellConfig& config() const = 0;
    // Sets the window icon from encoded image bytes (PNG).
    virtual Result<void> set_window_icon(const std::string& label, const std::string& image_bytes) = 0;
    // The run-time scope of the file-system facility (dialog picks and drops).
    // The window shell keeps its own; the default is one process-wide scope.
    virtual FileSystemScope& fs_scope();
};

struct RunOptions {
    bool automation = false; // let WebDriver drive the window
};

// Builds the window and runs the GTK main loop until the window closes.
// Returns the process exit code; fails when the shell cannot start (no display).
Result<int> try_run_shell(ShellConfig config, ShellHooks hooks, RunOptions options);

// try_run_shell that reports a failed start on standard error and returns 1.
int run_shell(ShellConfig config, ShellHooks hooks, RunOptions options);

}
