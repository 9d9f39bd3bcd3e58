#include <shell/headless_invoke.h>

#include <atomic>
#include <cstdio>
#include <glib.h>
#include <iostream>

namespace vorlane::shell {

void PrintingEventSink::emit(const std::string& event, Json payload)
{
    if (!enabled)
        return;
    auto line = Json { { "event", event }, { "payload", std::move(payload) } }.dump(-1, ' ', false, Json::error_handler_t::replace);
    std::lock_guard lock(m_mutex);
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

std::optional<int> parse_invoke_arguments(int argc, char** argv, PrintingEventSink& events, const char* tool_name)
{
    int index = 1;
    if (index < argc && std::string(argv[index]) == "--events") {
        events.enabled = true;
        ++index;
    }
    if (index >= argc) {
        std::fprintf(stderr, "usage: %s [--events] NAME 'JSON-ARGS' | %s [--events] -\n", tool_name, tool_name);
        return std::nullopt;
    }
    return index;
}

namespace {

struct Outcome {
    bool ok = false;
    Json value;
};

// Calls one command and runs the main loop until its reply arrives.
Outcome call_command(const InvokeHandler& handler, const std::string& name, Json args)
{
    auto* loop = g_main_loop_new(nullptr, FALSE);
    auto outcome = std::make_shared<Outcome>();
    auto done = std::make_shared<std::atomic<bool>>(false);
    auto reply = std::make_shared<Reply>(name, [outcome, done, loop](bool ok, Json value) {
        outcome->ok = ok;
        outcome->value = std::move(value);
        done->store(true);
        // Replies from worker threads hop back to the main loop.
        g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, +[](gpointer data) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(data));
            return G_SOURCE_REMOVE;
        }, g_main_loop_ref(loop), reinterpret_cast<GDestroyNotify>(g_main_loop_unref));
    });
    if (!handler(Call { name, Payload(std::move(args)), reply }))
        reply->reject("Command " + name + " not found");
    reply.reset();
    if (!*done)
        g_main_loop_run(loop);
    // Drain the quit callback posted by the reply.
    while (g_main_context_iteration(nullptr, FALSE)) { }
    g_main_loop_unref(loop);
    return *outcome;
}

std::string error_text(const Json& value)
{
    return value.is_string() ? value.get<std::string>() : value.dump();
}

}

void run_invoke_calls(int argc, char** argv, int index, const InvokeHandler& handler)
{
    std::string name = argv[index];
    if (name != "-") {
        Json args = Json::object();
        if (index + 1 < argc) {
            args = Json::parse(argv[index + 1], nullptr, false);
            if (args.is_discarded()) {
                std::fprintf(stderr, "invalid JSON arguments\n");
                std::fflush(stderr);
                std::_Exit(2);
            }
        }
        auto outcome = call_command(handler, name, std::move(args));
        if (outcome.ok) {
            std::printf("%s\n", outcome.value.dump(-1, ' ', false, Json::error_handler_t::replace).c_str());
            std::fflush(stdout);
            std::fflush(stderr);
            std::_Exit(0);
        }
        std::fprintf(stderr, "%s\n", error_text(outcome.value).c_str());
        std::fflush(stderr);
        std::_Exit(1);
    }

    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.empty())
            continue;
        auto request = Json::parse(line, nullptr, false);
        Json answer;
        if (!request.is_object() || !request.contains("cmd") || !request["cmd"].is_string()) {
            answer = Json { { "ok", false }, { "error", "invalid call line" } };
        } else {
            auto outcome = call_command(handler, request["cmd"].get<std::string>(), request.value("args", Json::object()));
            answer = outcome.ok ? Json { { "ok", true }, { "value", outcome.value } } : Json { { "ok", false }, { "error", outcome.value } };
        }
        std::printf("%s\n", answer.dump(-1, ' ', false, Json::error_handler_t::replace).c_str());
        std::fflush(stdout);
    }
    std::fflush(stderr);
    // Tasks still running die with the process, as in the window.
    std::_Exit(0);
}

}
