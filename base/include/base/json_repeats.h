#pragma once

// Reading JSON for a strict record reader that must refuse a record naming
// one of its fields twice (the ordinary reader keeps only the last value).

#include <base/json.h>

namespace vorlane {

// As parse_bounded_json, but a key that an object names again does not
// replace its first value: every repeat is kept under
// repeated_key_marker(key) instead.
Result<Json> parse_bounded_json_keeping_repeats(std::string_view text, size_t max_depth = max_json_depth);
std::string repeated_key_marker(std::string_view key);

}
