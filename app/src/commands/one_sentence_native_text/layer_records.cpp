#include "layer_records.h"

#include "text_style.h"

namespace vorlane::native_text {

const std::vector<uint8_t>& PixelBytes::bytes() const
{
    static const std::vector<uint8_t> none;
    return m_bytes ? *m_bytes : none;
}

std::vector<uint8_t>& PixelBytes::writable()
{
    if (!m_bytes)
        m_bytes = std::make_shared<std::vector<uint8_t>>();
    else if (m_bytes.use_count() > 1)
        m_bytes = std::make_shared<std::vector<uint8_t>>(*m_bytes);
    return *m_bytes;
}

static bool is_visible(const Json& layer)
{
    auto found = layer.find("visible");
    return found == layer.end() || !(found->is_boolean() && !found->get<bool>());
}

static bool string_equals(const Json& object, std::string_view key, std::string_view expected)
{
    auto found = object.find(std::string(key));
    return found != object.end() && found->is_string() && found->get_ref<const std::string&>() == expected;
}

bool is_ordinary_native_text_layer(const Json& layer)
{
    if (!layer.is_object() || !is_visible(layer) || !string_equals(layer, "textRenderMode", "native"))
        return false;
    return !string_equals(layer, "textLayerKind", "decorative") && !string_equals(layer, "textLayerKind", "studio");
}

bool is_studio_text_layer(const Json& layer)
{
    if (!layer.is_object() || !is_visible(layer))
        return false;
    if (!string_equals(layer, "type", "text") && !string_equals(layer, "type", "subtitle"))
        return false;
    if (string_equals(layer, "textLayerKind", "studio") || string_equals(layer, "textRenderMode", "studio-raster")
        || string_equals(layer, "renderMode", "studio-raster"))
        return true;
    if (auto found = layer.find("studioTextLayer"); found != layer.end() && found->is_object()
        && string_equals(*found, "schemaVersion", "vorlane-studio-text-layer-v1"))
        return true;
    if (auto found = layer.find("studioTextEffect"); found != layer.end() && found->is_object())
        return true;
    if (auto style = layer.find("style"); style != layer.end() && style->is_object())
        if (auto effect = style->find("studioTextEffect"); effect != style->end() && effect->is_object())
            return true;
    return false;
}

std::vector<Json> native_text_layers(const Json& composition)
{
    std::vector<Json> layers;
    if (!composition.is_object())
        return layers;
    auto timeline = composition.find("timelineLayers");
    if (timeline == composition.end() || !timeline->is_array())
        return layers;
    for (auto& layer : *timeline)
        if (is_ordinary_native_text_layer(layer))
            layers.push_back(layer);
    return layers;
}

std::vector<std::string> missing_studio_layer_ids(const std::vector<Json>& studio_layers, const std::set<std::string>& known_ids)
{
    std::vector<std::string> missing;
    for (auto& layer : studio_layers) {
        std::string id = "unknown-studio-text-layer";
        if (layer.is_object())
            if (auto found = layer.find("id"); found != layer.end() && found->is_string())
                id = found->get<std::string>();
        if (!known_ids.contains(id))
            missing.push_back(std::move(id));
    }
    return missing;
}

std::set<std::string> collect_bridge_layer_ids(const Json* value)
{
    std::set<std::string> ids;
    if (!value || !value->is_array())
        return ids;
    for (auto& element : *value) {
        if (!element.is_object())
            continue;
        for (auto key : { "layerId", "sourceLayerId", "id", "assetId" }) {
            auto found = element.find(key);
            if (found == element.end() || !found->is_string())
                continue;
            auto trimmed = trim_unicode(found->get_ref<const std::string&>());
            if (!trimmed.empty())
                ids.insert(std::move(trimmed));
        }
    }
    return ids;
}

double json_number_or(const Json& object, std::string_view key, double fallback)
{
    if (!object.is_object())
        return fallback;
    auto found = object.find(std::string(key));
    if (found == object.end() || !found->is_number())
        return fallback;
    return found->get<double>();
}

}
