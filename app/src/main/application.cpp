#include "application.h"

#include "startup.h"

#include <commands/account_session.h>

namespace vorlane {

AppHandle Application::handle() const
{
    return dispatcher->app();
}

Result<std::unique_ptr<Application>> build_application(shell::EventSink* events, std::shared_ptr<shell::AssetScope> scope)
{
    auto application = std::make_unique<Application>();
    application->state = TRY(prepare_startup());
    application->text_preview_session = std::make_unique<NativeTextPreviewSession>(NativeTextPreviewSession { new_native_text_preview_session_id() });
    application->compositor_sessions = std::make_unique<NativePreviewCompositorSessions>();
    application->asset_scope = std::move(scope);
    AppHandle handle;
    handle.state = application->state.get();
    handle.compositor_sessions = application->compositor_sessions.get();
    handle.events = events;
    handle.asset_scope = application->asset_scope.get();
    application->dispatcher = std::make_unique<CommandDispatcher>(handle);
    restore_current_account(handle);
    return application;
}

}
