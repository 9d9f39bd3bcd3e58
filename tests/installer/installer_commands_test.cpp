/*
 * Runs the installer's commands as a separate program and checks exit codes, replies, error texts
 * and the files left behind. State passes between calls through files under a temporary home: the
 * registry.json record, the setup package beside the binary, and the install tree. A test usually
 * plants a record or a package first, then compares stdout through reply() or stderr through
 * failure(). The commands build on one another: install_to writes the record, check_installed
 * reads it back, and launch starts the program it names. Most expected messages are compared in
 * full, so a change of wording in the installer has to be repeated here.
 */
#include <base/json.h>
#include <chrono>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <support/eventually.h>
#include <unistd.h>
#include <support/test_env.h>
#include <sys/statvfs.h>
#include <thread>

using namespace vorlane;
using vorlane::testing::read_file;
using vorlane::testing::ScopedEnv;
using vorlane::testing::ScopedHome;
using vorlane::testing::ToolRun;
using vorlane::testing::write_file;
namespace fs = std::filesystem;

namespace {

// The installer's test twin copied into a folder of its own, which stands for
// the installer's folder, optionally with a stand-in setup package beside it.
class InstallerFolder {
public:
    InstallerFolder()
        : m_folder(m_home.root() / "installer")
    {
        // The folder has to exist before the copy, because copy_file does not create missing
        // parents. The home is created fresh for the fixture, so no package or record is there
        // until a test adds one.
        fs::create_directories(m_folder);
        fs::copy_file(VORLANE_INSTALLER_INVOKE_PATH, m_folder / "vorlane-installer-invoke");
    }

    const ScopedHome& home() const { return m_home; }
    const fs::path& folder() const { return m_folder; }
    fs::path root() const { return m_home.root(); }

    void add_setup_package(const Json& settings)
    {
        fs::copy_file(VORLANE_SETUP_STAND_IN_PATH, m_folder / "app-setup", fs::copy_options::overwrite_existing);
        write_file(m_folder / "app-setup.json", settings.dump());
    }

    // Passes the command name as the first argument and the JSON arguments as the second, so
    // call("launch") runs the binary with "launch" and "{}". Use this directly when a test needs
    // the raw output, extra variables or a working folder; reply() and failure() offer none of
    // these.
    ToolRun call(const std::string& name, const Json& args = Json::object(), const std::map<std::string, std::string>& environment = {},
        const std::optional<fs::path>& working_directory = {}) const
    {
        return vorlane::testing::run_program((m_folder / "vorlane-installer-invoke").string(), { name, args.dump() }, environment, working_directory);
    }

    // The reply, or the failure text behind a marker.
    std::string reply(const std::string& name, const Json& args = Json::object()) const
    {
        // A failed command does not stop the test here. Its stderr text becomes part of the
        // returned string, so the caller's comparison fails with the reason visible.
        auto run = call(name, args);
        if (run.exit_code != 0)
            return "failed: " + trimmed(run.err);
        return trimmed(run.out);
    }

    // The mirror of reply(): returns the stderr text of a command that is expected to fail. An
    // unexpected success comes back as "<success: ...>", which cannot equal an expected message
    // and shows what the command printed.
    std::string failure(const std::string& name, const Json& args = Json::object()) const
    {
        auto run = call(name, args);
        if (run.exit_code == 0)
            return "<success: " + trimmed(run.out) + ">";
        return trimmed(run.err);
    }

    // The place where the installer is expected to keep its record under the temporary home. If
    // the installer's location changes, planted records go unseen and the checks that no record
    // was written would pass for the wrong reason.
    fs::path registry_path() const { return root() / "config" / "VorlaneAI" / "registry.json"; }

    // Overwrites the whole file with a single InstallPath value, so other keys planted earlier are
    // lost. The value is taken as given, which lets tests plant wrong types and shapes under the
    // right key.
    void plant_record(const Json& value) const
    {
        write_file(registry_path(), Json { { "HKEY_CURRENT_USER\\Software\\VorlaneAI", { { "InstallPath", value } } } }.dump());
    }

    // A program that notes how it was started in `marker` (name, argument count, working folder, a variable).
    fs::path make_program(const fs::path& path, const fs::path& marker) const
    {
        // The marker path is pasted between single quotes in the shell script, so it must not
        // contain a single quote itself. The name comes from $0, which shows which of several
        // identical copies was started.
        write_file(path, fmt::format("#!/bin/sh\nprintf '%s|%s|%s|%s' \"$(basename \"$0\")\" \"$#\" \"$PWD\" \"$INSTALLER_TEST_MARK\" > '{}'\n", marker.string()));
        // A newly written file need not be executable, and the script can be started directly only
        // with the execute bit set.
        fs::permissions(path, fs::perms::owner_all);
        return path;
    }

private:
    // Strips line ends only, not other blanks. Some expected messages end in a space: disk_free
    // with an empty dir gives "无法从路径解析盘符: " with nothing after it, and that space must survive the
    // comparison.
    static std::string trimmed(std::string text)
    {
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        return text;
    }

    // Must stay declared before m_folder: members are initialised in declaration order, and
    // m_folder is computed from m_home.root().
    ScopedHome m_home;
    fs::path m_folder;
};

// Polls until the file has content, since launch may return before the started program has written
// anything. Existence alone is not enough: the shell's > creates the file empty before printf
// fills it. On timeout the text "<no file>" is returned, so the caller's comparison fails instead
// of reading a missing file.
std::string wait_for_file(const fs::path& path)
{
    bool written = vorlane::testing::eventually([&] {
        // The error_code overloads keep a file that vanishes or is not there yet from throwing
        // inside the poll; file_size then returns the largest value of its type, so an error at
        // that moment can still end the wait.
        std::error_code error;
        return fs::exists(path, error) && fs::file_size(path, error) > 0;
    });
    return written ? read_file(path) : "<no file>";
}

}

TEST(InstallerCommands, DefaultPathIsTheUsersProgramFolder)
{
    InstallerFolder installer;
    // The expected value goes through Json and dump() because the reply is a JSON string, with
    // quotes and any escapes.
    EXPECT_EQ(installer.reply("default_path"), Json((installer.root() / "data" / "vorlane").string()).dump());
    {
        // Overrides the variable for this block only. The doubled slash at the end checks that
        // trailing separators are dropped before "vorlane" is appended, giving /srv/data/vorlane.
        ScopedEnv data("XDG_DATA_HOME", "/srv/data//");
        EXPECT_EQ(installer.reply("default_path"), "\"/srv/data/vorlane\"");
    }
    {
        // With the variable unset, the path falls back to .local/share under the home folder.
        ScopedEnv data("XDG_DATA_HOME", std::nullopt);
        EXPECT_EQ(installer.reply("default_path"), Json((installer.root() / ".local" / "share" / "vorlane").string()).dump());
    }
}

TEST(InstallerCommands, SetupInfoMeasuresThePackageBesideTheInstaller)
{
    InstallerFolder installer;
    EXPECT_EQ(installer.reply("setup_info"), R"({"exists":false,"size_mb":0.0})");
    // One byte is the smallest non-empty package: 1 / 1048576 = 9.5367431640625e-07, so the size
    // is in units of 1048576 bytes and is not rounded.
    write_file(installer.folder() / "app-setup", "x");
    EXPECT_EQ(installer.reply("setup_info"), R"({"exists":true,"size_mb":9.5367431640625e-07})");
    // Growing the file sets its length without writing the data; 300 * 1048576 bytes must then
    // read as exactly 300.0.
    fs::resize_file(installer.folder() / "app-setup", 300ull * 1048576);
    EXPECT_EQ(installer.reply("setup_info"), R"({"exists":true,"size_mb":300.0})");
    // Links are followed; a dangling one counts as no package.
    fs::remove(installer.folder() / "app-setup");
    // create_symlink does not replace an existing entry, so the package file has to be removed
    // first.
    fs::create_symlink(installer.root() / "nowhere", installer.folder() / "app-setup");
    EXPECT_EQ(installer.reply("setup_info"), R"({"exists":false,"size_mb":0.0})");
}

TEST(InstallerCommands, RecordCountsOnlyWhenReadableAndTheApplicationIsThere)
{
    InstallerFolder installer;
    auto app = installer.root() / "apps" / "沃岚AI";
    // An empty file is enough here: the check looks for the application by name, and this test
    // never gets as far as starting it.
    write_file(app / "vorlaneai", "");
    auto empty = installer.root() / "apps" / "empty";
    fs::create_directories(empty);
    // The folder name contains a real line feed, so it matches only if the NUL between the two
    // parts of the REG_MULTI_SZ value becomes "\n". The two NULs at the end must vanish:
    // "multi\0part\0\0" becomes "multi\npart".
    auto lines = installer.root() / "apps" / "multi\npart";
    write_file(lines / "沃岚AI", "");

    struct Case {
        const char* name;
        std::optional<Json> record; // none: write `raw` instead
        std::string raw;
        std::string expected;
    };
    // The first four records name a folder that holds one of the two executables and must be
    // returned as text. The others fail through their type, the folder's contents or the file's
    // shape, and must give null rather than an error.
    std::vector<Case> cases = {
        { "text value naming a folder with vorlaneai", Json { { "type", "REG_SZ" }, { "value", app.string() } }, "", Json(app.string()).dump() },
        { "trailing NULs are dropped", Json { { "type", "REG_SZ" }, { "value", app.string() + std::string(3, '\0') } }, "", Json(app.string()).dump() },
        { "expandable text is taken as it stands", Json { { "type", "REG_EXPAND_SZ" }, { "value", app.string() } }, "", Json(app.string()).dump() },
        { "multi-string parts join with line feeds", Json { { "type", "REG_MULTI_SZ" }, { "value", (installer.root() / "apps" / "multi").string() + std::string(1, '\0') + "part" + std::string(2, '\0') } }, "", Json(lines.string()).dump() },
        { "a number", Json { { "type", "REG_DWORD" }, { "value", 1 } }, "", "null" },
        { "text under a number type", Json { { "type", "REG_DWORD" }, { "value", app.string() } }, "", "null" },
        { "a folder without the application", Json { { "type", "REG_SZ" }, { "value", empty.string() } }, "", "null" },
        { "a missing folder", Json { { "type", "REG_SZ" }, { "value", (installer.root() / "gone").string() } }, "", "null" },
        { "a broken file", std::nullopt, "{\"HKEY_CURRENT_USER\\\\Software", "null" },
        { "a foreign file", std::nullopt, "[1,2,3]", "null" },
        { "a foreign shape", std::nullopt, R"({"HKEY_CURRENT_USER\\Software\\VorlaneAI": {"InstallPath": "/x"}})", "null" },
    };
    // Each round overwrites the same registry file, so the cases do not depend on their order.
    for (auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        if (entry.record)
            installer.plant_record(*entry.record);
        else
            write_file(installer.registry_path(), entry.raw);
        EXPECT_EQ(installer.reply("check_installed"), entry.expected);
        // launch has to agree with check_installed: a record that counts as no installation must
        // also leave nothing to launch.
        if (entry.expected == "null") {
            EXPECT_EQ(installer.failure("launch"), "未检测到已安装的主程序");
        }
    }
    // No record file at all is an ordinary state and gives null, just as an unusable record does.
    fs::remove(installer.registry_path());
    EXPECT_EQ(installer.reply("check_installed"), "null");
}

TEST(InstallerCommands, DiskFreeAnswersForAbsolutePathsOnly)
{
    InstallerFolder installer;
    auto statvfs_free = [](const fs::path& path) {
        struct statvfs info {};
        ::statvfs(path.c_str(), &info);
        // f_bavail counts the blocks open to ordinary users, in units of f_frsize, so the product
        // is in bytes. Converting to double first avoids integer overflow in the multiplication.
        return static_cast<double>(info.f_bavail) * static_cast<double>(info.f_frsize);
    };
    // A folder that does not exist yet is measured where it would be created.
    auto planned = installer.root() / "not" / "yet" / "there";
    // The blanks around the path check that it is trimmed before use. The ASSERT that follows
    // stops the test on a failure text, which std::stod could not parse.
    auto reply = installer.reply("disk_free", { { "dir", "  " + planned.string() + " " } });
    ASSERT_FALSE(reply.starts_with("failed")) << reply;
    // Other work on the machine moves the figure a little between the two readings.
    EXPECT_NEAR(std::stod(reply), statvfs_free(installer.root()), 256.0 * 1048576);
    // /dev/shm is usually a file system of its own, so this shows that the figure follows the
    // given path and not the home folder.
    EXPECT_NEAR(std::stod(installer.reply("disk_free", { { "dir", "/dev/shm/x" } })), statvfs_free("/dev/shm"), 256.0 * 1048576);

    // A drive letter is recognised after trimming, but the message repeats the argument untrimmed,
    // as " d:\\games" shows with its leading space.
    for (std::string dir : { " d:\\games", "C:" })
        EXPECT_EQ(installer.failure("disk_free", { { "dir", dir } }), "查询磁盘空间失败: " + dir);
    // None of these is an absolute path or starts with a drive letter; "1:\\x" has the colon but a
    // digit before it.
    for (std::string dir : { "\\\\server\\share", "games", "", "1:\\x", " ./relative" })
        EXPECT_EQ(installer.failure("disk_free", { { "dir", dir } }), "无法从路径解析盘符: " + dir);
    EXPECT_EQ(installer.failure("disk_free"), "invalid args `dir` for command `disk_free`: command disk_free missing required key dir");

    // A folder the user may not write into is reported as such, not as a full
    // disk; the kernel's own folders are closed even to the superuser.
    EXPECT_EQ(installer.failure("disk_free", { { "dir", "/proc/sys/沃岚AI" } }), "所选位置没有写入权限: /proc/sys/沃岚AI");
    auto locked = installer.root() / "locked";
    fs::create_directories(locked);
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
    // The superuser passes permission bits, so the locked folder would be writable and the
    // expectation would not hold.
    if (::geteuid() != 0) {
        auto inside = (locked / "沃岚AI").string();
        EXPECT_EQ(installer.failure("disk_free", { { "dir", inside } }), "所选位置没有写入权限: " + inside);
    }
    fs::permissions(locked, fs::perms::owner_all);
}

TEST(InstallerCommands, LaunchStartsTheFirstMainExecutableOnItsOwn)
{
    InstallerFolder installer;
    auto app = installer.root() / "apps" / "both";
    auto marker = installer.root() / "launched.txt";
    // Both names exist with the same script, so the name in the marker reveals which one launch
    // prefers.
    installer.make_program(app / "沃岚AI", marker);
    installer.make_program(app / "vorlaneai", marker);
    installer.plant_record({ { "type", "REG_SZ" }, { "value", app.string() } });
    auto working = installer.root() / "working";
    fs::create_directories(working);

    // The variable and working folder are given to the installer, not to the program; finding both
    // in the marker proves the program inherits them. The 0 in the expected text means it got no
    // arguments.
    auto run = installer.call("launch", Json::object(), { { "INSTALLER_TEST_MARK", "inherited" } }, working);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "null\n");
    EXPECT_EQ(wait_for_file(marker), "沃岚AI|0|" + working.string() + "|inherited");

    fs::remove(app / "沃岚AI");
    // Without this, wait_for_file would at once return the text left by the first launch.
    fs::remove(marker);
    ASSERT_EQ(installer.call("launch").exit_code, 0);
    EXPECT_TRUE(wait_for_file(marker).starts_with("vorlaneai|0|"));

    // A main executable that cannot be run.
    fs::permissions(app / "vorlaneai", fs::perms::owner_read | fs::perms::owner_write);
    auto failure = installer.failure("launch");
    // The middle of the message is left open; the checks cover the prefix and the system's error
    // number, 13 for permission denied.
    EXPECT_TRUE(failure.starts_with("启动主程序失败: ")) << failure;
    EXPECT_TRUE(failure.ends_with("(os error 13)")) << failure;
}

TEST(InstallerCommands, InstallToChecksTheFolderFirst)
{
    InstallerFolder installer;
    struct Case {
        std::string dir;
        std::string expected;
    };
    // No package has been added, so a folder that passes the checks ends in the message about the
    // missing package. Drive forms count as roots too: "E:\\", "e:" and "D:/" are refused like
    // "/", while "Q:\\x" gets past that check and fails because its parent "Q:\\" does not exist.
    std::vector<Case> cases = {
        { "  ", "安装目录不能为空" },
        { "", "安装目录不能为空" },
        { (installer.root() / "a\"b").string(), "安装目录不能包含引号字符" },
        { "/", "不能将软件安装到磁盘根目录，请选择子文件夹" },
        { " //", "不能将软件安装到磁盘根目录，请选择子文件夹" },
        { "E:\\", "不能将软件安装到磁盘根目录，请选择子文件夹" },
        { "e:", "不能将软件安装到磁盘根目录，请选择子文件夹" },
        { "D:/", "不能将软件安装到磁盘根目录，请选择子文件夹" },
        { "Q:\\x", "目标目录不存在: Q:\\" },
        { (installer.root() / "missing" / "x").string(), "目标目录不存在: " + (installer.root() / "missing").string() },
        // Checked before the package is looked for.
        { (installer.root() / "app").string(), "未找到安装包资源: " + (installer.folder() / "app-setup").string() },
        { "bare-folder", "未找到安装包资源: " + (installer.folder() / "app-setup").string() },
    };
    for (auto& entry : cases)
        EXPECT_EQ(installer.failure("install_to", { { "dir", entry.dir } }), entry.expected) << "dir: " << entry.dir;
    // A refused folder must leave no record behind.
    EXPECT_FALSE(fs::exists(installer.registry_path()));
}

TEST(InstallerCommands, InstallToRunsTheSetupPackageAndRecordsTheFolder)
{
    InstallerFolder installer;
    auto record = installer.root() / "setup-argv.json";
    auto marker = installer.root() / "launched.txt";
    // The script is named program.sh, but the marker later starts with "vorlaneai", which shows
    // that the installed copy ran and not this source.
    auto program = installer.make_program(installer.root() / "program.sh", marker);
    installer.add_setup_package({ { "program", program.string() }, { "record", record.string() } });
    // Another value of the record's file survives the write.
    write_file(installer.registry_path(), R"({"HKEY_CURRENT_USER\\Software\\Other": {"Keep": {"type": "REG_DWORD", "value": 7}}})");

    auto folder = installer.root() / "My Apps" / "沃岚AI";
    // Only the parent is created: install_to refuses a folder whose parent is missing, while the
    // folder itself may be new.
    fs::create_directories(folder.parent_path());
    // The blanks and the tab have to go, while the space inside "My Apps" must stay.
    auto run = installer.call("install_to", { { "dir", "  " + folder.string() + "\t" } });
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "null\n");

    // The package got exactly two arguments, the folder trimmed and unquoted.
    auto seen = Json::parse(read_file(record));
    EXPECT_EQ(seen["argv"], Json::array({ "/S", "/D=" + folder.string() }));
    EXPECT_TRUE(fs::exists(folder / "vorlaneai"));

    auto registry = Json::parse(read_file(installer.registry_path()));
    // The trimmed folder is stored as plain text, the form check_installed and launch read in the
    // calls below.
    EXPECT_EQ(registry["HKEY_CURRENT_USER\\Software\\VorlaneAI"]["InstallPath"], (Json { { "type", "REG_SZ" }, { "value", folder.string() } }));
    EXPECT_EQ(registry["HKEY_CURRENT_USER\\Software\\Other"]["Keep"]["value"], 7);
    EXPECT_EQ(installer.reply("check_installed"), Json(folder.string()).dump());
    ASSERT_EQ(installer.call("launch").exit_code, 0);
    EXPECT_TRUE(wait_for_file(marker).starts_with("vorlaneai|0|"));

    // An installation that installs only the other name passes too.
    installer.add_setup_package({ { "names", { "沃岚AI" } } });
    EXPECT_EQ(installer.reply("install_to", { { "dir", (installer.root() / "second").string() } }), "null");
    EXPECT_TRUE(fs::exists(installer.root() / "second" / "沃岚AI"));
}

TEST(InstallerCommands, InstallToReportsWhatTheSetupPackageDid)
{
    InstallerFolder installer;
    auto folder = (installer.root() / "target").string();
    struct Case {
        const char* name;
        Json settings;
        std::string expected;
    };
    // A signal is reported in the shell's manner as 128 plus its number, so signal 9 gives 137.
    // The last case exits normally but installs nothing, which shows that a zero exit code alone
    // does not count as success.
    std::vector<Case> cases = {
        { "a failing exit code", { { "exit_code", 2 } }, "安装失败（退出码 2）。请检查目录是否有写入权限，或更换安装位置。" },
        { "death by a signal", { { "signal", 9 } }, "安装失败（退出码 137）。请检查目录是否有写入权限，或更换安装位置。" },
        { "no main executable", { { "names", Json::array() } },
            "安装器已退出，但未在 " + folder + " 找到主程序（沃岚AI / vorlaneai），请检查权限或更换安装目录" },
    };
    for (auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        // Clears what an earlier case may have installed; a leftover executable would let the last
        // case pass as a successful installation.
        fs::remove_all(folder);
        installer.add_setup_package(entry.settings);
        EXPECT_EQ(installer.failure("install_to", { { "dir", folder } }), entry.expected);
        // The record is written only for a successful installation, so none of these cases may
        // create it.
        EXPECT_FALSE(fs::exists(installer.registry_path()));
    }

    // A package that cannot be started.
    fs::permissions(installer.folder() / "app-setup", fs::perms::owner_read | fs::perms::owner_write);
    auto failure = installer.failure("install_to", { { "dir", folder } });
    EXPECT_EQ(failure, "启动安装程序失败: " + (installer.folder() / "app-setup").string() + ": Permission denied (os error 13)");
}

TEST(InstallerCommands, InstallToFailsWhenTheRecordCannotBeWritten)
{
    InstallerFolder installer;
    installer.add_setup_package(Json::object());
    // A file where the record's folder belongs.
    write_file(installer.root() / "config" / "VorlaneAI", "not a folder");
    auto folder = installer.root() / "target";
    auto failure = installer.failure("install_to", { { "dir", folder.string() } });
    EXPECT_TRUE(failure.starts_with("写入注册表失败: ")) << failure;
    EXPECT_TRUE(failure.ends_with(")")) << failure;
    // The files the package wrote stay.
    EXPECT_TRUE(fs::exists(folder / "vorlaneai"));
}
