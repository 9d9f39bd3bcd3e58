/*
 * Checks the rules that decide when a layer shows, in which order layers are painted, how opaque
 * they are and how they are described in JSON. These are plain functions on prepared layers, so no
 * font, GPU or video is needed. Two small builders fill in the fields a rule reads and leave the
 * rest at their defaults. The contracts and snapshots are compared as complete strings, so a
 * changed key or wording fails here.
 */
#include <cmath>
#include <commands/one_sentence_native_text/layer_model.h>
#include <gtest/gtest.h>
#include <limits>

namespace vorlane::testing {

using namespace native_text;

namespace {

// The style's textLayerKind and the source kind are separate inputs: the timing cases vary the
// first, the opacity cases the second.
PreparedNativeLayer layer(double start, double end, Json style = Json::object(), std::string kind = std::string(ordinary_native_text_kind))
{
    PreparedNativeLayer prepared;
    prepared.layer.start = start;
    prepared.layer.end = end;
    prepared.layer.style = std::move(style);
    prepared.sourceKind = std::move(kind);
    return prepared;
}

// Fills just the three sort keys; the times and the style do not matter for the order.
PreparedNativeLayer ordered(std::string id, double z_index, uint64_t source_order)
{
    PreparedNativeLayer prepared;
    prepared.layer.id = std::move(id);
    prepared.layer.zIndex = z_index;
    prepared.sourceOrder = source_order;
    return prepared;
}

const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

}

TEST(LayerTiming, OrdinaryAndStudioLayersFollowTheirOwnBoundaries)
{
    // Ordinary layers start 0.0001 seconds early: a layer from 1 is active at 0.99995 but not at
    // 0.9998. Studio layers start exactly at their start. For both the end is exclusive, and a NaN
    // time is inactive.
    Json studio = { { "textLayerKind", "studio" } };
    // The time is folded back into the first period: 3.2 becomes 1 + (3.2 − 1) mod 2 = 1.2, inside
    // 1 to 1.5, while 3.6 becomes 1.6 and is outside. Times before the cycle's start or from its
    // end on are inactive.
    Json cycled = { { "textLayerKind", "studio" }, { "previewCycle", { { "start", 1 }, { "end", 10 }, { "period", 2 } } } };
    // Among the ordinary cases, -5 is active for a layer from 0, so a negative time acts like 0. A
    // range that is empty, reversed or without a finite end is not active.
    struct Case {
        PreparedNativeLayer layer;
        double time;
        bool active;
    } cases[] = {
        { layer(1, 2), 0.99995, true },
        { layer(1, 2), 1.99999, true },
        { layer(1, 2), 0.9998, false },
        { layer(1, 2), 2, false },
        { layer(0, 1), -5, true },
        { layer(2, 2), 2, false },
        { layer(2, 1), 1.5, false },
        { layer(0, inf), 1, false },
        { layer(0, 1), nan, false },
        { layer(1, 2, studio), 0.99995, false },
        { layer(1, 2, studio), 1, true },
        { layer(1, 2, studio), nan, false },
        { layer(1, 1.5, cycled), 3.2, true },
        { layer(1, 1.5, cycled), 9.4, true },
        { layer(1, 1.5, cycled), 3.6, false },
        { layer(1, 1.5, cycled), 0.5, false },
        { layer(1, 1.5, cycled), 10, false },
        { layer(1, 1.5, cycled), nan, false },
        // A kind other than "studio" keeps the ordinary rule, cycle or not.
        { layer(1, 2, { { "textLayerKind", "Studio" }, { "previewCycle", cycled["previewCycle"] } }), 3.2, false },
    };
    for (auto& c : cases)
        EXPECT_EQ(native_layer_is_active_at(c.layer, c.time), c.active) << c.layer.layer.style.dump() << " " << c.layer.layer.start << ".."
                                                                        << c.layer.layer.end << " at " << c.time;

    // A period that is zero, negative, not a number or absent turns the layer off, even at 1.0 and
    // 1.2, which lie inside its own range: there is no return to the plain studio rule.
    for (auto& period : { Json(0), Json(-2), Json("2"), Json(nullptr) }) {
        Json style = { { "textLayerKind", "studio" }, { "previewCycle", { { "start", 1 }, { "end", 10 } } } };
        // Null stands for leaving the key out, not for storing a null.
        if (!period.is_null())
            style["previewCycle"]["period"] = period;
        for (double time : { 1.0, 1.2, 3.2 })
            EXPECT_FALSE(native_layer_is_active_at(layer(1, 1.5, style), time)) << style.dump();
    }
    // A cycle without a start begins at the layer's start.
    Json no_start = { { "textLayerKind", "studio" }, { "previewCycle", { { "end", 10 }, { "period", 2 } } } };
    // With the layer's start of 1 as the origin, 3.2 again folds to 1.2; 0.9 comes before the
    // first period.
    EXPECT_TRUE(native_layer_is_active_at(layer(1, 1.5, no_start), 3.2));
    EXPECT_FALSE(native_layer_is_active_at(layer(1, 1.5, no_start), 0.9));
}

TEST(LayerTiming, ContractAndActiveQueries)
{
    // The object's keys come out sorted, so the text is the same on every run. Its epsilon is the
    // one the cases above rely on.
    auto contract = native_layer_active_timing_contract();
    EXPECT_EQ(contract.dump(),
        R"json({"compositorPolicy":"preview, seek, GPU session bucket path, GPU session linear path, legacy composite, and export frame filtering must all use the same helper","endBoundary":"exclusive","epsilonSeconds":0.0001,"ffmpegStaticOverlayEnable":"gte(t,start)*lt(t,end)","helper":"native_layer_is_active_at","schema":"vorlane-native-layer-active-timing-v1","startBoundary":"inclusive-with-epsilon"})json");

    std::vector<PreparedNativeLayer> layers { layer(0, 1), layer(2, 3), layer(0, 5) };
    auto at = [&](size_t index) -> const PreparedNativeLayer& { return layers[index]; };
    // A null bucket means that each layer is looked at, in index order.
    EXPECT_EQ(active_layer_indices(layers.size(), at, nullptr, 0.5), (std::vector<size_t> { 0, 2 }));
    // Bucket order is kept; an index equal to the count is skipped without a failure.
    std::vector<size_t> bucket { 2, 3, 0, 1 };
    // Index 3 equals the count and is skipped, layer 1 starts at 2 and is not active yet, and what
    // is left keeps the bucket's order.
    EXPECT_EQ(active_layer_indices(layers.size(), at, &bucket, 0.5), (std::vector<size_t> { 2, 0 }));
    // An empty bucket differs from a null one: it offers no layer at all.
    std::vector<size_t> empty;
    EXPECT_TRUE(active_layer_indices(layers.size(), at, &empty, 0.5).empty());
    // The bucket is the whole part of time × rate: 1.99 × 30 = 59.7 gives 59. Negative and NaN
    // times go to bucket 0, and a product too large for the type stops at its maximum.
    EXPECT_EQ(time_bucket_of(1.99, 30), 59u);
    EXPECT_EQ(time_bucket_of(-4, 30), 0u);
    EXPECT_EQ(time_bucket_of(nan, 30), 0u);
    EXPECT_EQ(time_bucket_of(1e30, 30), std::numeric_limits<uint64_t>::max());
}

TEST(LayerOrder, SortsByZIndexThenSourceOrderThenIdBytes)
{
    // With equal z-indexes the source order wins over the ids, which alone would give "abc".
    std::vector<PreparedNativeLayer> layers { ordered("c", 1, 0), ordered("a", 1, 1), ordered("b", 1, 2) };
    sort_native_layers(layers);
    EXPECT_EQ(layers[0].layer.id + layers[1].layer.id + layers[2].layer.id, "cab");

    // With the first two keys equal the ids are compared by byte, where capital letters come
    // before small ones.
    layers = { ordered("lower", 1, 3), ordered("Upper", 1, 3) };
    sort_native_layers(layers);
    EXPECT_EQ(layers[0].layer.id, "Upper");

    // The source orders point the other way, so the z-index has to be compared first.
    layers = { ordered("two", 2, 0), ordered("one", 1, 5) };
    sort_native_layers(layers);
    EXPECT_EQ(layers[0].layer.id, "one");

    // NaN compares with nothing: the source order decides.
    layers = { ordered("x", nan, 1), ordered("y", 4, 0) };
    sort_native_layers(layers);
    EXPECT_EQ(layers[0].layer.id, "y");

    layers = { ordered("p", 0, 9), ordered("q", 0, 9), ordered("r", 0, 9) };
    assign_layer_source_order(layers);
    // Reads the three numbers as digits: the old 9s are replaced by the positions 0, 1 and 2, and
    // 0 + 10 + 200 = 210.
    EXPECT_EQ(layers[0].sourceOrder + layers[1].sourceOrder * 10 + layers[2].sourceOrder * 100, 210u);
}

TEST(LayerOrder, OpacityContractAndSnapshots)
{
    // A studio raster layer takes its style's opacity, limited to 0 to 1, and counts as opaque
    // when the value is missing or not a number. For an ordinary layer the style's opacity is
    // ignored, as it is already in the texture, and the animation's opacity is used.
    EXPECT_EQ(native_layer_opacity(layer(0, 1, { { "opacity", 1.7 } }, std::string(studio_raster_kind))), 1.0f);
    EXPECT_EQ(native_layer_opacity(layer(0, 1, Json::object(), std::string(studio_raster_kind))), 1.0f);
    EXPECT_EQ(native_layer_opacity(layer(0, 1, { { "opacity", 0.5 } })), 1.0f);
    EXPECT_EQ(native_layer_opacity(layer(0, 1, { { "opacity", 0.5 }, { "_animationOpacity", 0.25 } })), 0.25f);
    EXPECT_EQ(native_layer_opacity(layer(0, 1, { { "opacity", "0.5" } }, std::string(studio_raster_kind))), 1.0f);
    EXPECT_EQ(native_layer_opacity(layer(0, 1, { { "opacity", -3 } }, std::string(studio_raster_kind))), 0.0f);

    auto contract = native_layer_sort_contract();
    EXPECT_EQ(contract["fields"].dump(),
        R"([{"direction":"ascending","field":"style.zIndex","source":"TextLayerSnapshot.z_index"},{"direction":"ascending","field":"sourceOrder","source":"canonical prepared-layer insertion order before sort"},{"direction":"ascending","field":"id","source":"TextLayerSnapshot.id","tieBreaker":true}])");
    EXPECT_EQ(contract["stable"], true);
    EXPECT_EQ(contract["schema"], "vorlane-native-layer-sort-v1");

    // No layers give an empty array and not null.
    EXPECT_EQ(native_layer_snapshots({}), Json::array());
    // The infinite end has no JSON number and appears as null in the snapshot.
    auto raster = layer(1, inf, { { "opacity", 0.8 } }, std::string(studio_raster_kind));
    raster.layer.id = "L#0#0";
    raster.layer.x = -4;
    raster.layer.width = 30;
    raster.layer.height = 20;
    raster.layer.rotate = 12.5;
    raster.layer.zIndex = 2;
    raster.sourceOrder = 3;
    auto snapshot = native_layer_snapshots({ raster })[0];
    // The long opacity shows that 0.8 is held as a float and widened for the output.
    EXPECT_EQ(snapshot.dump(),
        R"({"end":null,"id":"L#0#0","opacity":0.800000011920929,"opacityApplication":"frame-shader-sample-alpha-times-layer-opacity","rectPx":{"height":20,"rotate":12.5,"width":30,"x":-4,"y":0},"sortKey":{"id":"L#0#0","sourceOrder":3,"zIndex":2.0},"sourceKind":"studio-raster-native-bridge","sourceOrder":3,"start":1.0,"zIndex":2.0})");
    EXPECT_EQ(native_layer_snapshots({ layer(0, 1) })[0]["opacityApplication"], "baked-in-native-texture");
}

}
