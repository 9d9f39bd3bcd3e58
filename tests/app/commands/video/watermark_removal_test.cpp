/*
 * Runs the picture and video watermark removal commands on media that ffmpeg renders on the spot,
 * then judges the decoded result against a clean copy of the same gradient. A test renders the
 * clean file, draws white boxes on a second one, passes the boxes as regions and measures what is
 * left of them. Picture calls go through the shared reply and call_all helpers, while successful
 * and canceled video runs use an in-process runner whose task events can be read or intercepted.
 * Folder listings close the refusal and cancel tests, since a stray output there is a failure too.
 */
#include "video_fixture.h"

#include <atomic>
#include <commands/tasks.h>
#include <commands/video/watermark_removal.h>
#include <platform/process.h>
#include <state/app_state.h>
#include <support/app_fixture.h>

using namespace vorlane;
using namespace vorlane::testing;

namespace {

// A gradient both ways, so a fill that only copies one side shows.
constexpr const char* gradient_source = "gradients=s=320x240:c0=0x204080:c1=0xE0B040:x0=0:y0=0:x1=319:y1=239:nb_colors=2:speed=0.00001:seed=1";

// Averages the absolute difference of the first three channels, so a change in a fourth one would
// go unseen. White against the gradient's dark end (32, 64, 128) gives (223 + 191 + 127) / 3,
// about 180.
double channel_difference(const Frame& a, const Frame& b, int x, int y)
{
    auto p = a.at(x, y), q = b.at(x, y);
    return (std::abs(p[0] - q[0]) + std::abs(p[1] - q[1]) + std::abs(p[2] - q[2])) / 3.0;
}

// The parameters are Json rather than int so that a refusal case can pass a string such as "a" for
// x and still build the region the same way.
Json rect(Json x, Json y, Json width, Json height) { return { { "x", x }, { "y", y }, { "width", width }, { "height", height } }; }

struct Difference {
    double mean = 0;
    // The worst pixel by its channel average, not the worst single channel. It catches a small
    // leftover that the mean over a large box would hide.
    double max = 0;
};
// The end coordinates are exclusive: 100, 80, 160, 120 covers the 60x40 box, 2400 pixels. The
// rectangle has to lie inside both frames, as nothing is clipped here.
Difference difference_in(const Frame& a, const Frame& b, int x0, int y0, int x1, int y1)
{
    Difference found;
    int count = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x, ++count) {
            auto d = channel_difference(a, b, x, y);
            found.mean += d;
            found.max = std::max(found.max, d);
        }
    // An empty rectangle divides by 1 and yields a mean of 0 instead of NaN. It would therefore
    // pass any upper limit, so callers must pass a real area.
    found.mean /= std::max(count, 1);
    return found;
}

struct WatermarkTest : ::testing::Test {
    ScopedHome home;
    // The folder name is not ASCII, so every path built from it takes multi-byte characters
    // through the commands and ffmpeg.
    fs::path media = home.root() / "素材";

    void SetUp() override { fs::create_directories(media); }

    // The clean gradient and the same with a white box, as `pixel_format` pictures.
    std::pair<fs::path, fs::path> boxed_picture(const std::string& name, const std::string& pixel_format = "rgb24", const std::vector<std::string>& encoding = {})
    {
        auto clean = media / ("clean-" + name);
        auto boxed = media / name;
        std::vector<std::string> first = { "-f", "lavfi", "-i", gradient_source, "-frames:v", "1", "-pix_fmt", pixel_format };
        first.insert(first.end(), encoding.begin(), encoding.end());
        first.push_back(clean.string());
        ffmpeg(first);
        // The boxed picture is made from the finished clean file, not from a second rendering, so
        // the two differ by the box alone apart from coding loss. The format filter comes after
        // drawbox to bring the frame back to the requested pixel format before encoding.
        std::vector<std::string> second = { "-i", clean.string(), "-vf", "drawbox=x=100:y=80:w=60:h=40:color=white:t=fill,format=" + pixel_format, "-pix_fmt",
            pixel_format };
        second.insert(second.end(), encoding.begin(), encoding.end());
        second.push_back(boxed.string());
        ffmpeg(second);
        return { clean, boxed };
    }
    // Matches the drawbox numbers in boxed_picture exactly; a change to one needs the same change
    // in the other.
    static Json box_rect() { return Json::array({ rect(100, 80, 60, 40) }); }
};

}

TEST_F(WatermarkTest, PictureBoxIsFilledFromItsSurroundingsAndTheRestKept)
{
    // The feather band of a 320-pixel picture is 2 pixels wide; beyond it no
    // pixel may change.
    constexpr int band = 2;
    struct Case {
        std::string name;
        std::string pixel_format;
        // An empty string skips the pixel format check, as the webp case does; its input format is
        // still set by pixel_format.
        std::string output_pixel_format;
        std::vector<std::string> encoding;
    } cases[] = {
        { "渐变.png", "rgb24", "rgb24", {} },
        { "透明.png", "rgba", "rgba", {} },
        { "灰度.png", "gray16be", "gray16be", {} },
        { "位图.bmp", "bgr24", "bgr24", {} },
        { "无损.webp", "bgra", "", { "-lossless", "1" } },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto [clean, boxed] = boxed_picture(c.name, c.pixel_format, c.encoding);
        auto reply = vorlane::testing::reply("remove_watermark", { { "imagePath", boxed.string() }, { "regions", box_rect() } });
        auto stem = fs::path(c.name).stem().string();
        // The suffix goes between stem and extension: 渐变.png is expected to become 渐变_去水印.png in
        // the same folder.
        auto output = media / (stem + "_去水印" + fs::path(c.name).extension().string());
        EXPECT_EQ(reply, Json({ { "success", true }, { "outputPath", output.string() }, { "width", 320 }, { "height", 240 } }));
        auto streams = streams_of(probe(output), "video");
        ASSERT_EQ(streams.size(), 1u);
        if (!c.output_pixel_format.empty()) {
            EXPECT_EQ(streams[0].value("pix_fmt", ""), c.output_pixel_format) << "the picture keeps its own format";
        }
        // The leading bytes identify the file type by content. The extension alone would look
        // right even if the picture had been written in another format.
        EXPECT_EQ(read_file(output).substr(0, 2), read_file(boxed).substr(0, 2));

        auto before = frame_of(boxed), after = frame_of(output), reference = frame_of(clean);
        auto inside = difference_in(after, reference, 100, 80, 160, 120);
        EXPECT_LT(inside.mean, 4.0) << "the box is the gradient again";
        EXPECT_LT(inside.max, 24.0);
        // Guards the two limits above: if the box had not been drawn, an output identical to the
        // input would satisfy them without any removal.
        EXPECT_GT(difference_in(before, reference, 100, 80, 160, 120).mean, 60.0) << "the fixture has its box";
        size_t changed = 0;
        for (int y = 0; y < 240; ++y)
            for (int x = 0; x < 320; ++x) {
                // With a band of 2 this exempts x from 98 to 161 and y from 78 to 121, the box
                // plus two pixels on each side.
                bool near = x >= 100 - band && x < 160 + band && y >= 80 - band && y < 120 + band;
                // Compares with the boxed input and demands equality, so an output saved with loss
                // fails here even where the eye sees no change.
                if (!near && before.at(x, y) != after.at(x, y))
                    ++changed;
            }
        EXPECT_EQ(changed, 0u) << "pixels beyond the feather band keep their values";
    }

    // A second run never replaces the first result.
    auto [clean, boxed] = boxed_picture("渐变.png");
    // The loop has already left this result in the folder. Its bytes are read before the second
    // run, which must then pick a free name, with -2 placed before the extension.
    auto first = read_file(media / "渐变_去水印.png");
    auto again = vorlane::testing::reply("remove_watermark", { { "imagePath", boxed.string() }, { "regions", box_rect() } });
    EXPECT_EQ(again["outputPath"], (media / "渐变_去水印-2.png").string());
    EXPECT_EQ(read_file(media / "渐变_去水印.png"), first);
}

TEST_F(WatermarkTest, PhotoGoesToTheChosenFolderUnderItsOwnExtension)
{
    auto clean = media / "clean.jpg";
    auto photo = media / "照片.JPEG";
    ffmpeg({ "-f", "lavfi", "-i", gradient_source, "-frames:v", "1", "-q:v", "2", clean.string() });
    // Codec and muxer are named outright, so the upper-case .JPEG ending plays no part in how
    // ffmpeg writes the input.
    ffmpeg({ "-i", clean.string(), "-vf", "drawbox=x=10:y=10:w=50:h=30:color=white:t=fill", "-q:v", "2", "-c:v", "mjpeg", "-f", "image2", photo.string() });
    // Neither folder level has been created, so the command has to make both.
    auto chosen = home.root() / "输出" / "新建";
    // Two boxes that meet and one at the picture's corner.
    Json regions = Json::array({ rect(10, 10, 30, 30), rect(35, 10, 25, 30), rect(290, 220, 30, 20) });
    auto reply = vorlane::testing::reply("remove_watermark", { { "imagePath", photo.string() }, { "regions", regions }, { "outputDir", chosen.string() } });
    auto output = chosen / "照片_去水印.JPEG";
    EXPECT_EQ(reply["outputPath"], output.string());
    EXPECT_EQ(read_file(output).substr(0, 3), "\xff\xd8\xff");
    auto inside = difference_in(frame_of(output), frame_of(clean), 10, 10, 60, 40);
    // The limit is looser than for the lossless pictures because input, reference and output all
    // carry JPEG loss.
    EXPECT_LT(inside.mean, 6.0);
    EXPECT_EQ(folder_entries(media), (std::vector<std::string> { "clean.jpg", "照片.JPEG" })) << "nothing beside the input";
}

// Each case is meant to break one rule and is compared with the full message. The closing folder
// listing then shows that none of the refused calls left a file behind.
TEST_F(WatermarkTest, PictureRefusalsWriteNothing)
{
    auto [clean, boxed] = boxed_picture("图.png");
    auto text = media / "假图.png";
    // The name ends in .png but the content is text, so a check of the extension alone would let
    // it through.
    write_file(text, "not a picture at all, only text");
    // The task is only created here; its cancellation is the first call of the batch below, so the
    // case that uses this id meets a task already canceled.
    auto canceled = vorlane::testing::reply("task_create", { { "input", { { "biz", "watermark_removal" } } } })["id"].get<std::string>();
    Json many = Json::array();
    // Makes 21 regions, one above the limit of 20. The last spans x 20 to 24, well inside the
    // picture, so the count is the only thing wrong.
    for (int i = 0; i < 21; ++i)
        many.push_back(rect(i, 0, 5, 5));
    // Edge cases sit one step past the limit: a region at x 300 with width 21 ends at 321 in a
    // 320-pixel picture, while its bottom at 210 still fits. Region numbers in the messages count
    // from 1.
    struct Case {
        Json args;
        std::string error;
    } cases[] = {
        { { { "imagePath", (media / "没有.png").string() }, { "regions", box_rect() } }, "图片不存在：" + (media / "没有.png").string() },
        { { { "imagePath", "" }, { "regions", box_rect() } }, "请先选择图片" },
        { { { "imagePath", text.string() }, { "regions", box_rect() } }, "所选文件不是图片（支持 PNG、JPG、BMP、WebP）：假图.png" },
        { { { "imagePath", boxed.string() } }, "请先框选水印区域" },
        { { { "imagePath", boxed.string() }, { "regions", Json::array() } }, "请先框选水印区域" },
        { { { "imagePath", boxed.string() }, { "regions", "100,80" } }, "水印区域格式不正确" },
        { { { "imagePath", boxed.string() }, { "regions", many } }, "水印区域最多 20 个，当前 21 个" },
        { { { "imagePath", boxed.string() }, { "regions", Json::array({ rect(1, 1, 5, 5), rect("a", 1, 5, 5) }) } }, "第 2 个水印区域格式不正确" },
        { { { "imagePath", boxed.string() }, { "regions", Json::array({ rect(1, 1, 0, 5) }) } }, "第 1 个水印区域的宽和高必须大于 0" },
        { { { "imagePath", boxed.string() }, { "regions", Json::array({ rect(1, 1, 5, -3) }) } }, "第 1 个水印区域的宽和高必须大于 0" },
        { { { "imagePath", boxed.string() }, { "regions", Json::array({ rect(1, 1, 5, 5), rect(300, 200, 21, 10) }) } }, "第 2 个水印区域超出图片范围（图片 320×240）" },
        { { { "imagePath", boxed.string() }, { "regions", Json::array({ rect(-1, 0, 5, 5) }) } }, "第 1 个水印区域超出图片范围（图片 320×240）" },
        { { { "imagePath", boxed.string() }, { "regions", box_rect() }, { "outputDir", "相对/目录" } }, "输出文件夹必须是完整路径：相对/目录" },
        { { { "imagePath", boxed.string() }, { "regions", box_rect() }, { "taskId", canceled } }, "Task canceled" },
    };
    std::vector<std::pair<std::string, Json>> calls = { { "task_cancel", { { "taskId", canceled } } } };
    for (auto& c : cases)
        calls.emplace_back("remove_watermark", c.args);
    auto outcomes = call_all(calls);
    ASSERT_TRUE(outcomes[0].ok) << outcomes[0].error;
    // The cancel call holds outcome 0, which shifts the answer of case i to i + 1.
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(outcomes[i + 1].error, cases[i].error) << cases[i].args.dump();
    EXPECT_EQ(folder_entries(media), (std::vector<std::string> { "clean-图.png", "假图.png", "图.png" }));
}

namespace {

// The commands run in this process with a task row, so the row's events and
// its cancellation can be watched while ffmpeg works.
struct VideoTaskApp {
    ScopedHome& home;
    TestApp app;
    AppState state;
    explicit VideoTaskApp(ScopedHome& home)
        : home(home)
    {
        state.temp_dir = home.temp_dir() / "vorlane-temp";
        state.ffmpeg_path = platform::find_program("ffmpeg").value_or("ffmpeg");
        state.ffprobe_path = platform::find_program("ffprobe").value_or("ffprobe");
        // The handle stores the address of this object's own member, so the runner has to stay in
        // place while commands run, and the paths above are set before the first call.
        app.handle.state = &state;
    }
    // Creates a task row, moves it to running and returns its id. Call it before the removal whose
    // progress is to be observed.
    std::string running_task()
    {
        auto id = app.call(task_commands(), "task_create", { { "input", { { "biz", "video_watermark_removal" } } } }).value()["id"].get<std::string>();
        EXPECT_FALSE(app.call(task_commands(), "task_update_status", { { "input", { { "taskId", id }, { "status", "running" } } } }).is_error());
        // Empties the event list, so that a later take() returns what the removal emitted and not
        // the events of this preparation.
        app.events.take();
        return id;
    }
    // Hands back the Result unopened, so tests can inspect success and refusal alike. A taskId is
    // optional: the odd-sized video is processed without one.
    Result<Json> remove(Json args) { return app.call(watermark_removal_commands(), "remove_video_watermark", std::move(args)); }
};

// A slowly turning gradient with a tone; `logos` draws the watermarks.
fs::path gradient_video(const fs::path& path, double seconds, const std::string& size, const std::string& logos)
{
    // The gradient moves, so frames may only be compared at the same time stamp. The fixed seed
    // makes two calls with equal length and size render the same background, which is what lets
    // the clean video serve as reference.
    std::string source = fmt::format("gradients=s={}:r=25:d={}:c0=0x204080:c1=0xE0B040:x0=0:y0=0:x1=319:y1=239:nb_colors=2:speed=0.02:seed=3", size, seconds);
    std::vector<std::string> arguments = { "-f", "lavfi", "-i", source, "-f", "lavfi", "-i", fmt::format("sine=f=330:d={}", seconds) };
    // The filter must be added before the output path, because ffmpeg applies options to the file
    // that follows them. An empty string leaves the picture clean.
    if (!logos.empty())
        arguments.insert(arguments.end(), { "-vf", logos });
    arguments.insert(arguments.end(), { "-c:v", "libx264", "-preset", "ultrafast", "-crf", "12", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", path.string() });
    ffmpeg(arguments);
    return path;
}

}

TEST_F(WatermarkTest, VideoLogoIsGoneFromEveryFrameWithDurationAndSoundKept)
{
    VideoTaskApp runner(home);
    // One logo in the picture and one in the corner, touching both edges.
    auto logos = "drawbox=x=140:y=100:w=60:h=30:color=white:t=fill,drawbox=x=0:y=0:w=50:h=24:color=white:t=fill";
    auto clean = gradient_video(media / "clean.mp4", 10, "320x240", "");
    auto video = gradient_video(media / "带水印.mp4", 10, "320x240", logos);
    auto task = runner.running_task();
    // Both regions reach 4 pixels past the logo on its inner sides, for example x 136 to 203
    // around 140 to 199. Lossy 4:2:0 video smears a hard white edge slightly outwards, and a tight
    // region would leave that fringe.
    Json regions = Json::array({ rect(136, 96, 68, 38), rect(0, 0, 54, 28) });
    auto reply = runner.remove({ { "videoPath", video.string() }, { "regions", regions }, { "taskId", task } });
    ASSERT_FALSE(reply.is_error()) << reply.error().message;
    auto output = media / "带水印_去水印.mp4";
    EXPECT_EQ(reply.value()["outputPath"], output.string());
    EXPECT_NEAR(reply.value()["duration"].get<double>(), 10.0, 0.1);
    auto probed = probe(output);
    EXPECT_NEAR(duration_of(probed), duration_of(probe(video)), 0.1);
    ASSERT_EQ(streams_of(probed, "audio").size(), 1u);
    EXPECT_EQ(stream_md5(output, "0:a:0"), stream_md5(video, "0:a:0")) << "the sound is carried over as it was";
    EXPECT_EQ(folder_entries(media), (std::vector<std::string> { "clean.mp4", "带水印.mp4", "带水印_去水印.mp4" })) << "no partial file is left";

    // Samples near the start, the middle and near the end, so a removal that covers only part of
    // the running time is noticed.
    for (double at : { 0.5, 5.0, 9.5 }) {
        SCOPED_TRACE(at);
        auto after = frame_of(output, at), reference = frame_of(clean, at), before = frame_of(video, at);
        EXPECT_GT(difference_in(before, reference, 140, 100, 200, 130).mean, 40.0) << "the fixture has its logo";
        EXPECT_LT(difference_in(after, reference, 140, 100, 200, 130).mean, 4.0) << "the logo is gone";
        // Nothing beyond the corner tells what lay under it: the fill comes
        // from two sides only, so it is held less tightly.
        EXPECT_LT(difference_in(after, reference, 0, 0, 50, 24).mean, 8.0) << "the corner logo is gone too";
        // A low mean could still hide a few bright remains. Of the corner's 50 x 24 = 1200 pixels,
        // fewer than 12 may be nearly white.
        EXPECT_LT(share_of(after, 0, 0, 50, 24, [](auto p) { return p[0] > 230 && p[1] > 230 && p[2] > 230; }), 0.01);
        // Rows from 140 down lie below both regions, the lower of which ends at 134. Video is
        // encoded again, so a small mean is allowed here where the picture test demands equality.
        EXPECT_LT(difference_in(after, reference, 0, 140, 320, 240).mean, 3.0) << "the rest of the picture is untouched";
    }

    // The row went forward in whole percents below 100; the page ends it.
    std::vector<int64_t> percents;
    // running_task emptied the list beforehand, so every event here must be a progress report of
    // this one removal.
    for (auto& [name, record] : runner.app.events.take()) {
        EXPECT_EQ(name, "task://status");
        EXPECT_EQ(record["status"], "running");
        percents.push_back(record["progress"].get<int64_t>());
    }
    ASSERT_FALSE(percents.empty());
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
    EXPECT_GT(percents.back(), 50);
    EXPECT_LE(percents.back(), 99);
    auto row = runner.app.call(task_commands(), "task_get", { { "taskId", task } }).value();
    EXPECT_EQ(row["currentStep"], "去除水印");
    // The stored row has to agree with the last event sent, so a page that reloads sees the same
    // progress as one that listened.
    EXPECT_EQ(row["progress"], percents.back());

    // An odd-sized frame comes out one line smaller, logo removed all the same.
    auto odd = media / "odd.mkv";
    ffmpeg({ "-f", "lavfi", "-i", "gradients=s=161x121:d=1:c0=0x204080:c1=0xE0B040:seed=3,drawbox=x=60:y=40:w=30:h=20:color=white:t=fill", "-c:v", "ffv1",
        odd.string() });
    // The region leaves 2 pixels around the box: x 58 to 91 against 60 to 89, y 38 to 61 against
    // 40 to 59. It is given in coordinates of the 161x121 input.
    auto small = runner.remove({ { "videoPath", odd.string() }, { "regions", Json::array({ rect(58, 38, 34, 24) }) } });
    ASSERT_FALSE(small.is_error()) << small.error().message;
    auto frame = frame_of(small.value()["outputPath"].get<std::string>(), 0.5);
    EXPECT_EQ(frame.width, 160);
    EXPECT_EQ(frame.height, 120);
    EXPECT_LT(share_of(frame, 60, 40, 90, 60, [](auto p) { return p[0] > 240 && p[1] > 240 && p[2] > 240; }), 0.01);
}

namespace {

// Cancels the task the moment its first progress arrives, as the page's
// cancel button would while ffmpeg works.
class CancelOnProgress final : public shell::EventSink {
public:
    explicit CancelOnProgress(TestApp& app)
        : m_app(app)
    {
    }
    void emit(const std::string& event, Json payload) override
    {
        // The exchange stands last so that an unrelated event cannot use up the flag. It is set
        // before the cancel call below, so events raised by that call return at once instead of
        // canceling again.
        if (event != "task://status" || payload.value("status", "") != "running" || m_canceled.exchange(true))
            return;
        auto canceled = m_app.call(task_commands(), "task_cancel", { { "taskId", payload["id"] } });
        EXPECT_FALSE(canceled.is_error());
    }
    bool canceled() const { return m_canceled; }

private:
    TestApp& m_app;
    // Atomic so that the exchange in emit admits a single caller even if events arrive from more
    // than one thread.
    std::atomic<bool> m_canceled = false;
};

}

TEST_F(WatermarkTest, CancelStopsTheVideoAndLeavesNothing)
{
    VideoTaskApp runner(home);
    auto video = gradient_video(media / "长视频.mp4", 30, "320x240", "drawbox=x=140:y=100:w=60:h=30:color=white:t=fill");
    auto task = runner.running_task();
    CancelOnProgress cancel(runner.app);
    // The sink is swapped in only after running_task, whose own change to running could otherwise
    // trigger the cancel before the removal starts.
    runner.app.handle.events = &cancel;
    auto reply = runner.remove({ { "videoPath", video.string() }, { "regions", Json::array({ rect(136, 96, 68, 38) }) }, { "taskId", task } });
    ASSERT_TRUE(reply.is_error());
    EXPECT_EQ(reply.error().message, "Task canceled");
    // Shows that the run had really reported progress, so the error above came from stopping work
    // under way and not from an early refusal.
    EXPECT_TRUE(cancel.canceled());
    EXPECT_EQ(folder_entries(media), (std::vector<std::string> { "长视频.mp4" })) << "neither the claimed name nor the staged file stays";
    auto row = runner.app.call(task_commands(), "task_get", { { "taskId", task } }).value();
    EXPECT_EQ(row["status"], "canceled") << "late progress does not revive the row";
}

TEST_F(WatermarkTest, VideoRefusalsWriteNothing)
{
    auto video = gradient_video(media / "片.mp4", 1, "320x240", "");
    auto [clean, picture] = boxed_picture("图.png");
    auto renamed = media / "图片改名.mp4";
    // PNG data under an .mp4 name: ffmpeg could decode it as a picture, yet the command must
    // refuse it as a video.
    fs::copy_file(picture, renamed);
    auto broken = media / "坏.mp4";
    // The length 12 is needed because the text begins with zero bytes, where a plain C string
    // would end. The literal is split after \x18 since the f of ftyp is a hex digit and would be
    // read as part of the escape.
    write_file(broken, std::string("\0\0\0\x18" "ftypmp42", 12) + std::string(4000, 'x'));
    // Valid for a 320x240 frame, so in the first three cases only the file itself can be the
    // reason for refusal.
    Json inside = Json::array({ rect(10, 10, 20, 20) });
    struct Case {
        Json args;
        std::string error;
    } cases[] = {
        { { { "videoPath", (media / "无.mp4").string() }, { "regions", inside } }, "视频不存在：" + (media / "无.mp4").string() },
        { { { "videoPath", renamed.string() }, { "regions", inside } }, "所选文件不是视频：图片改名.mp4" },
        { { { "videoPath", broken.string() }, { "regions", inside } }, "所选文件不是视频：坏.mp4" },
        { { { "videoPath", video.string() }, { "regions", Json::array() } }, "请先框选水印区域" },
        { { { "videoPath", video.string() }, { "regions", Json::array({ rect(310, 10, 20, 20) }) } },
            "第 1 个水印区域超出视频画面范围（画面 320×240）" },
    };
    std::vector<std::pair<std::string, Json>> calls;
    for (auto& c : cases)
        calls.emplace_back("remove_video_watermark", c.args);
    auto outcomes = call_all(calls);
    // No cancel call leads this batch, so outcome and case share the same index.
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(outcomes[i].error, cases[i].error) << cases[i].args.dump();
    EXPECT_EQ(folder_entries(media), (std::vector<std::string> { "clean-图.png", "图.png", "图片改名.mp4", "坏.mp4", "片.mp4" }));
}
