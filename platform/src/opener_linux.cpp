#include <platform/opener.h>

#include <cstdlib>
#include <fmt/format.h>
#include <gio/gio.h>
#include <platform/process.h>
#include <thread>

namespace vorlane::platform {

static Result<void> run_detached(const std::string& program, std::vector<std::string> arguments)
{
    ProcessOptions options;
    options.program = program;
    options.arguments = std::move(arguments);
    options.standard_output = OutputMode::Discard;
    options.standard_error = OutputMode::Discard;
    auto process = TRY(Subprocess::spawn(options));
    // The opener returns quickly after handing the target to the desktop; a
    // test opener is expected to finish at once as well.
    auto status = process.wait_for(std::chrono::seconds(10));
    if (!status) {
        // Still running (some handlers stay in the foreground): reap it later instead of killing it.
        std::thread([process = std::move(process)]() mutable { process.wait(); }).detach();
        return {};
    }
    if (!status->success())
        return Error(fmt::format("{} exited with status {}", program, status->code));
    return {};
}

static const char* replacement_opener()
{
    const char* opener = std::getenv("VORLANE_OPENER");
    return opener && *opener ? opener : nullptr;
}

static Result<void> open_target(const std::string& target)
{
    if (auto* opener = replacement_opener())
        return run_detached(opener, { "open", target });
    return run_detached("xdg-open", { target });
}

Result<void> open_url(const std::string& url) { return open_target(url); }

Result<void> open_path(const std::filesystem::path& path) { return open_target(path.string()); }

Result<void> reveal_in_folder(const std::filesystem::path& path)
{
    if (auto* opener = replacement_opener())
        return run_detached(opener, { "reveal", path.string() });
    // The file manager's D-Bus interface selects the item; without one, open its folder.
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus) {
        auto uri = "file://" + path.string();
        const gchar* uris[] = { uri.c_str(), nullptr };
        GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
            "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
            G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, &error);
        g_object_unref(bus);
        if (reply) {
            g_variant_unref(reply);
            return {};
        }
    }
    if (error)
        g_error_free(error);
    return open_target(path.parent_path().string());
}

}
