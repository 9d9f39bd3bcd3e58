// vorlane-invoke: runs the application's start-up, setup step and command
// dispatcher without a window and calls commands by name.
//
//   vorlane-invoke [--events] NAME 'JSON-ARGS'   reply JSON on stdout (exit 0)
//                                                or the failure text on stderr (exit 1)
//   vorlane-invoke [--events] -                  one {"cmd":…,"args":…} per stdin line,
//                                                one {"ok":…,"value"|"error":…} per stdout line
//
// --events prints every emitted event as {"event":…,"payload":…} on stderr.

#include <atomic>
#include <cstdio>
#include <glib.h>
#include <iostream>
#include <main/application.h>
#include <main/setup.h>
#include <mutex>
#include <shell/events.h>
#include <shell/facilities.h>
#include <shell/permissions.h>
#include <shell/shell.h>
#include <string>

using namespace vorlane;

namespace {

class PrintingEventSink final : public shell::EventSink {
public:
    bool enabled = false;
    void emit(const std::string& event, Json payload) override
    {
        if (!enabled)
            return;
        auto line = Json { { "event", event }, { "payload", std::move(payload) } }.dump(-1, ' ', false, Json::error_handler_t::replace);
        std::lock_guard lock(m_mutex);
        std::fprintf(stderr, "%s\n", line.c_str());
        std::fflush(stderr);
    }

private:
    std::mutex m_mutex;
};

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

struct Outcome {
    bool ok = false;
    Json value;
};

// Calls one command and runs the main loop until its reply arrives.
Outcome call_command(CommandDispatcher& dispatcher, const std::string& name, Json args)
{
    auto* loop = g_main_loop_new(nullptr, FALSE);
    auto outcome = std::make_shared<Outcome>();
    auto done = std::make_shared<std::atomic<bool>>(false);
    auto reply = std::make_shared<shell::Reply>(name, [outcome, done, loop](bool ok, Json value) {
        outcome->ok = ok;
        outcome->value = std::move(value);
        done->store(true);
        // Replies from worker threads hop back to the main loop.
        g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, +[](gpointer data) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(data));
            return G_SOURCE_REMOVE;
        }, g_main_loop_ref(loop), reinterpret_cast<GDestroyNotify>(g_main_loop_unref));
    });
    bool handled;
    if (name.starts_with("plugin:")) {
        headless_shell->call_facility(name, args, reply);
        handled = true;
    } else {
        handled = dispatcher.dispatch(shell::Call { name, shell::Payload(std::move(args)), reply });
    }
    if (!handled)
        reply->reject("Command " + name + " not found");
    reply.reset();
    if (!*done)
        g_main_loop_run(loop);
    // Drain the quit callback posted by the reply.
    while (g_main_context_iteration(nullptr, FALSE)) { }
    g_main_loop_unref(loop);
    return std::move(*outcome);
}

std::string error_text(const Json& value)
{
    return value.is_string() ? value.get<std::string>() : value.dump();
}

}

int main(int argc, char** argv)
{
    static PrintingEventSink events;
    int index = 1;
    if (index < argc && std::string(argv[index]) == "--events") {
        events.enabled = true;
        ++index;
    }
    if (index >= argc) {
        std::fprintf(stderr, "usage: vorlane-invoke [--events] NAME 'JSON-ARGS' | vorlane-invoke [--events] -\n");
        return 2;
    }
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

    std::string name = argv[index];
    if (name != "-") {
        Json args = Json::object();
        if (index + 1 < argc) {
            // Nesting is bounded before the arguments are copied or written anywhere.
            auto parsed = parse_bounded_json(argv[index + 1]);
            if (parsed.is_error()) {
                if (is_json_depth_error(parsed.error()))
                    std::fprintf(stderr, "invalid JSON arguments: %s\n", parsed.error().message.c_str());
                else
                    std::fprintf(stderr, "invalid JSON arguments\n");
                return 2;
            }
            args = parsed.release_value();
        }
        auto outcome = call_command(dispatcher, name, std::move(args));
        if (outcome.ok) {
            std::string text;
            append_json(text, outcome.value);
            std::printf("%s\n", text.c_str());
            std::fflush(stdout);
            std::_Exit(0);
        }
        std::fprintf(stderr, "%s\n", error_text(outcome.value).c_str());
        std::fflush(stderr);
        std::_Exit(1);
    }

    std::string line;
    // Only std::cin reads stdin: unsynced it reads in blocks instead of a
    // character at a time, which is what megabyte-sized arguments need.
    std::ios::sync_with_stdio(false);
    while (std::getline(std::cin, line)) {
        if (line.empty())
            continue;
        auto parsed = parse_bounded_json(line);
        Outcome outcome;
        if (parsed.is_error() && is_json_depth_error(parsed.error())) {
            outcome.value = "invalid call line: " + parsed.error().message;
        } else if (parsed.is_error() || !parsed.value().is_object() || !parsed.value().contains("cmd") || !parsed.value()["cmd"].is_string()) {
            outcome.value = "invalid call line";
        } else {
            auto& request = parsed.value();
            Json args = request.contains("args") ? std::move(request["args"]) : Json::object();
            outcome = call_command(dispatcher, request["cmd"].get<std::string>(), std::move(args));
        }
        std::printf("%s\n", shell::reply_envelope_text(outcome.ok, outcome.value).c_str());
        std::fflush(stdout);
    }
    std::fflush(stderr);
    // Tasks still running die with the process, as in the application.
    std::_Exit(0);
}
