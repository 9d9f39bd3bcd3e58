// A stand-in for the application's setup package, for the installer's tests.
// Called as the installer calls the real one, `app-setup /S /D=<folder>`,
// it lays out an install folder. What it does is set in app-setup.json beside
// the executable (every key optional):
//
//   {"program": "/path/of/a/program",   copied into the folder under each name
//    "names": ["vorlaneai"],        the names it installs
//    "exit_code": 0,                    its exit code
//    "signal": 0,                       dies by this signal instead, when set
//    "delay_ms": 0,                     sleeps this long before finishing
//    "completed_window": false,         shows a visible "Setup: Completed" window
//                                       and waits (at most 30 s) until it is closed
//    "record": "/path/of/record.json"}  writes {argv, cwd, pid} there
//
// Any other command line is refused with exit code 64.

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtk/gtk.h>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

static fs::path own_folder()
{
    std::error_code error;
    auto path = fs::read_symlink("/proc/self/exe", error);
    return error ? fs::current_path() : path.parent_path();
}

static Json read_settings()
{
    std::ifstream stream(own_folder() / "app-setup.json");
    if (!stream)
        return Json::object();
    std::stringstream text;
    text << stream.rdbuf();
    auto settings = Json::parse(text.str(), nullptr, false);
    return settings.is_object() ? settings : Json::object();
}

// Shows the final window and returns once it has been closed from outside,
// or false after 30 s without that.
static bool show_completed_window()
{
    if (!gtk_init_check(nullptr, nullptr))
        return false;
    auto* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Setup: Completed");
    gtk_window_set_default_size(GTK_WINDOW(window), 360, 120);
    gtk_container_add(GTK_CONTAINER(window), gtk_label_new("Setup: Completed"));
    bool closed = false;
    g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
        *static_cast<bool*>(data) = true;
        gtk_main_quit();
        return TRUE;
    }), &closed);
    g_timeout_add(30000, +[](gpointer) -> gboolean {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
    }, nullptr);
    gtk_widget_show_all(window);
    gtk_main();
    return closed;
}

int main(int argc, char** argv)
{
    auto settings = read_settings();
    if (settings.contains("record") && settings["record"].is_string()) {
        Json arguments = Json::array();
        for (int i = 1; i < argc; ++i)
            arguments.push_back(argv[i]);
        std::ofstream record(settings["record"].get<std::string>());
        record << Json { { "argv", arguments }, { "cwd", fs::current_path().string() }, { "pid", ::getpid() } }.dump();
    }
    std::string prefix = "/D=";
    if (argc != 3 || std::string(argv[1]) != "/S" || std::string(argv[2]).rfind(prefix, 0) != 0)
        return 64;
    fs::path folder = std::string(argv[2]).substr(prefix.size());

    std::error_code error;
    fs::create_directories(folder, error);
    if (error)
        return 5;
    Json names = settings.value("names", Json::array({ "vorlaneai" }));
    auto program = settings.value("program", std::string());
    for (auto& name : names) {
        auto target = folder / name.get<std::string>();
        if (program.empty()) {
            std::ofstream(target) << "#!/bin/sh\nexit 0\n";
        } else {
            fs::copy_file(program, target, fs::copy_options::overwrite_existing, error);
            if (error)
                return 6;
        }
        fs::permissions(target, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec, error);
    }

    if (settings.value("completed_window", false) && !show_completed_window())
        return 3;
    if (auto delay = settings.value("delay_ms", 0); delay > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    if (auto signal = settings.value("signal", 0); signal > 0)
        ::raise(signal);
    return settings.value("exit_code", 0);
}
