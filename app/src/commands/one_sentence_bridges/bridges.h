#pragma once

#include <base/json.h>
#include <base/result.h>
#include <commands/command.h>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

// The one-sentence export's bridges to the native compositor (page-rasterised
// studio text and fitted media frames), and the periphery commands around the
// export: timeline thumbnails, component frames, the template demo video and
// the GPU round-trip self-test.
namespace vorlane::one_sentence {

namespace fs = std::filesystem;

// Registers a raster bridge document: its inline PNG frames become files
// in a fresh folder under <temp>/one-sentence-native-raster-bridge, the
// document is written there as manifest.json and the registered document is
// the reply. Blocks on file work.
Result<Json> register_native_raster_bridge(std::string_view output_path, std::string_view manifest_json);

// A folder name made from an asset or layer id alone: every character that
// is not an ASCII letter, digit or one of `keep` becomes "-". Nothing of the
// id can name another folder (no separator, no "." or ".." survives).
std::string reduced_folder_name(std::string_view id, std::string_view keep);

// The payload of a data URL (the text after its first comma, the whole text
// without one), trimmed.
std::string_view data_url_payload(std::string_view text);

// `rgba` (width × height × 4 bytes) resampled to `to_width` × `to_height`
// with a triangle (linear) filter whose support grows with the reduction,
// so a downscale averages every source pixel it covers.
std::vector<uint8_t> resize_rgba_triangle(std::span<const uint8_t> rgba, uint32_t width, uint32_t height, uint32_t to_width,
    uint32_t to_height);

std::span<const CommandEntry> commands();

}
