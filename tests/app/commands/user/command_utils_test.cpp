/*
 * Runs real shell scripts through the child-process runners and checks which task states let a
 * child start, what comes back from it, and that its process tree is gone however the run ends.
 * Tree scripts write their pids to files; a test waits for those files, then cancels, clears or
 * lets the time-out pass, and polls until the pids are dead. Runs that must be interrupted from
 * outside go on a second thread, because the runners block until the child has ended. The last
 * test starts no process and feeds text straight to the parsers of tool output.
 */
#include <commands/tasks.h>
#include <algorithm>
#include <commands/user/command_utils.h>
#include <fmt/format.h>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <support/app_fixture.h>
#include <support/eventually.h>
#include <support/process_watch.h>
#include <support/test_env.h>
#include <tasks/task_database.h>
#include <thread>

using namespace vorlane;
using namespace std::chrono_literals;
using vorlane::testing::ScopedHome;
using vorlane::testing::TestApp;
using vorlane::testing::write_file;

namespace {

ChildCommand shell_command(const std::string& script)
{
    auto command = hidden_command("/bin/sh");
    // The whole script is the single argument after -c, so redirection, background jobs and $$ are
    // handled by the shell. Paths placed in a script must be quoted by the caller.
    command.arguments = { "-c", script };
    return command;
}

// Makes the row through the task commands and returns its id. Without a status the row stays in
// whatever state task_create gives it.
std::string create_task(TestApp& app, const std::optional<std::string>& status = std::nullopt)
{
    auto created = app.call(task_commands(), "task_create", { { "input", { { "biz", "test" } } } });
    auto id = created.value()["id"].get<std::string>();
    if (status) {
        // EXPECT and not ASSERT: a failing ASSERT returns without a value, which does not compile
        // in a function that returns a string.
        EXPECT_FALSE(app.call(task_commands(), "task_update_status", { { "input", { { "taskId", id }, { "status", *status } } } }).is_error());
    }
    return id;
}

using vorlane::testing::process_alive;

pid_t wait_for_pid_file(const std::filesystem::path& path) { return vorlane::testing::wait_for_pid_file(path.string()); }

// The trees below sleep for a minute; a stopped tree is gone long before
// that even on a busy machine, where a kill can take a while to show.
constexpr auto stopped_within = 20s;

// Polls every 2 ms for up to 20 s and returns true as soon as none of the pids is alive. An empty
// list would count as gone at the first look, and so would a pid that never ran, so callers assert
// beforehand that they hold real pids.
bool all_gone(const std::vector<pid_t>& pids)
{
    return vorlane::testing::eventually([&] {
        return std::none_of(pids.begin(), pids.end(), [](pid_t pid) { return process_alive(pid); });
    }, stopped_within, 2ms);
}

// A child that starts a grandchild and records both pids.
std::string tree_script(const std::filesystem::path& folder)
{
    // $$ is the shell itself and $! the background sleep. The final wait keeps the shell alive, so
    // there are two processes to stop. "started" goes to stdout, where the time-out test expects
    // to find it in the error message.
    return "echo $$ > '" + (folder / "child.pid").string() + "'; sleep 60 & echo $! > '" + (folder / "grandchild.pid").string()
        + "'; echo started; wait";
}

}

TEST(Runners, TaskStateDecidesWhetherTheChildRuns)
{
    ScopedHome home;
    TestApp app;
    struct Case {
        std::optional<std::string> status; // none: a task id without a row
        bool runs;
    } cases[] = {
        { std::nullopt, false },
        { "canceled", false },
        { "paused", false },
        { "pending", true },
        { "running", true },
        { "retrying", true },
        { "failed", true },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.status.value_or("<no row>"));
        std::string id = "no-such-task";
        // Without a status the made-up id stays, so the runner looks for a row that is not there.
        if (c.status)
            id = create_task(app, *c.status);
        // One marker per status: with a shared name, the file left by the "pending" case would
        // still be there for the cases after it.
        auto marker = home.root() / ("ran-" + c.status.value_or("none"));
        auto run = run_cancellable_child(app.handle, shell_command("touch '" + marker.string() + "'"), id);
        EXPECT_EQ(run.has_value(), c.runs);
        EXPECT_EQ(std::filesystem::exists(marker), c.runs) << "a stopped task starts nothing";
        if (!c.runs) {
            // A missing row gives the same message as a canceled or paused one, so callers cannot
            // tell the three apart by the text.
            EXPECT_EQ(run.error().message, "Task canceled");
        }
        // The variant with a time-out has to make the same decision, here with its default limit.
        auto timed = run_cancellable_child_with_timeout(app.handle, shell_command("true"), id, "Probe");
        EXPECT_EQ(timed.has_value(), c.runs);
    }
    // No task id at all differs from an id without a row: such a run belongs to no task and counts
    // as not stopped.
    EXPECT_FALSE(is_task_canceled_or_paused(app.handle, std::nullopt));
}

TEST(Runners, OutputAndExitCodesComeBackUnjudged)
{
    ScopedHome home;
    TestApp app;
    // A non-zero exit is a result and not an error: the run has a value and the caller judges the
    // status. Errors are left for children that could not start, were stopped or ran out of time.
    auto quiet = run_cancellable_child(app.handle, shell_command("exit 2"), std::nullopt).release_value();
    EXPECT_EQ(quiet.status, 2u);
    EXPECT_TRUE(quiet.stdout_bytes.empty());
    EXPECT_TRUE(quiet.stderr_bytes.empty());

    // Two megabytes on each pipe: both are drained at once, nothing blocks.
    auto loud = run_cancellable_child(app.handle,
        shell_command("head -c 2000000 /dev/zero; head -c 2000000 /dev/zero >&2; printf '\\377'"), std::nullopt)
                    .release_value();
    EXPECT_EQ(loud.status, 0u);
    // 2000000 zero bytes plus the one byte that printf makes from octal 377, which is 0xff. That
    // byte is not valid UTF-8 on its own, so any decoding on the way would change it.
    EXPECT_EQ(loud.stdout_bytes.size(), 2000001u);
    EXPECT_EQ(loud.stderr_bytes.size(), 2000000u);
    EXPECT_EQ(loud.stdout_bytes.back(), '\xff') << "raw bytes, no decoding";

    // cat ends only when its input does. If the child shared an open stdin with the test, this run
    // would hang before "done".
    auto stdin_is_empty = run_child_to_end(shell_command("cat; echo done")).release_value();
    EXPECT_EQ(stdin_is_empty.stdout_bytes, "done\n");

    auto missing = run_cancellable_child(app.handle, hidden_command("/nonexistent/tool"), std::nullopt);
    ASSERT_TRUE(missing.is_error());
    EXPECT_TRUE(missing.error().message.starts_with("Failed to start child process: ")) << missing.error().message;
}

TEST(Runners, CaptureKeepsTheHeadAndTheTailWithinBounds)
{
    // A gigabyte on stderr and 40 MiB on stdout: what is kept is bounded, and
    // says how much was dropped; the ends of both outputs survive.
    auto run = run_child_to_end(shell_command(
        "printf FIRST >&2; head -c 1073741824 /dev/zero >&2; printf LAST >&2; printf '{\"begin\":1}\\n'; head -c 41943040 /dev/zero; printf '\\n{\"end\":1}\\n'"));
    ASSERT_FALSE(run.is_error());
    auto& output = run.value();
    // The 64 spare bytes leave room for the marker put between head and tail. With a ten-digit
    // count the marker takes 36 bytes, as each ellipsis is three bytes in UTF-8.
    auto bounded = [](const std::string& bytes, platform::CaptureBounds bounds) { return bytes.size() <= bounds.head + bounds.tail + 64; };
    EXPECT_TRUE(bounded(output.stderr_bytes, platform::stderr_bounds)) << output.stderr_bytes.size();
    EXPECT_TRUE(bounded(output.stdout_bytes, platform::stdout_bounds)) << output.stdout_bytes.size();
    // Dropped is everything written minus what is kept. FIRST and LAST add 5 + 4 = 9 bytes to the
    // gigabyte; on stdout the two JSON lines with their newlines add 12 + 11 = 23.
    EXPECT_EQ(output.stderr_dropped, 1073741824u + 9u - platform::stderr_bounds.head - platform::stderr_bounds.tail);
    EXPECT_EQ(output.stdout_dropped, 41943040u + 23u - platform::stdout_bounds.head - platform::stdout_bounds.tail);
    EXPECT_TRUE(output.stderr_bytes.starts_with("FIRST"));
    EXPECT_TRUE(output.stderr_bytes.ends_with("LAST"));
    // The count in the marker must equal the field, so someone reading only the text sees the same
    // loss as the code does.
    EXPECT_NE(output.stderr_bytes.find(fmt::format("\n[… {} bytes dropped …]\n", output.stderr_dropped)), std::string::npos);
    EXPECT_TRUE(output.stdout_bytes.starts_with("{\"begin\":1}\n"));
    EXPECT_TRUE(output.stdout_bytes.ends_with("\n{\"end\":1}\n"));

    // Every run ends: one that would not is stopped at its time-out, its tree with it.
    auto endless = run_child_to_end(shell_command("exec sleep 600"), 1s);
    ASSERT_TRUE(endless.is_error());
    // The message names the program by its file name, "sh" for /bin/sh, even though exec has
    // replaced the shell with sleep by then.
    EXPECT_EQ(endless.error().message, "sh was stopped after 1 seconds without finishing");
    // The limit grows with its argument, but a negative one still leaves 120 s, and a huge one is
    // held at the default instead of overflowing the conversion to whole seconds.
    EXPECT_EQ(media_work_timeout(10), 320s);
    EXPECT_EQ(media_work_timeout(-5), 120s);
    EXPECT_EQ(media_work_timeout(1e300), default_child_timeout);

    auto small = run_child_to_end(shell_command("printf small >&2")).release_value();
    EXPECT_EQ(small.stderr_bytes, "small");
    EXPECT_EQ(small.stderr_dropped, 0u);
}

TEST(Runners, CancelStopsTheWholeTreeQuickly)
{
    ScopedHome home;
    TestApp app;
    auto id = create_task(app, "running");
    // The lambda borrows app, home and id. The future is declared after them and its destructor
    // waits for the thread, so an ASSERT that returns early cannot leave the run using destroyed
    // objects.
    auto run = std::async(std::launch::async, [&] { return run_cancellable_child(app.handle, shell_command(tree_script(home.root())), id); });
    auto child = wait_for_pid_file(home.root() / "child.pid");
    auto grandchild = wait_for_pid_file(home.root() / "grandchild.pid");
    ASSERT_GT(child, 0);
    ASSERT_GT(grandchild, 0);
    // Proves that the grandchild was alive before the cancel; otherwise all_gone would pass for a
    // process that had already ended by itself.
    ASSERT_TRUE(process_alive(grandchild));

    ASSERT_FALSE(app.call(task_commands(), "task_cancel", { { "taskId", id } }).is_error());
    EXPECT_TRUE(all_gone({ child, grandchild })) << "the group outlived the cancel";
    auto result = run.get();
    ASSERT_TRUE(result.is_error());
    EXPECT_EQ(result.error().message, "Task canceled");
}

TEST(Runners, DeletingTheTaskStopsItsTool)
{
    ScopedHome home;
    TestApp app;
    auto id = create_task(app, "running");
    auto run = std::async(std::launch::async, [&] { return run_cancellable_child(app.handle, shell_command(tree_script(home.root())), id); });
    // The script writes this file after child.pid, so once it can be read both processes have been
    // started.
    auto grandchild = wait_for_pid_file(home.root() / "grandchild.pid");
    ASSERT_GT(grandchild, 0);
    ASSERT_FALSE(app.call(task_commands(), "task_clear", Json::object()).is_error());
    auto result = run.get();
    ASSERT_TRUE(result.is_error());
    // Clearing the tasks ends the run with the text of a cancel, in line with the first test,
    // where an id without a row is refused the same way.
    EXPECT_EQ(result.error().message, "Task canceled");
    EXPECT_TRUE(all_gone({ grandchild }));
}

TEST(Runners, NothingOutlivesARunHoweverItEnds)
{
    ScopedHome home;
    TestApp app;
    enum class End { Succeeds, Fails, Canceled, TimesOut };
    struct Case {
        const char* name;
        End end;
        // Shell text handed to the stubborn tree script as its ending: it decides whether the
        // parent exits by itself or stays until it is stopped.
        std::string then;
    } cases[] = {
        { "success", End::Succeeds, "exit 0" },
        { "failure", End::Fails, "exit 4" },
        { "cancel", End::Canceled, "exec sleep 600" },
        { "time-out", End::TimesOut, "exec sleep 600" },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own folder, so the pids read below cannot be those of an earlier
        // case.
        auto folder = home.root() / c.name;
        std::filesystem::create_directories(folder);
        auto id = create_task(app, "running");
        auto script = vorlane::testing::stubborn_tree_script(folder.string(), c.then);
        auto run = std::async(std::launch::async, [&] {
            if (c.end == End::TimesOut)
                return run_cancellable_child_with_timeout(app.handle, shell_command(script), id, "Render", 1000ms);
            return run_cancellable_child(app.handle, shell_command(script), id);
        });
        // Must come before the cancel: canceling earlier could stop the run before the tree
        // exists, and nothing would be tested.
        auto pids = vorlane::testing::stubborn_tree_pids(folder.string());
        ASSERT_GT(pids[0], 0);
        ASSERT_GT(pids[1], 0);
        if (c.end == End::Canceled) {
            ASSERT_FALSE(app.call(task_commands(), "task_cancel", { { "taskId", id } }).is_error());
        }
        auto result = run.get();
        switch (c.end) {
        case End::Succeeds:
            EXPECT_EQ(result.value().status, 0u);
            break;
        case End::Fails:
            EXPECT_EQ(result.value().status, 4u);
            break;
        case End::Canceled:
            EXPECT_EQ(result.error().message, "Task canceled");
            break;
        case End::TimesOut:
            // Only the start is compared, because text captured from the child may follow the
            // reason.
            EXPECT_TRUE(result.error().message.starts_with("Render timed out after 1 seconds.")) << result.error().message;
            break;
        }
        EXPECT_TRUE(vorlane::testing::wait_until_gone(pids)) << "a grandchild that ignores SIGTERM outlived the run";
    }
}

// The message is the label, the limit in seconds and then some captured output. Non-blank stderr
// wins and is trimmed, so " partial " becomes "partial" and the stdout lines stay out. With stderr
// empty, stdout is used ("started"); with both empty the message ends in the space after the full
// stop.
TEST(Runners, TimeOutsStopTheTreeAndSayWhy)
{
    ScopedHome home;
    TestApp app;
    struct Case {
        std::string script;
        std::string expected;
    } cases[] = {
        { tree_script(home.root()), "Preview render timed out after 1 seconds. started" },
        { "echo ' partial ' >&2; echo out; " + tree_script(home.root()), "Preview render timed out after 1 seconds. partial" },
        { "exec sleep 60", "Preview render timed out after 1 seconds. " },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.script);
        // A file left by the previous case would hand back a pid that is already dead, and the
        // check for a stopped group would pass without looking at this run.
        std::filesystem::remove(home.root() / "grandchild.pid");
        auto started = std::chrono::steady_clock::now();
        auto run = run_cancellable_child_with_timeout(app.handle, shell_command(c.script), std::nullopt, "Preview render", 1000ms);
        ASSERT_TRUE(run.is_error());
        EXPECT_EQ(run.error().message, c.expected);
        EXPECT_GE(std::chrono::steady_clock::now() - started, 1000ms);
        // Only the tree scripts contain "wait"; the plain sleep case writes no pid file to look
        // for.
        if (c.script.find("wait") != std::string::npos) {
            auto grandchild = wait_for_pid_file(home.root() / "grandchild.pid");
            ASSERT_GT(grandchild, 0);
            EXPECT_TRUE(all_gone({ grandchild })) << "the time-out stops the group";
        }
    }

    std::filesystem::remove(home.root() / "grandchild.pid");
    auto plain = run_child_with_timeout(shell_command("echo ' oops ' >&2; " + tree_script(home.root())), {}, 1.5s);
    ASSERT_TRUE(plain.is_error());
    // The 1.5 s limit is reported as 1, because the seconds are cut and not rounded. This runner
    // takes no label or task, and its message has a fixed beginning.
    EXPECT_EQ(plain.error().message, "Video text extraction timed out after 1 seconds. oops");
    auto grandchild = wait_for_pid_file(home.root() / "grandchild.pid");
    ASSERT_GT(grandchild, 0);
    EXPECT_TRUE(all_gone({ grandchild })) << "the time-out stops the group";

    // Arguments given separately are passed on to the command. After -c and its script, sh takes
    // the next one as $0, so the echo shows that all three arrived in order.
    auto appended = run_child_with_timeout(hidden_command("/bin/sh"), { "-c", "echo $0", "arg0" }, 5s).release_value();
    EXPECT_EQ(appended.stdout_bytes, "arg0\n");
}

// The object must start with exactly {"success" and run to the end of the text, blank lines aside.
// The first place where that prefix occurs decides: if it does not parse, a later valid object is
// not tried. The segments array is required, while null is accepted for the optional keys.
TEST(ToolResults, ParseSuccessJsonOutput)
{
    struct Case {
        const char* name;
        std::string text;
        bool found;
        std::optional<std::string> error;
    } cases[] = {
        { "log line then object", "loading model\n{\"success\":true,\"text\":\"你好\",\"segments\":[{\"t\":1}]}\n", true, std::nullopt },
        { "text after the object", "log\n{\"success\":true,\"text\":\"\",\"segments\":[]}\nbye\n", false, std::nullopt },
        { "only the object, blank lines around", "\n\n{\"success\":false,\"text\":\"\",\"segments\":[],\"error\":\"no audio\"}\n\n", true,
            "no audio" },
        { "segments missing", "{\"success\":true,\"text\":\"x\"}", false, std::nullopt },
        { "segments null", "{\"success\":true,\"text\":\"x\",\"segments\":null}", false, std::nullopt },
        { "space after the brace", "log\n{ \"success\":true,\"text\":\"x\",\"segments\":[]}", false, std::nullopt },
        { "first occurrence only", "{\"success\" oops\n{\"success\":true,\"text\":\"x\",\"segments\":[]}", false, std::nullopt },
        { "optional keys null, extra keys ignored",
            "{\"success\":true,\"text\":\"x\",\"segments\":[],\"video_path\":null,\"audio_path\":\"/a.mp3\",\"more\":1}", true, std::nullopt },
        { "wrong type", "{\"success\":\"yes\",\"text\":\"x\",\"segments\":[]}", false, std::nullopt },
        { "nothing", "", false, std::nullopt },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto parsed = parse_success_json_output(c.text);
        // ASSERT, because the error is read through the optional just below. Found does not mean
        // successful: an object with success false is returned together with its error text.
        ASSERT_EQ(parsed.has_value(), c.found);
        if (parsed) {
            EXPECT_EQ(parsed->error, c.error);
        }
    }
    auto full = parse_success_json_output("x\n{\"success\":true,\"text\":\"你好\",\"segments\":[{\"t\":1},2],\"audio_path\":\"/a.mp3\"}").value();
    EXPECT_EQ(full.text, "你好");
    // The elements may be of mixed types, here an object and a number, and are kept as they are.
    EXPECT_EQ(full.segments.size(), 2u);
    EXPECT_EQ(full.audio_path, "/a.mp3");
    EXPECT_FALSE(full.video_path.has_value());

    EXPECT_EQ(parse_marked_json_result("log\n__RESULT_START__\n{\"ok\":1}\n__RESULT_END__\ntail"), Json::parse(R"({"ok":1})"));
    // An end marker counts only after the start marker, so this order gives no result.
    EXPECT_EQ(extract_marked_result("__RESULT_END__ __RESULT_START__ x"), std::nullopt);
    // Both markers are there but the text between them is no JSON; that yields an empty optional
    // and not an exception.
    EXPECT_EQ(parse_marked_json_result("__RESULT_START__ not json __RESULT_END__"), std::nullopt);
}
