/*
 * Tests what a child process inherits and what becomes of its descendants. Most tests start a
 * shell script that leaves a stubborn tree of two further processes, read their pids from a
 * folder, end the child in some way and check whether those pids are gone. By default the tree
 * goes with the child; Lifetime::Independent leaves it running. For the guardian, this test binary
 * starts itself again as the program to be killed, because its own death could not be observed
 * from inside.
 */
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <platform/process.h>
#include <string>
#include <support/process_watch.h>
#include <support/test_env.h>
#include <unistd.h>

using namespace vorlane;

TEST(Subprocess, ChildGetsOnlyItsStandardStreams)
{
    // A descriptor left inheritable (no close-on-exec), as another library
    // or a parent process may leave one.
    int leaked = ::open("/dev/null", O_RDONLY);
    // 0, 1 and 2 are the standard streams, so a lower number would not show a leak; a failed open
    // gives -1 and stops here too.
    ASSERT_GE(leaked, 3);
    platform::ProcessOptions options;
    options.program = "/bin/sh";
    // /proc/self is the process that reads it, so ls lists its own descriptors, which are those it
    // inherited through the shell.
    options.arguments = { "-c", "ls /proc/self/fd" };
    auto process = platform::Subprocess::spawn(options);
    ASSERT_FALSE(process.is_error()) << process.error().message;
    auto out = platform::read_all_and_close(process.value().take_stdout_fd());
    (void)platform::read_all_and_close(process.value().take_stderr_fd());
    EXPECT_TRUE(process.value().wait().success());
    ::close(leaked);
    // 0, 1, 2 and the one `ls` opens for the listing itself; the leaked one
    // would make a fifth.
    int count = 0;
    for (char c : out)
        count += c == '\n';
    EXPECT_EQ(count, 4) << out;
}

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

platform::ProcessOptions shell(const std::string& script)
{
    // Output is discarded, so callers can wait without draining pipes. The lifetime stays at its
    // default, which ties the tree to the child.
    platform::ProcessOptions options;
    options.program = "/bin/sh";
    options.arguments = { "-c", script };
    options.standard_output = platform::OutputMode::Discard;
    options.standard_error = platform::OutputMode::Discard;
    return options;
}

}

TEST(Subprocess, NothingOfTheTreeOutlivesTheChild)
{
    enum class End { Exits, Fails, Killed, Dropped };
    // The script ends with the text in then. The first two cases end by themselves, while the
    // other two need a child that is still running when it is killed or dropped, hence the long
    // sleep.
    struct Case {
        const char* name;
        End end;
        std::string then;
    } cases[] = {
        { "exits", End::Exits, "exit 0" },
        { "fails", End::Fails, "exit 3" },
        { "killed", End::Killed, "exec sleep 600" },
        { "dropped", End::Dropped, "exec sleep 600" },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto folder = vorlane::testing::make_temp_dir("vorlane-tree");
        auto process = platform::Subprocess::spawn(shell(vorlane::testing::stubborn_tree_script(folder, c.then)));
        ASSERT_FALSE(process.is_error()) << process.error().message;
        // The pids must be known before the child ends, as they are what is checked afterwards.
        auto pids = vorlane::testing::stubborn_tree_pids(folder);
        ASSERT_GT(pids[0], 0);
        ASSERT_GT(pids[1], 0);
        switch (c.end) {
        case End::Exits:
            EXPECT_EQ(process.value().wait().code, 0);
            break;
        case End::Fails:
            EXPECT_EQ(process.value().wait().code, 3);
            break;
        case End::Killed:
            EXPECT_EQ(process.value().kill_tree().signal, SIGKILL);
            break;
        case End::Dropped: {
            // Moving the process into this block's local makes its destructor run at the closing
            // brace, before the check below. Left in process, it would live until the end of the
            // loop body.
            auto dropped = process.release_value();
            (void)dropped;
            break;
        }
        }
        EXPECT_TRUE(vorlane::testing::wait_until_gone(pids)) << "a grandchild outlived the run";
        fs::remove_all(folder);
    }
}

TEST(Subprocess, AnIndependentProgramIsLeftRunning)
{
    auto folder = vorlane::testing::make_temp_dir("vorlane-tree");
    auto options = shell(vorlane::testing::stubborn_tree_script(folder, "exit 0"));
    options.lifetime = platform::Lifetime::Independent;
    auto process = platform::Subprocess::spawn(options);
    ASSERT_FALSE(process.is_error());
    auto pids = vorlane::testing::stubborn_tree_pids(folder);
    EXPECT_EQ(process.value().wait().code, 0);
    for (auto pid : pids)
        EXPECT_TRUE(vorlane::testing::process_alive(pid)) << "an opener's window is the user's";
    // Nothing else ends an independent tree, so the test has to kill it itself.
    for (auto pid : pids)
        ::kill(pid, SIGKILL);
    fs::remove_all(folder);
}

// Not a test of its own: the program that the guardian test kills. It holds a
// stubborn tree and then waits to be killed, or leaves without any clean-up.
TEST(ProcessGuardian, ProgramHoldingATree)
{
    const char* folder = std::getenv("VORLANE_TEST_GUARDIAN_FOLDER");
    if (!folder)
        GTEST_SKIP() << "started by ProcessGuardian.ChildrenDieWithTheProgram";
    auto process = platform::Subprocess::spawn(shell(vorlane::testing::stubborn_tree_script(folder, "exec sleep 600")));
    ASSERT_FALSE(process.is_error());
    vorlane::testing::stubborn_tree_pids(folder);
    // Written after the tree's pids were read, so it tells the parent that the tree stands. The
    // content is 1 because the parent reads it as a pid and expects a value above 0.
    vorlane::testing::write_file(fs::path(folder) / "ready", "1");
    // _Exit runs no destructors or exit handlers, so process cannot clean up its tree and the
    // guardian has to.
    if (std::getenv("VORLANE_TEST_GUARDIAN_EXIT"))
        std::_Exit(0);
    while (true)
        ::pause();
}

TEST(ProcessGuardian, ChildrenDieWithTheProgram)
{
    enum class End { KilledAlone, GroupKilled, Exits };
    struct Case {
        const char* name;
        End end;
    } cases[] = { { "kill -9 of the program", End::KilledAlone }, { "kill -9 of its group", End::GroupKilled }, { "exit", End::Exits } };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto folder = vorlane::testing::make_temp_dir("vorlane-guardian");
        platform::ProcessOptions options;
        // The link is resolved in the new process before it changes program, so it still names
        // this test binary; the filter then picks the one test that holds the tree.
        options.program = "/proc/self/exe";
        options.arguments = { "--gtest_filter=ProcessGuardian.ProgramHoldingATree" };
        options.environment = { { "VORLANE_TEST_GUARDIAN_FOLDER", folder.string() } };
        if (c.end == End::Exits)
            options.environment["VORLANE_TEST_GUARDIAN_EXIT"] = "1";
        options.standard_output = platform::OutputMode::Discard;
        options.standard_error = platform::OutputMode::Discard;
        // The program must not count as a part of this test's own tree, or
        // the clean-up of this object would do the guardian's work.
        options.lifetime = platform::Lifetime::Independent;
        auto program = platform::Subprocess::spawn(options);
        ASSERT_FALSE(program.is_error()) << program.error().message;
        auto pids = vorlane::testing::stubborn_tree_pids(folder);
        ASSERT_GT(pids[0], 0);
        ASSERT_GT(pids[1], 0);
        ASSERT_GT(vorlane::testing::wait_for_pid_file((folder / "ready").string()), 0);
        // The guardian has to be found while the program still runs, because its pid is needed
        // after the program's death.
        auto guardians = vorlane::testing::guardians_of(program.value().pid());
        ASSERT_EQ(guardians.size(), 1u);
        // A positive pid hits the program alone, a negative one its whole process group. In the
        // exit case no signal is sent, as the program leaves on its own.
        if (c.end == End::KilledAlone)
            ::kill(program.value().pid(), SIGKILL);
        else if (c.end == End::GroupKilled)
            ::kill(-program.value().pid(), SIGKILL);
        program.value().wait();
        // The order matters: once the guardian is gone its work must be done, so the tree is then
        // checked once, without further waiting.
        EXPECT_TRUE(vorlane::testing::wait_until_gone(guardians)) << "the guardian never finished";
        for (auto pid : pids)
            EXPECT_FALSE(vorlane::testing::process_alive(pid)) << "pid " << pid << " outlived the program";
        // Clears up survivors when an expectation failed. The pids were asserted to be above 0,
        // since kill with 0 would hit this test's own group.
        for (auto pid : pids)
            ::kill(pid, SIGKILL);
        fs::remove_all(folder);
    }
}
