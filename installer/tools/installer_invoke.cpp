// vorlane-installer-invoke: the installer's command table without a window,
// with vorlane-invoke's calling convention (see shell/headless_invoke.h). Its
// own folder stands for the installer's, so tests copy it beside a setup
// package. A test tool, never shipped: the update channel's test switches are
// on (VORLANE_UPDATE_PUBKEY, VORLANE_RESOURCE_ALLOW_DOWNGRADE), unless
// VORLANE_TEST_SWITCHES is "off" for a run as the shipped installer.

#include <cstdlib>
#include <glib.h>
#include <lib/installer_commands.h>
#include <packages/update_channel.h>
#include <shell/headless_invoke.h>
#include <string_view>

using namespace vorlane;

int main(int argc, char** argv)
{
    static shell::PrintingEventSink events;
    auto index = shell::parse_invoke_arguments(argc, argv, events, "vorlane-installer-invoke");
    if (!index)
        return 2;
    const char* switches = std::getenv("VORLANE_TEST_SWITCHES");
    set_test_switches(!switches || std::string_view(switches) != "off");
    // The main thread owns the default main context, as the window's loop does.
    g_main_context_acquire(g_main_context_default());
    shell::run_invoke_calls(argc, argv, *index, [](shell::Call call) {
        return installer::dispatch_installer_command(installer::InstallerHandle { &events }, std::move(call));
    });
}
