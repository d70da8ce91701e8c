#pragma once
// Names the JSON value type without pulling in the whole JSON library, for
// headers that only pass values around. Files that build, read or write
// values include "support/json.h" instead.

#include <nlohmann/json_fwd.hpp>

namespace support {

// A JSON value whose objects keep their members in insertion order.
using Json = nlohmann::ordered_json;

}  // namespace support
