#pragma once

#include <base/json.h>

namespace vorlane::native_text {

// The records this renderer builds are written with their keys in ascending
// byte order at every level, whatever order they were filled in.
Json with_sorted_keys(const Json& value);

}
