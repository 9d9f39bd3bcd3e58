/*
 * Checks the helpers that turn ffmpeg output into a short error text or a list of silences, and
 * the staged output through which results reach a folder. A result is claimed under a final name,
 * written to a partial path and then committed; only the commit makes the final name appear. The
 * path may change at commit, so it has to be read afterwards. The file tests share one folder, so
 * names taken by earlier steps decide the numbers expected later.
 */
#include <commands/user/command_utils.h>
#include <commands/user/media_tools.h>
#include <fmt/format.h>
#include <commands/user/output_files.h>
#include <gtest/gtest.h>
#include <support/test_env.h>
#include <thread>

using namespace vorlane;
using namespace vorlane::testing;

TEST(MediaTools, SummarizesFailedRuns)
{
    struct Case {
        const char* name;
        std::string text;
        RepeatedLines repeated;
        std::string summary;
    } cases[] = {
        { "keyword lines, trimmed, as written", "ffmpeg version 5.1\n  [in#0] Error opening input  \nframe=1\r\nPermission DENIED\r\n", RepeatedLines::Keep,
            "[in#0] Error opening input\nPermission DENIED" },
        { "every keyword counts", "a: No such file\nb: matches no streams\nc: does not exist\nd: No space left\nok line", RepeatedLines::Keep,
            "a: No such file\nb: matches no streams\nc: does not exist\nd: No space left" },
        { "repeats kept", "Error x\nError x\nError y\nError x", RepeatedLines::Keep, "Error x\nError x\nError y\nError x" },
        { "neighbouring repeats collapsed", "Error x\n  Error x\nError y\nError x", RepeatedLines::Collapse, "Error x\nError y\nError x" },
        { "no keyword: the whole short text", "just\nsome output", RepeatedLines::Keep, "just\nsome output" },
    };
    // Keywords match in either case, yet the line is returned with its own capitals, as
    // "Permission DENIED" shows. Collapse compares trimmed lines and drops only neighbours, so the
    // last "Error x" survives after "Error y".
    for (auto& c : cases)
        EXPECT_EQ(summarize_ffmpeg_error(c.text, c.repeated), c.summary) << c.name;

    // Characters, not bytes: the tails keep whole characters.
    std::string chinese;
    for (int i = 0; i < 2000; ++i)
        chinese += "音";
    // Without a keyword the last 1500 characters are returned, so the leading "x" falls away. Each
    // character here takes 3 bytes in UTF-8, giving 4500 bytes.
    EXPECT_EQ(summarize_ffmpeg_error("x" + chinese), last_characters(chinese, 1500));
    EXPECT_EQ(last_characters(chinese, 1500).size(), 1500u * 3);
    std::string errors;
    for (int i = 0; i < 300; ++i)
        errors += fmt::format("Error {:03}\n", i);
    auto summary = summarize_ffmpeg_error(errors);
    // Keyword lines have a larger limit of 2000. The 300 lines joined come to 2999 characters, and
    // the cut drops the oldest, since the last error must stay.
    EXPECT_EQ(summary.size(), 2000u);
    EXPECT_TRUE(summary.ends_with("Error 299")) << summary.substr(summary.size() - 20);
}

TEST(MediaTools, SilenceTimesInExponentForm)
{
    auto silences = parse_silence_report("silence_start: 2.26757e-05\nsilence_end: 1.5 | silence_duration: 1.49998\nsilence_start: 3e+00x\nsilence_end: 4E1", 10.0);
    ASSERT_EQ(silences.size(), 2u);
    EXPECT_DOUBLE_EQ(silences[0].start, 2.26757e-05);
    EXPECT_DOUBLE_EQ(silences[0].end, 1.5);
    EXPECT_DOUBLE_EQ(silences[1].start, 3.0);
    // "4E1" is read as 40 and cut to the total of 10, while the "x" after "3e+00" just ends that
    // number.
    EXPECT_DOUBLE_EQ(silences[1].end, 10.0);
    // An "e" without digits ends the number.
    silences = parse_silence_report("silence_start: 2e\nsilence_end: 3", 10.0);
    ASSERT_EQ(silences.size(), 1u);
    EXPECT_DOUBLE_EQ(silences[0].start, 2.0);
}

TEST(MediaTools, ResultsGetTheirNamesOnlyWhenWhole)
{
    ScopedHome home;
    auto folder = home.root() / "out";
    fs::create_directories(folder);
    auto finish = [&](const std::string& content) {
        auto output = StagedOutput::claim_named(folder, "talk-音效-01", "mp3").release_value();
        EXPECT_FALSE(fs::exists(output.path())) << "nothing is at the final name before the result is whole";
        write_file(output.partial_path(), content);
        EXPECT_TRUE(output.commit().has_value());
        // Read after the commit, because a commit may move the result to another free name.
        return output.path();
    };
    EXPECT_EQ(finish("a"), folder / "talk-音效-01.mp3");
    EXPECT_EQ(finish("b"), folder / "talk-音效-01-2.mp3");
    // A link of that name is never written through, even when it dangles.
    fs::create_symlink(home.root() / "elsewhere.mp3", folder / "talk-音效-01-3.mp3");
    EXPECT_EQ(finish("c"), folder / "talk-音效-01-4.mp3");
    // An existence test follows links and reports a dangling one as absent, so the claim has to
    // notice the link itself.
    EXPECT_FALSE(fs::exists(home.root() / "elsewhere.mp3"));
    EXPECT_EQ(read_file(folder / "talk-音效-01.mp3"), "a");
    EXPECT_TRUE(StagedOutput::claim_named(home.root() / "missing", "a", "mp3").is_error());

    // A name taken between the claim and the commit is passed over, never replaced.
    auto late = StagedOutput::claim_named(folder, "late", "wav").release_value();
    EXPECT_EQ(late.path(), folder / "late.wav");
    write_file(folder / "late.wav", "the user's");
    write_file(late.partial_path(), "result");
    ASSERT_TRUE(late.commit().has_value());
    EXPECT_EQ(late.path(), folder / "late-2.wav");
    EXPECT_EQ(read_file(folder / "late.wav"), "the user's");

    // Results finishing at once all get names of their own.
    std::vector<fs::path> named(8);
    std::vector<std::thread> threads;
    // Each thread writes only its own element and the vector is never resized, so no lock is
    // needed.
    for (size_t i = 0; i < named.size(); ++i)
        threads.emplace_back([&, i] {
            auto output = StagedOutput::claim_named(folder, "race", "wav").release_value();
            write_file(output.partial_path(), std::to_string(i));
            EXPECT_TRUE(output.commit().has_value());
            named[i] = output.path();
        });
    for (auto& thread : threads)
        thread.join();
    // std::unique only finds equal neighbours, hence the sort first.
    std::sort(named.begin(), named.end());
    EXPECT_EQ(std::unique(named.begin(), named.end()), named.end());

    // An unfinished result leaves nothing: no claim, no partial file.
    {
        auto dropped = StagedOutput::claim_named(folder, "dropped", "mp4").release_value();
        write_file(dropped.partial_path(), "half");
    }
    write_file(home.root() / "source.txt", "content");
    auto copy = copy_to_unique_output_path(home.root() / "source.txt", folder, "race", "wav").value();
    // The eight threads took race.wav and race-2 to race-8, so the next free number is 9.
    EXPECT_EQ(copy, folder / "race-9.wav");
    EXPECT_EQ(read_file(copy), "content");
    EXPECT_TRUE(copy_to_unique_output_path(home.root() / "absent.txt", folder, "gone", "wav").is_error());
    std::vector<std::string> names;
    for (auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    for (auto& name : names)
        EXPECT_FALSE(name.starts_with(".") || name.starts_with("dropped") || name.starts_with("gone")) << name;

    // A leading dash would read as an option on the ffmpeg command line; the absolute path avoids
    // that.
    EXPECT_EQ(plain_media_path("-i.mp4"), fs::current_path() / "-i.mp4");
    EXPECT_EQ(plain_media_path("/a/./b/../c.mp4"), fs::path("/a/c.mp4"));
}
