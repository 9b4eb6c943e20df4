#pragma once

#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/json.h"

// Turns command results into JSON that keeps its members in the order they were
// written. A record with a free `OrderedJson to_json(const T&)` (found by argument-
// dependent lookup) is written by it; other types go through nlohmann's conversion.
// 32-bit floats, also inside lists, optionals and pairs, are written in their shortest form.
namespace quillora::commands {

namespace detail {
template <typename T, typename = void>
struct has_record_to_json : std::false_type {};
template <typename T>
struct has_record_to_json<T, std::enable_if_t<std::is_convertible_v<decltype(to_json(std::declval<const T&>())),
                                                                     OrderedJson>>> : std::true_type {};
}  // namespace detail

template <typename T, typename Enable = void>
struct JsonWriter {
  static OrderedJson write(const T& value) {
    if constexpr (detail::has_record_to_json<T>::value)
      return to_json(value);
    else
      return OrderedJson(value);
  }
};

template <typename T>
OrderedJson to_reply_json(const T& value) {
  return JsonWriter<T>::write(value);
}

template <>
struct JsonWriter<float> {
  static OrderedJson write(float value) { return ordered_json_f32(value); }
};

template <typename T>
struct JsonWriter<std::optional<T>> {
  static OrderedJson write(const std::optional<T>& value) {
    return value ? JsonWriter<T>::write(*value) : OrderedJson();
  }
};

template <typename T>
struct JsonWriter<std::vector<T>> {
  static OrderedJson write(const std::vector<T>& values) {
    OrderedJson out = OrderedJson::array();
    for (const auto& v : values) out.push_back(JsonWriter<T>::write(v));
    return out;
  }
};

template <typename T>
struct JsonWriter<std::map<std::string, T>> {
  static OrderedJson write(const std::map<std::string, T>& values) {
    OrderedJson out = OrderedJson::object();
    for (const auto& [k, v] : values) out[k] = JsonWriter<T>::write(v);
    return out;
  }
};

template <typename A, typename B>
struct JsonWriter<std::pair<A, B>> {
  static OrderedJson write(const std::pair<A, B>& value) {
    return OrderedJson::array({JsonWriter<A>::write(value.first), JsonWriter<B>::write(value.second)});
  }
};

// The JSON writer's message when `value` has no JSON text (a string that is not
// UTF-8); none when it has.
std::optional<std::string> json_text_problem(const OrderedJson& value);

}  // namespace quillora::commands
