#include "json_order.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <fmt/format.h>
#include <vector>

namespace vorlane::native_text {

Json with_sorted_keys(const Json& value)
{
    if (value.is_array()) {
        Json out = Json::array();
        for (auto& element : value)
            out.push_back(with_sorted_keys(element));
        return out;
    }
    if (!value.is_object())
        return value;
    std::vector<const std::string*> keys;
    keys.reserve(value.size());
    for (auto it = value.begin(); it != value.end(); ++it)
        keys.push_back(&it.key());
    // std::string compares through char_traits<char>, which orders bytes as unsigned.
    std::sort(keys.begin(), keys.end(), [](auto* left, auto* right) { return *left < *right; });
    Json out = Json::object();
    for (auto* key : keys)
        out[*key] = with_sorted_keys(value.at(*key));
    return out;
}

Json with_sorted_keys(Json&& value)
{
    if (value.is_array()) {
        for (auto& element : value)
            element = with_sorted_keys(std::move(element));
        return std::move(value);
    }
    if (!value.is_object())
        return std::move(value);
    std::vector<std::pair<std::string, Json>> members;
    members.reserve(value.size());
    for (auto it = value.begin(); it != value.end(); ++it)
        members.emplace_back(it.key(), std::move(it.value()));
    value = nullptr;
    std::sort(members.begin(), members.end(), [](auto& left, auto& right) { return left.first < right.first; });
    Json out = Json::object();
    for (auto& [key, member] : members)
        out[key] = with_sorted_keys(std::move(member));
    return out;
}

void insert_sorted(Json& object, const std::string& key, Json value)
{
    if (auto found = object.find(key); found != object.end()) {
        *found = std::move(value);
        return;
    }
    Json out = Json::object();
    bool placed = false;
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!placed && key < it.key()) {
            out[key] = std::move(value);
            placed = true;
        }
        out[it.key()] = std::move(it.value());
    }
    if (!placed)
        out[key] = std::move(value);
    object = std::move(out);
}

const Json* json_member(const Json& object, std::string_view key)
{
    if (!object.is_object())
        return nullptr;
    auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

const Json* json_at(const Json& root, std::string_view pointer)
{
    const Json* current = &root;
    if (pointer.empty())
        return current;
    if (pointer.front() != '/')
        return nullptr;
    size_t at = 1;
    while (true) {
        auto end = pointer.find('/', at);
        auto raw = pointer.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        std::string token;
        for (size_t index = 0; index < raw.size(); ++index) {
            if (raw[index] == '~' && index + 1 < raw.size() && (raw[index + 1] == '0' || raw[index + 1] == '1')) {
                token.push_back(raw[index + 1] == '0' ? '~' : '/');
                ++index;
            } else {
                token.push_back(raw[index]);
            }
        }
        if (current->is_object()) {
            current = json_member(*current, token);
        } else if (current->is_array()) {
            size_t index = 0;
            auto parsed = std::from_chars(token.data(), token.data() + token.size(), index);
            if (token.empty() || parsed.ec != std::errc() || parsed.ptr != token.data() + token.size() || index >= current->size())
                return nullptr;
            current = &(*current)[index];
        } else {
            return nullptr;
        }
        if (!current)
            return nullptr;
        if (end == std::string_view::npos)
            return current;
        at = end + 1;
    }
}

std::optional<double> json_number(const Json* value)
{
    if (value && value->is_number())
        return value->get<double>();
    return std::nullopt;
}

std::optional<std::string> json_text(const Json* value)
{
    if (value && value->is_string())
        return value->get<std::string>();
    return std::nullopt;
}

std::optional<uint64_t> json_unsigned(const Json* value)
{
    if (!value)
        return std::nullopt;
    if (value->is_number_unsigned())
        return value->get<uint64_t>();
    if (value->is_number_integer() && value->get<int64_t>() >= 0)
        return static_cast<uint64_t>(value->get<int64_t>());
    return std::nullopt;
}

int32_t saturating_add_i32(int32_t value, int32_t delta)
{
    int64_t sum = static_cast<int64_t>(value) + delta;
    return static_cast<int32_t>(std::clamp<int64_t>(sum, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

int32_t round_to_i32(double value)
{
    if (std::isnan(value))
        return 0;
    return static_cast<int32_t>(std::clamp(std::round(value), static_cast<double>(std::numeric_limits<int32_t>::min()),
        static_cast<double>(std::numeric_limits<int32_t>::max())));
}

uint32_t round_to_u32(double value, uint32_t minimum)
{
    if (std::isnan(value))
        return minimum;
    return static_cast<uint32_t>(std::clamp(std::round(value), static_cast<double>(minimum), static_cast<double>(std::numeric_limits<uint32_t>::max())));
}

// The deepest bracket nesting of a JSON text, strings skipped; linear.
static size_t nesting_depth(std::string_view text)
{
    size_t depth = 0;
    size_t deepest = 0;
    bool in_string = false;
    for (size_t index = 0; index < text.size(); ++index) {
        char character = text[index];
        if (in_string) {
            if (character == '\\')
                ++index;
            else if (character == '"')
                in_string = false;
        } else if (character == '"') {
            in_string = true;
        } else if (character == '[' || character == '{') {
            deepest = std::max(deepest, ++depth);
        } else if ((character == ']' || character == '}') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

Result<Json> parse_document(std::string_view text)
{
    if (nesting_depth(text) > max_document_nesting)
        return Error(fmt::format("document nests deeper than {} levels", max_document_nesting));
    try {
        return Json::parse(text);
    } catch (const Json::exception& error) {
        return Error(error.what());
    }
}

}
