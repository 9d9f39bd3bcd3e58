/*
 * Calls the facilities without a window and compares their answers as text. A call passes the
 * permission table, then the handler, then the reply, and comes back as one string, so refusals by
 * the table and by the handler are checked the same way. The shell keeps its scopes from call to
 * call, and a grant made early in a test decides what later calls may reach. Effects outside the
 * process are seen through files: a script records what would have been opened, and a queue file
 * supplies the dialog answers.
 */
#include <future>
#include <gtest/gtest.h>
#include <shell/facilities.h>
#include <shell/permissions.h>
#include <support/eventually.h>
#include <support/test_env.h>
#include <sys/stat.h>

using namespace vorlane;
using namespace vorlane::shell;
using vorlane::testing::read_file;
using vorlane::testing::ScopedEnv;
using vorlane::testing::ScopedHome;
using vorlane::testing::write_file;

namespace {

// The shell without a window, as far as the facilities need it.
class WindowlessShell final : public Shell {
public:
    enum class Dialogs { Real, AutomationQueue };
    explicit WindowlessShell(Dialogs dialogs = Dialogs::Real)
    {
        // The queue is registered ahead of the standard set, and AutomationDialogs relies on its
        // handlers being the ones that answer.
        if (dialogs == Dialogs::AutomationQueue)
            add_automation_dialog_facility(m_facilities);
        add_standard_facilities(m_facilities);
    }
    void emit(const std::string&, Json) override { }
    AssetScope& asset_scope() override { return m_assets; }
    GtkWindow* window(const std::string&) override { return nullptr; }
    std::string media_base_url() const override { return {}; }
    const ShellConfig& config() const override { return m_config; }
    Result<void> set_window_icon(const std::string&, const std::string&) override { return Error("no window"); }
    FileSystemScope& fs_scope() override { return m_scope; }

    // "ok: <json>" or "error: <text>", checked against the table as the main page.
    std::string call(const std::string& key, const Json& args)
    {
        // A key the table refuses ends here, before any handler is looked up, with the same text
        // the page would get.
        auto scope = CommandPermissionTable::application().check(key, { "main", "main", CallingContent::Own, "app://localhost/" });
        if (!scope)
            return "error: " + acl_refusal_text(key);
        std::promise<std::string> answer;
        auto reply = std::make_shared<Reply>(key, [&answer](bool ok, Json value) {
            // Values are dumped as JSON, so a returned string keeps its quotes, while an error
            // string is shown bare: "ok: \"x\"" but "error: x".
            answer.set_value(ok ? "ok: " + value.dump() : "error: " + (value.is_string() ? value.get<std::string>() : value.dump()));
        });
        auto future = answer.get_future();
        m_facilities.at(key)(*this, args, *scope, reply);
        // Gives up the local hold, so from here on the reply lives only as long as the handler
        // keeps it.
        reply.reset();
        // The answer may come from another thread. One that never comes turns into "timeout",
        // which matches no expected text, instead of hanging the run.
        if (future.wait_for(vorlane::testing::patience) != std::future_status::ready)
            return "timeout";
        return future.get();
    }

private:
    std::map<std::string, FacilityHandler> m_facilities;
    AssetScope m_assets;
    ShellConfig m_config;
    FileSystemScope m_scope;
};

}

// The scope starts empty and is widened step by step: one file, then a folder's direct entries,
// then everything below that folder. The refusals are checked between the steps, so their order
// matters.
TEST(FileSystemFacility, ReachesOnlyPickedOrDroppedPaths)
{
    ScopedHome home;
    WindowlessShell shell;
    auto picked = home.root() / "picked" / "export.json";
    auto data_file = home.data_dir() / "config.json";
    std::filesystem::create_directories(picked.parent_path());
    std::filesystem::create_directories(data_file.parent_path());
    // The file really exists, so the refusals below come from the scope and not from a missing
    // file.
    write_file(data_file, "secret");

    // Nothing is reachable before the user picks anything.
    EXPECT_EQ(shell.call("plugin:fs|write_file", { { "path", picked.string() }, { "data", "x" } }), "error: forbidden path: " + picked.string());
    shell.fs_scope().allow_file(picked); // the save dialog's answer
    EXPECT_EQ(shell.call("plugin:fs|write_file", { { "path", picked.string() }, { "data", "导出 ok" } }), "ok: null");
    EXPECT_EQ(shell.call("plugin:fs|read_text_file", { { "path", "file://" + picked.string() } }), "ok: \"导出 ok\"");
    EXPECT_EQ(shell.call("plugin:fs|read_file", { { "path", data_file.string() } }), "error: forbidden path: " + data_file.string());
    EXPECT_EQ(shell.call("plugin:fs|write_file", { { "path", data_file.string() }, { "data", "x" } }), "error: forbidden path: " + data_file.string());

    // A picked folder: its direct entries, not deeper ones unless asked; no way out through ".." or a link.
    auto folder = home.root() / "folder";
    write_file(folder / "a.txt", "a");
    write_file(folder / "sub" / "b.txt", "b");
    std::filesystem::create_symlink(data_file, folder / "link.txt");
    shell.fs_scope().allow_directory(folder, ScopeDepth::Entry);
    // Where a path leads decides, not how it is spelled: sub/../a.txt ends at a direct entry and
    // passes, while link.txt sits in the folder but leads to config.json outside it.
    struct Case {
        std::filesystem::path path;
        bool allowed;
    } cases[] = {
        { folder / "a.txt", true },
        { folder / "sub" / "b.txt", false },
        { folder / "sub" / ".." / "a.txt", true },
        { folder / ".." / "data" / "com.vorlaneai.app" / "config.json", false },
        { folder / "link.txt", false },
        { "relative/a.txt", false },
    };
    for (auto& c : cases)
        EXPECT_EQ(shell.fs_scope().is_allowed(c.path), c.allowed) << c.path;
    shell.fs_scope().allow_directory(folder, ScopeDepth::EverythingBelow);
    EXPECT_TRUE(shell.fs_scope().is_allowed(folder / "sub" / "b.txt"));
    // The wider grant still follows the link to its target, which is not below the folder.
    EXPECT_FALSE(shell.fs_scope().is_allowed(folder / "link.txt"));

    // Handles from create, written and closed through the resource table.
    auto rid = shell.call("plugin:fs|create", { { "path", (folder / "sub" / "new.bin").string() } });
    ASSERT_TRUE(rid.starts_with("ok: ")) << rid;
    // "ok: " is four characters long, so the rest is the bare handle number: "ok: 7" gives 7.
    auto id = std::stoll(rid.substr(4));
    // 104 and 105 are the bytes of "hi"; the answer is the number of bytes written.
    EXPECT_EQ(shell.call("plugin:fs|write", { { "rid", id }, { "data", Json::array({ 104, 105 }) } }), "ok: 2");
    EXPECT_EQ(shell.call("plugin:resources|close", { { "rid", id } }), "ok: null");
    EXPECT_EQ(read_file(folder / "sub" / "new.bin"), "hi");
    // The table does not grant this key, so the call is refused before the closed handle plays any
    // part.
    EXPECT_EQ(shell.call("plugin:fs|read", { { "rid", id } }), "error: Command plugin:fs|read not allowed by ACL");
}

// Accepted calls add a line to the expected log as they are made, so the final comparison shows
// both what was opened and in which form it was passed on.
TEST(OpenerFacility, UrlPatternsPathsAndReveal)
{
    ScopedHome home;
    auto log = home.root() / "opened.log";
    auto opener = home.root() / "opener.sh";
    // The script stands in for the desktop's opener and appends its first two arguments, the verb
    // and the target, as one line.
    write_file(opener, "#!/bin/sh\nprintf '%s %s\\n' \"$1\" \"$2\" >> '" + log.string() + "'\n");
    ::chmod(opener.c_str(), 0755);
    // The replacement is in place before any call, so nothing is opened on the machine running the
    // test.
    ScopedEnv replace("VORLANE_OPENER", opener.string());
    WindowlessShell shell;

    struct Case {
        const char* url;
        bool opened;
    } cases[] = {
        { "tel:+8612345", true },
        { "https://example.test/a/b?c=d", true },
        { "mailto:someone@example.test", true },
        { "http://127.0.0.1:1/x", true },
        { "ftp://example.test/file", false },
        { "file:///etc/passwd", false },
        { "javascript:alert(1)", false },
        { "HTTPS://example.test/", false },
    };
    std::string expected_log;
    for (auto& c : cases) {
        auto outcome = shell.call("plugin:opener|open_url", { { "url", c.url } });
        EXPECT_EQ(outcome, c.opened ? "ok: null" : std::string("error: Not allowed to open url ") + c.url) << c.url;
        if (c.opened)
            expected_log += std::string("open ") + c.url + "\n";
    }
    // Local paths: existing video files only, checked as written and where they lead.
    auto video = home.root() / "clip.mp4";
    write_file(video, "video");
    auto script = home.root() / "run.sh";
    write_file(script, "#!/bin/sh\n");
    auto disguised = home.root() / "disguised.mp4";
    std::filesystem::create_symlink(script, disguised);
    auto pointer = home.root() / "pointer.mp4";
    std::filesystem::create_symlink(video, pointer);
    // Each entry fails for its own reason: a folder, a script, a video name that leads to a
    // script, a missing file, a relative path, and a folder with a video's name.
    for (auto& refused : { home.root(), script, disguised, home.root() / "missing.mp4", std::filesystem::path("clip.mp4"), home.root() / "folder.mp4" }) {
        // Created just before its call, so it is refused for being a folder and not for being
        // absent.
        if (refused.filename() == "folder.mp4")
            std::filesystem::create_directory(refused);
        EXPECT_EQ(shell.call("plugin:opener|open_path", { { "path", refused.string() } }), "error: Not allowed to open path " + refused.string());
    }
    for (auto& opened : { video, pointer }) {
        EXPECT_EQ(shell.call("plugin:opener|open_path", { { "path", opened.string() } }), "ok: null") << opened;
        // The link is passed on under its own name; its target is only used for the check.
        expected_log += "open " + opened.string() + "\n";
    }
    // Revealing is not limited to videos: the log file itself is accepted.
    EXPECT_EQ(shell.call("plugin:opener|reveal_item_in_dir", { { "paths", Json::array({ log.string() }) } }), "ok: null");
    expected_log += "reveal " + log.string() + "\n";
    // Seven lines are due: four URLs, two paths and one reveal. They are compared sorted because
    // the script runs are separate processes and may append in any order.
    EXPECT_EQ(vorlane::testing::recorded_lines(log, 7), vorlane::testing::sorted_lines(expected_log));
}

TEST(ImageFacility, DecodesBytesAndPickedFilesOnly)
{
    ScopedHome home;
    WindowlessShell shell;
    auto icon_path = std::filesystem::path(VORLANE_SOURCE_DIR) / "app" / "icons" / "icon.png";
    auto icon = read_file(icon_path);
    Json bytes = Json::array();
    // Reading as unsigned char keeps high bytes positive: the first byte of a PNG, 0x89, has to
    // become 137, not -119.
    for (unsigned char byte : icon)
        bytes.push_back(static_cast<int>(byte));
    auto rid = shell.call("plugin:image|from_bytes", { { "bytes", bytes } });
    ASSERT_TRUE(rid.starts_with("ok: ")) << rid;
    EXPECT_EQ(shell.call("plugin:image|size", { { "rid", std::stoll(rid.substr(4)) } }), R"(ok: {"width":512,"height":512})");
    // The same picture was just decoded from its bytes, but its path was never picked, so reading
    // it by path is refused.
    EXPECT_EQ(shell.call("plugin:image|from_path", { { "path", icon_path.string() } }), "error: forbidden path: " + icon_path.string());
    // One pixel needs 1 x 1 x 4 = 4 bytes, so three are rejected and the four in the next call are
    // accepted.
    EXPECT_EQ(shell.call("plugin:image|new", { { "rgba", Json::array({ 1, 2, 3 }) }, { "width", 1 }, { "height", 1 } }),
        "error: the RGBA data does not match the size");
    auto made = shell.call("plugin:image|new", { { "rgba", Json::array({ 1, 2, 3, 4 }) }, { "width", 1 }, { "height", 1 } });
    ASSERT_TRUE(made.starts_with("ok: ")) << made;
    EXPECT_EQ(shell.call("plugin:image|rgba", { { "rid", std::stoll(made.substr(4)) } }), "ok: [1,2,3,4]");
    // Only the prefix is compared, which leaves the wording of the decoding error open.
    EXPECT_TRUE(shell.call("plugin:image|from_bytes", { { "bytes", Json::array({ 1, 2, 3 }) } }).starts_with("error: "));
}

// The queue holds six answers and a blank line, and seven calls are made. A call takes the next
// answer, skipping the blank, and the last call finds nothing left. The calls must therefore stay
// in the order of the lines.
TEST(AutomationDialogs, AnswerFromTheQueueAndLogWhatWasAsked)
{
    ScopedHome home;
    auto queue = home.root() / "dialog-answers";
    auto video = home.root() / "talks" / "口播.mp4";
    auto folder = home.root() / "out";
    write_file(queue, Json(video.string()).dump() + "\n\n" + Json(folder.string()).dump() + "\nnull\n"
            + Json::array({ video.string(), (folder / "b.mp4").string() }).dump() + "\n\"relative.mp4\"\nnot json\n");
    // Set before the shell is built, because the variable decides at registration whether the
    // queue's handlers are added at all.
    ScopedEnv answers("VORLANE_AUTOMATION_DIALOG_ANSWERS", queue.string());
    WindowlessShell shell(WindowlessShell::Dialogs::AutomationQueue);

    auto filters = Json::array({ { { "name", "Video" }, { "extensions", { "mp4", "mov" } } } });
    EXPECT_EQ(shell.call("plugin:dialog|open", { { "options", { { "multiple", false }, { "filters", filters } } } }), "ok: " + Json(video.string()).dump());
    // The answer reaches the page's file system and media elements as a pick does; its neighbours do not.
    write_file(video, "mp4");
    write_file(video.parent_path() / "other.mp4", "mp4");
    EXPECT_TRUE(shell.fs_scope().is_allowed(video));
    EXPECT_FALSE(shell.fs_scope().is_allowed(video.parent_path() / "other.mp4"));
    EXPECT_FALSE(shell.asset_scope().open_file(video).is_error());
    EXPECT_TRUE(shell.asset_scope().open_file(video.parent_path() / "other.mp4").is_error());
    EXPECT_EQ(shell.call("plugin:dialog|open", { { "options", { { "directory", true }, { "title", "选择剪辑存放位置" } } } }),
        "ok: " + Json(folder.string()).dump());
    // The answer to a directory request opens the folder's entries, even though the test has
    // created neither the folder nor this file.
    EXPECT_TRUE(shell.fs_scope().is_allowed(folder / "a.mp4"));
    // A queued null plays the part of a cancelled dialog.
    EXPECT_EQ(shell.call("plugin:dialog|save", { { "options", Json::object() } }), "ok: null");
    EXPECT_EQ(shell.call("plugin:dialog|open", { { "options", { { "multiple", true } } } }),
        "ok: " + Json::array({ video.string(), (folder / "b.mp4").string() }).dump());
    // A bad answer is used up as well: the next call already reports the line after it.
    EXPECT_EQ(shell.call("plugin:dialog|open", Json::object()), "error: invalid automation dialog answer (expected absolute paths): \"relative.mp4\"");
    EXPECT_EQ(shell.call("plugin:dialog|open", Json::object()), "error: invalid automation dialog answer (not JSON): not json");
    EXPECT_EQ(shell.call("plugin:dialog|open", Json::object()), "error: no automation dialog answer queued in " + queue.string());
    EXPECT_EQ(read_file(queue), "");

    auto asked = vorlane::testing::read_json_lines(queue.string() + ".log");
    // The log sits beside the queue and also records requests that ended in an error, including
    // the one that found the queue empty.
    ASSERT_EQ(asked.size(), 7u);
    EXPECT_EQ(asked[0].dump(), Json({ { "command", "open" }, { "options", { { "multiple", false }, { "filters", filters } } } }).dump());
    EXPECT_EQ(asked[1]["options"]["title"], "选择剪辑存放位置");
    EXPECT_EQ(asked[2]["command"], "save");

    // Without the variable the window keeps its real dialogs.
    ScopedEnv none("VORLANE_AUTOMATION_DIALOG_ANSWERS", std::nullopt);
    std::map<std::string, FacilityHandler> facilities;
    add_automation_dialog_facility(facilities);
    EXPECT_TRUE(facilities.empty());
}
