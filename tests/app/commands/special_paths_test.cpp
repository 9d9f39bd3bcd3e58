// Paths that are no regular files (a FIFO, a device, a socket, a link to
// one) reach the commands from the page and from hostile folders; each
// command refuses them at once instead of waiting on them for ever.

#include <app/commands/command_harness.h>
#include <base/files.h>
#include <chrono>
#include <fcntl.h>
#include <future>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace vorlane::testing {

namespace {

using namespace std::chrono_literals;

// A tiny PNG, enough for the commands that decode a picture before their work.
constexpr const char* pixel_png = "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==";

struct SpecialPaths {
    fs::path fifo;
    fs::path link_to_fifo;
    fs::path socket;
    int listener = -1;

    explicit SpecialPaths(const fs::path& folder)
    {
        fs::create_directories(folder);
        fifo = folder / "pipe.mp4";
        link_to_fifo = folder / "link-to-pipe.wav";
        socket = folder / "socket.mp4";
        EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        fs::create_symlink(fifo, link_to_fifo);
        listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", socket.c_str());
        EXPECT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        ::listen(listener, 4);
    }
    ~SpecialPaths() { ::close(listener); }

    // Whatever waits on the FIFO gets its peer and an end: a reader sees
    // the end of the file, a writer a reader that goes at once.
    void release_waiters() const
    {
        for (int round = 0; round < 20; ++round) {
            int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
            int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0)
                ::close(writer);
            if (reader >= 0)
                ::close(reader);
            std::this_thread::sleep_for(10ms);
        }
    }
};

struct Case {
    const char* command;
    const char* key; // the argument that names the special path
    Json arguments;
};

}

// Every command answers within a second with the refusal; a command that
// waits instead fails the test (its waiters are then released and its
// children stopped, so the suite goes on).
TEST(SpecialPaths, EachCommandRefusesFifosDevicesAndSocketsAtOnce)
{
    CommandHarness harness;
    SpecialPaths special(harness.home.root() / "hostile");
    auto out = harness.home.root() / "out";
    fs::create_directories(out);
    Json composition { { "duration", 1 }, { "canvas", { { "width", 64 }, { "height", 36 } } }, { "timelineLayers", Json::array() } };
    const std::vector<Case> cases = {
        { "extract_audio", "videoPath", Json::object() },
        { "create_video_link", "videoPath", Json::object() },
        { "read_file_as_base64", "filePath", Json::object() },
        { "extract_one_sentence_timeline_frames", "videoUrl", { { "duration", 1 }, { "frameCount", 3 } } },
        { "extract_video_audio_segment", "inputPath", { { "outputFormat", "mp3" }, { "outputDir", out.string() }, { "startSeconds", 0 }, { "endSeconds", 1 } } },
        { "overlay_one_sentence_pixi_static_image", "inputVideoPath", { { "outputPath", (out / "static.mp4").string() }, { "imageDataUrl", pixel_png } } },
        { "overlay_one_sentence_native_text_layers", "inputVideoPath",
            { { "outputPath", (out / "native.mp4").string() }, { "compositionJson", composition.dump() } } },
        { "probe_video_info", "inputPath", Json::object() },
        { "probe_video_audio_info", "inputPath", Json::object() },
        { "trim_voice_clone_head_local", "audioPath", Json::object() },
        { "begin_one_sentence_pixi_raw_overlay", "inputVideoPath",
            { { "outputPath", (out / "raw.mp4").string() }, { "width", 16 }, { "height", 16 }, { "fps", 10 } } },
        { "export_pixi_image_gpu_test", "outputPath", { { "imageDataUrl", pixel_png } } },
    };
    const std::vector<std::pair<std::string, std::string>> paths = {
        { special.fifo.string(), "a named pipe (FIFO)" },
        { special.link_to_fifo.string(), "a named pipe (FIFO)" },
        { "/dev/zero", "a character device" },
        { special.socket.string(), "a socket" },
    };
    for (auto& c : cases) {
        for (auto& [path, kind] : paths) {
            Json arguments = c.arguments;
            arguments[c.key] = path;
            auto call = std::async(std::launch::async, [&harness, name = c.command, arguments] { return harness.call(name, arguments); });
            if (call.wait_for(1s) != std::future_status::ready) {
                ADD_FAILURE() << c.command << " did not answer within a second for " << path;
                special.release_waiters();
                platform::kill_detached_descendants(::getpid());
            }
            auto result = call.get();
            ASSERT_TRUE(result.is_error()) << c.command << " " << path;
            EXPECT_NE(result.error().message.find("Refusing "), std::string::npos) << c.command << ": " << result.error().message;
            EXPECT_NE(result.error().message.find(kind), std::string::npos) << c.command << ": " << result.error().message;
        }
    }
    // Nothing was written beside the outputs.
    EXPECT_EQ(folder_entries(out), std::vector<std::string> {});
}

TEST(SpecialPaths, SharedChecksTellEachKind)
{
    ScopedHome home;
    SpecialPaths special(home.root() / "hostile");
    write_file(home.root() / "plain.txt", "plain");
    EXPECT_FALSE(refuse_special_file(home.root() / "plain.txt").is_error());
    EXPECT_FALSE(refuse_special_file(home.root()).is_error());
    EXPECT_FALSE(refuse_special_file(home.root() / "missing").is_error());
    EXPECT_EQ(refuse_special_file(special.fifo).error().message,
        "Refusing " + special.fifo.string() + ": it is a named pipe (FIFO), not a regular file");
    EXPECT_EQ(refuse_special_file("/dev/null").error().message, "Refusing /dev/null: it is a character device, not a regular file");

    auto opened = open_regular_file_for_reading(home.root() / "plain.txt");
    ASSERT_FALSE(opened.is_error());
    char bytes[8] {};
    EXPECT_EQ(::read(opened.value(), bytes, sizeof(bytes)), 5);
    ::close(opened.value());
    // The open itself never waits on a FIFO, and a link is refused when asked.
    EXPECT_EQ(open_regular_file_for_reading(special.link_to_fifo).error().message,
        "Refusing " + special.link_to_fifo.string() + ": it is a named pipe (FIFO), not a regular file");
    fs::create_symlink(home.root() / "plain.txt", home.root() / "link.txt");
    EXPECT_EQ(open_regular_file_for_reading(home.root() / "link.txt", FinalLink::Refuse).error().message,
        "Refusing " + (home.root() / "link.txt").string() + ": it is a symbolic link");
    EXPECT_EQ(open_regular_file_for_reading(home.root()).error().message, os_error_text(EISDIR));
}

}
