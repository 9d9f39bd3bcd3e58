/*
 * Exports a video with text layers drawn into its frames: one ffmpeg decodes to raw frames, a loop
 * composites the layers active at each frame's time, and a second ffmpeg encodes the result. A
 * reader and a writer thread carry a fixed set of frame buffers around that loop. The encoder is
 * chosen first, since a hardware one must pass a test encode. The audio is then copied in from the
 * input, the finished file replaces the output, and a manifest and a reply describe the run. Both
 * child processes must be stopped before the threads are joined on an early exit.
 */
#include "export_backend.h"
#include "export_documents.h"
#include "export_pipes.h"
#include "frame_session.h"
#include "json_order.h"
#include "layer_model.h"
#include "native_text_export.h"
#include "shader_models.h"
#include <base/strings.h>
#include <array>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <cmath>
#include <commands/user/command_utils.h>
#include <commands/user/library_support.h>
#include <fmt/format.h>
#include <map>
#include <state/app_state.h>

namespace vorlane::native_text {

using Clock = std::chrono::steady_clock;

// Streamed raster frames are read this many frames before they are drawn.
static constexpr uint32_t streamed_lookahead_frames = 6;

namespace {

// Fractions are dropped, so sums over many short steps read low: 300 frames of 1.9 ms each add up
// to 300 ms, not 570.
uint64_t whole_ms(Clock::duration duration) { return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(duration).count()); }

// Adds without wrapping: the test subtracts from the maximum instead of adding first, so a counter
// at UINT64_MAX - 2 given 5 stays at UINT64_MAX rather than restarting near zero.
void add_to(uint64_t& counter, uint64_t amount) { counter = counter > UINT64_MAX - amount ? UINT64_MAX : counter + amount; }

// A JSON number, or null where none fits.
Json finite(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }

void emit_progress(const AppHandle& app, uint64_t frame, uint64_t total, double fps, double remaining)
{
    // A total of 0 is shown as 1, which keeps the division below defined.
    uint64_t shown_total = std::max<uint64_t>(total, 1);
    // Frame 45 of 300 gives 15; the cap holds the value at 100 should the frame number pass the
    // total.
    double percent = std::min(static_cast<double>(frame) / static_cast<double>(shown_total) * 100.0, 100.0);
    app.emit("one-sentence-export-progress", Json {
        { "stage", "native-text-overlay" },
        { "frame", frame },
        { "totalFrames", shown_total },
        { "fps", finite(fps) },
        { "remainingSec", finite(remaining) },
        { "percent", percent },
    });
}

// The hardware encoder is used only when a one-frame encode through it works:
// an encoder can be listed by a build that cannot open it on this machine.
Result<std::optional<std::string>> run_hardware_encoder_test(const AppHandle& app, const std::optional<std::string>& task_id, const std::string& encoder)
{
    // The result has three outcomes: an error means the task was canceled, an empty optional means
    // the encoder works, and a string is the reason it does not.
    auto command = hidden_command(app.state->ffmpeg_path);
    command.arguments = { "-hide_banner", "-v", "error", "-f", "lavfi", "-i", "color=c=black:s=256x144:r=30", "-frames:v", "1", "-c:v", encoder };
    for (auto& option : encoder_options(encoder))
        command.arguments.push_back(option);
    // The options of a real encode are part of the test, so an encoder that rejects one of them
    // fails here and not in the middle of an export. The null output leaves no file behind.
    command.arguments.insert(command.arguments.end(), { "-pix_fmt", "yuv420p", "-f", "null", "-" });
    auto run = run_cancellable_child_with_timeout(app, std::move(command), task_id, "Hardware encoder test", std::chrono::seconds(60));
    if (run.is_error()) {
        // Cancellation is recognised by its exact message text and passed on as an error. Other
        // failures to run the test become a reason string, so the caller can fall back to software
        // encoding.
        if (run.error().message == "Task canceled")
            return run.error();
        return std::optional<std::string>(run.error().message);
    }
    if (run.value().status == 0)
        return std::optional<std::string>();
    auto text = to_valid_utf8(run.value().stderr_bytes);
    std::string last;
    size_t offset = 0;
    // The loop ends with the last non-blank line in `last`, which serves as the reason; with no
    // such line, the exit status is reported instead.
    while (auto line = next_non_blank_line(text, offset))
        last = std::string(*line);
    return std::optional<std::string>(last.empty() ? fmt::format("exit status {}", run.value().status) : last);
}

// The machine does not change while the application runs: each encoder is
// tried once per ffmpeg, and later exports reuse the answer.
Result<std::optional<std::string>> hardware_encoder_trouble(const AppHandle& app, const std::optional<std::string>& task_id, const std::string& encoder)
{
    // Guards `answers`, which is shared by every export in the process.
    static std::mutex mutex;
    static std::map<std::string, std::optional<std::string>> answers;
    // The ffmpeg path is part of the key, so switching to another ffmpeg causes a new test.
    auto key = app.state->ffmpeg_path.string() + "\n" + encoder;
    {
        // The lock covers the lookup and not the test, which may take up to 60 seconds. Two
        // exports starting together can therefore both run the test, and the later answer
        // overwrites the earlier one.
        std::lock_guard lock(mutex);
        if (auto found = answers.find(key); found != answers.end())
            return found->second;
    }
    // A cancellation returns here, before anything is stored, so the next export tries the encoder
    // again.
    auto answer = TRY(run_hardware_encoder_test(app, task_id, encoder));
    std::lock_guard lock(mutex);
    // Reasons for failure are remembered as well as successes, and stay until the process ends.
    answers[key] = answer;
    return answer;
}

FfmpegProbeOutput probe_or_note(const fs::path& ffmpeg, const std::string& argument)
{
    // A probe that cannot run does not stop the export: it becomes a result that is not ok, with
    // the error text standing where ffmpeg's listing would be.
    auto probe = run_ffmpeg_probe(ffmpeg, argument);
    if (probe.is_error())
        return { false, "probe failed: " + probe.error().message };
    return probe.release_value();
}

// The decoder's scale keeps the input's own matrix and range, so the video's
// pixels pass through unchanged and the layers blend with the same matrix.
std::string decoder_filter(const NativeExportPlan& plan, FramePixelFormat format, const YuvColourMatrix& matrix)
{
    // RGBA frames are converted to RGB on the way in, so no matching output matrix is asked for
    // here; rgba_to_video_filter handles the way back.
    if (format == FramePixelFormat::Rgba)
        return fmt::format("{},fps={}", canvas_fit_filter(plan.fit), export_fps);
    // Input and output name the same matrix and range, which leaves the scaler nothing to convert
    // but the size.
    auto options = fmt::format(":in_color_matrix={}:out_color_matrix={}:in_range={}:out_range={}", matrix.matrix, matrix.matrix, matrix.range, matrix.range);
    return fmt::format("{},fps={}", canvas_fit_filter(plan.fit, options), export_fps);
}

// The layers blend with the matrix the video is read with: its own tag, or
// for untagged video what ffmpeg reads it with (BT.601), so the frames the
// layers leave alone come out as a plain re-encode leaves them.
YuvColourMatrix export_matrix(const InputVideoFacts& facts) { return yuv_matrix_from_tags(facts.color_space, facts.color_range); }

// "unknown" and "reserved" count as no tag, just like an empty value, so they are not passed on to
// ffmpeg as if they were real ones.
bool known_colour_tag(const std::string& value) { return !value.empty() && value != "unknown" && value != "reserved"; }

// The source's own tags, and no more: an untagged source stays untagged (a
// tag it never had would make players read its colours another way).
std::vector<std::string> colour_tags(const InputVideoFacts& facts, const YuvColourMatrix& matrix)
{
    // The range comes from the matrix and not from the source's tags, so this pair is in the list
    // even when the three tags below are left out.
    std::vector<std::string> tags { "-color_range", matrix.range };
    if (known_colour_tag(facts.color_space))
        tags.insert(tags.end(), { "-colorspace", facts.color_space });
    if (known_colour_tag(facts.color_primaries))
        tags.insert(tags.end(), { "-color_primaries", facts.color_primaries });
    if (known_colour_tag(facts.color_transfer))
        tags.insert(tags.end(), { "-color_trc", facts.color_transfer });
    return tags;
}

// RGBA frames go back into the source's matrix and range (swscale writes
// BT.601 limited otherwise); empty for an untagged limited-range source.
std::string rgba_to_video_filter(const InputVideoFacts& facts, const YuvColourMatrix& matrix)
{
    // An untagged source still gets the filter when its range is full, because the limited range
    // of the default conversion would not match it.
    if (!known_colour_tag(facts.color_space) && !matrix.full_range)
        return {};
    return fmt::format("scale=out_color_matrix={}:out_range={}", matrix.matrix, matrix.range);
}

// Describes the session's entries in the order the session holds them. Numbers that may not be
// finite pass through finite(), since JSON has no form for infinity or NaN.
Json layer_order_entries(const NativeFrameSession& session)
{
    Json entries = Json::array();
    for (auto& entry : session.entries) {
        auto& layer = entry.layer.layer;
        entries.push_back(with_sorted_keys(Json {
            { "id", layer.id },
            { "zIndex", finite(layer.zIndex) },
            { "sourceOrder", entry.source_order },
            { "start", finite(layer.start) },
            { "end", finite(layer.end) },
            { "sourceKind", entry.kind },
            { "sortKey", { { "zIndex", finite(layer.zIndex) }, { "sourceOrder", entry.source_order }, { "id", layer.id } } },
            { "rectPx", { { "x", layer.x }, { "y", layer.y }, { "width", layer.width }, { "height", layer.height }, { "rotate", finite(layer.rotate) } } },
            { "boundsModel", entry.clip_diagnostics },
        }));
    }
    return entries;
}

// Records why the static overlay path was not taken for this plan. `fallbackBackend` is the
// renderer that ran instead, while `gpuReadback` is read from the raw RGBA compatibility selection
// whatever `selection` holds.
Json rejected_fast_path_record(const NativeExportPlan& plan, const ExportBackendSelection& selection)
{
    Json reasons = Json::array();
    for (auto& reason : plan.rejections)
        reasons.push_back(reason);
    return Json {
        { "backend", "ffmpeg-static-overlay-compat-session" },
        { "eligible", false },
        { "fallbackBackend", selection.renderer },
        { "framePipeline", "gpu-text-texture-once -> ffmpeg-static-overlay-encode" },
        { "frameTransport", "static-texture-png-filtergraph" },
        { "gpuReadback", compat_backend_selection(raw_rgba_backend).gpuReadback },
        { "pipeline", "static-native-text-fast-path" },
        { "rejectionReasons", reasons },
        { "renderer", "gpu-texture-ffmpeg-static-overlay" },
        { "selected", false },
        { "targetGpuReadbackWhenEligible", "none-after-static-texture-png" },
    };
}

// A failed probe and a file without a known duration look the same to the caller: both give no
// value.
std::optional<double> probe_file_duration(const fs::path& ffprobe, const fs::path& file)
{
    auto facts = probe_input_video(ffprobe, file);
    if (facts.is_error())
        return std::nullopt;
    return facts.value().duration;
}

// A few frame buffers travelling decoder → compositing loop → encoder.
class FramePipeline {
public:
    // A slot is held by one party at a time: the reader, the loop, the writer, or one of the three
    // queues. That is why its buffers can be filled and read without the lock.
    struct Slot {
        std::vector<uint8_t> input;
        std::vector<uint8_t> output; // RGBA frames composite into a second buffer
        uint64_t index = 0;
        bool composited = false;
    };

    FramePipeline(size_t frame_bytes, bool separate_output, PipedChild& decoder, PipedChild& encoder, uint64_t frame_count)
        : m_decoder(decoder)
        , m_encoder(encoder)
    {
        // All frame memory is allocated here once. `output` stays empty when frames are composited
        // in place, and write_frames relies on that to pick the right buffer.
        for (auto& slot : m_slots) {
            slot.input.resize(frame_bytes);
            if (separate_output)
                slot.output.resize(frame_bytes);
            m_free.push_back(&slot);
        }
        // The threads start last, after every slot is in the free queue, because they use the
        // members at once.
        m_reader = std::thread([this, frame_count] { read_frames(frame_count); });
        m_writer = std::thread([this] { write_frames(); });
    }
    // Leaving with the threads still running (an early return): the children
    // are stopped first, so blocked reads and writes return.
    ~FramePipeline()
    {
        if (m_reader.joinable() || m_writer.joinable()) {
            m_decoder.terminate();
            m_encoder.terminate();
        }
        stop();
    }

    // The next decoded frame in order; none at the end of the stream or after a failure.
    Slot* next_decoded()
    {
        // The caller owns the returned slot until it passes it to send(). A slot that is not sent
        // does not come back to the free queue, and with all three gone the reader would wait for
        // good.
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return !m_decoded.empty() || m_reading_done || m_stopped; });
        // The end of the stream still hands out the frames left in the queue, whereas a stop drops
        // them.
        if (m_decoded.empty() || m_stopped)
            return nullptr;
        auto* slot = m_decoded.front();
        m_decoded.pop_front();
        return slot;
    }

    // Hands the slot to the writer, after which the caller must not touch it. Frames are written
    // in the order they are sent, so the loop has to send them in display order.
    void send(Slot* slot)
    {
        std::lock_guard lock(m_mutex);
        m_to_write.push_back(slot);
        m_changed.notify_all();
    }

    // Waits until every frame sent has been written.
    void finish()
    {
        {
            // Call this once next_decoded() has returned none. The reader has then ended or is
            // about to, so the join cannot hang on a reader waiting for a free slot after the
            // writer has left. Check failure() afterwards, since the last writes may fail here.
            std::unique_lock lock(m_mutex);
            m_sending_done = true;
            m_changed.notify_all();
        }
        join();
    }

    // Abandons queued frames, unlike finish(). The flag does not wake a thread blocked in a pipe
    // read or write, so the children must be terminated before the call. Calling it again is
    // harmless, because join() skips threads that are already joined.
    void stop()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopped = true;
            m_changed.notify_all();
        }
        join();
    }

    // Returned as a copy, so the caller can use the text after the lock is released while the
    // threads go on.
    std::optional<std::string> failure()
    {
        std::lock_guard lock(m_mutex);
        return m_failure;
    }
    // The two time counters are written by the threads without the lock, so read them after
    // finish() or stop() has joined both.
    uint64_t read_ms() const { return m_read_ms; }
    uint64_t write_ms() const { return m_write_ms; }

private:
    void join()
    {
        if (m_reader.joinable())
            m_reader.join();
        if (m_writer.joinable())
            m_writer.join();
    }

    // Keeps the first message, so an error brought on by the shutdown does not hide the one that
    // caused it. It takes the lock itself and must not be called with the lock held.
    void fail(std::string message)
    {
        std::lock_guard lock(m_mutex);
        if (!m_failure)
            m_failure = std::move(message);
        m_stopped = true;
        m_changed.notify_all();
    }

    void read_frames(uint64_t frame_count)
    {
        for (uint64_t index = 0; index < frame_count; ++index) {
            Slot* slot = nullptr;
            {
                // Waiting for a free slot is what limits the reader: when compositing or encoding
                // is slow, it holds at three frames instead of filling memory.
                std::unique_lock lock(m_mutex);
                m_changed.wait(lock, [&] { return !m_free.empty() || m_stopped; });
                if (m_stopped)
                    break;
                slot = m_free.front();
                m_free.pop_front();
            }
            // Timing starts after the wait for a slot, so the counter shows time spent on the
            // decoder and not time spent held up by the other stages.
            auto started = Clock::now();
            // The lock is not held during the read, so the loop and the writer can go on while the
            // decoder is slow.
            auto read = m_decoder.read_exact(slot->input);
            add_to(m_read_ms, whole_ms(Clock::now() - started));
            if (read.is_error()) {
                fail(fmt::format("Failed to read decoded video frame {}: {}", index, read.error().message));
                break;
            }
            // A false value is the end of the stream and not a failure. Whether it came too early
            // is judged by the caller from the number of frames it received.
            if (!read.value())
                break;
            slot->index = index;
            std::lock_guard lock(m_mutex);
            m_decoded.push_back(slot);
            m_changed.notify_all();
        }
        // Every way out of the loop passes here, so a loop waiting in next_decoded() is woken
        // after the last frame, a short stream or an error alike.
        std::lock_guard lock(m_mutex);
        m_reading_done = true;
        m_changed.notify_all();
    }

    void write_frames()
    {
        while (true) {
            Slot* slot = nullptr;
            {
                std::unique_lock lock(m_mutex);
                m_changed.wait(lock, [&] { return !m_to_write.empty() || m_sending_done || m_stopped; });
                // When sending is done the queue is still emptied first, so with two frames left
                // both are written before the thread ends. A stop returns at once and leaves them.
                if (m_stopped || m_to_write.empty())
                    return;
                slot = m_to_write.front();
                m_to_write.pop_front();
            }
            auto started = Clock::now();
            // RGBA frames with layers are in `output`. Frames without layers, and yuv420p frames
            // blended in place, are in `input`.
            auto& bytes = slot->composited && !slot->output.empty() ? slot->output : slot->input;
            auto written = m_encoder.write_all(bytes);
            add_to(m_write_ms, whole_ms(Clock::now() - started));
            if (written.is_error()) {
                fail((slot->composited ? "Failed to write composited frame: " : "Failed to write passthrough frame: ") + written.error().message);
                return;
            }
            // The slot goes back to the reader after the write has ended; any earlier and the next
            // frame could overwrite bytes still being sent.
            std::lock_guard lock(m_mutex);
            m_free.push_back(slot);
            m_changed.notify_all();
        }
    }

    // Held by reference, so both children must outlive this object.
    PipedChild& m_decoder;
    PipedChild& m_encoder;
    // Three slots let one frame be read, one composited and one written at the same time. The
    // queues hold pointers into this array, so it must not move.
    std::array<Slot, 3> m_slots;
    // Guards the three queues, the flags and the failure text, but not the frame buffers or the
    // time counters.
    std::mutex m_mutex;
    // Reader, loop and writer wait on this one variable for different conditions, so changes use
    // notify_all: waking a single thread could pick one that still has nothing to do.
    std::condition_variable m_changed;
    std::deque<Slot*> m_free;
    std::deque<Slot*> m_decoded;
    std::deque<Slot*> m_to_write;
    bool m_reading_done = false;
    bool m_sending_done = false;
    bool m_stopped = false;
    std::optional<std::string> m_failure;
    uint64_t m_read_ms = 0;
    uint64_t m_write_ms = 0;
    std::thread m_reader;
    std::thread m_writer;
};

}

// Writes in three steps: the encoded picture goes to `video_only`, the copy with audio to
// `final_video`, and that file then replaces the output. The output is not replaced until both
// earlier files have passed their duration checks. The plan is taken by mutable reference because
// its layer records are moved into the manifest, so they must not be used after the call.
Result<Json> run_decode_composite_encode(NativeExportPlan& plan)
{
    auto& app = *plan.app;
    auto& state = *app.state;
    auto started = Clock::now();

    auto hwaccels = probe_or_note(state.ffmpeg_path, "-hwaccels");
    auto encoders = probe_or_note(state.ffmpeg_path, "-encoders");
    auto requested = normalize_export_backend(plan.composition);
    auto encoder = pick_hardware_h264_encoder(encoders.output);
    ExportBackendSelection selection;
    // A hardware encoder is tried when ffmpeg lists one and the requested backend is known;
    // otherwise the compatibility selection is taken without a test. TRY passes on a cancellation
    // during the test.
    if (encoder && requested != unknown_backend) {
        auto trouble = TRY(hardware_encoder_trouble(app, plan.task_id, *encoder));
        if (!trouble) {
            selection = hw_encode_backend_selection(requested, *encoder);
        } else {
            selection = compat_backend_selection(requested);
            selection.fallbackReason = fmt::format("hardware encoder {} failed a one-frame test encode ({}); raw RGBA libx264 compatibility backend used",
                *encoder, *trouble);
        }
    } else {
        selection = compat_backend_selection(requested);
    }
    Json runtime_probe = with_sorted_keys(Json {
        { "schema", "vorlane-native-export-runtime-backend-probe-v1" },
        { "hwaccelsProbeOk", hwaccels.ok },
        { "encodersProbeOk", encoders.ok },
        { "selectedHardwareEncoder", encoder ? Json(*encoder) : Json(nullptr) },
        { "requestedBackend", requested },
        { "selectedBackend", selection.selectedBackend },
        { "executedBackend", selection.backend },
        { "nativeGpuSessionAvailable", false },
        { "videoFrameGpuTextureInterop", gpu_texture_interop_capability_report(hwaccels.output, encoders.output) },
        { "gpuCompositorToEncoderSession", gpu_compositor_encoder_session_report(encoders.output) },
        { "note",
            "hardware encoder compatibility can reduce CPU encode cost but still uses CPU RGBA pipe and GPU readback until native GPU texture interop is "
            "implemented" },
    });
    ExportSessionStats stats;
    stats.selection = selection;
    stats.sessionId = "native-video-export-" + library::uuid_v4();

    // A processor device composites on the processor; its frames then travel
    // the pipes as yuv420p (a third of RGBA) and blend in place.
    auto compositor = TRY(create_frame_compositor_pipelines());
    bool on_gpu = compositor->backend != CompositorBackend::Cpu;
    if (!on_gpu) {
        use_processor_compositor(selection);
        // The stats hold their own copy of the selection, so it is copied again after the change;
        // the session report would otherwise describe the earlier choice.
        stats.selection = selection;
    }
    auto format = on_gpu ? FramePixelFormat::Rgba : FramePixelFormat::Yuv420p;
    auto matrix = export_matrix(plan.facts);
    const char* pixel_format = format == FramePixelFormat::Yuv420p ? "yuv420p" : "rgba";

    auto decoder_command = hidden_command(state.ffmpeg_path);
    // `-v error` keeps the decoder's error output to real problems, which is what ends up in the
    // failure log.
    decoder_command.arguments = { "-v", "error", "-i", plan.input.string(), "-vf", decoder_filter(plan, format, matrix), "-f", "rawvideo", "-pix_fmt",
        pixel_format, "pipe:1" };
    auto decoder_started = PipedChild::start(std::move(decoder_command), PipedChild::Role::Decoder);
    if (decoder_started.is_error())
        return Error("Failed to start native compositor video decoder: " + decoder_started.error().message);
    auto decoder = decoder_started.release_value();
    if (decoder.output_fd() < 0)
        return Error("Failed to open native compositor decoder stdout");

    auto encoder_command = hidden_command(state.ffmpeg_path);
    auto& arguments = encoder_command.arguments;
    // Raw video has no header, so pixel format, size and rate must be stated before the input and
    // match what the decoder writes. A mismatch would split the stream at the wrong bytes and
    // shear every frame.
    arguments = { "-y", "-f", "rawvideo", "-pix_fmt", pixel_format, "-s", fmt::format("{}x{}", plan.width, plan.height), "-r",
        std::to_string(export_fps) };
    auto tags = colour_tags(plan.facts, matrix);
    // Placed before `-i`, the tags describe the incoming frames. RGBA input is left without them,
    // as it is no longer in the source's matrix.
    if (format == FramePixelFormat::Yuv420p)
        arguments.insert(arguments.end(), tags.begin(), tags.end());
    arguments.insert(arguments.end(), { "-i", "pipe:0", "-t", fmt::format("{:.3f}", plan.duration) });
    // The layers are composited on the canvas; the video is written at the chosen size.
    std::string output_filter = output_scale_filter(plan.fit);
    // The conversion back to the video's matrix joins the size filter in one chain, with a comma
    // only when there is a size filter to follow.
    if (format == FramePixelFormat::Rgba)
        if (auto back = rgba_to_video_filter(plan.facts, matrix); !back.empty())
            output_filter += (output_filter.empty() ? "" : ",") + back;
    if (!output_filter.empty())
        arguments.insert(arguments.end(), { "-vf", output_filter });
    arguments.insert(arguments.end(), { "-c:v", selection.videoEncoder });
    for (auto& option : encoder_options(selection.videoEncoder))
        arguments.push_back(option);
    // After `-i`, this sets the format of the written video, whatever format the frames arrive in.
    arguments.insert(arguments.end(), { "-pix_fmt", "yuv420p" });
    arguments.insert(arguments.end(), tags.begin(), tags.end());
    arguments.push_back(plan.paths.video_only.string());
    auto encoder_started = PipedChild::start(std::move(encoder_command), PipedChild::Role::Encoder);
    if (encoder_started.is_error())
        return Error("Failed to start native compositor video encoder: " + encoder_started.error().message);
    auto encoder_process = encoder_started.release_value();
    if (encoder_process.input_fd() < 0)
        return Error("Failed to open native compositor encoder stdin");
    auto encoder_start = Clock::now();

    auto session = TRY(build_native_frame_session(compositor, plan.width, plan.height, plan.layers, true, export_fps, plan.duration));
    stats.compositorSessionSetup = whole_ms(Clock::now() - encoder_start);
    stats.layerTexturesPrepared = session->entries.size();
    stats.uniqueGpuTexturesUploaded = session->textures_created;
    stats.gpuTextureUploadReuses = session->textures_reused;
    auto order_entries = layer_order_entries(*session);

    size_t frame_bytes = frame_byte_count(format, plan.width, plan.height);
    stats.outputBuffersAllocated = 1;
    // The cast comes first so the product is computed in 64 bits. A 1920x1080 canvas gives
    // 8,294,400 bytes. This size is used for GPU transfers, while `frame_bytes` counts what passes
    // through the pipes.
    stats.rgbaFrameBytes = static_cast<uint64_t>(plan.width) * plan.height * 4;
    std::map<std::string, uint64_t> active_frame_counts;
    uint64_t max_active = 0;
    auto loop_start = Clock::now();
    auto last_progress = loop_start;

    // Reading the next frame, compositing this one and writing the last one
    // overlap: a reader and a writer thread pass a few frame buffers around
    // the compositing loop, in frame order.
    FramePipeline frames(frame_bytes, format == FramePixelFormat::Rgba, decoder, encoder_process, plan.frame_count);
    // The children go first: their deaths wake the reader and the writer,
    // which are joined before any pipe is closed.
    auto stop_pipeline = [&] {
        decoder.terminate();
        encoder_process.terminate();
        frames.stop();
        decoder.kill();
        encoder_process.kill();
    };
    uint64_t frames_read = 0;
    while (auto* slot = frames.next_decoded()) {
        // Copied because the slot belongs to the writer after send(), and the reader may already
        // have given it a new index by the time progress is reported below.
        uint64_t index = slot->index;
        ++frames_read;
        add_to(stats.videoFramesDecoded, 1);
        add_to(stats.cpuPipeBytesRead, frame_bytes);

        // Time follows from the frame number and not from a running sum, so no rounding error
        // builds up. At 30 frames a second, index 45 is 1.5 s.
        double time = static_cast<double>(index) / export_fps;
        // Called for frames without layers too, so a streamed layer's frames can be requested
        // before it appears.
        read_streamed_frames_ahead(*session, time, 1.0 / export_fps, streamed_lookahead_frames);
        auto active = active_entry_indices(*session, time);
        // Counts are kept by layer id, so entries that share an id add to the same number.
        for (auto position : active)
            ++active_frame_counts[session->entries[position].layer.layer.id];
        max_active = std::max<uint64_t>(max_active, active.size());

        // Set before sending, because the writer uses it to choose the buffer and the wording of
        // its error.
        slot->composited = !active.empty();
        if (slot->composited) {
            auto composite_start = Clock::now();
            // The yuv420p path changes `input` itself, while the RGBA path leaves it as the base
            // and writes to `output`.
            auto composited = format == FramePixelFormat::Yuv420p ? composite_native_frame_yuv420p(*session, slot->input, time, matrix)
                                                                   : composite_native_frame(*session, slot->input, time, slot->output);
            if (composited.is_error()) {
                stop_pipeline();
                return composited.error();
            }
            add_to(stats.compositeAndGpuReadback, whole_ms(Clock::now() - composite_start));
            add_to(stats.videoFramesComposited, 1);
            // On a GPU each composited frame costs one upload of the video picture and one
            // readback of the result. Frames without layers skip both.
            if (on_gpu) {
                add_to(stats.gpuReadbackFrames, 1);
                add_to(stats.baseFrameGpuUploads, 1);
                add_to(stats.gpuReadbackBytes, stats.rgbaFrameBytes);
                add_to(stats.baseFrameGpuUploadBytes, stats.rgbaFrameBytes);
            }
            add_to(stats.outputBufferReuses, 1);
        } else {
            add_to(stats.videoFramesPassthrough, 1);
        }
        // Counted when the frame is handed over, before the writer has written it.
        add_to(stats.cpuPipeBytesWritten, frame_bytes);
        frames.send(slot);
        // A failed write happens on the writer thread, so it shows up here after a later frame has
        // been sent, or after finish() if it was among the last.
        if (auto failure = frames.failure()) {
            stop_pipeline();
            return Error(*failure);
        }

        // The task state is checked at frames 0, 15, 30 and so on, so a cancel or pause takes
        // effect within 15 frames.
        if (index % 15 == 0 && is_task_canceled_or_paused(app, plan.task_id)) {
            // The encoder must be stopped before its file is removed below. A pause ends the same
            // way as a cancel: partial files are deleted and nothing is kept to resume from.
            stop_pipeline();
            std::error_code ignored;
            fs::remove(plan.paths.video_only, ignored);
            fs::remove(plan.paths.final_video, ignored);
            fs::remove_all(plan.paths.assets, ignored);
            return Error("Task canceled");
        }
        auto now = Clock::now();
        // Progress is sent at most about 15 times a second, and once more for the planned last
        // frame so the display reaches 100 percent.
        if (index + 1 == plan.frame_count || now - last_progress >= std::chrono::milliseconds(66)) {
            double seconds = std::chrono::duration<double>(now - loop_start).count();
            // The rate is the average since the loop began. With 90 of 300 frames done in 3 s it
            // is 30, which leaves 210 frames or 7 s. Zero stands in where a division would not be
            // defined.
            double fps = seconds > 0 ? static_cast<double>(index + 1) / seconds : 0;
            double remaining = fps > 0 ? static_cast<double>(plan.frame_count - (index + 1)) / fps : 0;
            emit_progress(app, index + 1, plan.frame_count, fps, remaining);
            last_progress = now;
        }
    }
    frames.finish();
    // next_decoded() also returns none after a failure, so leaving the loop does not by itself
    // mean success.
    if (auto failure = frames.failure()) {
        stop_pipeline();
        return Error(*failure);
    }
    // Both threads have been joined by finish(), so their counters can be read now.
    stats.decodeRead = frames.read_ms();
    stats.encodeWrite = frames.write_ms();

    // The end of its input tells the encoder to finish the file. Without this, the wait below
    // would not return.
    encoder_process.close_input();
    // Frames the loop did not need are not read: closing the pipe ends the decoder.
    bool complete = frames_read == plan.frame_count;
    decoder.close_output();
    auto decoder_wait_start = Clock::now();
    auto decoder_status = decoder.wait();
    stats.decoderWait = whole_ms(Clock::now() - decoder_wait_start);
    auto encoder_wait_start = Clock::now();
    auto encoder_status = encoder_process.wait();
    stats.encoderWait = whole_ms(Clock::now() - encoder_wait_start);

    // A decoder that stopped early is a failed export, not a short video.
    if (!complete) {
        // The decoder's status matters only for an incomplete run: after a complete one, closing
        // its pipe early can make it exit with an error although every needed frame arrived.
        if (!decoder_status.success())
            return Error(ffmpeg_stage_failure("画面合成", state.ffmpeg_path, decoder.drained_stderr()));
        // A source shorter than the plan lowers the expected count. For example, 4.01 s at 30
        // frames a second is 120.3, rounded up to 121.
        auto video_frames = plan.facts.video_duration ? static_cast<uint64_t>(std::ceil(*plan.facts.video_duration * export_fps)) : plan.frame_count;
        uint64_t expected = std::min(video_frames, plan.frame_count);
        // Up to two missing frames are accepted, as a stated duration and the real frame count can
        // differ slightly. With 121 expected, 119 pass and 118 fail.
        if (frames_read + 2 < expected)
            return Error(fmt::format("Native compositor video decoder stopped after {} of {} frames", frames_read, expected));
    }
    if (!encoder_status.success())
        return Error(ffmpeg_stage_failure("画面合成", state.ffmpeg_path, encoder_process.drained_stderr()));
    TRY(verify_export_duration(state.ffprobe_path, plan.paths.video_only, "One sentence native compositor video encode"));

    auto mux_start = Clock::now();
    // The encoded file is measured instead of using the planned duration, so audio that runs
    // longer is cut to the picture that exists. If it cannot be measured, the value is 0 and no
    // limit is set.
    double video_seconds = probe_file_duration(state.ffprobe_path, plan.paths.video_only).value_or(0.0);
    auto mux = hidden_command(state.ffmpeg_path);
    // Picture comes from the encoded file and audio from the original input, both copied without
    // re-encoding. The question mark in `1:a?` makes audio optional, so a silent source does not
    // fail here.
    mux.arguments = { "-y", "-i", plan.paths.video_only.string(), "-i", plan.input.string(), "-map", "0:v:0", "-map", "1:a?", "-c:v", "copy", "-c:a",
        "copy" };
    if (video_seconds > 0)
        mux.arguments.insert(mux.arguments.end(), { "-t", fmt::format("{:.3f}", video_seconds) });
    mux.arguments.push_back(plan.paths.final_video.string());
    auto muxed = run_child_to_end(std::move(mux));
    if (muxed.is_error())
        return Error("Failed to start native compositor audio mux: " + muxed.error().message);
    stats.audioMux = whole_ms(Clock::now() - mux_start);
    if (muxed.value().status != 0)
        return Error(ffmpeg_stage_failure("画面合成音频合并", state.ffmpeg_path, muxed.value().stderr_bytes));
    TRY(verify_export_duration(state.ffprobe_path, plan.paths.final_video, "One sentence native compositor frame encode"));

    std::error_code ignored;
    fs::remove(plan.paths.video_only, ignored);
    // The user's file is first touched here, after both checks have passed.
    auto moved = replace_output_file(plan.paths.final_video, plan.output);
    if (moved.is_error())
        return Error("Failed to move native text overlay video: " + moved.error().message);
    stats.totalWall = whole_ms(Clock::now() - started);

    Json active_counts = Json::object();
    for (auto& [id, count] : active_frame_counts)
        active_counts[id] = count;
    Json layer_bounds = Json::array();
    for (auto& entry : session->entries)
        layer_bounds.push_back(entry.clip_diagnostics);
    auto& index = session->time_index;
    // These reports are built once and used in both the manifest and the reply, so the two agree.
    auto pipeline = export_backend_selection_json(selection);
    auto session_report = export_session_report(stats);
    auto loop_report = decode_composite_encode_session_report(stats);
    auto manifest = with_sorted_keys(Json {
        { "renderer", "gpu-video-frame-text-compositor" },
        { "inputVideoPath", plan.input.string() },
        { "outputPath", plan.output.string() },
        { "duration", plan.duration },
        { "fps", export_fps },
        { "framePipeline", selection.framePipeline },
        { "exportPipeline", pipeline },
        { "shaderPassModel", sdf_shader_pass_model() },
        { "exportSession", session_report },
        { "nativeDecodeCompositeEncodeSession", loop_report },
        { "runtimeBackendProbe", runtime_probe },
        { "staticFastPath", rejected_fast_path_record(plan, selection) },
        { "nativeRasterBridge", plan.bridge_summary },
        { "studioExportFallbackGuard", plan.guard },
        { "studioTextExportAudit", plan.audit },
        { "layerSort", layer_sort_policy_json() },
        { "activeLayerPolicy", active_timing_policy_json() },
        { "complexGpuCompositor",
            {
                { "enabled", true },
                { "nativeRasterBridgeConsumed", bridge_consumed(plan.bridge_summary) },
                { "nativeRasterLayerFrames", plan.raster_layer_count },
                { "layerTexturesUploadedOnce", session->entries.size() },
                { "uniqueGpuTexturesUploaded", session->textures_created },
                { "gpuTextureUploadReuses", session->textures_reused },
                { "textureReuse", texture_reuse_report(stats) },
                { "readbackPerformance", readback_performance_report(stats) },
                { "cpuBufferReuse", cpu_buffer_reuse_report(stats.outputBuffersAllocated, stats.outputBufferReuses) },
                { "layerSort", layer_sort_policy_json() },
                { "activeLayerPolicy", active_timing_policy_json() },
                { "layerOrder", order_entries },
                { "activeLayerFrameCounts", active_counts },
                { "maxActiveTextLayersPerFrame", max_active },
                { "timelineIndex",
                    {
                        { "enabled", index.enabled },
                        { "fps", index.enabled ? Json(index.buckets_per_second) : Json(nullptr) },
                        { "bucketCount", index.buckets.size() },
                        { "layerRefs", session->time_index_insertions },
                        { "mode", index.enabled ? "frame-time-buckets" : "linear-scan" },
                        { "activeLayerPolicy", active_timing_policy_json() },
                    } },
                { "boundsModel", "vezaza-layer-bounds-texture-bounds-clip-rect-v1" },
                { "alphaCompositing", frame_compositor_alpha_model() },
                { "layerBounds", layer_bounds },
            } },
        { "gpuLayerTexturesCached", session->entries.size() },
        { "uniqueGpuLayerTexturesUploaded", session->textures_created },
        { "gpuLayerTextureReuses", session->textures_reused },
        { "canvas", { { "width", plan.width }, { "height", plan.height } } },
        { "consistencyIssues", plan.consistency_issues },
        // One record per layer slot: moved, the reply does not carry them.
        { "layers", std::move(plan.layer_records) },
    });
    // Comes after the video is in place, so a manifest that cannot be written does not turn a
    // finished export into a failure.
    write_native_text_manifest_or_log(plan.output, manifest);

    auto path_text = path_to_slash_string(plan.output);
    // `nativeTextLayers` is the total less the raster layers: 5 layers with 2 raster give 3. The
    // comparison guards the unsigned subtraction, which would wrap to a huge number if the raster
    // count were larger.
    return Json {
        { "filePath", path_text },
        { "videoUrl", path_text },
        { "nativeTextLayers", plan.layers.size() > plan.raster_layer_count ? plan.layers.size() - plan.raster_layer_count : 0 },
        { "nativeRasterLayers", plan.raster_layer_count },
        { "frameCount", plan.frame_count },
        { "overlaidLayers", plan.layers.size() },
        { "backend", selection.backend },
        { "renderer", selection.renderer },
        { "exportPipeline", pipeline },
        { "shaderPassModel", sdf_shader_pass_model() },
        { "exportSession", session_report },
        { "nativeDecodeCompositeEncodeSession", loop_report },
        { "nativeRasterBridge", plan.bridge_summary },
        { "studioExportFallbackGuard", plan.guard },
        { "studioTextExportAudit", plan.audit },
    };
}

}
