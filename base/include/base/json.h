#pragma once

#include <base/result.h>
#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace vorlane {

// Replies keep the key order in which they were built, so the page sees each
// record in the order its format gives.
using Json = nlohmann::ordered_json;

// Copying, comparing and writing a value recurse once per level of nesting,
// so text from outside the process is refused past this depth when it is
// parsed; everything built from it stays within it.
inline constexpr size_t max_json_depth = 256;

// Parses outside text (page arguments, call lines) without recursion. Text
// nested deeper than `max_depth` is refused as soon as the parser reaches
// the first level too many, before any value of that depth is built.
Result<Json> parse_bounded_json(std::string_view text, size_t max_depth = max_json_depth);

// Whether a failure of parse_bounded_json is the nesting refusal rather than a
// syntax error.
bool is_json_depth_error(const Error& error);

// Appends the compact JSON text of `value` to `out` (invalid UTF-8 becomes
// U+FFFD, as with dump()). Texts needing no escape, at any depth, are copied
// in one piece, so a large reply is written once, into its final buffer.
void append_json(std::string& out, const Json& value);

// How a JSON value is described in type mismatch messages ("integer `5`", "map", ...).
std::string describe_json_value(const Json& value);

}
