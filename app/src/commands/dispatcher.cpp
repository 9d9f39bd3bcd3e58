#include "dispatcher.h"

#include "command_table.h"
#include <base/log.h>
#include <base/runtime.h>

namespace vorlane {

CommandDispatcher::CommandDispatcher(AppHandle app)
    : m_app(app)
{
    std::unordered_map<std::string_view, const CommandEntry*> bodies;
    for (auto module : command_modules()) {
        for (auto& entry : module)
            bodies[entry.name] = &entry;
    }
    for (auto& row : command_table()) {
        auto found = bodies.find(row.name);
        if (found != bodies.end() && found->second->kind != row.kind)
            log::error("vorlaneai::commands", "command {} is registered with the wrong kind", row.name);
        m_routes.emplace(row.name, Route { row.kind, found != bodies.end() ? found->second->body : nullptr });
    }
}

const CommandDispatcher::Route* CommandDispatcher::find(std::string_view name) const
{
    auto found = m_routes.find(name);
    return found == m_routes.end() ? nullptr : &found->second;
}

static void run_body(AppHandle& app, const CommandDispatcher::Route& route, shell::Call& call)
{
    std::function<Result<Json>(const CommandArgs&)> body;
    if (route.body)
        body = [&](const CommandArgs& args) { return route.body(app, args); };
    run_command_body(call, body);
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
    auto app = m_app;
    auto chosen = *route;
    AsyncRuntime::instance().spawn([app, chosen, call = std::move(call)]() mutable { run_body(app, chosen, call); });
    return true;
}

}
