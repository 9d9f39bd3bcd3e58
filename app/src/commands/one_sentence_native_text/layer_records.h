#pragma once

#include <base/json.h>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// The records of the native compositor's layer model and the tests that pick
// the layers of a composition that take the native paths.
namespace vorlane::native_text {

// Pixel bytes that copies share until one of them is written: a decoded
// raster frame stands in thousands of time-sliced layers and in the texture
// cache, yet every copy still behaves as a deep copy. Reading through a
// const reference never copies; any mutable access first takes a private
// copy when the bytes are shared.
class PixelBytes {
public:
    PixelBytes() = default;
    PixelBytes(std::vector<uint8_t> bytes)
        : m_bytes(std::make_shared<std::vector<uint8_t>>(std::move(bytes)))
    {
    }
    PixelBytes(std::initializer_list<uint8_t> bytes)
        : PixelBytes(std::vector<uint8_t>(bytes))
    {
    }
    PixelBytes(size_t count, uint8_t value)
        : PixelBytes(std::vector<uint8_t>(count, value))
    {
    }

    size_t size() const { return m_bytes ? m_bytes->size() : 0; }
    bool empty() const { return size() == 0; }
    const uint8_t* data() const { return m_bytes ? m_bytes->data() : nullptr; }
    const uint8_t* begin() const { return data(); }
    const uint8_t* end() const { return data() + size(); }
    const uint8_t& operator[](size_t index) const { return (*m_bytes)[index]; }
    const std::vector<uint8_t>& bytes() const;
    operator std::span<const uint8_t>() const { return { data(), size() }; }

    uint8_t* data() { return writable().data(); }
    uint8_t* begin() { return data(); }
    uint8_t* end() { return data() + size(); }
    uint8_t& operator[](size_t index) { return writable()[index]; }
    void resize(size_t count) { writable().resize(count); }
    std::vector<uint8_t>& writable();

    // Whether both hold the very same bytes (not merely equal ones).
    bool shares_storage_with(const PixelBytes& other) const { return m_bytes && m_bytes == other.m_bytes; }

    bool operator==(const PixelBytes& other) const { return m_bytes == other.m_bytes || bytes() == other.bytes(); }
    bool operator==(const std::vector<uint8_t>& other) const { return bytes() == other; }

private:
    std::shared_ptr<std::vector<uint8_t>> m_bytes;
};

// 8-bit RGBA pixels, rows top to bottom.
struct RgbaImage {
    uint32_t width = 0;
    uint32_t height = 0;
    PixelBytes pixels;

    bool operator==(const RgbaImage&) const = default;
};

// One layer as the compositor sees it.
struct NativeTextLayer {
    std::string id;
    std::string text;
    std::string snapshotHash;
    std::string previewSnapshotHash;
    std::string exportSnapshotHash;
    Json style = Json::object();
    Json textTransformState = nullptr;
    Json source = nullptr;
    double rotate = 0;
    double zIndex = 0;
    double start = 0;
    double end = 0;
    int32_t x = 0;
    int32_t y = 0;
    uint32_t width = 0;
    uint32_t height = 0;
};

inline constexpr std::string_view ordinary_native_text_kind = "ordinary-native-text";
inline constexpr std::string_view studio_raster_kind = "studio-raster-native-bridge";

// Where a raster frame's pixels are read from when they are read only as
// the frame is about to be drawn (raster_bridge.h).
struct RasterFrameSource;

// A layer with its pixels, ready to be sorted, timed and drawn. Plain values
// only, so a copy is a deep copy.
struct PreparedNativeLayer {
    NativeTextLayer layer;
    // A streamed raster frame (`frame_source` set) holds its size here and no pixels.
    RgbaImage texture;
    std::string sourceKind;
    uint64_t sourceOrder = 0;
    std::shared_ptr<const RasterFrameSource> frame_source;

    bool streamed() const { return frame_source && texture.pixels.empty(); }
};

// The frame compositor's name for the same record.
using NativeLayerRecord = PreparedNativeLayer;

// Visible layers rendered natively: `textRenderMode` "native" and a
// `textLayerKind` that is neither "decorative" nor "studio".
bool is_ordinary_native_text_layer(const Json& layer);
// Visible text or subtitle layers drawn by the page's studio text engine.
bool is_studio_text_layer(const Json& layer);

// Copies of the ordinary native text layers of `timelineLayers`, in order.
std::vector<Json> native_text_layers(const Json& composition);

// The ids of the studio layers not in `known_ids` ("unknown-studio-text-layer"
// for a layer without a text id), in layer order.
std::vector<std::string> missing_studio_layer_ids(const std::vector<Json>& studio_layers, const std::set<std::string>& known_ids);

// The trimmed, non-empty `layerId`, `sourceLayerId`, `id` and `assetId` texts
// of the elements of an array; an empty set for anything else.
std::set<std::string> collect_bridge_layer_ids(const Json* value);

// The number under `key` of an object, else `fallback`.
double json_number_or(const Json& object, std::string_view key, double fallback);

}
