/*
 * Pins down which plugin commands the page may call, first by asking the table directly and then
 * through the command bridge. A check returns the scope of a granted call or nothing at all, and
 * the grants hold only for the main window showing the application's own content. The scope
 * carries the allow and deny entries that go with the grant.
 */
#include <gtest/gtest.h>
#include <shell/permissions.h>
#include <support/test_env.h>

using namespace vorlane::shell;
using vorlane::testing::run_invoke;
using vorlane::testing::ScopedHome;

TEST(CommandPermissions, MainWindowOwnContent)
{
    auto& table = CommandPermissionTable::application();
    CallOrigin main { "main", "main", CallingContent::Own, "app://localhost/index.html" };
    // Many refused keys are close neighbours of granted ones, such as fs|read beside fs|read_file,
    // and "plugin:window" lacks a command. A key must match in full; a shared prefix or plugin
    // name earns nothing.
    struct Case {
        const char* key;
        bool allowed;
    } cases[] = {
        { "plugin:window|minimize", true },
        { "plugin:window|toggle_maximize", true },
        { "plugin:window|close", true },
        { "plugin:window|is_maximized", true },
        { "plugin:window|start_dragging", true },
        { "plugin:window|internal_toggle_maximize", true },
        { "plugin:event|listen", true },
        { "plugin:fs|read_file", true },
        { "plugin:fs|write_file", true },
        { "plugin:fs|ftruncate", true },
        { "plugin:opener|open_path", true },
        { "plugin:opener|reveal_item_in_dir", true },
        { "plugin:dialog|message", true },
        { "plugin:path|join", true },
        { "plugin:resources|close", true },
        { "plugin:updater|download_and_install", true },
        { "plugin:app|version", true },
        { "plugin:window|set_title", false },
        { "plugin:window|unminimize", false },
        { "plugin:window|set_size", false },
        { "plugin:window|create", false },
        { "plugin:webview|print", false },
        { "plugin:webview|create_webview_window", false },
        { "plugin:app|app_hide", false },
        { "plugin:app|default_window_icon", false },
        { "plugin:fs|read", false },
        { "plugin:fs|stat", false },
        { "plugin:fs|open", false },
        { "plugin:fs|watch", false },
        { "plugin:shell|execute", false },
        { "plugin:window", false },
        { "load_local_config", false }, // application commands never pass through this table
    };
    for (auto& c : cases) {
        EXPECT_EQ(table.check(c.key, main).has_value(), c.allowed) << c.key;
        // No other window and no remote page gets anything, not even what "main" may call.
        EXPECT_FALSE(table.check(c.key, { "settings", "settings", CallingContent::Own, "app://localhost/" }).has_value()) << c.key;
        EXPECT_FALSE(table.check(c.key, { "main", "main", CallingContent::Remote, "https://example.test/" }).has_value()) << c.key;
    }

    // Several grants on one key behave as one.
    EXPECT_EQ(table.allowed.at("plugin:dialog|message").size(), 4u);
    EXPECT_EQ(table.allowed.at("plugin:path|join").size(), 2u);
    EXPECT_EQ(table.allowed.at("plugin:window|minimize").size(), 1u);
    // With no denials and no command scopes, the outcome rests on the allowed grants alone.
    EXPECT_TRUE(table.denied.empty());
    EXPECT_TRUE(table.command_scopes.empty());

    auto opener = table.check("plugin:opener|open_url", main);
    ASSERT_TRUE(opener);
    // The count covers all entries, while the comparison below fixes the first six and their
    // order. Upper- and lower-case extensions are separate entries.
    ASSERT_EQ(opener->allow.size(), 20u);
    EXPECT_EQ(vorlane::Json(std::vector<vorlane::Json>(opener->allow.begin(), opener->allow.begin() + 6)).dump(),
        R"([{"url":"mailto:*"},{"url":"tel:*"},{"url":"http://*"},{"url":"https://*"},{"path":"/*.mp4"},{"path":"/*.MP4"}])");
    auto files = table.check("plugin:fs|write_file", main);
    ASSERT_TRUE(files);
    // The grant itself names no paths. Which files may be written is left to the shell's
    // file-system scope, which picks and drops extend.
    EXPECT_TRUE(files->allow.empty() && files->deny.empty());

    EXPECT_EQ(acl_refusal_text("plugin:window|set_title"), "Command plugin:window|set_title not allowed by ACL");
}

TEST(CommandPermissions, RefusalTextThroughTheBridge)
{
    ScopedHome home;
    // For a single command the refusal goes to the error stream as plain text, and the exit code
    // is 1.
    auto refused = run_invoke({ "plugin:window|set_title", R"({"value":"x"})" });
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(refused.err, "Command plugin:window|set_title not allowed by ACL\n");

    // With "-" the commands are read from the input, one JSON object per line, and are answered in
    // the same order; a refusal does not stop the later ones. The last command is not granted by
    // the table either, yet it fails with its own message, which shows that it reached its
    // handler. The fresh home has no configuration to load.
    auto lines = run_invoke({ "-" },
        "{\"cmd\":\"plugin:fs|stat\",\"args\":{\"path\":\"/\"}}\n"
        "{\"cmd\":\"plugin:path|join\",\"args\":{\"paths\":[\"/a\",\"b/../c\"]}}\n"
        "{\"cmd\":\"load_local_config\",\"args\":{}}\n");
    EXPECT_EQ(lines.out,
        "{\"ok\":false,\"error\":\"Command plugin:fs|stat not allowed by ACL\"}\n"
        "{\"ok\":true,\"value\":\"/a/c\"}\n"
        "{\"ok\":false,\"error\":\"Config file does not exist\"}\n");
}
