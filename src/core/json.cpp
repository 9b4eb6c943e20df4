#include "core/json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/files.h"
#include "core/read_limits.h"
#include "core/utf8.h"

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

namespace {

struct TooDeep {};

template <typename J, typename Observe = std::nullptr_t>
Result<J> parse_within_depth(std::string_view text, const Observe& observe = nullptr) {
  // The callback sees the depth of every array or object as it opens (0 for the
  // outermost), before anything inside it is read.
  auto bound = [&](int depth, typename J::parse_event_t event, J& parsed) {
    if ((event == J::parse_event_t::object_start || event == J::parse_event_t::array_start) &&
        depth >= kMaxJsonDepth) {
      throw TooDeep{};
    }
    if constexpr (!std::is_same_v<Observe, std::nullptr_t>) {
      if (observe) observe(depth, event, parsed);
    }
    return true;
  };
  try {
    return J::parse(text, bound);
  } catch (const TooDeep&) {
    return fail(fmt::format("JSON nested deeper than {} levels", kMaxJsonDepth));
  } catch (const typename J::exception& e) {
    // parse_error for malformed text, out_of_range for a number beyond double range
    // ("1e400"): either way the text is not a JSON value we can hold. The message quotes
    // the last token read, which may be most of the text: it is cut like any quote.
    return fail(quote_outside_text(e.what()));
  }
}

}  // namespace

Result<Json> parse_json(std::string_view text) { return parse_within_depth<Json>(text); }
Result<OrderedJson> parse_ordered_json(std::string_view text) { return parse_within_depth<OrderedJson>(text); }
Result<OrderedJson> parse_ordered_json(std::string_view text, const OrderedJsonObserver& observe) {
  return parse_within_depth<OrderedJson>(text, observe);
}

int json_depth(const Json& value) {
  int deepest = 0;
  std::vector<std::pair<const Json*, int>> pending{{&value, 1}};
  while (!pending.empty()) {
    auto [node, depth] = pending.back();
    pending.pop_back();
    if (!node->is_structured()) continue;
    deepest = std::max(deepest, depth);
    for (const Json& child : *node) pending.emplace_back(&child, depth + 1);
  }
  return deepest;
}

Result<Json> read_json_file(const std::filesystem::path& path) {
  return read_json_file_within(path, kMaxReadFileBytes);
}

Result<Json> read_json_file_within(const std::filesystem::path& path, uint64_t max_bytes) {
  return read_file_within(path, max_bytes).and_then([](const std::string& text) { return parse_json(text); });
}

}  // namespace quillora
