#include "json_order.h"

#include <algorithm>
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

}
