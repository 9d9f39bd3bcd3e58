#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vorlane {

std::string trim(std::string_view text);
std::string to_lower_ascii(std::string_view text);
bool starts_with_ignore_case(std::string_view text, std::string_view prefix);
bool ends_with_ignore_case(std::string_view text, std::string_view suffix);
std::vector<std::string> split(std::string_view text, char separator);

// Replaces every invalid UTF-8 sequence by U+FFFD.
std::string to_valid_utf8(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);
// The longest start of `text` of at most `limit` bytes that does not end
// inside a UTF-8 sequence.
std::string_view utf8_byte_prefix(std::string_view text, size_t limit);
// `text` unchanged when it has at most `limit` bytes; otherwise its start
// (utf8_byte_prefix), "…" and " ({size} bytes)": what a message quotes of a
// value that may be of any size.
std::string shortened_for_message(std::string_view text, size_t limit);

// Percent-encodes everything but unreserved characters and `also_keep`.
std::string percent_encode(std::string_view text, std::string_view also_keep = {});
std::string percent_encode_path(std::string_view path);
std::string percent_decode(std::string_view text);

// Text as Unicode scalar values: invalid UTF-8 sequences become U+FFFD.
std::u32string utf8_to_code_points(std::string_view bytes);
std::string code_points_to_utf8(std::u32string_view text);
// The Unicode White_Space property (the ideographic space U+3000 included).
bool is_unicode_white_space(char32_t c);
// The text without leading and trailing White_Space characters.
std::u32string trim_white_space(std::u32string_view text);

}
