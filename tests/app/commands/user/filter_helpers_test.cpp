#include <app/commands/video/video_fixture.h>
#include <commands/user/filter_helpers.h>
#include <commands/user/output_files.h>
#include <platform/fonts.h>

using namespace vorlane;
using namespace vorlane::testing;

TEST(FilterHelpers, VolumeCurve)
{
    struct Case {
        double percent;
        double gain;
    } cases[] = { { 0, 0 }, { 30, 0.027 }, { 50, 0.125 }, { 100, 1 }, { 150, 1 }, { -20, 0 }, { std::nan(""), 0 } };
    for (auto& c : cases)
        EXPECT_NEAR(volume_percent_to_gain(c.percent), c.gain, 1e-12) << c.percent;
}

TEST(FilterHelpers, FilterPathsSurviveBothParsers)
{
    EXPECT_EQ(escape_filter_path("C:\\Windows\\Fonts\\msyh.ttc"), "C\\:/Windows/Fonts/msyh.ttc");
    EXPECT_EQ(escape_filter_path("/a/it's.ttf"), "/a/it'\\\\\\''s.ttf");
    EXPECT_EQ(escape_filter_path("/plain/font.ttf"), "/plain/font.ttf");

    // A folder whose name holds every character that means something to the
    // filter graph or to an option list: ffmpeg must still find the files
    // (a text file or a subtitle file that is not found fails the run).
    ScopedHome home;
    auto folder = home.root() / "it's: [a],b;c=d%{x}";
    fs::create_directories(folder);
    auto font = folder / "font: 'x'.ttf";
    fs::copy_file(platform::system_font_file("arial.ttf"), font);
    write_file(folder / "text.txt", "Hello");
    write_file(folder / "subs.ass", "[Script Info]\nScriptType: v4.00+\nPlayResX: 64\nPlayResY: 64\n\n[Events]\nFormat: Layer, Start, End, Style, Text\n");
    auto graph = fmt::format("drawtext=fontfile='{}':textfile='{}':expansion=none:fontsize=20,ass=filename='{}'", escape_filter_path(font),
        escape_filter_path(folder / "text.txt"), escape_filter_path(folder / "subs.ass"));
    ffmpeg({ "-f", "lavfi", "-i", "color=c=black:s=64x64:d=0.04", "-vf", graph, "-frames:v", "1", "-f", "null", "-" });
    auto missing = run_program("ffmpeg", { "-nostdin", "-v", "error", "-f", "lavfi", "-i", "color=c=black:s=64x64:d=0.04", "-vf",
                                             fmt::format("drawtext=textfile='{}'", escape_filter_path(folder / "none: 'y'.txt")), "-f", "null", "-" });
    EXPECT_NE(missing.exit_code, 0) << "a path that does not exist is not found";
}

TEST(FilterHelpers, WindowsFontNamesMapOntoLocalFonts)
{
    ScopedHome home;
    auto own = home.root() / "MyFont.ttf";
    write_file(own, "font bytes");
    auto sans = platform::system_font_file("msyh.ttc");
    auto bold = platform::system_font_file("msyhbd.ttc");
    auto serif = platform::system_font_file("simsun.ttc");
    struct Case {
        std::string family;
        fs::path file;
    } cases[] = {
        { own.string(), own },
        { "Microsoft YaHei", sans },
        { "Microsoft YaHei Bold", bold },
        { "思源黑体", bold },
        { "方正粗宋", bold },
        { "Songti SC", serif },
        { "Noto Serif SC", serif },
        { "衬线体", serif },
        { "PingFang SC, sans-serif", sans },
        { "MyFont.ttf", sans },
        { (home.root() / "missing.ttf").string(), sans },
    };
    for (auto& c : cases)
        EXPECT_EQ(resolve_windows_font_file(c.family), std::optional(c.file)) << c.family;
}

TEST(OutputFiles, ClaimsNeverShareAName)
{
    ScopedHome home;
    auto folder = home.root() / "out";
    fs::create_directories(folder);
    write_file(folder / "result.mp4", "an earlier result");
    auto first = StagedOutput::claim(folder, "result", "mp4");
    auto second = StagedOutput::claim(folder, "../result", "mp4");
    ASSERT_TRUE(first.has_value() && second.has_value());
    EXPECT_EQ(first.value().path(), folder / "result-2.mp4");
    EXPECT_EQ(second.value().path().parent_path(), folder);
    EXPECT_NE(second.value().path(), first.value().path());
    EXPECT_TRUE(first.value().partial_path().string().ends_with(".mp4"));
    write_file(first.value().partial_path(), "new");
    EXPECT_EQ(read_file(first.value().path()), "") << "the claim stays empty until the result is complete";
    ASSERT_FALSE(first.value().commit().is_error());
    EXPECT_EQ(read_file(folder / "result-2.mp4"), "new");
    {
        auto abandoned = std::move(second.value());
        write_file(abandoned.partial_path(), "half");
    }
    EXPECT_EQ(folder_entries(folder), (std::vector<std::string> { "result-2.mp4", "result.mp4" })) << "an unfinished claim leaves nothing";
    EXPECT_EQ(read_file(folder / "result.mp4"), "an earlier result");
    EXPECT_TRUE(StagedOutput::claim(home.root() / "missing", "x", "mp4").error().message.starts_with("Failed to create output file in "));
}

TEST(OutputFiles, NamedClaimsKeepTheUsersName)
{
    ScopedHome home;
    auto folder = home.root() / "out";
    fs::create_directories(folder);
    std::string long_stem;
    for (int i = 0; i < 100; ++i)
        long_stem += "长";
    struct Case {
        std::string stem;
        std::string name;
    } cases[] = {
        { "照片 1_去水印", "照片 1_去水印.jpg" },
        { "照片 1_去水印", "照片 1_去水印-2.jpg" },
        { "../上层", "_______.jpg" },
        { ".隐藏", "______.jpg" },
        { long_stem, long_stem.substr(0, 180) + ".jpg" },
    };
    for (auto& c : cases) {
        auto claimed = StagedOutput::claim_named(folder, c.stem, "jpg");
        ASSERT_TRUE(claimed.has_value()) << claimed.error().message;
        EXPECT_EQ(claimed.value().path(), folder / c.name) << c.stem;
        EXPECT_TRUE(claimed.value().partial_path().filename().string().starts_with(".")) << "the partial file is hidden";
        write_file(claimed.value().partial_path(), c.stem);
        ASSERT_FALSE(claimed.value().commit().is_error());
    }
    EXPECT_EQ(read_file(folder / "照片 1_去水印.jpg"), "照片 1_去水印");
}
