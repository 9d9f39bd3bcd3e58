/*
 * Drives the dialog commands through real GTK dialogs on a private X server and checks what a
 * finished pick does to the shell's path scopes. The server must be up and DISPLAY set before GTK
 * is initialised, since GTK connects to the display then. WindowShell starts a command and hands
 * back a shared record of its answer. The test then turns the main loop until the dialog is
 * visible, sends it a response, and turns the loop again until the record is done.
 */
#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <shell/facilities.h>
#include <shell/permissions.h>
#include <support/eventually.h>
#include <support/test_env.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace vorlane;
using namespace vorlane::shell;
using vorlane::testing::read_file;
using vorlane::testing::ScopedEnv;
using vorlane::testing::ScopedHome;
namespace fs = std::filesystem;

namespace {

// A private X display for GTK; stopped with the object.
class VirtualDisplay {
public:
    VirtualDisplay()
    {
        // With -displayfd Xvfb picks a free display number itself and writes it to the pipe when
        // it can be used, so reading the number is also the wait for start-up.
        int fds[2];
        if (::pipe(fds) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(fds[0]);
            auto fd = std::to_string(fds[1]);
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp", nullptr);
            ::_exit(127);
        }
        ::close(fds[1]);
        std::string number;
        char c;
        // The parent's write end is closed above, so if Xvfb cannot be run the child's exit ends
        // the pipe, read returns 0 and the name stays empty instead of the loop blocking. A reply
        // of "7\n" gives the name ":7".
        while (::read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        ::close(fds[0]);
        if (!number.empty())
            m_name = ":" + number;
    }
    ~VirtualDisplay()
    {
        // The guard matters: m_pid is -1 when the pipe or fork failed, and kill with -1 would
        // signal every process it may reach. Waiting afterwards reaps the child.
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    const std::string& name() const { return m_name; }

private:
    pid_t m_pid = -1;
    std::string m_name;
};

// A shell around one real window. It owns the scopes that the dialog handlers widen and the
// file-system handlers consult.
class WindowShell final : public Shell {
public:
    explicit WindowShell(GtkWindow* window)
        : m_window(window)
    {
        add_standard_facilities(m_facilities);
    }
    void emit(const std::string&, Json) override { }
    AssetScope& asset_scope() override { return m_assets; }
    GtkWindow* window(const std::string& label) override { return label == "main" ? m_window : nullptr; }
    std::string media_base_url() const override { return {}; }
    const ShellConfig& config() const override { return m_config; }
    Result<void> set_window_icon(const std::string&, const std::string&) override { return {}; }
    FileSystemScope& fs_scope() override { return m_scope; }

    // Held by both the test and the reply callback, so an answer that arrives after the test
    // stopped waiting still has somewhere to go.
    struct Pending {
        bool done = false;
        bool ok = false;
        Json value;
    };
    std::shared_ptr<Pending> start(const std::string& key, const Json& args)
    {
        auto pending = std::make_shared<Pending>();
        // The key has to be one the table grants to the main page, because the scope is
        // dereferenced below; at() likewise throws for a key no facility registered.
        auto scope = CommandPermissionTable::application().check(key, { "main", "main", CallingContent::Own, "app://localhost/" });
        auto reply = std::make_shared<Reply>(key, [pending](bool ok, Json value) {
            pending->done = true;
            pending->ok = ok;
            pending->value = std::move(value);
        });
        m_facilities.at(key)(*this, args, *scope, reply);
        return pending;
    }

private:
    GtkWindow* m_window;
    std::map<std::string, FacilityHandler> m_facilities;
    AssetScope m_assets;
    ShellConfig m_config;
    FileSystemScope m_scope;
};

// Turns the loop until a visible dialog of `type` shows up (or a time-out).
GtkWidget* wait_for_dialog(GType type)
{
    auto deadline = std::chrono::steady_clock::now() + vorlane::testing::patience;
    while (std::chrono::steady_clock::now() < deadline) {
        // Handles everything already queued without blocking, so a dialog that has just been
        // created gets mapped before the search.
        while (g_main_context_iteration(nullptr, FALSE)) { }
        GList* windows = gtk_window_list_toplevels();
        GtkWidget* found = nullptr;
        for (auto* item = windows; item; item = item->next) {
            if (G_TYPE_CHECK_INSTANCE_TYPE(item->data, type) && gtk_widget_get_visible(GTK_WIDGET(item->data)))
                found = GTK_WIDGET(item->data);
        }
        // Frees only the list; the widgets in it still belong to GTK.
        g_list_free(windows);
        if (found)
            return found;
        g_usleep(10000);
    }
    return nullptr;
}

// Also returns when the time runs out, so callers have to check `done` themselves.
void wait_for_answer(const std::shared_ptr<WindowShell::Pending>& pending)
{
    auto deadline = std::chrono::steady_clock::now() + vorlane::testing::patience;
    while (!pending->done && std::chrono::steady_clock::now() < deadline)
        g_main_context_iteration(nullptr, FALSE);
}

}

TEST(DialogFacility, PicksJoinTheFileSystemScope)
{
    ScopedHome home;
    VirtualDisplay display;
    ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
    ScopedEnv display_variable("DISPLAY", display.name());
    // Keeps the file chooser inside this process; a portal's dialog would not be among the
    // toplevels that wait_for_dialog searches.
    ScopedEnv no_portal("GTK_USE_PORTAL", "0");
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    auto* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_widget_show(GTK_WIDGET(window));
    WindowShell shell(window);

    // Only the parent folder is created. The file itself does not exist yet, so the scope has to
    // admit a path that is still to be written.
    auto target = home.root() / "exports" / "导出.json";
    fs::create_directories(target.parent_path());
    auto save = shell.start("plugin:dialog|save", { { "options", { { "title", "导出" }, { "defaultPath", target.string() },
                                                                    { "filters", Json::array({ { { "name", "JSON" }, { "extensions", { "json" } } } }) } } } });
    auto* chooser = wait_for_dialog(GTK_TYPE_FILE_CHOOSER_DIALOG);
    ASSERT_NE(chooser, nullptr);
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
    wait_for_answer(save);
    ASSERT_TRUE(save->done && save->ok) << save->value.dump();
    EXPECT_EQ(save->value, target.string());

    // The saved path is now within reach of the page's file-system calls, its neighbours are not.
    EXPECT_TRUE(shell.fs_scope().is_allowed(target));
    EXPECT_FALSE(shell.fs_scope().is_allowed(target.parent_path() / "other.json"));
    // The page may load what the user picked, and only that.
    EXPECT_TRUE(shell.asset_scope().matches(target));
    EXPECT_FALSE(shell.asset_scope().matches(target.parent_path() / "other.json"));
    // No loop turning here: the write has to have answered by the time start returns.
    auto write = shell.start("plugin:fs|write_file", { { "path", target.string() }, { "data", "{}" } });
    ASSERT_TRUE(write->done && write->ok) << write->value.dump();
    EXPECT_EQ(read_file(target), "{}");

    // A cancelled pick answers null and admits nothing.
    auto open = shell.start("plugin:dialog|open", { { "options", { { "directory", true }, { "defaultPath", home.root().string() } } } });
    chooser = wait_for_dialog(GTK_TYPE_FILE_CHOOSER_DIALOG);
    ASSERT_NE(chooser, nullptr);
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
    wait_for_answer(open);
    ASSERT_TRUE(open->done && open->ok);
    // Cancelling counts as success with a null value, not as an error.
    EXPECT_TRUE(open->value.is_null());
    // This path would be a direct entry of the folder offered as the default, so merely proposing
    // a folder must not open it.
    EXPECT_FALSE(shell.fs_scope().is_allowed(home.root() / "x"));

    // Message boxes answer whether OK closed them.
    for (auto [response, expected] : { std::pair { GTK_RESPONSE_OK, true }, std::pair { GTK_RESPONSE_CANCEL, false } }) {
        auto message = shell.start("plugin:dialog|message", { { "message", "确定删除？" }, { "kind", "warning" }, { "cancelLabel", "取消" } });
        auto* box = wait_for_dialog(GTK_TYPE_MESSAGE_DIALOG);
        ASSERT_NE(box, nullptr);
        gtk_dialog_response(GTK_DIALOG(box), response);
        wait_for_answer(message);
        ASSERT_TRUE(message->done && message->ok);
        EXPECT_EQ(message->value, expected);
    }
}
