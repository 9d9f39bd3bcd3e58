/*
 * Draws prepared text and raster layers over video frames, on Vulkan or on the processor. A
 * session is built once: layers with equal texture keys share one texture, and an optional index
 * of time buckets narrows the search for active layers. For each frame the active entries are
 * found, their streamed textures made resident, animated text placed for that time, the layers
 * drawn, and streamed pixels beyond the budget let go. Reader threads share the streamed textures,
 * so their residence changes under the window's mutex once reading has begun. Reading ahead is
 * optional, as drawing loads what is still absent.
 */
#include "frame_session.h"

#include "color_util.h"
#include "gpu_context.h"
#include "json_order.h"
#include "layer_model.h"
#include "raster_bridge.h"
#include "shaders.h"
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <malloc.h>
#include <mutex>
#include <thread>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fmt/format.h>
#include <limits>

namespace vorlane::native_text {

// Used for both waits on the device: the session's first uploads and each composited frame.
static constexpr std::chrono::milliseconds compositor_readback_timeout { 60000 };

// Only the exact words "vulkan" and "cpu" count. An unset variable or other text gives no choice,
// and the kind of device decides.
static std::optional<CompositorBackend> backend_from_environment()
{
    auto* value = std::getenv("VORLANE_NATIVE_COMPOSITOR");
    if (!value)
        return std::nullopt;
    std::string_view text(value);
    if (text == "vulkan")
        return CompositorBackend::Vulkan;
    if (text == "cpu")
        return CompositorBackend::Cpu;
    return std::nullopt;
}

// The context is set for both backends, but sampler, layouts and pipelines only for Vulkan; on the
// processor backend they stay unset, so code that uses them has to look at `backend` first.
Result<std::shared_ptr<FrameCompositorPipelines>> create_frame_compositor_pipelines(std::optional<CompositorBackend> forced)
{
    auto context = TRY(shared_native_gpu_context());
    auto pipelines = std::make_shared<FrameCompositorPipelines>();
    pipelines->context = context;
    if (!forced)
        forced = backend_from_environment();
    // The caller's choice comes first, then the environment's, then the device's: a Vulkan device
    // of type CPU would run the shaders on the processor anyway, so the processor compositor takes
    // over there.
    pipelines->backend = forced.value_or(context->adapter_type == VK_PHYSICAL_DEVICE_TYPE_CPU ? CompositorBackend::Cpu : CompositorBackend::Vulkan);
    if (pipelines->backend == CompositorBackend::Cpu)
        return pipelines;

    pipelines->sampler = TRY(GpuSampler::create_linear_clamp(context, "one-sentence-native-frame-compositor-sampler"));
    pipelines->base_layout = TRY(GpuPipelineLayout::create_texture_sampler(context, "one-sentence-native-frame-base-layout",
        "one-sentence-native-frame-base-pipeline-layout"));
    // The size at the end makes room for the 48 bytes of a LayerUniform, which each layer draw
    // carries in its push constants.
    pipelines->layer_layout = TRY(GpuPipelineLayout::create_texture_sampler(context, "one-sentence-native-frame-layer-layout",
        "one-sentence-native-frame-layer-pipeline-layout", sizeof(LayerUniform)));
    // The base frame replaces what is in the target and needs no blending; the layers below are
    // blended over it as premultiplied colour.
    pipelines->base_pipeline = TRY(GpuPipeline::create(context, "one-sentence-native-frame-base-pipeline", pipelines->base_layout,
        shaders::fullscreen_vertex(), shaders::frame_base_fragment(), {}, GpuFormat::Rgba8Unorm, GpuBlend::None));
    pipelines->layer_pipeline = TRY(GpuPipeline::create(context, "one-sentence-native-frame-layer-pipeline", pipelines->layer_layout,
        shaders::fullscreen_vertex(), shaders::frame_layer_fragment(), {}, GpuFormat::Rgba8Unorm, GpuBlend::Premultiplied));
    return pipelines;
}

// The streamed raster frames of one session: which hold pixels, the queue of
// frames to read ahead and the reader threads that work through it. Pixels
// are published and let go under the lock; a texture being read is touched
// by its reader alone until it is published.
class StreamedFrameWindow {
public:
    using Texture = FrameSessionTexture;
    using Residence = FrameSessionTexture::Residence;

    explicit StreamedFrameWindow(uint32_t readers)
        : m_reader_count(readers)
    {
    }
    // Takes effect at the next trim; lowering the budget frees nothing by itself.
    void set_budget(uint64_t bytes)
    {
        std::lock_guard lock(m_mutex);
        m_budget = bytes;
    }
    // Drops the queued frames but waits for a read under way, because a reader looks at m_stopping
    // only between two frames. The flag is set before the notification, so that a sleeping reader
    // wakes to find it and join can return.
    ~StreamedFrameWindow()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
            m_queue.clear();
        }
        m_changed.notify_all();
        for (auto& reader : m_readers)
            reader.join();
    }

    // Takes no lock, so textures have to be added before the first want_ahead, which starts the
    // readers. The session builder does so.
    void add(std::shared_ptr<Texture> texture)
    {
        texture->residence = Residence::Absent;
        m_textures.push_back(std::move(texture));
    }
    size_t size() const { return m_textures.size(); }

    // Queues the texture for a reader when it holds no pixels yet.
    void want_ahead(const std::shared_ptr<Texture>& texture, double time)
    {
        {
            std::lock_guard lock(m_mutex);
            // The mark only moves forward, and it moves for textures that already hold pixels too:
            // that is what keeps trim from dropping a frame which is about to be drawn.
            texture->wanted_until = std::max(texture->wanted_until, time);
            // A texture that is queued, being read or resident needs no second request, and one
            // that failed is not tried again.
            if (texture->residence != Residence::Absent || texture->failure)
                return;
            texture->residence = Residence::Queued;
            m_queue.push_back(texture);
            // The readers start with the first queued frame, so a session that never reads ahead
            // has no threads.
            if (m_readers.empty())
                for (uint32_t index = 0; index < m_reader_count; ++index)
                    m_readers.emplace_back([this] { read_queue(); });
        }
        m_changed.notify_one();
    }

    // Makes the texture resident for a frame at `time`: waits for its reader,
    // or reads it here when no reader has it yet.
    Result<void> need(const std::shared_ptr<Texture>& texture, double time)
    {
        std::unique_lock lock(m_mutex);
        texture->wanted_until = std::max(texture->wanted_until, time);
        // Only a read under way is waited for. A texture that is still queued is read below at
        // once instead of waiting for its turn behind the others.
        m_changed.wait(lock, [&] { return texture->residence != Residence::Loading; });
        // The failure of an earlier read stays with the texture, so each later frame that needs it
        // gets the same message.
        if (texture->failure)
            return Error(*texture->failure);
        if (texture->residence == Residence::Resident)
            return {};
        // Absent, or queued and not yet taken: read it now (a reader that
        // takes it from the queue later finds it no longer queued).
        texture->residence = Residence::Loading;
        // Decoding takes long and runs without the lock, so that readers can go on publishing. The
        // Loading state set before keeps them off this texture meanwhile.
        lock.unlock();
        auto pixels = load(*texture);
        lock.lock();
        publish(*texture, std::move(pixels), false);
        if (texture->failure)
            return Error(*texture->failure);
        return {};
    }

    // After the frame at `time`: lets go of pixels beyond the budget, those
    // no coming frame asked for first, least recently wanted first. Textures
    // drawn in this frame (`drawn`) stay.
    void trim(double time, const std::vector<const Texture*>& drawn)
    {
        std::lock_guard lock(m_mutex);
        if (m_resident_bytes <= m_budget)
            return;
        // At time 2.0, textures wanted until 1.0 and 1.5 are candidates and go in that order,
        // while one wanted until 2.5 stays. Memory can therefore remain above the budget when the
        // coming frames need more than it allows.
        std::vector<Texture*> candidates;
        for (auto& texture : m_textures)
            if (texture->residence == Residence::Resident && texture->wanted_until < time
                && std::find(drawn.begin(), drawn.end(), texture.get()) == drawn.end())
                candidates.push_back(texture.get());
        std::sort(candidates.begin(), candidates.end(), [](auto* a, auto* b) { return a->wanted_until < b->wanted_until; });
        uint64_t evicted = 0;
        for (auto* texture : candidates) {
            if (m_resident_bytes <= m_budget)
                break;
            // The size has to be taken off before the pixels are dropped, since it is read from
            // them. The device texture and its bind group go as well: a null `gpu` is what makes
            // composite_native_frame upload the frame again after its next read.
            m_resident_bytes -= texture->cpu.pixels.size();
            texture->cpu.pixels = PixelBytes();
            texture->gpu.reset();
            texture->bind_group.reset();
            texture->residence = Residence::Absent;
            ++m_stats.evictions;
            ++evicted;
        }
        // Frames are large and read on other threads: their freed blocks stay
        // in those threads' heaps, each a little apart, unless handed back.
        if (evicted)
            malloc_trim(0);
    }

    StreamedFrameStats stats() const
    {
        // Counters, resident textures and bytes are taken under one lock, so they describe the
        // same moment.
        std::lock_guard lock(m_mutex);
        auto stats = m_stats;
        stats.textures = m_textures.size();
        stats.resident = 0;
        for (auto& texture : m_textures)
            stats.resident += texture->residence == Residence::Resident;
        stats.resident_bytes = m_resident_bytes;
        return stats;
    }

private:
    using Loaded = Result<PixelBytes>;

    // Decodes the picture as the compositor samples it (outside the lock).
    static Loaded load(const Texture& texture)
    {
        // Reads only the source and the size, which stay as the session builder set them, and
        // hands the pixels back for publish to store under the lock.
        auto image = TRY(load_raster_frame(*texture.source));
        size_t bytes = static_cast<size_t>(texture.cpu.width) * texture.cpu.height * 4;
        auto pixels = std::move(image.pixels.writable());
        // The buffer gets the size the texture was declared with, whatever the picture's own size:
        // 1920x1080 gives 8,294,400 bytes. The fill below runs only when both sizes agree, as it
        // walks the pixels by the texture's width and height.
        pixels.resize(bytes);
        if (image.width == texture.cpu.width && image.height == texture.cpu.height)
            fill_transparent_pixels_in_place(pixels, texture.cpu.width, texture.cpu.height);
        return PixelBytes(std::move(pixels));
    }

    // The caller holds the lock. `ahead` tells a reader thread's work from a read made by need,
    // for the statistics only.
    void publish(Texture& texture, Loaded loaded, bool ahead)
    {
        if (loaded.is_error()) {
            // Back to Absent rather than left at Loading, or a thread waiting in need would never
            // wake up. The stored message is what tells a failed texture from one not read yet.
            texture.failure = loaded.error().message;
            texture.residence = Residence::Absent;
        } else {
            texture.cpu.pixels = loaded.release_value();
            // The opaque box is measured from the new pixels before the texture counts as
            // resident, so a draw finds both together.
            measure_opaque_box(texture.cpu);
            texture.residence = Residence::Resident;
            m_resident_bytes += texture.cpu.pixels.size();
            m_stats.peak_resident_bytes = std::max(m_stats.peak_resident_bytes, m_resident_bytes);
            ++m_stats.loads;
            m_stats.loads_ahead += ahead;
        }
        // Wakes all, because readers and threads in need sleep on the same condition, and a single
        // wake-up could reach one that is not concerned.
        m_changed.notify_all();
    }

    // The loop of one reader thread. It holds the lock except while decoding, and ends only when
    // the window is destroyed.
    void read_queue()
    {
        std::unique_lock lock(m_mutex);
        while (true) {
            m_changed.wait(lock, [&] { return m_stopping || !m_queue.empty(); });
            if (m_stopping)
                return;
            auto texture = std::move(m_queue.front());
            m_queue.pop_front();
            // Besides being read by need, a texture can stand in the queue twice: taken over by
            // need, dropped by trim and then wanted again. The first entry taken out reads it, and
            // the other is skipped here.
            if (texture->residence != Residence::Queued)
                continue;
            texture->residence = Residence::Loading;
            lock.unlock();
            auto pixels = load(*texture);
            lock.lock();
            publish(*texture, std::move(pixels), true);
        }
    }

    uint32_t m_reader_count;
    // Bytes of pixels that may stay after a frame. It is a goal for trim, not a limit on loading.
    uint64_t m_budget = streamed_frame_budget_bytes;
    std::vector<std::shared_ptr<Texture>> m_textures;
    mutable std::mutex m_mutex;
    // Signals two things: work or the stop for the readers, and the end of a read for need.
    std::condition_variable m_changed;
    std::deque<std::shared_ptr<Texture>> m_queue;
    std::vector<std::thread> m_readers;
    bool m_stopping = false;
    // The pixel bytes of the resident textures: publish adds them and trim takes them off.
    uint64_t m_resident_bytes = 0;
    StreamedFrameStats m_stats;
};

// Two readers keep ahead of a 1080p video layer at the export's pace and
// leave the other cores to the encoder.
static constexpr uint32_t streamed_frame_readers = 2;

// The window exists only once a session with streamed layers is built; without one the call does
// nothing.
void set_streamed_frame_budget(NativeFrameSession& session, uint64_t bytes)
{
    if (session.streamed)
        session.streamed->set_budget(bytes);
}

StreamedFrameStats streamed_frame_stats(const NativeFrameSession& session)
{
    return session.streamed ? session.streamed->stats() : StreamedFrameStats {};
}

// The memo goes by address, so it may live only as long as the pixel buffers stay in place and
// unchanged. Its users keep it for a single call. Empty pixels without an address are hashed each
// time.
static std::string pixel_hash(const PixelBytes& pixels, std::unordered_map<const uint8_t*, std::string>& memo)
{
    // Slots of one decoded frame share its pixels: hash those once.
    if (auto found = memo.find(pixels.data()); found != memo.end() && pixels.data())
        return found->second;
    auto hash = fnv64_hex(fnv1a64({ reinterpret_cast<const char*>(pixels.data()), pixels.size() }));
    if (pixels.data())
        memo.emplace(pixels.data(), hash);
    return hash;
}

// Layers with equal keys share one texture, so the key holds what decides its content: kind,
// asset, frame index, size and pixels. A missing asset or index leaves its field empty, as in
// "kind::3:640:360:hash". Position, opacity and times are left out, as they belong to the entry.
static std::string texture_key(const PreparedNativeLayer& layer, std::unordered_map<const uint8_t*, std::string>& memo)
{
    auto frame_index = json_unsigned(json_member(layer.layer.style, "frameIndex"));
    // A streamed frame is named by where its pixels come from.
    auto pixels = layer.streamed() ? "source:" + layer.frame_source->identity() : pixel_hash(layer.texture.pixels, memo);
    return fmt::format("{}:{}:{}:{}:{}:{}", layer.sourceKind, json_text(json_member(layer.layer.style, "assetId")).value_or(""),
        frame_index ? std::to_string(*frame_index) : std::string(), layer.texture.width, layer.texture.height, pixels);
}

std::string frame_session_texture_key(const PreparedNativeLayer& layer)
{
    std::unordered_map<const uint8_t*, std::string> memo;
    return texture_key(layer, memo);
}

static bool is_raster(const PreparedNativeLayer& layer) { return layer.sourceKind == studio_raster_kind; }

// Recomputes what follows from the layer's placement. It has to run after a lasting change to
// entry.layer, or the drawn rectangle, its clip and the diagnostics would no longer agree.
static void refresh_entry_geometry(FrameSessionLayerEntry& entry, uint32_t width, uint32_t height)
{
    entry.uniform = build_layer_uniform(entry.layer, width, height);
    entry.clip = compute_layer_bounds(entry.layer, width, height).clip;
    entry.clip_diagnostics = layer_clip_diagnostics_json(entry.layer, width, height);
}

// Entries keep the order of `layers`. A failure on the way returns an error and lets the
// half-built session go.
Result<std::unique_ptr<NativeFrameSession>> build_native_frame_session(std::shared_ptr<FrameCompositorPipelines> compositor,
    uint32_t canvas_width, uint32_t canvas_height, const std::vector<PreparedNativeLayer>& layers, bool time_index_enabled,
    uint32_t buckets_per_second, double indexed_seconds)
{
    auto session = std::make_unique<NativeFrameSession>();
    session->compositor = compositor;
    session->canvas_width = canvas_width;
    session->canvas_height = canvas_height;
    session->row_bytes = static_cast<uint64_t>(canvas_width) * 4;
    // Rows rounded up to a multiple of 256 bytes: a width of 1366 has 5464 bytes and is padded to
    // 5632, while 1920 has 7680 and stays as it is.
    session->padded_row_bytes = (session->row_bytes + 255) / 256 * 256;
    session->frame_bytes = session->row_bytes * canvas_height;
    bool vulkan = compositor->backend == CompositorBackend::Vulkan;
    auto& context = compositor->context;

    // Texture uploads are gathered in one command list and waited for once, after the loop. On the
    // processor backend it stays empty.
    std::optional<GpuCommandList> uploads;
    if (vulkan) {
        session->base_texture = TRY(GpuTexture::create(context, "one-sentence-native-frame-session-base-texture", canvas_width, canvas_height,
            GpuFormat::Rgba8Unorm, GpuUsageSampled | GpuUsageCopyDestination));
        session->target = TRY(GpuTexture::create(context, "one-sentence-native-frame-session-target", canvas_width, canvas_height,
            GpuFormat::Rgba8Unorm, GpuUsageRenderTarget | GpuUsageCopySource));
        session->readback = TRY(GpuReadbackBuffer::create(context, "one-sentence-native-frame-session-readback", canvas_width, canvas_height));
        session->base_bind_group = TRY(GpuBindGroup::create(context, "one-sentence-native-frame-session-base-bind-group", compositor->base_layout,
            session->base_texture, compositor->sampler));
        uploads.emplace(TRY(GpuCommandList::begin(context, "one-sentence-native-frame-session-uploads")));
    }

    std::unordered_map<std::string, std::shared_ptr<FrameSessionTexture>> textures;
    std::unordered_map<const uint8_t*, std::string> hashes;
    for (auto& layer : layers) {
        auto& texture_image = layer.texture;
        // A layer without area or without a texture gets no entry, so positions in `entries` can
        // differ from those in `layers`.
        if (layer.layer.width == 0 || layer.layer.height == 0 || texture_image.width == 0 || texture_image.height == 0)
            continue;
        auto key = texture_key(layer, hashes);
        // A new key gives a null pointer here, which is how the branches below tell a first use
        // from a repeated one.
        auto& texture = textures[key];
        if (texture) {
            ++session->textures_reused;
        } else if (layer.streamed()) {
            // Only the size and the source are set now. The pixels come with the first need or
            // want_ahead, and on Vulkan the device texture with the first draw.
            texture = std::make_shared<FrameSessionTexture>();
            texture->cpu.width = texture_image.width;
            texture->cpu.height = texture_image.height;
            texture->cpu.straight_alpha = is_raster(layer);
            texture->source = layer.frame_source;
            if (!session->streamed)
                session->streamed = std::make_shared<StreamedFrameWindow>(streamed_frame_readers);
            session->streamed->add(texture);
            ++session->textures_created;
        } else {
            texture = std::make_shared<FrameSessionTexture>();
            auto& cpu = texture->cpu;
            cpu.width = texture_image.width;
            cpu.height = texture_image.height;
            cpu.straight_alpha = is_raster(layer);
            // The fill needs exactly four bytes for each pixel. Pixels of another length are taken
            // as they are and then resized, so that the measuring and the upload find the full
            // size.
            bool exact = texture_image.pixels.size() == static_cast<size_t>(texture_image.width) * texture_image.height * 4;
            cpu.pixels = cpu.straight_alpha && exact ? PixelBytes(fill_transparent_pixels(texture_image.pixels, texture_image.width, texture_image.height))
                                                     : texture_image.pixels;
            if (!exact)
                cpu.pixels.resize(static_cast<size_t>(texture_image.width) * texture_image.height * 4);
            measure_opaque_box(cpu);
            if (vulkan) {
                // The sRGB format turns the colours of text into linear values when they are
                // sampled; raster pixels are read as stored.
                texture->gpu = TRY(GpuTexture::create(context, "one-sentence-native-frame-session-layer-texture", cpu.width, cpu.height,
                    cpu.straight_alpha ? GpuFormat::Rgba8Unorm : GpuFormat::Rgba8UnormSrgb, GpuUsageSampled | GpuUsageCopyDestination));
                TRY(uploads->upload(texture->gpu, cpu.pixels, 0));
                texture->bind_group = TRY(GpuBindGroup::create(context, "one-sentence-native-frame-session-layer-bind-group",
                    compositor->layer_layout, texture->gpu, compositor->sampler));
            }
            ++session->textures_created;
        }
        FrameSessionLayerEntry entry;
        entry.layer = layer;
        entry.kind = layer.sourceKind;
        entry.texture = texture;
        entry.source_order = layer.sourceOrder;
        refresh_entry_geometry(entry, canvas_width, canvas_height);
        session->entries.push_back(std::move(entry));
    }
    if (uploads) {
        auto submitted = uploads->submit_and_wait(compositor_readback_timeout);
        if (submitted.is_error())
            return Error("Failed to upload native frame compositor textures: " + submitted.error().message);
    }

    if (time_index_enabled && buckets_per_second != 0) {
        auto& index = session->time_index;
        index.enabled = true;
        index.buckets_per_second = buckets_per_second;
        double rate = buckets_per_second;
        // A day at most, whatever the caller says: the span is a video's.
        double span = std::isfinite(indexed_seconds) ? std::clamp(indexed_seconds, 0.0, 86400.0) : 0.0;
        // Ten seconds at 4 buckets per second give 41, that is buckets 0 … 40. The extra one holds
        // the very end of the span, and times from end_bucket on are looked up without the index.
        index.end_bucket = static_cast<uint64_t>(std::ceil(span * rate)) + 1;
        for (size_t position = 0; position < session->entries.size(); ++position) {
            auto& layer = session->entries[position].layer.layer;
            // A layer without a finite, positive duration goes into no bucket and so is not found
            // at indexed times.
            if (!std::isfinite(layer.start) || !std::isfinite(layer.end) || !(layer.start < layer.end))
                continue;
            uint64_t first = time_bucket_of(std::min(layer.start, span + 1.0), rate);
            // `last` is exclusive: an end of 2.1 s at 4 buckets per second gives 9, so bucket 8 is
            // the last one filled. The end is clamped before the conversion because a huge value
            // would not fit the integer, and `first + 1` gives even a very short layer one bucket.
            uint64_t last = std::max(static_cast<uint64_t>(std::ceil(std::clamp(layer.end, 0.0, span + 1.0) * rate)), first + 1);
            last = std::min(last, index.end_bucket);
            for (uint64_t bucket = first; bucket < last; ++bucket) {
                // Positions go in ascending, so each bucket lists its layers in entry order.
                index.buckets[bucket].push_back(position);
                ++session->time_index_insertions;
            }
        }
    }
    return session;
}

// A bucket only narrows the choice: a layer that starts or ends inside it is listed for the whole
// bucket, so the exact time is passed on as well.
std::vector<size_t> active_entry_indices(const NativeFrameSession& session, double time)
{
    auto layer_at = [&](size_t index) -> const PreparedNativeLayer& { return session.entries[index].layer; };
    auto bucket = session.time_index.enabled ? time_bucket_of(time, session.time_index.buckets_per_second) : 0;
    if (session.time_index.enabled && bucket < session.time_index.end_bucket) {
        // A bucket without layers has no entry in the map. It must give an empty list and not
        // null, which stands for a search without the index.
        static const std::vector<size_t> none;
        auto found = session.time_index.buckets.find(bucket);
        return active_layer_indices(session.entries.size(), layer_at, found == session.time_index.buckets.end() ? &none : &found->second, time);
    }
    return active_layer_indices(session.entries.size(), layer_at, nullptr, time);
}

std::vector<std::string> collect_active_layers(const NativeFrameSession& session, double time)
{
    std::vector<std::string> ids;
    for (auto index : active_entry_indices(session, time))
        ids.push_back(session.entries[index].layer.layer.id);
    return ids;
}

// Asks for the frames after `time`, nearest first: time 1, step 0.04 and count 2 queue 1.04 and
// 1.08. The frame at `time` itself is left to need. A texture met again is not queued twice; only
// its mark moves on.
void read_streamed_frames_ahead(NativeFrameSession& session, double time, double step, uint32_t count)
{
    if (!session.streamed)
        return;
    for (uint32_t ahead = 1; ahead <= count; ++ahead) {
        double at = time + step * ahead;
        for (auto index : active_entry_indices(session, at))
            if (auto& texture = session.entries[index].texture; texture->source)
                session.streamed->want_ahead(texture, at);
    }
}

// Makes the streamed textures of the active entries resident.
static Result<void> need_streamed_frames(NativeFrameSession& session, double time, const std::vector<size_t>& active)
{
    if (!session.streamed)
        return {};
    // Textures without a source have had their pixels since the session was built. The first
    // failure ends the loop and fails the frame.
    for (auto index : active)
        if (auto& texture = session.entries[index].texture; texture->source)
            TRY(session.streamed->need(texture, time));
    return {};
}

// Call it once the frame is finished: the draws point at the textures' pixels, which trim may
// free.
static void trim_streamed_frames(NativeFrameSession& session, double time, const std::vector<size_t>& active)
{
    if (!session.streamed)
        return;
    std::vector<const FrameSessionTexture*> drawn;
    for (auto index : active)
        drawn.push_back(session.entries[index].texture.get());
    session.streamed->trim(time, drawn);
}

// The draws of the active entries; animated text entries get their uniform rebuilt for this time.
static Result<std::vector<CpuLayerDraw>> frame_draws(NativeFrameSession& session, double time, std::vector<size_t>& active)
{
    // `active` goes back to the caller and matches the draws position by position; the Vulkan path
    // relies on that to pair uniforms with bind groups.
    active = active_entry_indices(session, time);
    TRY(need_streamed_frames(session, time, active));
    std::vector<CpuLayerDraw> draws;
    draws.reserve(active.size());
    for (auto index : active) {
        auto& entry = session.entries[index];
        if (entry.kind == ordinary_native_text_kind) {
            if (auto* animation = layer_animation_value(entry.layer)) {
                // The animation is applied to a copy, so entry.layer keeps its resting place and
                // offsets do not add up from frame to frame. Only the uniform and the clip follow
                // the movement; the diagnostics stay with the resting place.
                auto moved = apply_layer_animation(entry.layer,
                    compute_layer_animation(*animation, entry.layer.layer.start, entry.layer.layer.end, time));
                entry.uniform = build_layer_uniform(moved, session.canvas_width, session.canvas_height);
                entry.clip = compute_layer_bounds(moved, session.canvas_width, session.canvas_height).clip;
            }
        }
        draws.push_back({ &entry.texture->cpu, entry.uniform, entry.clip });
    }
    return draws;
}

// Both buffers hold tightly packed RGBA rows, 8,294,400 bytes at 1920x1080. A wrong size is
// refused before a frame is read or drawn.
Result<void> composite_native_frame(NativeFrameSession& session, std::span<const uint8_t> base, double time, std::span<uint8_t> output)
{
    if (base.size() != session.frame_bytes)
        return Error(fmt::format("Native compositor frame size mismatch: expected {}, got {}", session.frame_bytes, base.size()));
    if (output.size() != session.frame_bytes)
        return Error(fmt::format("Native compositor output buffer size mismatch: expected {}, got {}", session.frame_bytes, output.size()));
    std::vector<size_t> active;
    auto draws = TRY(frame_draws(session, time, active));
    if (session.compositor->backend == CompositorBackend::Cpu) {
        // The caller may pass one buffer as both base and output; the frame is then drawn in place
        // and there is nothing to copy.
        if (output.data() != base.data())
            std::memcpy(output.data(), base.data(), base.size());
        cpu_composite_rgba(output, session.canvas_width, session.canvas_height, draws);
        trim_streamed_frames(session, time, active);
        return {};
    }

    auto& compositor = *session.compositor;
    auto commands = TRY(GpuCommandList::begin(compositor.context, "one-sentence-native-frame-session-composite"));
    // Streamed frames go to the device when first drawn after being read.
    for (auto index : active) {
        auto& texture = *session.entries[index].texture;
        // Textures without a source were uploaded with the session, and a streamed one keeps its
        // device texture until trim drops it.
        if (!texture.source || texture.gpu)
            continue;
        auto& cpu = texture.cpu;
        texture.gpu = TRY(GpuTexture::create(compositor.context, "one-sentence-native-frame-session-layer-texture", cpu.width, cpu.height,
            GpuFormat::Rgba8Unorm, GpuUsageSampled | GpuUsageCopyDestination));
        TRY(commands.upload(texture.gpu, cpu.pixels, 0));
        texture.bind_group = TRY(GpuBindGroup::create(compositor.context, "one-sentence-native-frame-session-layer-bind-group", compositor.layer_layout,
            texture.gpu, compositor.sampler));
    }
    TRY(commands.upload(session.base_texture, base, 0));
    GpuDraw base_draw { compositor.base_pipeline, session.base_bind_group };
    // This pass clears the target and draws the base. The next one loads the result instead of
    // clearing it, so that the layers lie over the base, later draws covering earlier ones.
    commands.render_pass(session.target, GpuLoad::Clear, { 0, 0, 0, 0 }, std::span(&base_draw, 1));
    std::vector<GpuDraw> layer_draws;
    for (size_t position = 0; position < active.size(); ++position) {
        auto& entry = session.entries[active[position]];
        GpuDraw draw { compositor.layer_pipeline, entry.texture->bind_group };
        auto bytes = layer_uniform_bytes(draws[position].uniform);
        std::memcpy(draw.push_constants.data(), bytes.data(), bytes.size());
        layer_draws.push_back(std::move(draw));
    }
    if (!layer_draws.empty())
        commands.render_pass(session.target, GpuLoad::Load, { 0, 0, 0, 0 }, layer_draws);
    commands.copy_to_buffer(session.target, session.readback);
    // The output may be read only after the device has finished the copy, so this wait comes
    // before read_into.
    auto submitted = commands.submit_and_wait(compositor_readback_timeout);
    if (submitted.is_error())
        return Error("Failed to receive native frame compositor readback result: " + submitted.error().message);
    auto read = session.readback->read_into(output);
    if (read.is_error())
        return Error("Failed to map native frame compositor output buffer: " + read.error().message);
    // Comes after the wait, since it can release textures that the submitted commands were using.
    // A frame that fails earlier skips it, and the next one that succeeds catches up.
    trim_streamed_frames(session, time, active);
    return {};
}

// Draws into the planes of `frame` in place, so the picture needs no trip through RGBA. At
// 1920x1080 a yuv420p frame has 3,110,400 bytes, half a byte of chroma for each byte of luma.
Result<void> composite_native_frame_yuv420p(NativeFrameSession& session, std::span<uint8_t> frame, double time, const YuvColourMatrix& matrix)
{
    auto expected = frame_byte_count(FramePixelFormat::Yuv420p, session.canvas_width, session.canvas_height);
    if (frame.size() != expected)
        return Error(fmt::format("Native compositor frame size mismatch: expected {}, got {}", expected, frame.size()));
    if (session.compositor->backend != CompositorBackend::Cpu)
        return Error("yuv420p frames are composited on the processor only");
    std::vector<size_t> active;
    auto draws = TRY(frame_draws(session, time, active));
    cpu_composite_yuv420p(frame, session.canvas_width, session.canvas_height, matrix, draws);
    trim_streamed_frames(session, time, active);
    return {};
}

// An empty prefix matches every raster layer. Textures and time index stay valid, as neither
// depends on the position; only the geometry is renewed. Coordinates stop at the ends of the
// 32-bit range instead of wrapping round. Returns how many entries moved.
size_t offset_frame_session_layers(NativeFrameSession& session, const std::string& prefix, int32_t delta_x, int32_t delta_y)
{
    size_t moved = 0;
    for (auto& entry : session.entries) {
        if (entry.kind != studio_raster_kind || !entry.layer.layer.id.starts_with(prefix))
            continue;
        auto& layer = entry.layer.layer;
        layer.x = saturating_add_i32(layer.x, delta_x);
        layer.y = saturating_add_i32(layer.y, delta_y);
        refresh_entry_geometry(entry, session.canvas_width, session.canvas_height);
        ++moved;
    }
    return moved;
}

}
