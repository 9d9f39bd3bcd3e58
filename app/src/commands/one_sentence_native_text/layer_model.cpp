#include "layer_model.h"

#include "json_order.h"
#include <algorithm>

namespace vorlane::native_text {

static std::optional<double> number_member(const Json& object, const char* key) { return json_number(json_member(object, key)); }

bool native_layer_is_active_at(const PreparedNativeLayer& prepared, double time)
{
    auto& layer = prepared.layer;
    auto* kind = json_member(layer.style, "textLayerKind");
    if (kind && kind->is_string() && kind->get_ref<const std::string&>() == "studio") {
        auto* cycle = json_member(layer.style, "previewCycle");
        if (cycle && cycle->is_object()) {
            double cycle_start = number_member(*cycle, "start").value_or(layer.start);
            double cycle_end = number_member(*cycle, "end").value_or(layer.end);
            double period = number_member(*cycle, "period").value_or(0);
            if (!std::isfinite(time))
                return false;
            if (time >= cycle_end || cycle_start > time)
                return false;
            if (!(std::isfinite(period) && period > 0))
                return false;
            double phase = std::fmod(time - cycle_start, period);
            if (phase < 0)
                phase += period;
            return layer.start - cycle_start <= phase && phase < layer.end - cycle_start;
        }
        return std::isfinite(time) && time >= layer.start && time < layer.end;
    }
    if (!std::isfinite(time) || !std::isfinite(layer.start) || !std::isfinite(layer.end) || layer.start >= layer.end)
        return false;
    double clamped_time = std::max(time, 0.0);
    double clamped_start = std::max(layer.start, 0.0);
    return clamped_time + active_start_epsilon_seconds >= clamped_start && clamped_time < layer.end;
}

Json native_layer_active_timing_contract()
{
    return with_sorted_keys(Json {
        { "schema", "vorlane-native-layer-active-timing-v1" },
        { "startBoundary", "inclusive-with-epsilon" },
        { "endBoundary", "exclusive" },
        { "epsilonSeconds", active_start_epsilon_seconds },
        { "helper", "native_layer_is_active_at" },
        { "compositorPolicy",
            "preview, seek, GPU session bucket path, GPU session linear path, legacy composite, and export frame filtering must all use the same "
            "helper" },
        { "ffmpegStaticOverlayEnable", "gte(t,start)*lt(t,end)" },
    });
}

void assign_layer_source_order(std::vector<PreparedNativeLayer>& layers)
{
    for (size_t index = 0; index < layers.size(); ++index)
        layers[index].sourceOrder = index;
}

bool native_layer_precedes(const PreparedNativeLayer& left, const PreparedNativeLayer& right)
{
    double a = left.layer.zIndex;
    double b = right.layer.zIndex;
    // NaN compares with nothing: such a pair falls through to the next key.
    if (a < b)
        return true;
    if (b < a)
        return false;
    if (left.sourceOrder != right.sourceOrder)
        return left.sourceOrder < right.sourceOrder;
    return left.layer.id < right.layer.id;
}

void sort_native_layers(std::vector<PreparedNativeLayer>& layers)
{
    std::stable_sort(layers.begin(), layers.end(), native_layer_precedes);
}

Json native_layer_sort_contract()
{
    return with_sorted_keys(Json {
        { "schema", "vorlane-native-layer-sort-v1" },
        { "stable", true },
        { "direction", "ascending" },
        { "fields",
            Json::array({
                { { "field", "style.zIndex" }, { "source", "TextLayerSnapshot.z_index" }, { "direction", "ascending" } },
                { { "field", "sourceOrder" }, { "source", "canonical prepared-layer insertion order before sort" }, { "direction", "ascending" } },
                { { "field", "id" }, { "source", "TextLayerSnapshot.id" }, { "direction", "ascending" }, { "tieBreaker", true } },
            }) },
        { "matchesPreview", "visible native layers are composed by ascending style.zIndex with stable sourceOrder/id tie-breakers" },
        { "note",
            "sourceOrder is assigned before the final compositor sort so equal-zIndex native text and Studio raster layers remain deterministic." },
    });
}

float native_layer_opacity(const PreparedNativeLayer& prepared)
{
    const char* key = prepared.sourceKind == ordinary_native_text_kind ? "_animationOpacity" : "opacity";
    double value = number_member(prepared.layer.style, key).value_or(1.0);
    if (std::isnan(value))
        value = 1.0;
    return static_cast<float>(std::clamp(value, 0.0, 1.0));
}

// Not-finite numbers have no JSON form: they are written as null.
static Json finite_or_null(double value)
{
    if (!std::isfinite(value))
        return nullptr;
    return value;
}

Json native_layer_snapshots(const std::vector<PreparedNativeLayer>& layers)
{
    Json snapshots = Json::array();
    for (auto& prepared : layers) {
        auto& layer = prepared.layer;
        snapshots.push_back(with_sorted_keys(Json {
            { "id", layer.id },
            { "zIndex", finite_or_null(layer.zIndex) },
            { "sourceOrder", prepared.sourceOrder },
            { "sourceKind", prepared.sourceKind },
            { "sortKey", { { "zIndex", finite_or_null(layer.zIndex) }, { "sourceOrder", prepared.sourceOrder }, { "id", layer.id } } },
            { "start", finite_or_null(layer.start) },
            { "end", finite_or_null(layer.end) },
            { "opacity", static_cast<double>(native_layer_opacity(prepared)) },
            { "opacityApplication",
                prepared.sourceKind == ordinary_native_text_kind ? "baked-in-native-texture" : "frame-shader-sample-alpha-times-layer-opacity" },
            { "rectPx",
                { { "x", layer.x }, { "y", layer.y }, { "width", layer.width }, { "height", layer.height }, { "rotate", finite_or_null(layer.rotate) } } },
        }));
    }
    return snapshots;
}

}
