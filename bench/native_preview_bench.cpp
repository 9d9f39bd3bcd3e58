// Preview frame time: presenting a 1920 x 1080 preview compositor session
// with 20 text layers over a video frame into a native surface (a child
// window on an Xvfb display of its own), median and p95 of the present
// command, seeking one frame (1/30 s) between presents.
//
//   native_preview_bench [frames]

#include <algorithm>
#include <chrono>
#include <commands/dispatcher.h>
#include <commands/one_sentence_native_text/font_registry.h>
#include <commands/one_sentence_native_text/preview_presenter.h>
#include <commands/one_sentence_native_text/preview_sessions.h>
#include <commands/security.h>
#include <csignal>
#include <cstdio>
#include <fmt/format.h>
#include <fstream>
#include <iterator>
#include <state/app_state.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#include <xcb/xcb.h>

using namespace vorlane;
using namespace vorlane::native_text;
using Clock = std::chrono::steady_clock;

// Scans the command modules in order and runs the body of the first entry with this name directly,
// without going through a dispatcher. An unknown name comes back as an error, so each caller below
// has one failure check for both a missing command and a failing one.
static Result<Json> call(AppHandle& app, std::string_view name, Json arguments)
{
    for (auto module : command_modules())
        for (auto& entry : module)
            if (entry.name == name) {
                // Moving the arguments inside the loop is sound because the function returns
                // straight after this call, so they are never used twice.
                CommandArgs args(std::string(name), shell::Payload(std::move(arguments)));
                return entry.body(app, args);
            }
    return Error("no such command");
}

// Writes one frame of ffmpeg's test pattern into the folder and returns it as a PNG data URL. A
// nonzero exit from ffmpeg gives an empty string instead. The PNG stays in the folder until main
// removes it.
static std::string video_frame_png(const std::string& folder)
{
    auto path = folder + "/frame.png";
    auto command = fmt::format("ffmpeg -v error -y -f lavfi -i testsrc2=s=1920x1080 -frames:v 1 {}", path);
    if (std::system(command.c_str()) != 0)
        return {};
    std::ifstream file(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    return "data:image/png;base64," + base64_encode(bytes);
}

int main(int argc, char** argv)
{
    // atoi turns text that is not a number into 0, which is then raised to 10, the smallest run
    // allowed.
    int frames = argc > 1 ? std::max(10, std::atoi(argv[1])) : 120;
    // mkdtemp overwrites the X's in place, so this has to be a writable array and not a pointer to
    // a literal.
    char folder_template[] = "/tmp/native-preview-bench-XXXXXX";
    std::string folder = mkdtemp(folder_template);

    // With -displayfd the server picks a free display itself and writes its number and a newline
    // to this pipe once it is ready. Reading the number therefore also waits for the server to
    // start.
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0)
        return 1;
    pid_t xvfb = ::fork();
    if (xvfb == 0) {
        ::close(pipe_fds[0]);
        // The write end stays open across exec under the same number, so passing that number as
        // text is enough for Xvfb to find it.
        auto fd = std::to_string(pipe_fds[1]);
        ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1920x1080x24", "-nolisten", "tcp", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(pipe_fds[1]);
    std::string number;
    char character = 0;
    // Stops at the newline or at end of file. If Xvfb cannot be started, the child exits and its
    // write end closes, which ends the loop only because the parent closed its own copy above.
    while (::read(pipe_fds[0], &character, 1) == 1 && character != '\n')
        number += character;
    ::close(pipe_fds[0]);
    auto display = ":" + number;
    auto* connection = xcb_connect(display.c_str(), nullptr);
    auto* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    auto parent = xcb_generate_id(connection);
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, parent, screen->root, 0, 0, 1920, 1080, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0,
        nullptr);
    xcb_map_window(connection, parent);
    // xcb only queues requests. The presenter below is given a display name and a window id, not
    // this connection, so the window's creation must be sent out before then.
    xcb_flush(connection);

    const char* font_path = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";
    std::ifstream font_file(font_path, std::ios::binary);
    auto bytes = std::make_shared<std::vector<uint8_t>>(std::istreambuf_iterator<char>(font_file), std::istreambuf_iterator<char>());
    {
        // The registry lock lasts for this block only and is released before any session work
        // starts.
        auto registry = native_font_registry().lock(font_registry_poisoned).release_value();
        if (auto registered = register_native_font(*registry, "vezaza-sans-cn", bytes, font_path, "registered-font"); registered.is_error()) {
            std::fprintf(stderr, "%s\n", registered.error().message.c_str());
            return 1;
        }
    }

    AppState state;
    // The handle stores plain pointers to these two objects, so they are declared before it and
    // must live as long as it is used.
    NativePreviewCompositorSessions sessions;
    AppHandle app;
    app.state = &state;
    app.compositor_sessions = &sessions;
    Json layers = Json::array();
    for (int index = 0; index < 20; ++index) {
        // Four columns and five rows. Index 7 is column 3, row 1, at x 1450 and y 235. The steps
        // of 470 and 205 exceed the 440 by 180 boxes, so none overlap, and the last box ends at
        // 1890 by 1030, inside the canvas.
        int column = index % 4, row = index / 4;
        layers.push_back({
            { "id", fmt::format("layer-{}", index) },
            { "type", "text" },
            { "textRenderMode", "native" },
            { "content", fmt::format("预览字幕 {}", index) },
            { "rect", { { "x", 40 + column * 470 }, { "y", 30 + row * 205 }, { "width", 440 }, { "height", 180 } } },
            { "start", 0 },
            { "end", 60 },
            { "animation", { { "duration", 0.5 }, { "enter", "slide_up" } } },
            { "style", { { "fontSize", 64 }, { "color", "#ffffff" }, { "strokeWidth", 4 }, { "strokeColor", "#000000" }, { "zIndex", index } } },
        });
    }
    Json composition = { { "canvas", { { "width", 1920 }, { "height", 1080 } } }, { "timelineLayers", layers } };
    // This comes first because the video frame, the surface and the seeks below all refer to the
    // session by the id "bench".
    auto updated = update_preview_compositor_session(app, "bench", composition.dump(), 0.0);
    if (updated.is_error()) {
        std::fprintf(stderr, "update failed: %s\n", updated.error().message.c_str());
        return 1;
    }
    // Sent once, ahead of the loop, so making and encoding the picture stays out of the measured
    // times.
    auto frame = call(app, "update_one_sentence_native_preview_video_frame",
        { { "sessionId", "bench" }, { "frame", { { "frameCacheKey", "f1" }, { "dataUrl", video_frame_png(folder) } } } });
    if (frame.is_error()) {
        std::fprintf(stderr, "video frame failed: %s\n", frame.error().message.c_str());
        return 1;
    }
    // The surface, made as the attach command makes it, over the stand-in main window.
    auto presenter = NativePreviewPresenter::create({ display, parent }, { 0, 0, 1920, 1080 });
    if (presenter.is_error()) {
        std::fprintf(stderr, "surface failed: %s\n", presenter.error().message.c_str());
        return 1;
    }
    {
        // The lock is held only while the surface is put into the session, and is let go before
        // the loop runs commands on that same session.
        auto map = sessions.sessions.lock(session_map_poisoned).release_value();
        auto& session = *(*map)["bench"];
        session.presenter = presenter.release_value();
        session.surface_info = Json { { "rect", { { "physicalX", 0 }, { "physicalY", 0 }, { "physicalWidth", 1920 }, { "physicalHeight", 1080 } } } };
    }

    std::vector<double> times;
    // Five extra rounds run first and are dropped, so exactly the requested number of times is
    // kept. The seek time is index / 30, so index 1800 would reach the layers' end at 60 s.
    for (int index = 0; index < frames + 5; ++index) {
        // The seek happens before the clock starts, so only the present command is timed.
        if (call(app, "seek_one_sentence_native_preview_compositor_session", { { "sessionId", "bench" }, { "currentTime", index / 30.0 } }).is_error())
            return 1;
        auto start = Clock::now();
        auto presented = call(app, "render_one_sentence_native_preview_surface_frame", { { "sessionId", "bench" } });
        double milliseconds = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (presented.is_error()) {
            std::fprintf(stderr, "present failed: %s\n", presented.error().message.c_str());
            return 1;
        }
        if (index >= 5) // the first presents build the compositor and the frame session
            times.push_back(milliseconds);
    }
    // Both figures are read by position, so the times must be sorted. With 10 presents the median
    // is entry 5 and the p95 entry 9, the slowest one.
    std::sort(times.begin(), times.end());
    std::printf("1920x1080, 20 text layers over a video frame, %d presents: median %.1f ms, p95 %.1f ms (first build excluded)\n", frames,
        times[times.size() / 2], times[static_cast<size_t>(times.size() * 0.95)]);

    {
        // The sessions hold the presenter, so they are dropped while the X server is still
        // running. Only then is the connection closed and the server stopped and reaped.
        auto map = sessions.sessions.lock(session_map_poisoned).release_value();
        map->clear();
    }
    xcb_disconnect(connection);
    ::kill(xvfb, SIGTERM);
    ::waitpid(xvfb, nullptr, 0);
    // With an error code passed in, a failed removal does not throw and the run still ends
    // normally.
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return 0;
}
