#pragma once

#include <nlohmann/json.hpp>

namespace vorlane {

// Replies keep the key order in which they were built, so the page sees each
// record in the order its format gives.
using Json = nlohmann::ordered_json;

}
