#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace vorlane {

// Replies keep the key order in which they were built, so the page sees each
// record in the order its format gives.
using Json = nlohmann::ordered_json;

// How a JSON value is described in type mismatch messages ("integer `5`", "map", ...).
std::string describe_json_value(const Json& value);

}
