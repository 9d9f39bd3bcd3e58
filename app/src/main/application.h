#pragma once

#include <base/result.h>
#include <commands/command.h>
#include <commands/dispatcher.h>
#include <memory>
#include <shell/asset_scope.h>
#include <state/app_state.h>
#include <state/shared_states.h>

namespace vorlane {

// Everything start-up builds before the event loop: the shared states, the
// asset scope and the dispatcher. The window program and the headless test
// tool build the same thing; only the event sink and the shell differ.
struct Application {
    std::unique_ptr<AppState> state;
    std::unique_ptr<NativeTextPreviewSession> text_preview_session;
    std::unique_ptr<NativePreviewCompositorSessions> compositor_sessions;
    std::shared_ptr<shell::AssetScope> asset_scope;
    std::unique_ptr<CommandDispatcher> dispatcher;

    AppHandle handle() const;
};

// Start-up steps 1 to 5 plus the shared states; `events` receives every event.
Result<std::unique_ptr<Application>> build_application(shell::EventSink* events, std::shared_ptr<shell::AssetScope> scope);

}
