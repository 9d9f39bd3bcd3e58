#include "native_text_preview.h"

#include "font_resolution.h"
#include "json_order.h"
#include "png_util.h"
#include "sdf_render.h"
#include "shader_models.h"
#include "texture_cache.h"
#include <chrono>
#include <commands/security.h>

namespace vorlane::native_text {

static const Json* member(const Json& object, const char* key)
{
    if (!object.is_object())
        return nullptr;
    auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

Result<Json> render_native_text_preview(const std::string& text, uint32_t width, uint32_t height, const Json& style,
    const std::optional<Json>& snapshot)
{
    auto started = std::chrono::steady_clock::now();
    bool consumes_snapshot = snapshot && snapshot->is_object();
    const Json* effective_style = &style;
    std::string snapshot_hash;
    std::string snapshot_source = "fallback-props";
    std::string_view chosen_text = text;
    std::vector<TextRun> runs;
    if (consumes_snapshot) {
        auto& object = *snapshot;
        if (auto* value = member(object, "style"); value && value->is_object())
            effective_style = value;
        if (auto* value = member(object, "snapshotHash"); value && value->is_string())
            snapshot_hash = value->get<std::string>();
        if (auto* value = member(object, "source"); value && value->is_string())
            snapshot_source = value->get<std::string>();
        // A present `resolvedText` decides, even when it is not a text.
        const Json* candidate = member(object, "resolvedText");
        if (!object.contains("resolvedText"))
            candidate = member(object, "text");
        if (candidate && candidate->is_string() && !trim_unicode(candidate->get_ref<const std::string&>()).empty())
            chosen_text = candidate->get_ref<const std::string&>();
        runs = parse_text_runs(member(object, "textRuns"));
    }

    auto text_style = parse_text_style(effective_style);
    auto resolved_font = resolve_native_font(text_style);
    // Only what the box can show is kept, so that neither the drawing nor
    // the cache key grows with a text far longer than the box.
    std::string shown(shown_text_prefix(chosen_text, clamp_layer_side(width), clamp_layer_side(height)));
    // The key carries the clamped size, the size the renderer draws and keeps its own entry under.
    auto key = native_text_render_key(shown, clamp_layer_side(width), clamp_layer_side(height), text_style, resolved_font, runs);

    // A hit answers with the data URL encoded at its first preview; the image
    // is encoded only when it has none yet (just rendered, or rendered for
    // another caller of the cache).
    std::optional<CachedTextPreview> cached;
    {
        auto cache = TRY(native_text_texture_cache().lock(texture_cache_poisoned));
        cached = cache->get_preview(key);
    }
    bool cache_hit = cached.has_value();
    if (!cache_hit) {
        auto image = TRY(render_sdf_text_layer_uncached(shown, text_style, runs, width, height));
        auto cache = TRY(native_text_texture_cache().lock(texture_cache_poisoned));
        cache->insert(key, image);
        cached = CachedTextPreview { image.width, image.height, nullptr, std::move(image) };
    }
    if (!cached->data_url) {
        auto& image = *cached->image;
        auto png = encode_rgba_png(image.pixels, image.width, image.height);
        if (png.is_error())
            return Error("Failed to encode native text png dataUrl: " + png.error().message);
        auto& bytes = png.value();
        cached->data_url = std::make_shared<const std::string>(
            "data:image/png;base64," + base64_encode({ reinterpret_cast<const char*>(bytes.data()), bytes.size() }));
        auto cache = TRY(native_text_texture_cache().lock(texture_cache_poisoned));
        cache->set_data_url(key, image, cached->data_url);
    }
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    // Written in key order as it is filled, so that the data URL is copied
    // once, into the reply, and not again by a sort.
    Json record = Json::object();
    record["backend"] = "native-gpu-sdf";
    record["cacheHit"] = cache_hit;
    record["consumesSnapshot"] = consumes_snapshot;
    record["dataUrl"] = *cached->data_url;
    record["elapsedMs"] = static_cast<uint64_t>(elapsed);
    record["height"] = cached->height;
    record["renderer"] = "native-gpu-text";
    record["resolvedFont"] = with_sorted_keys(resolved_font);
    record["shaderPassModel"] = with_sorted_keys(sdf_shader_pass_model());
    record["snapshotHash"] = snapshot_hash;
    record["snapshotSource"] = snapshot_source;
    record["textureKey"] = key;
    record["width"] = cached->width;
    return record;
}

}
