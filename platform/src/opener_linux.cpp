#include <platform/opener.h>

#include <base/log.h>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fmt/format.h>
#include <gio/gio.h>
#include <mutex>
#include <platform/process.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

namespace vorlane::platform {

static constexpr std::string_view log_target = "vorlaneai::platform::opener";

// Openers are handed their target and left to run: the desktop's handler may
// stay in the foreground for as long as the opened window lives. One thread
// reaps them while any is running, so no caller ever waits for one and no
// finished opener lingers as a zombie.
class OpenerReaper {
public:
    static OpenerReaper& instance()
    {
        // Never destroyed: openers still running at exit simply outlive us.
        static auto* reaper = new OpenerReaper;
        return *reaper;
    }

    void adopt(pid_t pid, std::string program)
    {
        std::lock_guard lock(m_mutex);
        m_children.push_back({ pid, std::move(program) });
        if (!m_running) {
            m_running = true;
            std::thread([this] { run(); }).detach();
        }
    }

private:
    struct Child {
        pid_t pid;
        std::string program;
    };

    void run()
    {
        while (true) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            std::lock_guard lock(m_mutex);
            std::erase_if(m_children, [](const Child& child) {
                int raw = 0;
                pid_t rc = ::waitpid(child.pid, &raw, WNOHANG);
                if (rc == 0 || (rc < 0 && errno == EINTR))
                    return false;
                if (rc == child.pid && !(WIFEXITED(raw) && WEXITSTATUS(raw) == 0)) {
                    if (WIFEXITED(raw))
                        log::warn(log_target, "{} exited with status {}", child.program, WEXITSTATUS(raw));
                    else
                        log::warn(log_target, "{} ended by signal {}", child.program, WTERMSIG(raw));
                }
                return true;
            });
            if (m_children.empty()) {
                m_running = false;
                return;
            }
        }
    }

    std::mutex m_mutex;
    std::vector<Child> m_children;
    bool m_running = false;
};

// Starts the opener and returns at once; only a program that cannot be
// started is a failure here. What it opens (a file manager, a browser window)
// is the user's: it carries no run mark and has a session of its own, so it
// outlives the program, and an opener started just before the program ends
// still runs.
static Result<void> start_detached(const std::string& program, std::vector<std::string> arguments)
{
    ProcessOptions options;
    options.program = program;
    options.arguments = std::move(arguments);
    options.standard_output = OutputMode::Discard;
    options.standard_error = OutputMode::Discard;
    options.lifetime = Lifetime::Independent;
    auto process = TRY(Subprocess::spawn(options));
    OpenerReaper::instance().adopt(process.release(), program);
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
        return start_detached(opener, { "open", target });
    return start_detached("xdg-open", { target });
}

Result<void> open_url(const std::string& url) { return open_target(url); }

Result<void> open_path(const std::filesystem::path& path) { return open_target(path.string()); }

// Asks the file manager over D-Bus to show the item selected; false when no
// file manager answers. Blocking (up to its 3 s time-out): never on a caller's thread.
static bool show_item_over_dbus(const std::filesystem::path& path)
{
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    bool shown = false;
    if (bus) {
        gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
        if (uri) {
            const gchar* uris[] = { uri, nullptr };
            GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
                G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, &error);
            if (reply) {
                g_variant_unref(reply);
                shown = true;
            }
            g_free(uri);
        }
        g_object_unref(bus);
    }
    if (error)
        g_error_free(error);
    return shown;
}

Result<void> reveal_in_folder(const std::filesystem::path& path)
{
    if (auto* opener = replacement_opener())
        return start_detached(opener, { "reveal", path.string() });
    // Without a file manager that selects items, its folder is opened instead;
    // that fallback must be startable, which is checked before answering.
    if (!find_program("xdg-open"))
        return Error("xdg-open: No such file or directory");
    std::thread([path] {
        if (show_item_over_dbus(path))
            return;
        if (auto opened = open_target(path.parent_path().string()); opened.is_error())
            log::warn(log_target, "could not open the folder of the item: {}", opened.error().message);
    }).detach();
    return {};
}

}
