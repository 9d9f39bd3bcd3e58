#include <base/json.h>

#include <fmt/format.h>

namespace vorlane {

std::string describe_json_value(const Json& value)
{
    switch (value.type()) {
    case Json::value_t::null:
        return "null";
    case Json::value_t::boolean:
        return fmt::format("boolean `{}`", value.get<bool>());
    case Json::value_t::number_integer:
        return fmt::format("integer `{}`", value.get<int64_t>());
    case Json::value_t::number_unsigned:
        return fmt::format("integer `{}`", value.get<uint64_t>());
    case Json::value_t::number_float:
        return fmt::format("floating point `{}`", value.dump());
    case Json::value_t::string:
        return fmt::format("string {}", value.dump());
    case Json::value_t::array:
        return "sequence";
    case Json::value_t::object:
        return "map";
    default:
        return "value";
    }
}

}
