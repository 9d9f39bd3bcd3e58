#pragma once

#include <base/json.h>
#include <base/result.h>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The JSON conventions of this renderer: sorted records, and reading the
// page's documents where a member of the wrong type counts as absent.
namespace vorlane::native_text {

// The records this renderer builds are written with their keys in ascending
// byte order at every level, whatever order they were filled in.
Json with_sorted_keys(const Json& value);
// The same for a value no longer needed: its members are moved, not copied.
Json with_sorted_keys(Json&& value);

// Adds `key` to an object whose keys are in byte order, at its place; the
// members already there are moved, not sorted again.
void insert_sorted(Json& object, const std::string& key, Json value);

// The member `key` of an object; none for a missing key or a non-object.
const Json* json_member(const Json& object, std::string_view key);
// The value at a JSON pointer ("/a/b/0"); none where any step is missing.
const Json* json_at(const Json& root, std::string_view pointer);
// A JSON number (integer or floating point) as a double; none otherwise.
std::optional<double> json_number(const Json* value);
// A JSON string; none otherwise.
std::optional<std::string> json_text(const Json* value);
// A non-negative JSON integer; none otherwise.
std::optional<uint64_t> json_unsigned(const Json* value);

// value + delta, saturated to the signed 32-bit range.
int32_t saturating_add_i32(int32_t value, int32_t delta);
// Rounded half away from zero and saturated to the signed 32-bit range; NaN gives 0.
int32_t round_to_i32(double value);
// value + delta, saturated to the signed 32-bit range.
int32_t saturating_add_i32(int32_t value, int32_t delta);
// Rounded half away from zero and saturated to `minimum` … the unsigned 32-bit limit; NaN gives `minimum`.
uint32_t round_to_u32(double value, uint32_t minimum);

// Documents from the page nest a few levels; anything deeper than this is
// refused before parsing, so no later walk over it can exhaust the stack.
inline constexpr size_t max_document_nesting = 512;
// Parses a document; the error is the parser's message.
Result<Json> parse_document(std::string_view text);

}
