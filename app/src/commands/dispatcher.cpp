/*
 * Routes calls from the page by name to command bodies. The constructor joins the fixed command
 * table with the modules' entries once, and dispatch then only looks names up. A synchronous call
 * runs in place; an asynchronous one first tries its short form, if it has one, and otherwise
 * moves with its arguments to the async runtime. The answer goes out through the call's reply
 * object, not through a return value.
 */
#include "dispatcher.h"

#include "command_table.h"
#include <base/log.h>
#include <base/runtime.h>
#include <base/strings.h>

namespace vorlane {

CommandDispatcher::CommandDispatcher(AppHandle app)
    : m_app(app)
{
    // The table decides which names exist and of which kind: an entry it does not list gets no
    // route, and a listed name without an entry gets a route with a null body. If two modules use
    // one name, the later one wins.
    std::unordered_map<std::string_view, const CommandEntry*> bodies;
    for (auto module : command_modules()) {
        for (auto& entry : module)
            bodies[entry.name] = &entry;
    }
    for (auto& row : command_table()) {
        auto found = bodies.find(row.name);
        if (found != bodies.end() && found->second->kind != row.kind)
            log::error("vorlaneai::commands", "command {} is registered with the wrong kind", row.name);
        m_routes.emplace(row.name, found != bodies.end() ? Route { row.kind, found->second->body, found->second->task, found->second->short_call } : Route { row.kind, nullptr });
    }
}

const CommandDispatcher::Route* CommandDispatcher::find(std::string_view name) const
{
    auto found = m_routes.find(name);
    return found == m_routes.end() ? nullptr : &found->second;
}

// A coroutine body answers whenever it finishes, on whichever worker that is.
static void start_task_body(AppHandle& app, TaskBody task, shell::Call& call)
{
    // Copied out first, since the callbacks may run after this function and its call are gone.
    auto reply = call.reply;
    try {
        start_task<Result<Json>>(
            task(app, CommandArgs(call.name, std::move(call.payload))),
            [reply](Result<Json> outcome) {
                if (outcome.is_error())
                    reply->reject(outcome.release_error().message);
                else
                    reply->resolve(outcome.release_value());
            },
            [reply](std::exception_ptr error) {
                try {
                    std::rethrow_exception(error);
                } catch (const std::exception& thrown) {
                    reply->reject(thrown.what());
                } catch (...) {
                    reply->reject("Command " + reply->command() + " failed");
                }
            });
    } catch (const std::exception& error) {
        reply->reject(error.what());
    }
}

static void run_body(AppHandle& app, const CommandDispatcher::Route& route, shell::Call& call)
{
    if (route.task) {
        start_task_body(app, route.task, call);
        return;
    }
    std::function<Result<Json>(const CommandArgs&)> body;
    if (route.body)
        body = [&](const CommandArgs& args) { return route.body(app, args); };
    run_command_body(call, body);
}

// As run_command_body answers: a failure text is cut to a bounded start.
static constexpr size_t longest_failure = 64u << 10;

// Answers the call with the short form of its command when that settles it;
// otherwise gives the call back with its arguments as they came.
static bool answered_short(AppHandle& app, const CommandDispatcher::Route& route, shell::Call& call)
{
    std::optional<Result<Json>> settled;
    try {
        CommandArgs args(call.name, std::move(call.payload));
        settled = route.short_call(app, args);
        if (!settled) {
            // CommandArgs took the payload by move, so it has to be put back or the worker would
            // run without the arguments.
            call.payload = args.object();
            return false;
        }
    } catch (const std::exception& error) {
        call.reply->reject(shortened_for_message(error.what(), longest_failure));
        return true;
    }
    if (settled->is_error())
        call.reply->reject(shortened_for_message(settled->release_error().message, longest_failure));
    else
        call.reply->resolve(settled->release_value());
    return true;
}

bool CommandDispatcher::dispatch(shell::Call call)
{
    auto* route = find(call.name);
    if (!route)
        return false;
    if (route->kind == CommandKind::Sync) {
        run_body(m_app, *route, call);
        return true;
    }
    // What answered_short gives back after declining is a JSON object, so a payload of another
    // form skips it and goes straight to the worker.
    if (route->short_call && std::holds_alternative<Json>(call.payload) && answered_short(m_app, *route, call))
        return true;
    // Copies, because the job may run after this function has returned and must not point into the
    // dispatcher.
    auto app = m_app;
    auto chosen = *route;
    AsyncRuntime::instance().spawn([app, chosen, call = std::move(call)]() mutable { run_body(app, chosen, call); });
    return true;
}

}
