#include "bridges.h"

#include <algorithm>
#include <base/strings.h>
#include <commands/one_sentence_native_text/json_order.h>
#include <commands/security.h>
#include <commands/user/command_utils.h>
#include <commands/user/library_support.h>
#include <commands/user/media_paths.h>
#include <commands/one_sentence/vezozevudav.h>
#include <fmt/format.h>
#include <fstream>
#include <limits>
#include <platform/folders.h>

namespace vorlane::one_sentence {

using native_text::json_member;

static constexpr std::string_view default_asset_id = "native-raster-asset";

std::string reduced_folder_name(std::string_view id, std::string_view keep)
{
    std::string name;
    name.reserve(id.size());
    for (char c : id) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || keep.find(c) != std::string_view::npos;
        name += plain ? c : '-';
    }
    return name;
}

std::string_view data_url_payload(std::string_view text)
{
    if (auto comma = text.find(','); comma != std::string_view::npos)
        text.remove_prefix(comma + 1);
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ')
        text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ')
        text.remove_suffix(1);
    return text;
}

// The asset's folder: the reduced id without leading or trailing hyphens.
static std::string asset_folder_name(std::string_view id)
{
    auto name = reduced_folder_name(id, "_");
    auto first = name.find_first_not_of('-');
    if (first == std::string::npos)
        return std::string(default_asset_id);
    return name.substr(first, name.find_last_not_of('-') - first + 1);
}

static std::string frame_file_name(uint64_t index)
{
    // index + 1 without wrapping: the last index names its own file.
    if (index == std::numeric_limits<uint64_t>::max())
        return "frame_18446744073709551616.png";
    return fmt::format("frame_{:06}.png", index + 1);
}

static Result<void> write_bytes(const fs::path& path, std::string_view bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out)
        return Error(std::error_code(errno, std::generic_category()).message());
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out)
        return Error(std::error_code(errno, std::generic_category()).message());
    return {};
}

// The distinct values of `key` over the assets, ordered by their compact
// JSON text (so strings come before numbers).
static Json distinct_asset_values(const Json& assets, std::string_view key)
{
    std::vector<std::pair<std::string, const Json*>> values;
    if (assets.is_array())
        for (auto& asset : assets)
            if (auto* value = json_member(asset, key))
                values.emplace_back(value->dump(), value);
    std::stable_sort(values.begin(), values.end(), [](auto& a, auto& b) { return a.first < b.first; });
    Json out = Json::array();
    const std::string* previous = nullptr;
    for (auto& [text, value] : values) {
        if (previous && *previous == text)
            continue;
        out.push_back(*value);
        previous = &text;
    }
    return out;
}

static Json alpha_contract()
{
    return { { "format", "png-rgba" }, { "alpha", "straight" }, { "premultiplied", false }, { "colorSpace", "srgb" }, { "transparentBackground", true } };
}

static Json frame_storage()
{
    return { { "mode", "registered-frame-files" }, { "input", "inline dataUrl png-rgba" }, { "output", "filePath png-rgba" },
        { "dataUrlRemovedFromReturnedManifest", true } };
}

static fs::path registration_folder(std::string_view output_path)
{
    // A path that is not text, or has no stem, gets the preview's name; the
    // stem is one name, so it can only ever choose a folder beside the others.
    auto output = normalize_input_path(output_path);
    auto stem = output.stem().string();
    if (stem.empty() || to_valid_utf8(stem) != stem)
        stem = "one-sentence-preview";
    return native_raster_bridge_temp_dir() / (stem + "-" + library::uuid_v4_hex());
}

Result<Json> register_native_raster_bridge(std::string_view output_path, std::string_view manifest_json)
{
    // The first level lies in the shared temp folder: it must be this user's
    // own folder, never one another user made or a link placed there.
    if (auto parent = platform::ensure_private_scratch_dir(native_raster_bridge_temp_dir()); parent.is_error())
        return Error("Failed to create native raster bridge dir: " + parent.error().message);
    auto folder = registration_folder(output_path);
    std::error_code error;
    if (fs::exists(fs::symlink_status(folder, error))) {
        fs::remove_all(folder, error);
        if (error)
            return Error("Failed to clear native raster bridge dir: " + error.message());
    }
    fs::create_directories(folder, error);
    if (error)
        return Error("Failed to create native raster bridge dir: " + error.message());

    auto parsed = native_text::parse_document(manifest_json);
    if (parsed.is_error())
        return Error("Failed to parse native raster bridge manifest: " + parsed.error().message);
    Json document = std::move(parsed.value());
    if (!document.is_object() || !document.contains("assets") || !document["assets"].is_array())
        return Error("Native raster bridge manifest missing assets");

    Json frame_files = Json::array();
    for (auto& asset : document["assets"]) {
        auto* id_value = json_member(asset, "assetId");
        std::string asset_id = id_value && id_value->is_string() ? id_value->get<std::string>() : std::string(default_asset_id);
        auto asset_folder = folder / asset_folder_name(asset_id);
        fs::create_directories(asset_folder, error);
        if (error)
            return Error("Failed to create native raster asset dir: " + error.message());

        auto asset_value = [&](std::string_view key) {
            auto* value = json_member(asset, key);
            return value ? *value : Json(nullptr);
        };
        Json asset_rects[4] = { asset_value("sourceRect"), asset_value("cropRect"), asset_value("destinationRect"), asset_value("alphaContract") };
        static constexpr std::string_view rect_keys[4] = { "sourceRect", "cropRect", "destinationRect", "alphaContract" };

        auto* frames = asset.is_object() ? json_member(asset, "frames") : nullptr;
        if (!frames || !frames->is_array())
            continue;
        for (auto& frame : asset["frames"]) {
            auto index = native_text::json_unsigned(json_member(frame, "index")).value_or(0);
            auto time = native_text::json_number(json_member(frame, "time")).value_or(0);
            auto* data_url = json_member(frame, "dataUrl");
            std::string_view payload = data_url && data_url->is_string() ? data_url_payload(data_url->get_ref<const std::string&>()) : std::string_view {};
            if (payload.empty())
                continue;
            auto bytes = base64_decode(payload);
            if (bytes.is_error())
                return Error(fmt::format("Failed to decode native raster asset frame {}#{}: {}", asset_id, index, bytes.error().message));
            auto file = asset_folder / frame_file_name(index);
            if (auto written = write_bytes(file, bytes.value()); written.is_error())
                return Error("Failed to write native raster asset frame: " + written.error().message);
            auto file_text = path_to_slash_string(file);
            frame.erase("dataUrl");
            frame["filePath"] = file_text;

            Json record = { { "assetId", asset_id }, { "index", index }, { "time", time }, { "filePath", file_text } };
            for (size_t i = 0; i < 4; ++i) {
                auto* own = json_member(frame, rect_keys[i]);
                record[std::string(rect_keys[i])] = own ? *own : asset_rects[i];
            }
            frame_files.push_back(std::move(record));
        }
    }

    auto bridge_dir = path_to_slash_string(folder);
    auto manifest_path = folder / "manifest.json";
    document["bridgeDir"] = bridge_dir;
    document["frameFileCount"] = frame_files.size();
    document["registeredBy"] = "register_one_sentence_native_raster_bridge";
    document["frameStorage"] = frame_storage();

    std::string manifest_text;
    try {
        manifest_text = native_text::with_sorted_keys(document).dump(2);
    } catch (const Json::exception& failure) {
        return Error(std::string("Failed to encode native raster bridge manifest: ") + failure.what());
    }
    if (auto written = write_bytes(manifest_path, manifest_text); written.is_error())
        return Error("Failed to write native raster bridge manifest: " + written.error().message);

    auto kept = [&](std::string_view key, Json fallback) {
        auto found = document.find(key);
        return found == document.end() ? std::move(fallback) : std::move(*found);
    };
    Json reply = Json::object();
    reply["engineRasterizerPackages"] = distinct_asset_values(document["assets"], "engineRasterizerPackage");
    reply["engineRasterizerVersions"] = distinct_asset_values(document["assets"], "engineRasterizerVersion");
    reply["schemaVersion"] = kept("schemaVersion", "vorlane-native-raster-bridge-manifest-v1");
    reply["bridgeVersion"] = kept("bridgeVersion", "vorlane-native-raster-bridge-v1");
    reply["cacheVersion"] = kept("cacheVersion", "vorlane-studio-text-raster-cache-v1");
    reply["source"] = kept("source", "studio-text-raster-cache");
    reply["renderer"] = "native-raster-bridge";
    reply["sharedRasterCacheKey"] = kept("sharedRasterCacheKey", nullptr);
    reply["consumers"] = kept("consumers", Json::array());
    reply["reusedFromMemoryCache"] = kept("reusedFromMemoryCache", false);
    reply["rasterCache"] = kept("rasterCache", nullptr);
    reply["canvas"] = kept("canvas", Json::object());
    reply["activeLayerPolicy"] = kept("activeLayerPolicy", { { "start", "inclusive" }, { "end", "exclusive" }, { "epsilon", 0.000001 } });
    reply["frontendFrameRenderPolicy"] = kept("frontendFrameRenderPolicy",
        { { "mode", "disabled-when-native-raster-bridge-present" }, { "perFrameDomRender", false }, { "fallbackAllowedWhenAssetsAvailable", false } });
    reply["perFrameDomRender"] = kept("perFrameDomRender", false);
    reply["alphaContract"] = kept("alphaContract", alpha_contract());
    reply["rasterizer"] = kept("rasterizer", "unknown");
    reply["engineRasterizerAssets"] = kept("engineRasterizerAssets", 0);
    reply["fallbackRasterizerAssets"] = kept("fallbackRasterizerAssets", 0);
    reply["frameFileCount"] = frame_files.size();
    reply["frameStorage"] = frame_storage();
    reply["assets"] = kept("assets", Json::array());
    reply["bridgeDir"] = bridge_dir;
    reply["manifestPath"] = path_to_slash_string(manifest_path);
    reply["frameFiles"] = std::move(frame_files);
    return native_text::with_sorted_keys(reply);
}

}
