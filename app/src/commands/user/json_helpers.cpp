#include "json_helpers.h"

#include <tasks/task_database.h>
#include <cmath>
#include <limits>

namespace vorlane {

const Json* json_member(const Json& value, std::string_view key)
{
    if (!value.is_object())
        return nullptr;
    auto found = value.find(std::string(key));
    return found == value.end() ? nullptr : &*found;
}

const Json* json_member(const Json* value, std::string_view key) { return value ? json_member(*value, key) : nullptr; }

bool json_get_bool(const Json& value, std::string_view key)
{
    auto* found = json_member(value, key);
    return found && found->is_boolean() && found->get<bool>();
}

std::string json_get_string(const Json& value, std::string_view key)
{
    auto* found = json_member(value, key);
    if (!found || !found->is_string())
        return {};
    return trim_unicode_whitespace(found->get_ref<const std::string&>());
}

std::string json_get_string_or(const Json& value, std::string_view key, std::string_view fallback)
{
    auto* found = json_member(value, key);
    if (!found || !found->is_string())
        return std::string(fallback);
    return found->get<std::string>();
}

double json_get_f64_or(const Json& value, std::string_view key, double fallback)
{
    auto* found = json_member(value, key);
    if (!found || !found->is_number())
        return fallback;
    return found->get<double>();
}

int64_t json_get_u64_or(const Json& value, std::string_view key, int64_t fallback)
{
    auto* found = json_member(value, key);
    if (!found || !found->is_number())
        return fallback;
    if (found->is_number_unsigned()) {
        auto number = found->get<uint64_t>();
        return number > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? std::numeric_limits<int64_t>::max()
                                                                                  : static_cast<int64_t>(number);
    }
    if (found->is_number_integer())
        return found->get<int64_t>();
    double number = std::trunc(found->get<double>());
    if (std::isnan(number))
        return 0;
    if (number >= 9.223372036854775e18)
        return std::numeric_limits<int64_t>::max();
    if (number <= -9.223372036854775e18)
        return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(number);
}

BoundedJson parse_peer_json(std::string_view text, size_t max_depth)
{
    BoundedJson result;
    auto parsed = parse_bounded_json(text, max_depth);
    if (parsed.has_value())
        result.value = parsed.release_value();
    else
        result.error = parsed.error().message;
    return result;
}

Json with_sorted_keys(const Json& value)
{
    // nlohmann::json keeps object members in a std::map; converting back keeps that order.
    return Json(nlohmann::json(value));
}

}
