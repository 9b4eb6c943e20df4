#include "core/json.h"

#include <charconv>
#include <cmath>

#include "core/files.h"

namespace quillora {

std::string format_f32(float value) {
  if (!std::isfinite(value)) return "null";
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  std::string text(buf, end);
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

namespace {
// The double nearest to the float's shortest decimal. Its own shortest form is that
// same decimal, so the JSON writer prints the float's shortest text.
double shortest_double(float value) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  double widened = 0.0;
  std::from_chars(buf, end, widened);  // locale-independent, unlike strtod
  return widened;
}
}  // namespace

Json json_f32(float value) {
  if (!std::isfinite(value)) return nullptr;
  return shortest_double(value);
}

OrderedJson ordered_json_f32(float value) {
  if (!std::isfinite(value)) return nullptr;
  return shortest_double(value);
}

Json json_f32_widened(float value) {
  if (!std::isfinite(value)) return nullptr;
  return static_cast<double>(value);
}

std::optional<float> narrow_to_f32(double value) {
  // Halfway between the largest float and 2^128: from here on (ties to even) rounding
  // gives an infinity. Comparing before the conversion keeps it defined.
  constexpr double kRoundingLimit = 0x1.ffffffp127;
  if (!(std::fabs(value) < kRoundingLimit)) return std::nullopt;
  return static_cast<float>(value);
}

Result<Json> parse_json(std::string_view text) {
  try {
    return Json::parse(text);
  } catch (const Json::exception& e) {
    // parse_error for malformed text, out_of_range for a number beyond double range
    // ("1e400"): either way the text is not a JSON value we can hold.
    return fail(e.what());
  }
}

Result<Json> read_json_file(const std::filesystem::path& path) {
  return read_file(path).and_then([](const std::string& text) { return parse_json(text); });
}

}  // namespace quillora
