#include "one_sentence_native_text.h"

#include "export_backend.h"
#include "font_registry.h"
#include "native_text_export.h"
#include "native_text_preview.h"
#include "preview_sessions.h"
#include "preview_surface.h"
#include <fmt/format.h>
#include <limits>
#include <vector>

namespace vorlane {

static Result<uint32_t> read_u32(const CommandArgs& args, std::string_view key)
{
    auto value = TRY(args.json(key));
    if (value.is_number_unsigned() && value.get<uint64_t>() <= std::numeric_limits<uint32_t>::max())
        return static_cast<uint32_t>(value.get<uint64_t>());
    if (value.is_number_integer() && value.get<int64_t>() >= 0 && value.get<int64_t>() <= std::numeric_limits<uint32_t>::max())
        return static_cast<uint32_t>(value.get<int64_t>());
    if (value.is_number_integer() || value.is_number_unsigned())
        return args.invalid(key, fmt::format("invalid value: {}, expected u32", describe_json_value(value)));
    return args.invalid(key, fmt::format("invalid type: {}, expected u32", describe_json_value(value)));
}

static Result<Json> render_one_sentence_native_text_preview(AppHandle&, const CommandArgs& args)
{
    auto text = TRY(args.text("text"));
    auto width = TRY(read_u32(args, "width"));
    auto height = TRY(read_u32(args, "height"));
    auto style = TRY(args.json("style"));
    auto snapshot = TRY(args.optional_json("snapshot"));
    return native_text::render_native_text_preview(text, width, height, style, snapshot);
}

static constexpr CommandEntry preview_commands[] = {
    // render_one_sentence_native_text_preview {text, width, height, style, snapshot?}
    //   -> {backend, cacheHit, consumesSnapshot, dataUrl, elapsedMs, height, renderer, resolvedFont, shaderPassModel, snapshotHash, snapshotSource, textureKey, width}
    { "render_one_sentence_native_text_preview", CommandKind::Async, render_one_sentence_native_text_preview },
};

std::span<const CommandEntry> one_sentence_native_text_commands()
{
    static const std::vector<CommandEntry> commands = [] {
        std::vector<CommandEntry> all;
        for (auto& entry : native_text::font_registry_commands())
            all.push_back(entry);
        for (auto& entry : preview_commands)
            all.push_back(entry);
        for (auto& entry : native_text::preview_session_commands())
            all.push_back(entry);
        for (auto& entry : native_text::preview_surface_commands())
            all.push_back(entry);
        for (auto& entry : native_text::hardware_probe_commands())
            all.push_back(entry);
        for (auto& entry : native_text::native_text_export_commands())
            all.push_back(entry);
        return all;
    }();
    return commands;
}

}
