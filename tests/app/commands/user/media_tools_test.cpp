#include <commands/user/command_utils.h>
#include <commands/user/media_tools.h>
#include <fmt/format.h>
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
    for (auto& c : cases)
        EXPECT_EQ(summarize_ffmpeg_error(c.text, c.repeated), c.summary) << c.name;

    // Characters, not bytes: the tails keep whole characters.
    std::string chinese;
    for (int i = 0; i < 2000; ++i)
        chinese += "音";
    EXPECT_EQ(summarize_ffmpeg_error("x" + chinese), last_characters(chinese, 1500));
    EXPECT_EQ(last_characters(chinese, 1500).size(), 1500u * 3);
    std::string errors;
    for (int i = 0; i < 300; ++i)
        errors += fmt::format("Error {:03}\n", i);
    auto summary = summarize_ffmpeg_error(errors);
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
    EXPECT_DOUBLE_EQ(silences[1].end, 10.0);
    // An "e" without digits ends the number.
    silences = parse_silence_report("silence_start: 2e\nsilence_end: 3", 10.0);
    ASSERT_EQ(silences.size(), 1u);
    EXPECT_DOUBLE_EQ(silences[0].start, 2.0);
}

TEST(MediaTools, ClaimsOutputNames)
{
    ScopedHome home;
    auto folder = home.root() / "out";
    fs::create_directories(folder);
    EXPECT_EQ(unique_output_path(folder, "talk-音效-01", "mp3").value(), folder / "talk-音效-01.mp3");
    EXPECT_EQ(unique_output_path(folder, "talk-音效-01", "mp3").value(), folder / "talk-音效-01-2.mp3");
    // A link of that name is never written through, even when it dangles.
    fs::create_symlink(home.root() / "elsewhere.mp3", folder / "talk-音效-01-3.mp3");
    EXPECT_EQ(unique_output_path(folder, "talk-音效-01", "mp3").value(), folder / "talk-音效-01-4.mp3");
    EXPECT_FALSE(fs::exists(home.root() / "elsewhere.mp3"));
    EXPECT_TRUE(unique_output_path(home.root() / "missing", "a", "mp3").is_error());

    // Claims racing for one name all get names of their own.
    std::vector<fs::path> claimed(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < claimed.size(); ++i)
        threads.emplace_back([&, i] { claimed[i] = unique_output_path(folder, "race", "wav").value(); });
    for (auto& thread : threads)
        thread.join();
    std::sort(claimed.begin(), claimed.end());
    EXPECT_EQ(std::unique(claimed.begin(), claimed.end()), claimed.end());

    write_file(home.root() / "source.txt", "content");
    auto copy = copy_to_unique_output_path(home.root() / "source.txt", folder, "race", "wav").value();
    EXPECT_EQ(copy, folder / "race-9.wav");
    EXPECT_EQ(read_file(copy), "content");
    EXPECT_TRUE(copy_to_unique_output_path(home.root() / "absent.txt", folder, "gone", "wav").is_error());
    EXPECT_FALSE(fs::exists(folder / "gone.wav"));

    EXPECT_EQ(plain_media_path("-i.mp4"), fs::current_path() / "-i.mp4");
    EXPECT_EQ(plain_media_path("/a/./b/../c.mp4"), fs::path("/a/c.mp4"));
}
