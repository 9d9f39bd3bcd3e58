/*
 * Checks which folder or file the program asks the desktop to open, by putting a recording script
 * in the opener's place. Most tests name the script in VORLANE_OPENER, run a batch of commands
 * with that environment and then wait for the lines it wrote. Openers run detached and may finish
 * in any order, so both sides are sorted before comparing. The last test puts a fake xdg-open on
 * PATH instead and holds it at a named pipe, to see which processes survive the program.
 */
#include <app/commands/library_test_support.h>
#include <commands/user/history.h>
#include <fstream>
#include <gtest/gtest.h>
#include <support/eventually.h>
#include <support/process_watch.h>
#include <sys/stat.h>

using namespace vorlane;
using namespace vorlane::testing;

// A stand-in opener that writes one line per call: "<verb> <target>".
static std::map<std::string, std::string> recording_opener(const ScopedHome& home)
{
    // Appends, so that several openers can write to one file, and quotes its arguments, so that a
    // path with spaces stays one target.
    auto script = home.root() / "opener.sh";
    write_file(script, "#!/bin/sh\nprintf '%s %s\\n' \"$1\" \"$2\" >> \"" + (home.root() / "opened.txt").string() + "\"\n");
    ::chmod(script.c_str(), 0755);
    return { { "VORLANE_OPENER", script.string() } };
}

// The opener runs detached: waits for `count` recorded calls, sorted.
static std::string opened(const ScopedHome& home, size_t count) { return recorded_lines(home.root() / "opened.txt", count); }

TEST(FolderCommands, OpenEachMediaFolder)
{
    ScopedHome home;
    auto environment = recording_opener(home);
    auto media = home.data_dir();
    // The input key takes an object, null or a number alike, and the file path in the first case
    // has no effect: the folder depends on the command alone.
    struct Case {
        const char* command;
        Json args;
        std::string folder;
    } cases[] = {
        { "open_generated_audio_history_folder_local", { { "input", { { "filePath", "/x/one.mp3" } } } }, "generated-audio" },
        { "open_generated_voice_clone_folder_local", { { "input", Json::object() } }, "generated-voice-clone" },
        { "open_imported_audio_folder_local", Json::object(), "local-bgm" },
        { "open_generated_oral_video_history_folder_local", { { "input", nullptr } }, "generated-oral-video" },
        { "open_generated_videos_folder_local", { { "input", 1 } }, "generated-videos" },
        { "open_cover_folder", Json::object(), "generated-covers" },
        { "open_my_avatars_folder", Json::object(), "my-avatars" },
    };
    std::vector<std::pair<std::string, Json>> calls;
    std::string expected;
    for (auto& c : cases) {
        calls.emplace_back(c.command, c.args);
        expected += "open " + (media / c.folder).string() + "\n";
    }
    // Kept out of the table because these two answer differently: the first adds the folder to its
    // reply, the second returns null. With seven cases before them they are outcomes 7 and 8.
    calls.emplace_back("open_digital_human_high_quality_folder_local", Json { { "input", Json::object() } });
    expected += "open " + (media / "generated-videos/digital-human-high-quality").string() + "\n";
    calls.emplace_back("open_voice_agent_folder", Json::object());
    expected += "open " + (home.temp_dir() / "vorlane-temp" / "voice_agent").string() + "\n";

    auto outcomes = call_all(calls, environment);
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(outcomes[i].value, Json({ { "success", true } })) << cases[i].command << ": " << outcomes[i].error;
        // Nothing in this test creates the folders, so the command has to make a missing one
        // before opening it.
        EXPECT_TRUE(fs::is_directory(media / cases[i].folder));
    }
    EXPECT_EQ(outcomes[7].value, Json({ { "success", true }, { "folder", (media / "generated-videos/digital-human-high-quality").string() } }));
    EXPECT_EQ(outcomes[8].value, nullptr);
    // Nine lines: one for each of the seven cases and the two extra calls.
    EXPECT_EQ(opened(home, std::size(cases) + 2), sorted_lines(expected));
}

TEST(FolderCommands, MissingInputOpensNothing)
{
    ScopedHome home;
    auto environment = recording_opener(home);
    // A missing input key is refused even though null is accepted in the test above.
    EXPECT_EQ(failure("open_generated_videos_folder_local", Json::object(), environment),
        "invalid args `input` for command `open_generated_videos_folder_local`: command open_generated_videos_folder_local missing required key input");
    // The function is called directly in this process, so the variable has to be set here and not
    // in a program's environment.
    ScopedEnv opener("VORLANE_OPENER", environment["VORLANE_OPENER"]);
    auto missing = open_folder_in_explorer(home.root() / "no" / "such");
    ASSERT_TRUE(missing.is_error());
    EXPECT_EQ(missing.error().message, "Folder does not exist");
    EXPECT_FALSE(fs::exists(home.root() / "opened.txt"));
}

TEST(FolderCommands, RevealAPath)
{
    ScopedHome home;
    auto environment = recording_opener(home);
    auto file = home.data_dir() / "generated-audio" / "a b.mp3";
    write_file(file, "x");
    // In order: a file link, a folder, a percent-encoded path relative to the data folder, a blank
    // path and a path that does not exist.
    auto outcomes = call_all({
        { "reveal_path_in_folder_local", { { "path", file_url(file) } } },
        { "reveal_path_in_folder_local", { { "path", file.parent_path().string() } } },
        { "reveal_path_in_folder_local", { { "path", "/generated-audio/a%20b.mp3" } } },
        { "reveal_path_in_folder_local", { { "path", "  " } } },
        { "reveal_path_in_folder_local", { { "path", "/no/such/file.mp3" } } },
    },
        environment);
    EXPECT_EQ(outcomes[0].value, Json({ { "success", true }, { "path", file.string() } }));
    EXPECT_EQ(outcomes[1].value, Json({ { "success", true }, { "path", file.parent_path().string() } }));
    // "/generated-audio/a%20b.mp3" is looked up under the data folder and decoded, giving the same
    // file as the full link.
    EXPECT_EQ(outcomes[2].value["path"], file.string());
    // The message repeats the path as it was sent, with both spaces, not a trimmed one.
    EXPECT_EQ(outcomes[3].error, "未找到本地文件：  ");
    EXPECT_EQ(outcomes[4].error, "未找到本地文件：/no/such/file.mp3");
    // A file is revealed in its folder, while a folder is opened itself. The two failed calls
    // start no opener.
    EXPECT_EQ(opened(home, 3), sorted_lines("reveal " + file.string() + "\nopen " + file.parent_path().string() + "\nreveal " + file.string() + "\n"));
}

TEST(FolderCommands, OpenAChosenFolder)
{
    ScopedHome home;
    auto environment = recording_opener(home);
    auto folder = home.root() / "exports 导出";
    fs::create_directories(folder);
    write_file(folder / "v.mp4", "v");
    auto outcomes = call_all({
        { "open_folder_path_local", { { "path", folder.string() } } },
        { "open_folder_path_local", { { "path", (folder / "v.mp4").string() } } },
        { "open_folder_path_local", { { "path", (home.root() / "gone").string() } } },
    },
        environment);
    EXPECT_EQ(outcomes[0].value, Json({ { "success", true }, { "path", folder.string() } }));
    EXPECT_EQ(outcomes[1].error, "未找到本地文件夹：" + (folder / "v.mp4").string());
    EXPECT_EQ(outcomes[2].error, "未找到本地文件夹：" + (home.root() / "gone").string());
    EXPECT_EQ(opened(home, 1), "open " + folder.string() + "\n");
}

// What "打开文件夹" opens is the user's: the real opener path (xdg-open, here a
// recording stand-in found on PATH) outlives the program, whether the
// program keeps running for a while or ends right after the command, and
// carries no mark of the program's children; the program's own work (its
// automation browser) still goes with it.
TEST(FolderCommands, TheOpenedFolderOutlivesTheProgram)
{
    ScopedHome home;
    // Without this, an opener set outside the test would be used and xdg-open never tried.
    ScopedEnv no_replacement("VORLANE_OPENER", std::nullopt);
    auto bin = home.root() / "bin";
    auto gate = home.root() / "gate";
    // Opening a pipe to read blocks until somebody opens it to write, so the opener stays alive at
    // this point for as long as the test needs.
    ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
    auto record = home.root() / "opened.txt";
    // The script writes the pid to a temporary name and then renames it, so the test cannot read a
    // half-written number.
    auto pids = home.root() / "opener.pid";
    // Writes its pid, waits for the test to open the gate, then records the call.
    write_file(bin / "xdg-open", "#!/bin/sh\necho $$ > '" + pids.string() + ".tmp' && mv '" + pids.string() + ".tmp' '" + pids.string()
            + "'\nread line < '" + gate.string() + "'\nprintf '%s\\n' \"$1\" >> '" + record.string() + "'\n");
    ::chmod((bin / "xdg-open").c_str(), 0755);
    auto browser = home.root() / "programs" / "chromium";
    fs::create_directories(browser.parent_path());
    fs::copy_file(VORLANE_BROWSER_STAND_IN_PATH, browser);
    fs::permissions(browser, fs::perms::owner_all);
    auto browser_log = home.root() / "browser.log";
    // The fake's folder goes first so that it hides a real xdg-open; the rest of PATH stays
    // because the script itself needs mv.
    std::map<std::string, std::string> environment { { "PATH", bin.string() + ":" + std::getenv("PATH") }, { "VORLANE_BROWSER", browser.string() },
        { "VORLANE_TEST_BROWSER_LOG", browser_log.string() }, { "VORLANE_DOUYIN_HOME_URL", "https://www.douyin.test/home" } };
    auto folder = home.data_dir() / "generated-covers";

    enum class Run { Session, OneShot };
    for (auto run : { Run::Session, Run::OneShot }) {
        SCOPED_TRACE(run == Run::Session ? "the program runs on, then ends" : "the program ends right after the command");
        // Leftovers of the first round would satisfy the waits of the second before its own opener
        // had run.
        fs::remove(pids);
        fs::remove(record);
        fs::remove(browser_log);
        if (run == Run::Session) {
            InvokeSession program(environment);
            // The automation browser: the program's own work.
            ASSERT_TRUE(program.call("open_douyin_auth_window", Json::object()).ok);
            auto opened = program.call("open_cover_folder", Json::object());
            ASSERT_TRUE(opened.ok) << opened.error;
            // Makes sure there is a guardian to begin with, so that its absence later means it
            // ended.
            ASSERT_EQ(guardians_of(program.pid()).size(), 1u);
            program.end();
        } else {
            // One process that ends with its input: the browser has started
            // its guardian, and the opener starts just before the end.
            auto outcomes = call_all({ { "open_douyin_auth_window", Json::object() }, { "open_cover_folder", Json::object() } }, environment);
            ASSERT_TRUE(outcomes[1].ok) << outcomes[1].error;
        }
        // Once the pid file exists the opener is at the gate or about to reach it, so it should
        // still be running during the checks that follow.
        auto opener = wait_for_pid_file(pids.string());
        ASSERT_GT(opener, 0) << "the opener never ran";
        // Without a browser that really started, finding none left would prove nothing.
        EXPECT_FALSE(read_file(browser_log).empty()) << "the browser never started";
        // Everything of this run carries the test's variable: the program, its
        // guardian, the browser and the opener. Once only the opener is left,
        // the guardian has done all it was going to do.
        auto left = [&] { return processes_with_environment("VORLANE_TEST_BROWSER_LOG=" + browser_log.string()); };
        // Also stops waiting when the opener dies, so that failure is reported at once by the next
        // check instead of after the full wait.
        EXPECT_TRUE(eventually([&] { return left() == std::vector<pid_t> { opener } || !process_alive(opener); }));
        // Has to come before the gate is opened: with no reader left, opening the pipe for writing
        // would block the test.
        ASSERT_TRUE(process_alive(opener)) << "the opener died with the program";
        EXPECT_EQ(left(), std::vector<pid_t> { opener }) << "the program's browser outlived it";
        // Reads the environment the opener was started with; the equals sign limits the match to
        // the variable's name and not a part of its value.
        EXPECT_EQ(read_proc(opener, "environ").find(std::string(platform::child_mark_variable) + "="), std::string::npos);
        { std::ofstream(gate) << "go\n"; }
        // xdg-open gets the folder as its only argument, whereas a VORLANE_OPENER script gets a
        // verb first.
        EXPECT_EQ(recorded_lines(record, 1), folder.string() + "\n");
        // The opener has to be gone before the next round removes its files and uses the same
        // pipe.
        EXPECT_TRUE(wait_until_gone({ opener }));
    }
}
