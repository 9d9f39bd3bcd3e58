#pragma once

#include <base/json.h>
#include <base/result.h>
#include <cstdint>
#include <optional>
#include <string>

namespace vorlane::native_text {

// One text layer rendered on the GPU (or taken from the texture cache) as a
// PNG data URL, with the facts of how it was made. A snapshot object, when
// given, supplies the style, text and runs.
Result<Json> render_native_text_preview(const std::string& text, uint32_t width, uint32_t height, const Json& style,
    const std::optional<Json>& snapshot);

}
