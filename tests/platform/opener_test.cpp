#include <algorithm>
#include <base/log.h>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <platform/opener.h>
#include <platform/process_files.h>
#include <support/eventually.h>
#include <support/test_env.h>
#include <sys/stat.h>
#include <thread>

using namespace vorlane;
using namespace vorlane::testing;
using namespace std::chrono_literals;

namespace {

std::vector<std::string>& captured()
{
    static std::vector<std::string> lines;
    return lines;
}
std::mutex captured_mutex;

using vorlane::testing::eventually;

void write_script(const fs::path& path, const std::string& body)
{
    write_file(path, "#!/bin/sh\n" + body);
    ::chmod(path.c_str(), 0755);
}

// A process that has ended but was never waited for stays a zombie ("Z").
bool still_present(const std::string& pid)
{
    return platform::read_process_file(static_cast<pid_t>(std::stoi(pid)), "stat").has_value();
}

}

// Opening hands the target over and returns while the opener still runs; the
// opener is reaped in the background once it ends.
TEST(Opener, ReturnsBeforeTheOpenerEndsAndReapsItLater)
{
    ScopedHome home;
    auto gate = home.root() / "gate";
    ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
    auto record = home.root() / "opened.txt";
    auto opener = home.root() / "opener.sh";
    // Records its call and pid, then waits for the test to open the gate.
    write_script(opener, "echo \"$$ $1 $2\" > '" + record.string() + ".tmp'; mv '" + record.string() + ".tmp' '" + record.string()
            + "'\nread line < '" + gate.string() + "'\necho done >> '" + record.string() + "'\n");
    ScopedEnv replace("VORLANE_OPENER", opener.string());

    struct Case {
        const char* verb;
        std::function<Result<void>()> open;
        std::string target;
    } cases[] = {
        { "open", [&] { return platform::open_path(home.root() / "some folder"); }, (home.root() / "some folder").string() },
        { "open", [] { return platform::open_url("https://example.invalid/a?b=1"); }, "https://example.invalid/a?b=1" },
        { "reveal", [&] { return platform::reveal_in_folder(home.root() / "a file.mp4"); }, (home.root() / "a file.mp4").string() },
    };
    for (auto& c : cases) {
        fs::remove(record);
        auto call = std::async(std::launch::async, c.open);
        // Handing over takes milliseconds; the limit only keeps a regression from hanging the test.
        bool returned = call.wait_for(vorlane::testing::patience) == std::future_status::ready;
        // Wait for the opener to have started, then let it finish either way.
        ASSERT_TRUE(eventually([&] { return !read_file(record).empty(); })) << c.target;
        auto line = read_file(record);
        auto pid = line.substr(0, line.find(' '));
        EXPECT_EQ(line.substr(pid.size() + 1), std::string(c.verb) + " " + c.target + "\n");
        EXPECT_TRUE(still_present(pid)) << "the opener ended before the gate opened";
        { std::ofstream(gate) << "go\n"; }
        ASSERT_TRUE(returned) << "opening waited for the opener to end: " << c.target;
        auto outcome = call.get();
        EXPECT_FALSE(outcome.is_error()) << outcome.error().message;
        EXPECT_TRUE(eventually([&] { return read_file(record).ends_with("done\n"); }));
        EXPECT_TRUE(eventually([&] { return !still_present(pid); })) << "the opener " << pid << " was not reaped";
    }
}

TEST(Opener, OnlyAnOpenerThatCannotStartFails)
{
    ScopedHome home;
    log::set_filter("warn");
    log::set_sink_for_testing([](std::string_view line) {
        std::lock_guard lock(captured_mutex);
        captured().emplace_back(line);
    });
    auto failing = home.root() / "failing.sh";
    write_script(failing, "exit 3\n");
    auto not_executable = home.root() / "plain.txt";
    write_file(not_executable, "not a program");

    struct Case {
        std::string opener;
        std::string error; // empty: the call succeeds
    } cases[] = {
        { (home.root() / "missing-opener").string(), (home.root() / "missing-opener").string() + ": No such file or directory" },
        { not_executable.string(), not_executable.string() + ": Permission denied" },
        { failing.string(), "" },
    };
    for (auto& c : cases) {
        ScopedEnv replace("VORLANE_OPENER", c.opener);
        std::vector<Result<void>> outcomes;
        outcomes.push_back(platform::open_path(home.root()));
        outcomes.push_back(platform::reveal_in_folder(home.root() / "x"));
        for (auto& outcome : outcomes) {
            if (c.error.empty())
                EXPECT_FALSE(outcome.is_error()) << c.opener << ": " << outcome.error().message;
            else
                EXPECT_EQ(outcome.is_error() ? outcome.error().message : "(no error)", c.error);
        }
    }
    // An opener that started but failed is only logged, by the background reaper.
    EXPECT_TRUE(eventually([&] {
        std::lock_guard lock(captured_mutex);
        return std::count_if(captured().begin(), captured().end(),
                   [&](const std::string& line) { return line.find(failing.string() + " exited with status 3") != std::string::npos; })
            == 2;
    }));
    log::set_sink_for_testing(nullptr);
}
