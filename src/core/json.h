#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/json_fwd.h"
#include "core/result.h"

namespace quillora {

// The shortest decimal text that reads back as exactly `value` as a 32-bit float
// ("0.1" for 0.1f, never "0.10000000149011612"). Integral values keep a ".0".
// Not-a-number and infinities have no JSON form: they give "null".
std::string format_f32(float value);

// A JSON number that serialises as format_f32(value); null for NaN and infinities.
// Use this for every 32-bit float that reaches a page, a record or a report.
Json json_f32(float value);
OrderedJson ordered_json_f32(float value);

// A JSON number holding the float widened to double, digits and all (0.1f gives
// 0.10000000149011612): the form stores use where they keep floats as doubles.
Json json_f32_widened(float value);

// The 32-bit float a JSON number reads as, or nothing when it does not round to a finite
// float. The bound is where rounding ends, not the largest float itself: that float's
// shortest text ("3.4028235e38") lies a little beyond it. NaN gives nothing.
std::optional<float> narrow_to_f32(double value);

// The deepest nesting of arrays and objects we read or write: a value at the top is at
// depth 1. Reading, copying and writing a JSON value recurse once per level, so a value
// from outside deeper than this is refused before it is kept.
inline constexpr int kMaxJsonDepth = 256;

// Parses text as JSON, with the parser's message as the error. Text nested deeper than
// kMaxJsonDepth is refused as it is read.
Result<Json> parse_json(std::string_view text);
Result<OrderedJson> parse_ordered_json(std::string_view text);

// The deepest nesting of arrays and objects in `value` (0 for a scalar, 1 for "[]"),
// counted without recursion, so a value of any depth can be measured.
int json_depth(const Json& value);

// Reads and parses a JSON file.
Result<Json> read_json_file(const std::filesystem::path& path);

}  // namespace quillora
