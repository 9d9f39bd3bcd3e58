#include "one_sentence_pixi.h"

#include "one_sentence_media_overlay.h"
#include "vezozevudav.h"
#include "vezozevudav_audio.h"

#include <atomic>
#include <base/files.h>
#include <base/strings.h>
#include <cerrno>
#include <cmath>
#include <commands/security.h>
#include <commands/user/command_utils.h>
#include <commands/user/output_files.h>
#include <commands/user/library_support.h>
#include <commands/user/media_paths.h>
#include <commands/user/media_tools.h>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <map>
#include <memory>
#include <mutex>
#include <platform/process.h>
#include <state/app_state.h>
#include <thread>
#include <unistd.h>

namespace vorlane::one_sentence_pixi {

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds default_idle_limit { 600'000 };

std::atomic<int64_t> idle_limit_ms { default_idle_limit.count() };

int64_t now_ms() { return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count(); }

}

// One live overlay job: ffmpeg reading raw frames from its stdin. A session
// begun with a video owns its ffmpeg; a stream session waits for a render to
// attach the ffmpeg of its base encode (attach_encoder), which the render owns.
struct RawOverlaySession {
    std::mutex lock; // held for a whole frame write
    std::condition_variable changed; // the encoder attached or ended, or the page ended the stream
    std::optional<platform::Subprocess> child;
    int stdin_fd = -1;
    std::thread stderr_reader;
    std::string stderr_tail;
    fs::path temp_output;
    fs::path output;
    std::atomic<int64_t> last_call { now_ms() };

    bool stream = false;
    bool claimed = false;
    OverlayPlacement placement;
    double fps = 1;
    enum class PageEnd { Open, Finished, Cancelled } page_end = PageEnd::Open;
    // Set once the encoder reading the frames has ended: whether it succeeded.
    std::optional<bool> encoder_ok;

    ~RawOverlaySession() { stop(); }

    void close_input()
    {
        if (stdin_fd >= 0)
            ::close(stdin_fd);
        stdin_fd = -1;
    }
    void join_reader()
    {
        if (stderr_reader.joinable())
            stderr_reader.join();
    }
    // Kills ffmpeg (its whole group) and waits for it; the scratch result goes.
    // A stream's encoder belongs to its render, which sees the stream cancelled.
    void stop()
    {
        close_input();
        if (page_end == PageEnd::Open)
            page_end = PageEnd::Cancelled;
        if (child) {
            kill_process_tree(*child);
            child.reset();
        }
        join_reader();
        std::error_code ignored;
        if (!temp_output.empty())
            fs::remove(temp_output, ignored);
        changed.notify_all();
    }
};

namespace {

// An ffmpeg that reads raw frames on its standard input; its stderr is kept
// by the caller, its stdout is not needed.
Result<platform::Subprocess> spawn_frame_encoder(ChildCommand command)
{
    command.standard_input = platform::StandardInput::Pipe;
    command.standard_output = platform::OutputMode::Discard;
    command.standard_error = platform::OutputMode::Capture;
    auto spawned = platform::Subprocess::spawn(command);
    if (spawned.is_error())
        return Error("Failed to start Pixi raw overlay: " + spawned.error().message);
    return spawned;
}

// Keeps the last part of a child's stderr while it runs (a full pipe would stall it).
std::thread keep_stderr_tail(int err_fd, std::string* tail)
{
    return std::thread([err_fd, tail] {
        char buffer[8192];
        while (true) {
            auto count = ::read(err_fd, buffer, sizeof buffer);
            if (count < 0 && errno == EINTR)
                continue;
            if (count <= 0)
                break;
            tail->append(buffer, static_cast<size_t>(count));
            if (tail->size() > (256u << 10))
                tail->erase(0, tail->size() - (128u << 10));
        }
        ::close(err_fd);
    });
}

struct RawFileSession {
    fs::path raw_file;
    std::atomic<int64_t> last_call { now_ms() };
};

template<typename Session>
struct SessionMap {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<Session>> sessions;

    std::shared_ptr<Session> find(const std::string& id)
    {
        std::lock_guard guard(mutex);
        auto found = sessions.find(id);
        if (found == sessions.end())
            return nullptr;
        found->second->last_call.store(now_ms());
        return found->second;
    }
    std::shared_ptr<Session> take(const std::string& id)
    {
        std::lock_guard guard(mutex);
        auto found = sessions.find(id);
        if (found == sessions.end())
            return nullptr;
        auto session = std::move(found->second);
        sessions.erase(found);
        return session;
    }
    void add(const std::string& id, std::shared_ptr<Session> session)
    {
        std::lock_guard guard(mutex);
        sessions.emplace(id, std::move(session));
    }
    std::vector<std::shared_ptr<Session>> take_idle(int64_t now, int64_t limit)
    {
        std::vector<std::shared_ptr<Session>> idle;
        std::lock_guard guard(mutex);
        for (auto it = sessions.begin(); it != sessions.end();) {
            if (now - it->second->last_call.load() >= limit) {
                idle.push_back(std::move(it->second));
                it = sessions.erase(it);
            } else {
                ++it;
            }
        }
        return idle;
    }
    size_t size()
    {
        std::lock_guard guard(mutex);
        return sessions.size();
    }
};

// The maps and the reaper live until the process ends and are never
// destroyed: the detached reaper may still be sweeping while exit runs the
// static destructors.
SessionMap<RawOverlaySession>& raw_overlay_sessions()
{
    static auto* map = new SessionMap<RawOverlaySession>;
    return *map;
}

SessionMap<RawFileSession>& raw_file_sessions()
{
    static auto* map = new SessionMap<RawFileSession>;
    return *map;
}

void discard_raw_file_session(const RawFileSession& session)
{
    std::error_code ignored;
    fs::remove(session.raw_file, ignored);
}

// Cancels the sessions that waited too long for their next call. One thread
// for the process, started with the first session; it sleeps between sweeps.
struct Reaper {
    std::mutex mutex;
    std::condition_variable wake;
    bool started = false;
};

Reaper& reaper()
{
    static auto* instance = new Reaper;
    return *instance;
}

void sweep_idle_sessions()
{
    auto now = now_ms();
    auto limit = idle_limit_ms.load();
    for (auto& session : raw_overlay_sessions().take_idle(now, limit)) {
        std::lock_guard hold(session->lock);
        session->stop();
    }
    for (auto& session : raw_file_sessions().take_idle(now, limit))
        discard_raw_file_session(*session);
}

void ensure_reaper()
{
    auto& state = reaper();
    std::lock_guard guard(state.mutex);
    if (state.started)
        return;
    state.started = true;
    std::thread([] {
        auto& state = reaper();
        std::unique_lock lock(state.mutex);
        while (true) {
            auto interval = std::clamp<int64_t>(idle_limit_ms.load() / 4, 20, 15'000);
            state.wake.wait_for(lock, std::chrono::milliseconds(interval));
            lock.unlock();
            sweep_idle_sessions();
            lock.lock();
        }
    }).detach();
}

std::string new_session_id() { return library::uuid_v4_hex(); }

// Writes every byte to a pipe; a reader that went away is an error, not the
// SIGPIPE that would end the application.
Result<void> write_to_pipe(int fd, std::string_view bytes)
{
    int failure = platform::write_all_to_pipe(fd, bytes.data(), bytes.size());
    if (failure)
        return Error(std::strerror(failure));
    return {};
}

Result<std::string> decode_base64_text(std::string_view text) { return base64_decode(text); }

// The bytes of one frame or chunk: the raw body of the call (the page's and
// the command tool's form), else the Base64 text under `key`.
struct PayloadBytes {
    std::optional<std::string_view> raw;
    std::string decoded;
    std::string_view view() const { return raw ? *raw : std::string_view(decoded); }
};

Result<PayloadBytes> payload_bytes(const CommandArgs& args, std::string_view key, std::string_view failure)
{
    PayloadBytes payload;
    payload.raw = args.raw_body();
    if (payload.raw)
        return payload;
    auto text = TRY(args.text(key));
    auto decoded = decode_base64_text(trim(text));
    if (decoded.is_error())
        return Error(std::string(failure) + decoded.error().message);
    payload.decoded = decoded.release_value();
    return payload;
}

// The part after the first comma of a data URL (the whole text without one).
std::string_view data_url_payload(std::string_view text)
{
    auto comma = text.find(',');
    return comma == std::string_view::npos ? text : text.substr(comma + 1);
}

double overlay_frame_rate(double fps) { return std::isnan(fps) ? 1.0 : std::clamp(fps, 1.0, 60.0); }

bool path_exists(const fs::path& path)
{
    std::error_code error;
    return fs::exists(path, error);
}

std::string display(const fs::path& path) { return to_valid_utf8(path.string()); }

Result<OverlayPlacement> read_placement(const CommandArgs& args)
{
    OverlayPlacement placement;
    placement.width = TRY(args.uint32("width"));
    placement.height = TRY(args.uint32("height"));
    placement.overlay_x = TRY(args.optional_uint32("overlayX"));
    placement.overlay_y = TRY(args.optional_uint32("overlayY"));
    placement.canvas_width = TRY(args.optional_uint32("canvasWidth"));
    placement.canvas_height = TRY(args.optional_uint32("canvasHeight"));
    return placement;
}

// The raw RGBA input of an overlay run: frame size and rate, then the source.
std::vector<std::string> raw_input_arguments(const OverlayPlacement& placement, double fps)
{
    return { "-f", "rawvideo", "-pix_fmt", "rgba", "-s:v", fmt::format("{}x{}", placement.width, placement.height), "-r", three_decimals(fps) };
}

}

size_t open_raw_overlay_sessions() { return raw_overlay_sessions().size(); }
size_t open_raw_file_sessions() { return raw_file_sessions().size(); }

void set_session_idle_limit_for_testing(std::optional<std::chrono::milliseconds> limit)
{
    idle_limit_ms.store(limit.value_or(default_idle_limit).count());
    reaper().wake.notify_all();
}

// ---------------------------------------------------------------------------
// Raw overlay sessions
// ---------------------------------------------------------------------------

Result<Json> begin_raw_overlay(AppHandle& app, const CommandArgs& args)
{
    auto input_text = TRY(args.text("inputVideoPath"));
    auto output_text = TRY(args.text("outputPath"));
    auto placement = TRY(read_placement(args));
    double fps = TRY(args.number("fps"));
    if (placement.width == 0 || placement.height == 0)
        return Error("Invalid Pixi raw overlay size");
    auto input = normalize_input_path(input_text);
    if (!path_exists(input))
        return Error("Pixi raw overlay input video not found: " + display(input));
    TRY(refuse_special_file(input));
    auto output = normalize_input_path(output_text);
    // Refused before any frame is sent: the output may be the job's own
    // earlier result, never another existing file.
    TRY(check_output_replaceable(output));
    auto temp_output = pixi_temp_output_path(output);
    if (auto folder = ensure_pixi_temp_dir(); folder.is_error())
        return Error("Failed to create Pixi raw overlay output dir: " + folder.error().message);
    fps = overlay_frame_rate(fps);
    auto filter = canvas_overlay_filter(placement, probe_video_size(app.state->ffprobe_path, input));

    auto command = hidden_command(app.state->ffmpeg_path);
    command.arguments = { "-y", "-i", plain_media_path(input).string() };
    for (auto& argument : raw_input_arguments(placement, fps))
        command.arguments.push_back(argument);
    // The same encoder settings as the other overlay runs: frames stream in
    // while the page draws them, and the encoder must keep up with it.
    command.arguments.insert(command.arguments.end(), { "-i", "pipe:0", "-filter_complex", filter, "-map", "[v]", "-map", "0:a?", "-c:v", "libx264",
                                                          "-preset", "veryfast", "-crf", "18", "-pix_fmt", "yuv420p", "-c:a", "copy", temp_output.string() });
    auto spawned = spawn_frame_encoder(std::move(command));
    if (spawned.is_error())
        return spawned.error();

    auto session = std::make_shared<RawOverlaySession>();
    session->placement = placement;
    session->child.emplace(spawned.release_value());
    session->stdin_fd = session->child->take_stdin_fd();
    // One raw frame in flight at a time fits the pipe; the default 64 KiB would
    // wake ffmpeg a hundred times per 1080p frame.
    ::fcntl(session->stdin_fd, F_SETPIPE_SZ, 1 << 20);
    session->stderr_reader = keep_stderr_tail(session->child->take_stderr_fd(), &session->stderr_tail);
    session->temp_output = temp_output;
    session->output = output;
    auto id = new_session_id();
    raw_overlay_sessions().add(id, session);
    ensure_reaper();
    return Json { { "sessionId", id }, { "tempOutputPath", path_to_slash_string(temp_output) }, { "outputPath", path_to_slash_string(output) } };
}

// {ended: true} tells the page that the encoder has all the frames it reads
// (the video ended before the overlay did): the rest need not be sent.
static Json ended_reply() { return Json { { "ended", true } }; }

Result<Json> write_raw_overlay_frame(AppHandle&, const CommandArgs& args)
{
    auto id = TRY(args.text("sessionId"));
    auto frame = TRY(payload_bytes(args, "rgbaBase64", "Failed to decode Pixi raw frame: "));
    auto session = raw_overlay_sessions().find(id);
    if (!session)
        return Error("Pixi raw overlay session not found");
    // ffmpeg cuts the pipe into frames by size alone: a frame of another size
    // would shift every frame after it. It is refused and nothing is written
    // (the size is the session's from its start and never changes).
    auto bytes = frame.view();
    uint64_t frame_bytes = uint64_t(session->placement.width) * session->placement.height * 4;
    if (bytes.size() != frame_bytes)
        return Error(fmt::format("Pixi raw frame has {} bytes; a {}x{} RGBA frame has {}", bytes.size(), session->placement.width,
            session->placement.height, frame_bytes));
    std::unique_lock hold(session->lock);
    // A stream's frames wait for the render's encoder to start reading them.
    session->changed.wait(hold, [&] { return !session->stream || session->stdin_fd >= 0 || session->encoder_ok || session->page_end != RawOverlaySession::PageEnd::Open; });
    if (session->encoder_ok.value_or(false))
        return ended_reply();
    if (session->stdin_fd < 0)
        return Error("Pixi raw overlay stdin is closed");
    int failure = platform::write_all_to_pipe(session->stdin_fd, bytes.data(), bytes.size());
    if (failure == EPIPE) {
        // The encoder stopped reading: at the end of its video, or because it failed.
        session->close_input();
        if (session->child) {
            session->encoder_ok = session->child->wait().success();
            session->child.reset();
            session->join_reader();
        } else {
            session->changed.wait(hold, [&] { return session->encoder_ok.has_value(); });
        }
        if (*session->encoder_ok)
            return ended_reply();
    }
    if (failure)
        return Error(std::string("Failed to write Pixi raw frame: ") + std::strerror(failure));
    session->last_call.store(now_ms());
    return Json();
}

Result<Json> finish_raw_overlay(AppHandle& app, const CommandArgs& args)
{
    auto id = TRY(args.text("sessionId"));
    auto session = raw_overlay_sessions().take(id);
    if (!session)
        return Error("Pixi raw overlay session not found");
    std::lock_guard hold(session->lock);
    session->close_input();
    if (session->stream) {
        // The render that reads the stream makes the video and answers for it.
        session->page_end = RawOverlaySession::PageEnd::Finished;
        session->changed.notify_all();
        return Json { { "streamed", true } };
    }
    bool ok = false;
    if (session->child) {
        ok = session->child->wait().success();
        session->child.reset();
        session->join_reader();
    } else {
        ok = session->encoder_ok.value_or(false);
    }
    if (!ok) {
        std::error_code ignored;
        fs::remove(session->temp_output, ignored);
        write_export_diagnostic(ffmpeg_failure_message("One sentence Pixi raw overlay", app.state->ffmpeg_path, session->stderr_tail) + "\n");
        return Error("花字动画叠加失败，请重试；若持续失败，请把导出日志发给客服。");
    }
    auto temp = std::exchange(session->temp_output, fs::path());
    return finish_overlay_output(app.state->ffprobe_path, temp, session->output, "One sentence Pixi raw overlay");
}

Result<Json> cancel_raw_overlay(AppHandle&, const CommandArgs& args)
{
    auto id = TRY(args.text("sessionId"));
    if (auto session = raw_overlay_sessions().take(id)) {
        std::lock_guard hold(session->lock);
        session->stop();
    }
    return Json();
}

Result<Json> open_overlay_stream(AppHandle&, const CommandArgs& args)
{
    auto placement = TRY(read_placement(args));
    double fps = TRY(args.number("fps"));
    if (placement.width == 0 || placement.height == 0)
        return Error("Invalid Pixi raw overlay size");
    auto session = std::make_shared<RawOverlaySession>();
    session->stream = true;
    session->placement = placement;
    session->fps = overlay_frame_rate(fps);
    auto id = new_session_id();
    raw_overlay_sessions().add(id, session);
    ensure_reaper();
    return Json { { "sessionId", id } };
}

OverlayStreamClaim::OverlayStreamClaim(std::shared_ptr<RawOverlaySession> session)
    : m_session(std::move(session))
{
}

OverlayStreamClaim::~OverlayStreamClaim()
{
    // A render that ends without reading the stream lets the page's waiting frames fail.
    std::lock_guard hold(m_session->lock);
    if (!m_session->encoder_ok)
        m_session->encoder_ok = false;
    m_session->close_input();
    m_session->changed.notify_all();
}

const OverlayPlacement& OverlayStreamClaim::placement() const { return m_session->placement; }

double OverlayStreamClaim::fps() const { return m_session->fps; }

std::vector<std::string> OverlayStreamClaim::input_arguments() const
{
    auto arguments = raw_input_arguments(m_session->placement, m_session->fps);
    arguments.insert(arguments.end(), { "-i", "pipe:0" });
    return arguments;
}

Result<ToolRunOutput> OverlayStreamClaim::run(const AppHandle& app, ChildCommand command, const std::optional<std::string>& task_id)
{
    auto& session = *m_session;
    auto spawned = spawn_frame_encoder(std::move(command));
    if (spawned.is_error())
        return spawned.error();
    auto child = spawned.release_value();
    std::string tail;
    auto reader = keep_stderr_tail(child.take_stderr_fd(), &tail);
    int input = child.take_stdin_fd();
    ::fcntl(input, F_SETPIPE_SZ, 1 << 20);
    {
        std::lock_guard hold(session.lock);
        if (session.page_end == RawOverlaySession::PageEnd::Open && !session.encoder_ok)
            session.stdin_fd = input;
        else
            ::close(input);
        session.changed.notify_all();
    }
    std::optional<platform::ExitStatus> status;
    bool canceled = false;
    while (!(status = child.wait_for(std::chrono::milliseconds(200)))) {
        if (is_task_canceled_or_paused(app, task_id)) {
            canceled = true;
            status = child.kill_tree();
            break;
        }
    }
    reader.join();
    bool cancelled_by_page = false;
    {
        std::lock_guard hold(session.lock);
        session.close_input();
        session.encoder_ok = !canceled && status->success();
        cancelled_by_page = session.page_end == RawOverlaySession::PageEnd::Cancelled;
        session.changed.notify_all();
    }
    if (canceled)
        return Error("Task canceled");
    // An overlay that stopped before its end (the page failed or went away)
    // would leave a video without its text that looks finished.
    if (status->success() && cancelled_by_page)
        return Error("花字动画叠加失败，请重试；若持续失败，请把导出日志发给客服。");
    ToolRunOutput output;
    output.status = status->exited ? static_cast<uint32_t>(status->code) : 1;
    output.stderr_bytes = std::move(tail);
    return output;
}

Result<std::unique_ptr<OverlayStreamClaim>> claim_overlay_stream(const std::string& id)
{
    auto session = raw_overlay_sessions().find(id);
    if (!session || !session->stream)
        return Error("Pixi raw overlay session not found");
    {
        std::lock_guard hold(session->lock);
        if (session->claimed)
            return Error("Pixi raw overlay session not found");
        session->claimed = true;
    }
    return std::make_unique<OverlayStreamClaim>(std::move(session));
}

// ---------------------------------------------------------------------------
// Raw file sessions
// ---------------------------------------------------------------------------

Result<Json> prepare_raw_file(AppHandle&, const CommandArgs& args)
{
    auto output = normalize_input_path(TRY(args.text("outputPath")));
    TRY(check_output_replaceable(output));
    auto raw_file = pixi_temp_dir() / fmt::format("{}-pixi-overlay-{}.rgba", overlay_output_stem(output), library::uuid_v4_hex());
    if (auto folder = ensure_pixi_temp_dir(); folder.is_error())
        return Error("Failed to create Pixi raw temp dir: " + folder.error().message);
    int fd = ::open(raw_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return Error(fmt::format("Failed to create Pixi raw temp file: {}", std::strerror(errno)));
    ::close(fd);
    auto session = std::make_shared<RawFileSession>();
    session->raw_file = raw_file;
    auto id = new_session_id();
    raw_file_sessions().add(id, session);
    ensure_reaper();
    return Json { { "sessionId", id }, { "rawFilePath", path_to_slash_string(raw_file) } };
}

Result<Json> append_raw_file_chunk(AppHandle&, const CommandArgs& args)
{
    auto id = TRY(args.text("sessionId"));
    auto session = raw_file_sessions().find(id);
    if (!session)
        return Error("Pixi raw file session not found");
    auto chunk = TRY(payload_bytes(args, "rgbaBase64", "Failed to decode Pixi raw chunk: "));
    int fd = ::open(session->raw_file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return Error(fmt::format("Failed to open Pixi raw temp file: {}", std::strerror(errno)));
    auto written = write_to_pipe(fd, chunk.view());
    ::close(fd);
    if (written.is_error())
        return Error("Failed to append Pixi raw temp file: " + written.error().message);
    session->last_call.store(now_ms());
    return Json();
}

Result<Json> finish_raw_file_overlay(AppHandle& app, const CommandArgs& args)
{
    auto id = TRY(args.text("sessionId"));
    auto input_text = TRY(args.text("inputVideoPath"));
    auto output_text = TRY(args.text("outputPath"));
    auto placement = TRY(read_placement(args));
    double fps = TRY(args.number("fps"));
    bool loop = TRY(args.optional_flag("loopOverlay")).value_or(false);
    if (placement.width == 0 || placement.height == 0)
        return Error("Invalid Pixi raw file overlay size");
    TRY(check_output_replaceable(normalize_input_path(output_text)));
    auto session = raw_file_sessions().take(id);
    if (!session)
        return Error("Pixi raw file session not found");
    auto input = normalize_input_path(input_text);
    if (!path_exists(input)) {
        discard_raw_file_session(*session);
        return Error("Pixi raw file overlay input video not found: " + display(input));
    }
    if (auto special = refuse_special_file(input); special.is_error()) {
        discard_raw_file_session(*session);
        return special.release_error();
    }
    auto output = normalize_input_path(output_text);
    auto temp_output = pixi_temp_output_path(output);
    if (auto folder = ensure_pixi_temp_dir(); folder.is_error())
        return Error("Failed to create Pixi raw overlay output dir: " + folder.error().message);
    // ffmpeg loops a raw input that holds no whole frame for ever, producing
    // nothing: such a file is refused before it gets that far.
    std::error_code size_error;
    auto raw_bytes = fs::file_size(session->raw_file, size_error);
    uint64_t frame_bytes = uint64_t(placement.width) * placement.height * 4;
    if (size_error || raw_bytes < frame_bytes) {
        discard_raw_file_session(*session);
        return Error(fmt::format("Pixi raw file overlay holds no whole {}x{} frame", placement.width, placement.height));
    }
    // A chunk cut short leaves a part of a frame: every frame after it would be shifted.
    if (raw_bytes % frame_bytes) {
        discard_raw_file_session(*session);
        return Error(fmt::format("Pixi raw file overlay of {} bytes is no whole number of {}x{} RGBA frames", raw_bytes, placement.width, placement.height));
    }
    fps = overlay_frame_rate(fps);
    auto filter = canvas_overlay_filter(placement, probe_video_size(app.state->ffprobe_path, input));
    auto measured = measure_media_duration(app.state->ffprobe_path, input);
    double duration = std::max(measured.has_value() ? measured.value() : 0.0, 0.1);

    auto command = hidden_command(app.state->ffmpeg_path);
    command.arguments = { "-y", "-i", plain_media_path(input).string() };
    for (auto& argument : raw_input_arguments(placement, fps))
        command.arguments.push_back(argument);
    if (loop)
        command.arguments.insert(command.arguments.end(), { "-stream_loop", "-1" });
    command.arguments.insert(command.arguments.end(), { "-i", session->raw_file.string(), "-filter_complex", filter, "-map", "[v]", "-map", "0:a?", "-c:v",
                                                          "libx264", "-preset", "veryfast", "-crf", "18", "-pix_fmt", "yuv420p", "-c:a", "copy",
                                                          temp_output.string() });
    auto run = run_child_to_end(std::move(command), media_work_timeout(duration));
    if (run.is_error()) {
        discard_raw_file_session(*session);
        return Error("Failed to start Pixi raw file overlay: " + run.error().message);
    }
    discard_raw_file_session(*session);
    if (run.value().status != 0) {
        std::error_code ignored;
        fs::remove(temp_output, ignored);
        return Error(ffmpeg_failure_message("One sentence Pixi raw file overlay", app.state->ffmpeg_path, run.value().stderr_bytes));
    }
    return finish_overlay_output(app.state->ffprobe_path, temp_output, output, "One sentence Pixi raw file overlay");
}

Result<Json> cancel_raw_file(AppHandle&, const CommandArgs& args)
{
    auto id = TRY(args.text("sessionId"));
    if (auto session = raw_file_sessions().take(id))
        discard_raw_file_session(*session);
    return Json();
}

// ---------------------------------------------------------------------------
// Static image overlay
// ---------------------------------------------------------------------------

Result<Json> overlay_static_image(AppHandle& app, const CommandArgs& args)
{
    auto input_text = TRY(args.text("inputVideoPath"));
    auto output_text = TRY(args.text("outputPath"));
    auto image_text = TRY(args.text("imageDataUrl"));
    auto start_time = TRY(args.optional_number("startTime"));
    auto end_time = TRY(args.optional_number("endTime"));
    auto input = normalize_input_path(input_text);
    if (!path_exists(input))
        return Error("Pixi static overlay input video not found: " + display(input));
    TRY(refuse_special_file(input));
    auto output = normalize_input_path(output_text);
    // Refused before any work: the output may be the job's own earlier
    // result, never another existing file.
    TRY(check_output_replaceable(output));
    auto temp_output = pixi_temp_output_path(output);
    if (auto folder = ensure_pixi_temp_dir(); folder.is_error())
        return Error("Failed to create Pixi static overlay output dir: " + folder.error().message);
    auto image_bytes = decode_base64_text(trim(data_url_payload(image_text)));
    if (image_bytes.is_error())
        return Error("Failed to decode Pixi static overlay image: " + image_bytes.error().message);
    // The picture is a temporary file of the program's: it goes to the
    // scratch folder, never beside the user's output.
    auto image = pixi_temp_dir() / fmt::format("{}-pixi-static-{}.png", overlay_output_stem(output), library::uuid_v4_hex());
    if (auto written = write_file_bytes(image, image_bytes.value()); written.is_error())
        return Error("Failed to write Pixi static overlay image: " + written.error().message);
    ClaimedOutput image_file(image);
    // ffmpeg loops a picture it cannot decode for ever, producing nothing: the
    // picture is decoded once first, and what is looped is that decoded copy.
    auto decoded = pixi_temp_dir() / fmt::format("{}-pixi-static-{}.png", overlay_output_stem(output), library::uuid_v4_hex());
    ClaimedOutput decoded_file(decoded);
    {
        auto check = hidden_command(app.state->ffmpeg_path);
        check.arguments = { "-y", "-v", "error", "-i", plain_media_path(image).string(), "-frames:v", "1", "-c:v", "png", "-f", "image2",
            plain_media_path(decoded).string() };
        auto checked = run_child_to_end(std::move(check), probe_timeout);
        if (checked.is_error() || checked.value().status != 0 || !path_exists(decoded))
            return Error("Failed to decode Pixi static overlay image: not a picture ffmpeg can read");
    }

    auto measured = measure_media_duration(app.state->ffprobe_path, input);
    double duration = std::max(measured.has_value() ? measured.value() : 0.0, 0.1);
    double start = std::clamp(std::isnan(start_time.value_or(0)) ? 0.0 : start_time.value_or(0), 0.0, duration);
    if (start + 0.01 > duration)
        return Error(fmt::format("Invalid Pixi static overlay time window: start {} is at the end of the video ({})", three_decimals(start),
            three_decimals(duration)));
    double end = end_time.value_or(duration);
    end = std::clamp(std::isnan(end) ? duration : end, start + 0.01, duration);
    auto window = fmt::format("enable='between(t,{},{})'", three_decimals(start), three_decimals(end));
    std::string filter;
    if (auto size = probe_video_size(app.state->ffprobe_path, input))
        filter = fmt::format("[1:v]scale={}:{}[ov];[0:v][ov]overlay=0:0:format=auto:shortest=1:{}[v]", size->width, size->height, window);
    else
        filter = fmt::format("[0:v][1:v]overlay=0:0:format=auto:shortest=1:{}[v]", window);

    // The looped picture is an endless input: it is bounded to the video's
    // length, and the overlay ends with the video.
    auto command = hidden_command(app.state->ffmpeg_path);
    command.arguments = { "-y", "-i", plain_media_path(input).string(), "-loop", "1", "-t", three_decimals(duration), "-i",
        plain_media_path(decoded).string(), "-filter_complex", filter, "-map", "[v]", "-map", "0:a?", "-t", three_decimals(duration), "-c:v", "libx264",
        "-preset", "veryfast", "-crf", "18", "-pix_fmt", "yuv420p", "-c:a", "copy", temp_output.string() };
    auto run = run_child_to_end(std::move(command), media_work_timeout(duration));
    if (run.is_error()) {
        image_file.keep();
        return Error("Failed to start Pixi static overlay: " + run.error().message);
    }
    image_file.discard();
    if (run.value().status != 0) {
        std::error_code ignored;
        fs::remove(temp_output, ignored);
        return Error(ffmpeg_failure_message("One sentence Pixi static overlay", app.state->ffmpeg_path, run.value().stderr_bytes));
    }
    // The result always ends at the named output (the job's own earlier
    // result there is replaced whole), never under a scratch name that
    // start-up deletes.
    return finish_overlay_output(app.state->ffprobe_path, temp_output, output, "One sentence Pixi static overlay");
}

// ---------------------------------------------------------------------------
// Text frame folder
// ---------------------------------------------------------------------------

static Result<fs::path> ensure_frames_dir(const fs::path& project)
{
    auto frames = pixi_text_frames_dir(project);
    std::error_code error;
    fs::create_directories(frames, error);
    if (error)
        return Error("Failed to create Pixi text frame dir: " + error.message());
    return frames;
}

Result<Json> prepare_text_frames(AppHandle& app, const CommandArgs& args)
{
    auto project = TRY(resolve_pixi_project_dir(app, TRY(args.text("projectDir"))));
    auto frames = pixi_text_frames_dir(project);
    std::error_code error;
    if (fs::exists(fs::symlink_status(frames, error))) {
        fs::remove_all(frames, error);
        if (error)
            return Error("Failed to clear Pixi text frame dir: " + error.message());
    }
    TRY(ensure_frames_dir(project));
    return Json { { "frameDir", path_to_slash_string(frames) } };
}

static bool is_frame_name(std::string_view name)
{
    return name.starts_with("frame_") && name.ends_with(".png") && name.find('/') == std::string_view::npos && name.find('\\') == std::string_view::npos
        && name.find("..") == std::string_view::npos;
}

Result<Json> write_text_frame(AppHandle& app, const CommandArgs& args)
{
    auto project_text = TRY(args.text("projectDir"));
    auto name = TRY(args.text("frameName"));
    auto data = TRY(args.text("dataUrl"));
    if (!is_frame_name(name))
        return Error("Invalid Pixi text frame name");
    auto project = TRY(resolve_pixi_project_dir(app, project_text));
    auto frames = TRY(ensure_frames_dir(project));
    auto bytes = decode_base64_text(data_url_payload(data));
    if (bytes.is_error())
        return Error("Failed to decode Pixi text frame: " + bytes.error().message);
    if (auto written = write_file_bytes(frames / name, bytes.value()); written.is_error())
        return Error("Failed to write Pixi text frame: " + written.error().message);
    return Json();
}

Result<Json> write_text_manifest(AppHandle& app, const CommandArgs& args)
{
    auto project_text = TRY(args.text("projectDir"));
    auto manifest = TRY(args.text("manifestJson"));
    auto project = TRY(resolve_pixi_project_dir(app, project_text));
    auto frames = TRY(ensure_frames_dir(project));
    if (auto written = write_file_bytes(frames / "manifest.json", manifest); written.is_error())
        return Error("Failed to write Pixi text manifest: " + written.error().message);
    return Json();
}

}
