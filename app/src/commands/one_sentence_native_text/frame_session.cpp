#include "frame_session.h"

#include "color_util.h"
#include "gpu_context.h"
#include "json_order.h"
#include "layer_model.h"
#include "shaders.h"
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fmt/format.h>
#include <limits>

namespace vorlane::native_text {

static constexpr std::chrono::milliseconds compositor_readback_timeout { 60000 };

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

Result<std::shared_ptr<FrameCompositorPipelines>> create_frame_compositor_pipelines(std::optional<CompositorBackend> forced)
{
    auto context = TRY(shared_native_gpu_context());
    auto pipelines = std::make_shared<FrameCompositorPipelines>();
    pipelines->context = context;
    if (!forced)
        forced = backend_from_environment();
    pipelines->backend = forced.value_or(context->adapter_type == VK_PHYSICAL_DEVICE_TYPE_CPU ? CompositorBackend::Cpu : CompositorBackend::Vulkan);
    if (pipelines->backend == CompositorBackend::Cpu)
        return pipelines;

    pipelines->sampler = TRY(GpuSampler::create_linear_clamp(context, "one-sentence-native-frame-compositor-sampler"));
    pipelines->base_layout = TRY(GpuPipelineLayout::create_texture_sampler(context, "one-sentence-native-frame-base-layout",
        "one-sentence-native-frame-base-pipeline-layout"));
    pipelines->layer_layout = TRY(GpuPipelineLayout::create_texture_sampler(context, "one-sentence-native-frame-layer-layout",
        "one-sentence-native-frame-layer-pipeline-layout", sizeof(LayerUniform)));
    pipelines->base_pipeline = TRY(GpuPipeline::create(context, "one-sentence-native-frame-base-pipeline", pipelines->base_layout,
        shaders::fullscreen_vertex(), shaders::frame_base_fragment(), {}, GpuFormat::Rgba8Unorm, GpuBlend::None));
    pipelines->layer_pipeline = TRY(GpuPipeline::create(context, "one-sentence-native-frame-layer-pipeline", pipelines->layer_layout,
        shaders::fullscreen_vertex(), shaders::frame_layer_fragment(), {}, GpuFormat::Rgba8Unorm, GpuBlend::Premultiplied));
    return pipelines;
}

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

static std::string texture_key(const PreparedNativeLayer& layer, std::unordered_map<const uint8_t*, std::string>& memo)
{
    auto frame_index = json_unsigned(json_member(layer.layer.style, "frameIndex"));
    return fmt::format("{}:{}:{}:{}:{}:{}", layer.sourceKind, json_text(json_member(layer.layer.style, "assetId")).value_or(""),
        frame_index ? std::to_string(*frame_index) : std::string(), layer.texture.width, layer.texture.height, pixel_hash(layer.texture.pixels, memo));
}

std::string frame_session_texture_key(const PreparedNativeLayer& layer)
{
    std::unordered_map<const uint8_t*, std::string> memo;
    return texture_key(layer, memo);
}

static bool is_raster(const PreparedNativeLayer& layer) { return layer.sourceKind == studio_raster_kind; }

static void refresh_entry_geometry(FrameSessionLayerEntry& entry, uint32_t width, uint32_t height)
{
    entry.uniform = build_layer_uniform(entry.layer, width, height);
    entry.clip = compute_layer_bounds(entry.layer, width, height).clip;
    entry.clip_diagnostics = layer_clip_diagnostics_json(entry.layer, width, height);
}

Result<std::unique_ptr<NativeFrameSession>> build_native_frame_session(std::shared_ptr<FrameCompositorPipelines> compositor,
    uint32_t canvas_width, uint32_t canvas_height, const std::vector<PreparedNativeLayer>& layers, bool time_index_enabled,
    uint32_t buckets_per_second, double indexed_seconds)
{
    auto session = std::make_unique<NativeFrameSession>();
    session->compositor = compositor;
    session->canvas_width = canvas_width;
    session->canvas_height = canvas_height;
    session->row_bytes = static_cast<uint64_t>(canvas_width) * 4;
    session->padded_row_bytes = (session->row_bytes + 255) / 256 * 256;
    session->frame_bytes = session->row_bytes * canvas_height;
    bool vulkan = compositor->backend == CompositorBackend::Vulkan;
    auto& context = compositor->context;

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
        if (layer.layer.width == 0 || layer.layer.height == 0 || texture_image.width == 0 || texture_image.height == 0)
            continue;
        auto key = texture_key(layer, hashes);
        auto& texture = textures[key];
        if (texture) {
            ++session->textures_reused;
        } else {
            texture = std::make_shared<FrameSessionTexture>();
            auto& cpu = texture->cpu;
            cpu.width = texture_image.width;
            cpu.height = texture_image.height;
            cpu.straight_alpha = is_raster(layer);
            bool exact = texture_image.pixels.size() == static_cast<size_t>(texture_image.width) * texture_image.height * 4;
            cpu.pixels = cpu.straight_alpha && exact ? PixelBytes(fill_transparent_pixels(texture_image.pixels, texture_image.width, texture_image.height))
                                                     : texture_image.pixels;
            if (!exact)
                cpu.pixels.resize(static_cast<size_t>(texture_image.width) * texture_image.height * 4);
            measure_opaque_box(cpu);
            if (vulkan) {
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
        index.end_bucket = static_cast<uint64_t>(std::ceil(span * rate)) + 1;
        for (size_t position = 0; position < session->entries.size(); ++position) {
            auto& layer = session->entries[position].layer.layer;
            if (!std::isfinite(layer.start) || !std::isfinite(layer.end) || !(layer.start < layer.end))
                continue;
            uint64_t first = time_bucket_of(std::min(layer.start, span + 1.0), rate);
            uint64_t last = std::max(static_cast<uint64_t>(std::ceil(std::clamp(layer.end, 0.0, span + 1.0) * rate)), first + 1);
            last = std::min(last, index.end_bucket);
            for (uint64_t bucket = first; bucket < last; ++bucket) {
                index.buckets[bucket].push_back(position);
                ++session->time_index_insertions;
            }
        }
    }
    return session;
}

std::vector<size_t> active_entry_indices(const NativeFrameSession& session, double time)
{
    auto layer_at = [&](size_t index) -> const PreparedNativeLayer& { return session.entries[index].layer; };
    auto bucket = session.time_index.enabled ? time_bucket_of(time, session.time_index.buckets_per_second) : 0;
    if (session.time_index.enabled && bucket < session.time_index.end_bucket) {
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

// The draws of the active entries; animated text entries get their uniform rebuilt for this time.
static std::vector<CpuLayerDraw> frame_draws(NativeFrameSession& session, double time, std::vector<size_t>& active)
{
    active = active_entry_indices(session, time);
    std::vector<CpuLayerDraw> draws;
    draws.reserve(active.size());
    for (auto index : active) {
        auto& entry = session.entries[index];
        if (entry.kind == ordinary_native_text_kind) {
            if (auto* animation = layer_animation_value(entry.layer)) {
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

Result<void> composite_native_frame(NativeFrameSession& session, std::span<const uint8_t> base, double time, std::span<uint8_t> output)
{
    if (base.size() != session.frame_bytes)
        return Error(fmt::format("Native compositor frame size mismatch: expected {}, got {}", session.frame_bytes, base.size()));
    if (output.size() != session.frame_bytes)
        return Error(fmt::format("Native compositor output buffer size mismatch: expected {}, got {}", session.frame_bytes, output.size()));
    std::vector<size_t> active;
    auto draws = frame_draws(session, time, active);
    if (session.compositor->backend == CompositorBackend::Cpu) {
        if (output.data() != base.data())
            std::memcpy(output.data(), base.data(), base.size());
        cpu_composite_rgba(output, session.canvas_width, session.canvas_height, draws);
        return {};
    }

    auto& compositor = *session.compositor;
    auto commands = TRY(GpuCommandList::begin(compositor.context, "one-sentence-native-frame-session-composite"));
    TRY(commands.upload(session.base_texture, base, 0));
    GpuDraw base_draw { compositor.base_pipeline, session.base_bind_group };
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
    auto submitted = commands.submit_and_wait(compositor_readback_timeout);
    if (submitted.is_error())
        return Error("Failed to receive native frame compositor readback result: " + submitted.error().message);
    auto read = session.readback->read_into(output);
    if (read.is_error())
        return Error("Failed to map native frame compositor output buffer: " + read.error().message);
    return {};
}

Result<void> composite_native_frame_yuv420p(NativeFrameSession& session, std::span<uint8_t> frame, double time, const YuvColourMatrix& matrix)
{
    auto expected = frame_byte_count(FramePixelFormat::Yuv420p, session.canvas_width, session.canvas_height);
    if (frame.size() != expected)
        return Error(fmt::format("Native compositor frame size mismatch: expected {}, got {}", expected, frame.size()));
    if (session.compositor->backend != CompositorBackend::Cpu)
        return Error("yuv420p frames are composited on the processor only");
    std::vector<size_t> active;
    auto draws = frame_draws(session, time, active);
    cpu_composite_yuv420p(frame, session.canvas_width, session.canvas_height, matrix, draws);
    return {};
}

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
