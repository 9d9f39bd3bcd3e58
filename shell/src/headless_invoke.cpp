#include <shell/headless_invoke.h>

#include <atomic>
#include <cstdio>
#include <glib.h>
#include <iostream>
#include <mutex>
#include <shell/command_args.h>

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
    return std::move(*outcome);
}

// A call line may announce raw bytes ("bodyBytes": N) that follow it on
// stdin, the twin of the window's raw-bytes request body.
Result<std::optional<std::vector<uint8_t>>> read_raw_body(const Json& request)
{
    auto found = request.find("bodyBytes");
    if (found == request.end())
        return std::optional<std::vector<uint8_t>>();
    if (!found->is_number_unsigned() || found->get<uint64_t>() > max_raw_body_bytes)
        return Error("invalid call line: bodyBytes must be a count of at most " + std::to_string(max_raw_body_bytes));
    std::vector<uint8_t> body(found->get<uint64_t>());
    std::cin.read(reinterpret_cast<char*>(body.data()), static_cast<std::streamsize>(body.size()));
    if (static_cast<size_t>(std::cin.gcount()) != body.size())
        return Error("invalid call line: the body ended early");
    return std::optional<std::vector<uint8_t>>(std::move(body));
}

std::mutex output_mutex;
std::atomic<int> concurrent_calls { 0 };

void print_reply_line(const std::string& text)
{
    std::lock_guard hold(output_mutex);
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
}

void start_concurrent_call(const InvokeHandler& handler, const std::string& name, Json args, Json id)
{
    concurrent_calls.fetch_add(1);
    auto reply = std::make_shared<Reply>(name, [id = std::move(id)](bool ok, Json value) {
        std::string text = R"({"id":)";
        append_json(text, id);
        text += ',' + reply_envelope_text(ok, value).substr(1);
        print_reply_line(text);
        concurrent_calls.fetch_sub(1);
        g_main_context_wakeup(nullptr);
    });
    if (!handler(Call { name, Payload(std::move(args)), reply }))
        reply->reject("Command " + name + " not found");
}

// At the end of the input, the calls still running are waited for (the main
// loop keeps turning for those that answer through it).
void wait_for_concurrent_calls()
{
    while (concurrent_calls.load() > 0)
        g_main_context_iteration(nullptr, TRUE);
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
            // Nesting is bounded before the arguments are copied or written anywhere.
            auto parsed = parse_bounded_json(argv[index + 1]);
            if (parsed.is_error()) {
                if (is_json_depth_error(parsed.error()))
                    std::fprintf(stderr, "invalid JSON arguments: %s\n", parsed.error().message.c_str());
                else
                    std::fprintf(stderr, "invalid JSON arguments\n");
                std::fflush(stderr);
                std::_Exit(2);
            }
            args = parsed.release_value();
        }
        auto outcome = call_command(handler, name, std::move(args));
        if (outcome.ok) {
            std::string text;
            append_json(text, outcome.value);
            std::printf("%s\n", text.c_str());
            std::fflush(stdout);
            std::fflush(stderr);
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
            auto body = read_raw_body(request);
            if (body.is_error()) {
                outcome.value = body.error().message;
            } else {
                if (body.value() && args.is_object())
                    args["body"] = Json::binary(std::move(*body.value()));
                if (request.contains("id")) {
                    // A call with an id runs alongside the next lines; its reply
                    // line carries the id and comes whenever the call ends.
                    start_concurrent_call(handler, request["cmd"].get<std::string>(), std::move(args), std::move(request["id"]));
                    if (!std::cin)
                        break;
                    continue;
                }
                outcome = call_command(handler, request["cmd"].get<std::string>(), std::move(args));
            }
            if (!std::cin)
                break;
        }
        auto text = reply_envelope_text(outcome.ok, outcome.value);
        print_reply_line(text);
        recycle_reply_text(std::move(text));
    }
    wait_for_concurrent_calls();
    std::fflush(stderr);
    // Tasks still running die with the process, as in the window.
    std::_Exit(0);
}

}
