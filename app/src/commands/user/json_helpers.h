#pragma once

#include <base/json.h>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Reading one member of a JSON object with a fallback: when `value` is not an
// object, or the key is missing or holds another type, the fallback applies.
namespace vorlane {

// The member `key` of an object; null when the value is not an object (or
// is null itself) or has no such key.
const Json* json_member(const Json& value, std::string_view key);
const Json* json_member(const Json* value, std::string_view key);

// A JSON boolean as it is; anything else false.
bool json_get_bool(const Json& value, std::string_view key);
// A JSON string trimmed of surrounding white space; anything else "".
std::string json_get_string(const Json& value, std::string_view key);
// A JSON string unchanged (not trimmed); anything else the fallback.
std::string json_get_string_or(const Json& value, std::string_view key, std::string_view fallback);
// Any JSON number as a float; anything else the fallback.
double json_get_f64_or(const Json& value, std::string_view key, double fallback);
// An integer that fits a signed 64-bit value unchanged; other numbers cut
// toward zero and clamped to the signed 64-bit range; anything else the fallback.
int64_t json_get_u64_or(const Json& value, std::string_view key, int64_t fallback);

// A peer's JSON text, parsed only when its arrays and objects nest at most
// `max_depth` deep: printing or walking a deeper value would recurse past the
// stack. The error is the parser's description (or the depth refusal).
struct BoundedJson {
    std::optional<Json> value;
    std::string error;
};
BoundedJson parse_peer_json(std::string_view text, size_t max_depth = 128);

// The value with the members of every object, at every depth, in ascending
// byte order of their keys: the form free-form JSON is stored and answered in.
Json with_sorted_keys(const Json& value);

}
