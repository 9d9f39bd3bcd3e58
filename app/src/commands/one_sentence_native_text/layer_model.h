#pragma once

#include "layer_records.h"
#include <base/json.h>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

// When a prepared layer is drawn and in which order: the one timing test,
// the one stacking order and the draw opacity that every compositing path
// (preview sessions, frame sessions, export, static overlays) shares.
namespace vorlane::native_text {

// Ordinary layers start up to this much early, so a frame time that lands a
// hair before a layer's start after float rounding still shows it.
inline constexpr double active_start_epsilon_seconds = 0.0001;

// Ordinary layers: active on [start − ε, end), times before 0 counting as 0.
// Studio layers (`textLayerKind` "studio"): exactly [start, end), repeated
// every period of the style's `previewCycle` within that cycle's span.
bool native_layer_is_active_at(const PreparedNativeLayer& layer, double time);
inline bool is_layer_active_at(const PreparedNativeLayer& layer, double time) { return native_layer_is_active_at(layer, time); }

// The published description of the test above.
Json native_layer_active_timing_contract();
inline Json active_timing_policy_json() { return native_layer_active_timing_contract(); }

// Numbers the layers 0, 1, 2, … in list order: the second sort key.
void assign_layer_source_order(std::vector<PreparedNativeLayer>& layers);
// Stable: zIndex ascending (values that do not compare count as equal),
// then source order, then id by bytes.
void sort_native_layers(std::vector<PreparedNativeLayer>& layers);
// The order of two layers under the rule above.
bool native_layer_precedes(const PreparedNativeLayer& left, const PreparedNativeLayer& right);

Json native_layer_sort_contract();
inline Json layer_sort_policy_json() { return native_layer_sort_contract(); }

// `_animationOpacity` of ordinary text (its style opacity is baked into the
// texture), `opacity` of other layers; 1 when absent, clamped to 0 … 1.
float native_layer_opacity(const PreparedNativeLayer& layer);
inline float layer_opacity(const PreparedNativeLayer& layer) { return native_layer_opacity(layer); }

// One entry per layer: id, order keys, timing, opacity and its application, rectPx with rotate.
Json native_layer_snapshots(const std::vector<PreparedNativeLayer>& layers);
inline Json layer_order_json(const std::vector<PreparedNativeLayer>& layers) { return native_layer_snapshots(layers); }

// The bucket of a time in an index of `buckets_per_second` buckets per second.
inline uint64_t time_bucket_of(double time, double buckets_per_second)
{
    double bucket = std::floor(buckets_per_second * std::max(time, 0.0));
    if (!(bucket >= 0))
        return 0;
    if (bucket >= 18446744073709551615.0)
        return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(bucket);
}

// The positions of the active layers at `time`: every position in order
// (linear scan), or, with `candidates`, those listed there in their order
// (a bucket scan; positions out of range are skipped). `layer_at(i)` gives
// the record at position i of a list of `count`.
template<typename LayerAt>
std::vector<size_t> active_layer_indices(size_t count, LayerAt layer_at, const std::vector<size_t>* candidates, double time)
{
    std::vector<size_t> active;
    if (candidates) {
        active.reserve(candidates->size());
        for (auto index : *candidates)
            if (index < count && native_layer_is_active_at(layer_at(index), time))
                active.push_back(index);
        return active;
    }
    for (size_t index = 0; index < count; ++index)
        if (native_layer_is_active_at(layer_at(index), time))
            active.push_back(index);
    return active;
}

}
