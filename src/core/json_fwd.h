#pragma once

#include <nlohmann/json_fwd.hpp>

// The JSON value types by name only, for a header that passes them by reference or
// declares functions taking or returning them; core/json.h has the library itself.
namespace quillora {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;  // where member order is part of the format

}  // namespace quillora
