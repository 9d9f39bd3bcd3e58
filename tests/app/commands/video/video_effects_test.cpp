/*
 * Tests the commands that take frames from videos, cut out persons, save and draw covers, and
 * handle watermark folders. Pictures are made by ffmpeg with known colours at known places, sent
 * through a command, and judged by single pixels of the file that comes back. Each test has its
 * own home, and external programs are replaced through environment variables passed with the call;
 * one test runs the real cutout script instead.
 */
#include "video_fixture.h"

#include <commands/security.h>
#include <commands/video/video_effects.h>
#include <support/http_stand_in.h>
#include <sys/stat.h>

using namespace vorlane;
using namespace vorlane::testing;

namespace {

struct VideoEffectsTest : ::testing::Test {
    // Must stay the first member: the two paths below are built from it, and members are
    // initialised in the order they are declared.
    ScopedHome home;
    fs::path media = home.root() / "media";
    fs::path covers = home.data_dir() / "generated-covers";

    void SetUp() override { fs::create_directories(media); }

    // A red "person" on a green backdrop: 64 x 48 in a 160 x 120 picture.
    fs::path person_picture(const std::string& name = "person.png")
    {
        auto path = media / name;
        // The person covers x 48 to 111 and y 36 to 83. The tests rely on this: (80, 60) lies
        // inside, (5, 5) is backdrop, and (45, 60) is three pixels left of the edge.
        ffmpeg({ "-f", "lavfi", "-i", "color=c=0x20C040:s=160x120,drawbox=x=48:y=36:w=64:h=48:color=0xD03020:t=fill", "-frames:v", "1", path.string() });
        return path;
    }
    fs::path person_video()
    {
        auto path = media / "person.mp4";
        // Full colour resolution and lossless encoding keep the green even up to the person's
        // edge, so that keying by colour still works on a video frame.
        ffmpeg({ "-f", "lavfi", "-i", "color=c=0x20C040:s=160x120:r=25:d=1,drawbox=x=48:y=36:w=64:h=48:color=0xD03020:t=fill", "-c:v", "libx264", "-preset",
            "ultrafast", "-pix_fmt", "yuv444p", "-crf", "0", path.string() });
        return path;
    }
    // The test's own cutout tool in a resource folder: green keyed out by
    // ffmpeg; CUTOUT_MODE makes it fail or leave a picture of the wrong size.
    std::map<std::string, std::string> test_tool()
    {
        // The program looks for its tool at this place below the resource folder, and the returned
        // variable points it to that folder.
        auto tool = home.root() / "res" / "native-tools" / "extract_cover_person";
        fs::create_directories(tool.parent_path());
        // Writes down its arguments for the test to check. `$2` and `$4` are the input and output
        // paths, as the call has the form `--input in --output out`. The failing mode prints a
        // link with a token in it, which lets a test see what becomes of links in error messages.
        write_file(tool, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + (home.root() / "tool-args.txt").string() + "'\n"
                "case \"$CUTOUT_MODE\" in\n"
                "  fail) echo 'segmentation failed, see https://models.example.com/report?token=s3cr3t' >&2; exit 3;;\n"
                "  small) exec ffmpeg -nostdin -v error -y -i \"$2\" -vf scale=10:10,format=rgba \"$4\";;\n"
                "esac\n"
                "exec ffmpeg -nostdin -v error -y -i \"$2\" -vf colorkey=0x20C040:0.2:0,format=rgba \"$4\"\n");
        ::chmod(tool.c_str(), 0755);
        return { { "VORLANE_RESOURCE_INSTALL_DIR", (home.root() / "res").string() } };
    }
    // With the default stroke and blur of 0 the result is the bare cutout.
    static Json cutout_args(const std::string& key, const std::string& value, double stroke = 0, double blur = 0)
    {
        return { { key, value }, { "strokeColor", "#ffffff" }, { "strokeWidth", stroke }, { "strokeStyle", "solid" }, { "shadowBlur", blur } };
    }
    // Checks that the path and the data URL of a reply hold the same bytes, then returns the path
    // so the caller can look at pixels. It uses EXPECT because ASSERT cannot be used in a function
    // that returns a value.
    static fs::path written_picture(const Json& reply)
    {
        EXPECT_EQ(reply["success"], true);
        fs::path file = reply.value("filePath", "");
        auto data = reply.value("imageBase64", "");
        EXPECT_TRUE(data.starts_with("data:image/png;base64,"));
        auto decoded = base64_decode(data.substr(std::string("data:image/png;base64,").size()));
        EXPECT_TRUE(decoded.has_value() && decoded.value() == read_file(file)) << "the picture is the file's";
        return file;
    }
};

}

TEST_F(VideoEffectsTest, FirstFrameAtTheVideosSize)
{
    auto video = colour_clip(media, "clip.mp4", "blue", 1, 0, "160x120");
    auto reply = vorlane::testing::reply("extract_video_first_frame_local", { { "videoUrl", "file://" + video.string() } });
    // The keys are collected in the order of the reply, so a changed order fails as well.
    std::vector<std::string> keys;
    for (auto& [key, value] : reply.items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string> { "success", "imageBase64", "filePath" }));
    auto file = written_picture(reply);
    EXPECT_EQ(file.parent_path(), covers / "video-frames");
    auto frame = frame_of(file);
    EXPECT_EQ(frame.width, 160);
    EXPECT_EQ(frame.height, 120);
    // Pixels are red, green, blue, alpha, so index 2 is blue.
    EXPECT_GT(frame.at(80, 60)[2], 200);

    // A quarter turn in the file's display matrix: the frame is as it is shown.
    auto turned = media / "turned.mp4";
    // The streams are copied and only the rotation is added. The stored picture stays 160x120, so
    // swapped sides in the result show that the rotation was applied.
    ffmpeg({ "-i", video.string(), "-c", "copy", "-metadata:s:v:0", "rotate=90", turned.string() });
    auto upright = frame_of(written_picture(vorlane::testing::reply("extract_video_first_frame_local", { { "videoUrl", turned.string() } })));
    EXPECT_EQ(upright.width, 120);
    EXPECT_EQ(upright.height, 160);

    // A missing file, a web link and a `file:` without slashes all get the same answer, with the
    // reference quoted as given.
    for (std::string reference : { std::string("/no/clip.mp4"), std::string("http://127.0.0.1:9/clip.mp4"), std::string("file:clip.mp4") })
        EXPECT_EQ(failure("extract_video_first_frame_local", { { "videoUrl", reference } }), "Video not found: " + reference);
}

TEST_F(VideoEffectsTest, CutoutThroughTheToolWithOutlineAndShadow)
{
    auto environment = test_tool();
    auto picture = person_picture();
    auto plain = vorlane::testing::reply("extract_image_person_cutout_local", cutout_args("imageUrl", picture.string()), environment);
    auto file = written_picture(plain);
    EXPECT_EQ(file.parent_path(), covers / "person-cutouts");
    auto args = split(read_file(home.root() / "tool-args.txt"), '\n');
    // Stops the test here when the tool did not run, as the positions below would not exist.
    ASSERT_GE(args.size(), 4u);
    EXPECT_EQ(args[0], "--input");
    EXPECT_TRUE(args[1].ends_with(".png")) << "the tool always gets a PNG";
    EXPECT_EQ(args[2], "--output");
    auto person = frame_of(file);
    EXPECT_EQ(person.width, 160);
    EXPECT_EQ(person.at(5, 5)[3], 0) << "background keyed out";
    EXPECT_EQ(person.at(80, 60)[3], 255);
    // Three pixels outside the person: empty without an outline, white once there is one of four
    // pixels.
    EXPECT_EQ(person.at(45, 60)[3], 0);

    // A 4-pixel white outline around the person and a soft shadow beyond it.
    auto framed = frame_of(written_picture(vorlane::testing::reply("extract_image_person_cutout_local", cutout_args("imageUrl", "file://" + picture.string(), 4, 12), environment)));
    EXPECT_EQ(framed.width, 160) << "same size";
    auto outline = framed.at(45, 60);
    EXPECT_GT(outline[0], 240);
    EXPECT_GT(outline[3], 240);
    // The outline ends at x 44, four pixels left of the person's edge at 48. At 38 only the
    // blurred shadow reaches, so the pixel is partly transparent.
    auto shadow = framed.at(38, 60);
    EXPECT_GT(shadow[3], 10);
    EXPECT_LT(shadow[3], 200);
    EXPECT_LT(shadow[0], 40) << "the shadow is dark";
    EXPECT_EQ(framed.at(80, 60), person.at(80, 60)) << "the person is on top";
    EXPECT_EQ(framed.at(2, 2)[3], 0);

    // A data URL, a remote picture and a video's first frame give the same cutout.
    auto bytes = read_file(picture);
    HttpStandIn server;
    server.server().Get("/people/a.png", [&](const httplib::Request&, httplib::Response& response) { response.set_content(bytes, "image/png"); });
    server.start();
    // Three ways to hand over the same picture. Only transparency is compared, so small colour
    // changes from the video encoding do not matter.
    for (auto reply : { vorlane::testing::reply("extract_image_person_cutout_local", cutout_args("imageUrl", "data:image/png;base64," + base64_encode(bytes)), environment),
             vorlane::testing::reply("extract_image_person_cutout_local", cutout_args("imageUrl", server.base_url() + "/people/a.png"), environment),
             vorlane::testing::reply("extract_video_person_cutout_local", cutout_args("videoUrl", person_video().string()), environment) }) {
        auto other = frame_of(written_picture(reply));
        EXPECT_EQ(other.at(5, 5)[3], 0);
        EXPECT_EQ(other.at(80, 60)[3], 255);
    }
    // One file for each of the five calls: the plain one, the framed one and the three of the
    // loop.
    EXPECT_EQ(folder_entries(covers / "person-cutouts").size(), 5u);
}

TEST_F(VideoEffectsTest, CutoutToolFailures)
{
    auto environment = test_tool();
    auto picture = person_picture();
    environment["CUTOUT_MODE"] = "fail";
    auto failed = failure("extract_image_person_cutout_local", cutout_args("imageUrl", picture.string()), environment);
    EXPECT_TRUE(failed.starts_with("人物抠图失败：segmentation failed")) << failed;
    // The whole link in the tool's error text is replaced, which takes the token in its query with
    // it.
    EXPECT_NE(failed.find("[REDACTED_URL]"), std::string::npos) << failed;
    EXPECT_EQ(failed.find("s3cr3t"), std::string::npos) << failed;
    environment["CUTOUT_MODE"] = "small";
    // The tool ended with success here, so its picture is measured as well; a cutout has to keep
    // the size of its source.
    EXPECT_EQ(failure("extract_image_person_cutout_local", cutout_args("imageUrl", picture.string()), environment),
        "人物抠图结果无效：picture is 10x10, expected 160x120");
    EXPECT_EQ(failure("extract_image_person_cutout_local", cutout_args("imageUrl", "data:image/png;base64,@@@"), environment), "图片数据无法解码");
    EXPECT_EQ(failure("extract_image_person_cutout_local", cutout_args("imageUrl", "/no/picture.png"), environment), "Picture not found: /no/picture.png");
    // None of the failures leaves a picture behind, not even the one of the wrong size.
    EXPECT_TRUE(folder_entries(covers / "person-cutouts").empty());
}

TEST_F(VideoEffectsTest, CutoutThroughTheShippedScript)
{
    // With no tool in the resource folder, the script and the model shipped
    // beside the program run: a photograph of a person on a busy background
    // (a JPEG, as the page may hand it), cut out with a white outline.
    std::map<std::string, std::string> environment = { { "VORLANE_RESOURCE_INSTALL_DIR", (home.root() / "no-resources").string() } };
    // The photograph is read from the source tree, and the points below are fixed to its 512x512
    // pixels.
    auto picture = fs::path(VORLANE_SOURCE_DIR) / "tests" / "fixtures" / "photos" / "astronaut.jpg";
    auto person = frame_of(written_picture(vorlane::testing::reply("extract_image_person_cutout_local", cutout_args("imageUrl", picture.string(), 2), environment)));
    EXPECT_EQ(person.width, 512);
    EXPECT_EQ(person.height, 512);
    EXPECT_EQ(person.at(215, 115)[3], 255) << "the face";
    EXPECT_EQ(person.at(70, 360)[3], 255) << "the suit";
    EXPECT_EQ(person.at(340, 30)[3], 0) << "the wall beside the head";
    EXPECT_EQ(person.at(20, 60)[3], 0) << "the flag";
    EXPECT_EQ(person.at(410, 140)[3], 0) << "the shuttle model";
    // Coming from the wall towards the head, the first visible pixels are the outline's.
    int x = 340;
    // Skips empty and faint pixels, up to an alpha of 60, so that the soft rim is not taken for
    // the outline. The bound of 200 ends the walk when there is no head on this row.
    while (x > 200 && person.at(x, 60)[3] <= 60)
        --x;
    ASSERT_GT(x, 200) << "no head on the row";
    // White has a high green value too, which tells the outline from skin or hair.
    EXPECT_GT(person.at(x, 60)[1], 230) << "outline at " << x;
}

TEST_F(VideoEffectsTest, SavedCoversNeverReplaceEachOther)
{
    auto png = read_file(person_picture());
    auto data = "data:image/png;base64," + base64_encode(png);
    auto first = vorlane::testing::reply("save_cover_image_local", { { "imageBase64", data }, { "templateId", "../../evil id" } });
    // The same id again, and this time the data without its `data:` prefix; both forms are
    // accepted.
    auto second = vorlane::testing::reply("save_cover_image_local", { { "imageBase64", base64_encode(png) }, { "templateId", "../../evil id" } });
    std::vector<std::string> keys;
    for (auto& [key, value] : first.items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string> { "success", "filePath", "imageUrl", "imageBase64" }));
    for (auto& reply : { first, second }) {
        fs::path file = written_picture(reply);
        EXPECT_EQ(file.parent_path(), covers) << "the id cannot leave the folder";
        // The id becomes part of the file name, with its space turned into an underscore.
        EXPECT_TRUE(file.filename().string().starts_with("cover-") && file.filename().string().find("evil_id") != std::string::npos) << file;
        EXPECT_EQ(reply["imageUrl"], "file://" + file.string());
        // The bytes are stored as they were sent, without encoding the picture again.
        EXPECT_EQ(read_file(file), png);
    }
    EXPECT_NE(first["filePath"], second["filePath"]);
    EXPECT_EQ(folder_entries(covers).size(), 2u);

    auto target = home.root() / "export";
    fs::create_directories(target);
    fs::path exported = vorlane::testing::reply("save_cover_image_local", { { "imageBase64", data }, { "templateId", "t1" }, { "targetDir", target.string() } })["filePath"]
                            .get<std::string>();
    // A given target folder takes the place of the covers folder.
    EXPECT_EQ(exported.parent_path(), target);

    write_file(home.root() / "a-file", "x");
    // Decoding alone is not enough: the GIF text is valid base64 but no PNG. A missing folder, a
    // file in its place and a relative path are all refused with the same words, and the folder is
    // not created.
    struct Case {
        Json args;
        std::string message;
    } cases[] = {
        { { { "imageBase64", "  " }, { "templateId", "t" } }, "Cover image data is empty" },
        { { { "imageBase64", "data:image/png;base64," } }, "Decoded cover image is empty" },
        { { { "imageBase64", "data:image/png;base64,***" } }, "Failed to decode cover image: invalid base64 data" },
        { { { "imageBase64", base64_encode("GIF89a not a png") } }, "Decoded cover image is not a PNG picture" },
        { { { "imageBase64", data }, { "targetDir", (home.root() / "missing").string() } }, "Target folder does not exist: " + (home.root() / "missing").string() },
        { { { "imageBase64", data }, { "targetDir", (home.root() / "a-file").string() } }, "Target folder does not exist: " + (home.root() / "a-file").string() },
        { { { "imageBase64", data }, { "targetDir", "relative/folder" } }, "Target folder does not exist: relative/folder" },
    };
    // The arguments can hold a whole picture, so the failure text shows only their first 120
    // characters.
    for (auto& c : cases)
        EXPECT_EQ(failure("save_cover_image_local", c.args), c.message) << c.args.dump().substr(0, 120);
}

TEST_F(VideoEffectsTest, CoversOfEveryLayout)
{
    auto video = person_video();
    // The default title is full of characters with a meaning in ffmpeg filter strings, such as
    // `%{`, quotes, colons, commas and brackets. They must be drawn as text and must not break the
    // command.
    auto cover = [&](const std::string& layout, const std::string& effect, const std::string& title = "三分钟学会剪辑%{pts}':,[x];") {
        auto reply = vorlane::testing::reply("generate_video_cover_local",
            { { "videoUrl", video.string() }, { "title", title }, { "subtitle", "新手也能做出爆款短视频" }, { "template", layout }, { "primaryColor", "#ffffff" },
                { "accentColor", "#ffcc00" }, { "backgroundEffect", effect }, { "taskId", nullptr } });
        std::vector<std::string> keys;
        for (auto& [key, value] : reply.items())
            keys.push_back(key);
        EXPECT_EQ(keys, (std::vector<std::string> { "success", "filePath", "imageBase64" }));
        return written_picture(reply);
    };
    std::map<std::string, std::string> pictures;
    for (auto layout : { "headline", "poster", "center", "vertical", "unknown-layout" }) {
        auto file = cover(layout, "none");
        EXPECT_EQ(file.parent_path(), covers);
        auto frame = frame_of(file);
        EXPECT_EQ(frame.width, 720);
        EXPECT_EQ(frame.height, 960);
        // Title text is drawn: white pixels where the frame itself has none.
        EXPECT_GT(share_of(frame, 0, 0, 720, 960, [](auto p) { return p[0] > 235 && p[1] > 235 && p[2] > 235; }), 0.002) << layout;
        // Keeps the raw pixels so that layouts can be compared. That only works because the same
        // input is drawn the same way each time.
        pictures[layout] = frame.rgba;
    }
    EXPECT_EQ(pictures["unknown-layout"], pictures["headline"]) << "an unknown layout is drawn as the headline";
    EXPECT_NE(pictures["poster"], pictures["headline"]);
    // Without a title, its letters cannot lie on the pixels measured below.
    auto sharp = frame_of(cover("headline", "none", ""));
    auto blurred = frame_of(cover("headline", "blur", ""));
    // The frame fills the cover (scaled by 8, cropped to the middle): the
    // person's edge at x = 104 is hard, and soft when blurred.
    EXPECT_GT(sharp.at(98, 480)[1], 150);
    // The edge is at 48 * 8 = 384 in the scaled frame. That is 1280 wide, so (1280 - 720) / 2 =
    // 280 are cropped on the left, which leaves 104. The two points lie six pixels to either side.
    EXPECT_GT(sharp.at(110, 480)[0], 150);
    auto soft = blurred.at(104, 480);
    // The backdrop has a red of 32 and the person a green of 48. Both values can exceed 60 only
    // where the two colours are mixed.
    EXPECT_GT(soft[0], 60);
    EXPECT_GT(soft[1], 60);
    EXPECT_EQ(failure("generate_video_cover_local", { { "videoUrl", "/no/video.mp4" } }), "Video not found: /no/video.mp4");
}

TEST(CoverText, WrapsByWidthAndCutsWhatDoesNotFit)
{
    // A Chinese character takes one unit; four Latin letters fit into 2.2 units and a fifth does
    // not. Text that needs more lines than allowed ends in an ellipsis, which counts towards the
    // width: 会剪辑… is four units. Blank text gives no lines at all.
    struct Case {
        std::string text;
        double units;
        size_t lines;
        std::vector<std::string> expected;
    } cases[] = {
        { "三分钟学会剪辑技巧", 4, 3, { "三分钟学", "会剪辑技", "巧" } },
        { "三分钟学会剪辑技巧大全", 4, 2, { "三分钟学", "会剪辑…" } },
        { "abcdefgh", 2.2, 5, { "abcd", "efgh" } },
        { "第一行\n第二行", 10, 3, { "第一行", "第二行" } },
        { "  ", 4, 2, {} },
        { "竖排", 1, 10, { "竖", "排" } },
    };
    for (auto& c : cases)
        EXPECT_EQ(wrap_cover_text(c.text, c.units, c.lines), c.expected) << c.text;
}

TEST_F(VideoEffectsTest, WatermarkFolders)
{
    auto folder = home.root() / "pictures";
    // A folder with the name of a picture, which must not be listed.
    fs::create_directories(folder / "nested.png");
    for (auto name : { "b.png", "A.JPG", "c.webp", "d.jpeg", "e.bmp", "notes.txt", "f.gif", ".png" })
        write_file(folder / name, "x");
    // A link to a picture counts as a picture and is listed under its own name.
    fs::create_symlink(folder / "b.png", folder / "Z-link.png");
    auto listed = vorlane::testing::reply("list_watermark_images_in_folder", { { "folderPath", folder.string() } });
    std::vector<std::string> expected;
    // Sorted without regard to letter case, so Z-link comes last and not before b. The text file,
    // the GIF and the bare `.png` are left out.
    for (auto name : { "A.JPG", "b.png", "c.webp", "d.jpeg", "e.bmp", "Z-link.png" })
        expected.push_back((folder / name).string());
    EXPECT_EQ(listed, Json(expected));
    EXPECT_TRUE(failure("list_watermark_images_in_folder", { { "folderPath", (home.root() / "missing").string() } }).starts_with("读取文件夹失败: "));

    auto opener = home.root() / "opener.sh";
    // Stands in for the system's opener and adds its first two arguments to a file, so nothing is
    // opened while the test runs.
    write_file(opener, "#!/bin/sh\nprintf '%s %s\\n' \"$1\" \"$2\" >> \"" + (home.root() / "opened.txt").string() + "\"\n");
    ::chmod(opener.c_str(), 0755);
    std::map<std::string, std::string> environment = { { "VORLANE_OPENER", opener.string() } };
    EXPECT_EQ(vorlane::testing::reply("open_watermark_output_path", { { "path", folder.string() } }, environment), Json({ { "success", true }, { "path", folder.string() } }));
    EXPECT_EQ(vorlane::testing::reply("open_watermark_output_path", { { "path", (folder / "b.png").string() } }, environment),
        Json({ { "success", true }, { "path", folder.string() } }))
        << "a file opens its folder, never the file itself";
    // The same folder twice: once asked for directly, once through the picture inside it.
    EXPECT_EQ(recorded_lines(home.root() / "opened.txt", 2), sorted_lines("open " + folder.string() + "\nopen " + folder.string() + "\n"));
    EXPECT_EQ(failure("open_watermark_output_path", { { "path", (home.root() / "gone").string() } }, environment),
        "打开文件夹失败: path does not exist: " + (home.root() / "gone").string());
    // An opener that cannot be started is reported as a failure to open the folder.
    EXPECT_TRUE(failure("open_watermark_output_path", { { "path", folder.string() } }, { { "VORLANE_OPENER", (home.root() / "no-opener").string() } })
                    .starts_with("打开文件夹失败: "));
}
