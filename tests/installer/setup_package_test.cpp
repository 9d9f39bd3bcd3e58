/*
 * Builds real setup packages by attaching a small zip tree to the setup program, runs them, and
 * checks the installed files, the menu entry and the refusals. A SetupPackage owns its temporary
 * home, and the package lives inside it, so the object must outlive the runs. The exit codes
 * separate two kinds of failure: 2 for a wrong command line and 1 for an installation that failed.
 */
#include <gtest/gtest.h>
#include <setup_payload.h>
#include <support/test_env.h>
#include <support/zip_writer.h>
#include <sys/stat.h>

using namespace vorlane;
using namespace vorlane::testing;

namespace {

// A setup package of the real setup program around a small install tree.
struct SetupPackage {
    // Has to come before package, whose initialiser reads home.root().
    ScopedHome home;
    fs::path package = home.root() / "installer" / "app-setup";

    explicit SetupPackage(const std::vector<ZipFixtureEntry>& tree)
    {
        fs::create_directories(package.parent_path());
        auto zip = home.root() / "tree.zip";
        write_file(zip, build_zip(tree));
        // Joins the program and the zip into one file at package. A failure is recorded but does
        // not stop the test, so later runs of the package would fail as well. The error text is
        // read only when the check fails.
        auto made = setup::attach_payload(VORLANE_APP_SETUP_STUB_PATH, zip, package);
        EXPECT_TRUE(made.has_value()) << made.error().message;
    }
    ToolRun run(const std::vector<std::string>& arguments) const { return run_program(package.string(), arguments); }
};

// The version goes into the contents of two files, so an upgrade can be told from the old tree by
// reading them. The name ending in a slash is a folder entry, and 0100755 marks a regular file
// with mode 0755.
std::vector<ZipFixtureEntry> program_tree(const std::string& version)
{
    return {
        { "vorlaneai", "#!/bin/sh\necho " + version + "\n", 8, {}, 0, {}, 0100755 },
        { "resources/", "" },
        { "resources/scripts/voice_clone.py", "print('" + version + "')\n", 8 },
        { "resources/icons/vorlaneai.png", "png" },
    };
}

}

TEST(SetupPackage, InstallsTheTreeAndTheMenuEntry)
{
    SetupPackage setup(program_tree("1"));
    auto folder = setup.home.root() / "我的 程序" / "沃岚AI";
    auto run = setup.run({ "/S", "/D=" + folder.string() });
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(read_file(folder / "resources" / "scripts" / "voice_clone.py"), "print('1')\n");
    struct stat info {};
    ASSERT_EQ(::stat((folder / "vorlaneai").c_str(), &info), 0);
    // The mask drops the file type bits, leaving the permissions that the zip entry asked for.
    EXPECT_EQ(info.st_mode & 0777, 0755u);
    EXPECT_EQ(folder_entries(folder), (std::vector<std::string> { "resources", "vorlaneai" })) << "no staging folder is left";
    auto entry = read_file(setup.home.root() / "data" / "applications" / "vorlaneai.desktop");
    EXPECT_NE(entry.find("\nName=沃岚AI\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("\nExec=\"" + (folder / "vorlaneai").string() + "\"\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("\nIcon=" + (folder / "resources" / "icons" / "vorlaneai.png").string() + "\n"), std::string::npos) << entry;

    // An upgrade replaces the program's files and keeps what else lies there
    // (resource packages installed since, the user's own files).
    write_file(folder / "resources" / "font-packages" / "font-001" / "a.ttf", "font");
    write_file(folder / "notes.txt", "mine");
    // A second package with its own home, aimed at the first one's folder, so it meets an existing
    // installation.
    SetupPackage newer(program_tree("2"));
    ASSERT_EQ(newer.run({ "/S", "/D=" + folder.string() }).exit_code, 0);
    EXPECT_EQ(read_file(folder / "resources" / "scripts" / "voice_clone.py"), "print('2')\n");
    EXPECT_EQ(read_file(folder / "vorlaneai"), "#!/bin/sh\necho 2\n");
    EXPECT_EQ(read_file(folder / "resources" / "font-packages" / "font-001" / "a.ttf"), "font");
    EXPECT_EQ(read_file(folder / "notes.txt"), "mine");
}

TEST(SetupPackage, MenuEntryQuotesTheFolder)
{
    auto entry = setup::menu_entry("/home/u/a \"b\" $c `d` 100% e\\f").value();
    // Two layers of escaping add up here. Quoting the Exec argument puts a backslash before a
    // quote, $, ` or backslash, and the desktop file's string rules then double the backslashes.
    // So a quote ends up with two backslashes before it, and one backslash becomes four. A percent
    // sign is doubled because it would otherwise start a field code.
    EXPECT_NE(entry.find("\nExec=\"/home/u/a \\\\\"b\\\\\" \\\\$c \\\\`d\\\\` 100%% e\\\\\\\\f/vorlaneai\"\n"), std::string::npos) << entry;
    // A line feed would end the Exec line early, so the folder is refused rather than escaped.
    EXPECT_EQ(setup::menu_entry("/home/u/a\nb").error().message, "安装目录含有控制字符，无法加入菜单: /home/u/a\nb");
}

TEST(SetupPackage, RefusesOtherCommandLinesAndBrokenPackages)
{
    SetupPackage setup(program_tree("1"));
    auto folder = setup.home.root() / "app";
    // The two arguments must come in exactly this order, with a folder after /D= and nothing
    // between or around them.
    for (auto arguments : std::vector<std::vector<std::string>> { {}, { "/D=" + folder.string() }, { "/S" }, { "/S", "/D=" },
             { "/D=" + folder.string(), "/S" }, { "/S", "/Q", "/D=" + folder.string() } }) {
        auto run = setup.run(arguments);
        EXPECT_EQ(run.exit_code, 2) << arguments.size();
        EXPECT_EQ(run.err, "用法: app-setup /S /D=<安装目录>\n");
    }
    EXPECT_FALSE(fs::exists(folder));

    // The setup program without its tree, and one cut short.
    fs::copy_file(VORLANE_APP_SETUP_STUB_PATH, setup.package, fs::copy_options::overwrite_existing);
    auto bare = setup.run({ "/S", "/D=" + folder.string() });
    EXPECT_EQ(bare.exit_code, 1);
    EXPECT_EQ(bare.err, "安装失败: 安装包已损坏：找不到程序文件\n");
    SetupPackage whole(program_tree("1"));
    auto text = read_file(whole.package);
    auto cut = whole.home.root() / "cut-setup";
    // Removes 16 bytes shortly before the end and keeps the last 24: of 1000 bytes, 0 to 959 and
    // 976 to 999 remain. With that tail intact the run gets as far as reading the zip, instead of
    // reporting that there are no program files as the bare program does.
    write_file(cut, text.substr(0, text.size() - 40) + text.substr(text.size() - 24));
    // The cut copy is a newly written file and needs the execute bit before it can run.
    fs::permissions(cut, fs::perms::owner_all);
    auto broken = run_program(cut.string(), { "/S", "/D=" + folder.string() });
    EXPECT_EQ(broken.exit_code, 1);
    EXPECT_TRUE(broken.err.starts_with("安装失败: 读取 zip 失败: ")) << broken.err;
    EXPECT_TRUE(!fs::exists(folder) || folder_entries(folder).empty()) << "nothing is left of a failed unpacking";

    // A file where the folder should be.
    write_file(whole.home.root() / "taken", "x");
    // The name is taken by a regular file, so the folder cannot be created and the run must fail
    // naming that path.
    auto taken = whole.run({ "/S", "/D=" + (whole.home.root() / "taken").string() });
    EXPECT_EQ(taken.exit_code, 1);
    EXPECT_TRUE(taken.err.starts_with("安装失败: 无法创建安装目录 " + (whole.home.root() / "taken").string())) << taken.err;
}
