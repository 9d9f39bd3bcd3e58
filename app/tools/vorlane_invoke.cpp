// vorlane-invoke: runs the application's start-up, setup step and command
// dispatcher without a window and calls commands by name.
//
//   vorlane-invoke [--events] NAME 'JSON-ARGS'   reply JSON on stdout (exit 0)
//                                                or the failure text on stderr (exit 1)
//   vorlane-invoke [--events] -                  one {"cmd":…,"args":…} per stdin line,
//                                                one {"ok":…,"value"|"error":…} per stdout line
//
// --events prints every emitted event as {"event":…,"payload":…} on stderr.
//
// A test tool, never shipped: VORLANE_TEST_COOKIE_OPEN_FAILURES, a JSON array,
// makes the first cookie-store counts fail, one entry each, in order, as the
// file locks of the platform's browser do on other systems: a text fails the
// open of the store and its copy with that text; {"direct": text} fails only
// the open of the store, so the count goes on in the copy. The update
// channel's test switches are on (VORLANE_UPDATE_PUBKEY,
// VORLANE_RESOURCE_ALLOW_DOWNGRADE), unless VORLANE_TEST_SWITCHES is "off"
// for a run as the shipped program.

#include <atomic>
#include <base/json.h>
#include <commands/platform.h>
#include <cstdio>
#include <cstdlib>
#include <glib.h>
#include <iostream>
#include <main/application.h>
#include <main/setup.h>
#include <mutex>
#include <packages/update_channel.h>
#include <shell/events.h>
#include <shell/facilities.h>
#include <shell/headless_invoke.h>
#include <shell/permissions.h>
#include <shell/shell.h>
#include <string>

using namespace vorlane;

namespace {

// Stands in for the window shell when facility commands are called: no
// window, the application's identity, its own file-system scope.
class HeadlessShell final : public shell::Shell {
public:
    HeadlessShell(shell::EventSink& events, std::shared_ptr<shell::AssetScope> scope)
        : m_events(events)
        , m_scope(std::move(scope))
    {
        m_config.identifier = "com.vorlaneai.app";
        m_config.product_name = "沃岚AI";
        m_config.asset_scope = m_scope;
        shell::add_standard_facilities(m_facilities);
    }

    void emit(const std::string& event, Json payload) override { m_events.emit(event, std::move(payload)); }
    shell::AssetScope& asset_scope() override { return *m_scope; }
    GtkWindow* window(const std::string&) override { return nullptr; }
    std::string media_base_url() const override { return {}; }
    const shell::ShellConfig& config() const override { return m_config; }
    Result<void> set_window_icon(const std::string&, const std::string&) override { return Error("window not found"); }
    shell::FileSystemScope& fs_scope() override { return m_fs_scope; }

    // A facility call as the main window's own page makes it.
    void call_facility(const std::string& key, const Json& args, shell::ReplyPtr reply)
    {
        shell::CallOrigin origin { "main", "main", shell::CallingContent::Own, "app://localhost/index.html" };
        auto scope = shell::CommandPermissionTable::application().check(key, origin);
        if (!scope)
            return reply->reject(shell::acl_refusal_text(key));
        auto handler = m_facilities.find(key);
        if (handler == m_facilities.end())
            return reply->reject("Command " + key + " needs the application window");
        try {
            handler->second(*this, args, *scope, reply);
        } catch (const std::exception& error) {
            reply->reject(error.what());
        }
    }

private:
    shell::EventSink& m_events;
    std::shared_ptr<shell::AssetScope> m_scope;
    shell::ShellConfig m_config;
    shell::FileSystemScope m_fs_scope;
    std::map<std::string, shell::FacilityHandler> m_facilities;
};

HeadlessShell* headless_shell = nullptr;

std::optional<CookieOpenFailure> injected_cookie_open_failure()
{
    const char* configured = std::getenv("VORLANE_TEST_COOKIE_OPEN_FAILURES");
    if (!configured || !*configured)
        return std::nullopt;
    static std::atomic<size_t> opens { 0 };
    auto index = opens.fetch_add(1);
    auto entries = parse_bounded_json(configured, 4);
    if (entries.is_error() || !entries.value().is_array() || index >= entries.value().size())
        return std::nullopt;
    auto& entry = entries.value()[index];
    if (entry.is_string())
        return CookieOpenFailure { entry.get<std::string>(), true };
    if (entry.is_object() && entry.contains("direct") && entry["direct"].is_string())
        return CookieOpenFailure { entry["direct"].get<std::string>(), false };
    return std::nullopt;
}

}

int main(int argc, char** argv)
{
    static shell::PrintingEventSink events;
    auto index = shell::parse_invoke_arguments(argc, argv, events, "vorlane-invoke");
    if (!index)
        return 2;
    set_cookie_open_failure_hook_for_testing(injected_cookie_open_failure);
    const char* switches = std::getenv("VORLANE_TEST_SWITCHES");
    set_test_switches(!switches || std::string_view(switches) != "off");
    // The main thread owns the default main context, as the window's loop does.
    g_main_context_acquire(g_main_context_default());

    auto scope = std::make_shared<shell::AssetScope>();
    auto built = build_application(&events, scope);
    if (built.is_error()) {
        std::fprintf(stderr, "%s\n", built.error().message.c_str());
        return 1;
    }
    auto application = built.release_value();
    static HeadlessShell facilities_shell(events, scope);
    headless_shell = &facilities_shell;
    auto& dispatcher = *application->dispatcher;
    if (auto setup = setup_app_dirs(dispatcher.app(), nullptr); setup.is_error()) {
        std::fprintf(stderr, "Failed to setup app: %s\n", setup.error().message.c_str());
        return 1;
    }
    shell::run_invoke_calls(argc, argv, *index, [&dispatcher](shell::Call call) {
        if (call.name.starts_with("plugin:")) {
            headless_shell->call_facility(call.name, std::get<Json>(call.payload), call.reply);
            return true;
        }
        return dispatcher.dispatch(std::move(call));
    });
}
