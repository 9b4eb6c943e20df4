#pragma once

#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/json.h"

// Turns command results into JSON. Records use their nlohmann to_json (members in
// declaration order belong there); 32-bit floats, also inside lists, optionals and
// pairs, are written in their shortest form.
namespace quillora::commands {

template <typename T, typename Enable = void>
struct JsonWriter {
  static Json write(const T& value) { return Json(value); }
};

template <typename T>
Json to_reply_json(const T& value) {
  return JsonWriter<T>::write(value);
}

template <>
struct JsonWriter<float> {
  static Json write(float value) { return json_f32(value); }
};

template <typename T>
struct JsonWriter<std::optional<T>> {
  static Json write(const std::optional<T>& value) { return value ? JsonWriter<T>::write(*value) : Json(); }
};

template <typename T>
struct JsonWriter<std::vector<T>> {
  static Json write(const std::vector<T>& values) {
    Json out = Json::array();
    for (const auto& v : values) out.push_back(JsonWriter<T>::write(v));
    return out;
  }
};

template <typename T>
struct JsonWriter<std::map<std::string, T>> {
  static Json write(const std::map<std::string, T>& values) {
    Json out = Json::object();
    for (const auto& [k, v] : values) out[k] = JsonWriter<T>::write(v);
    return out;
  }
};

template <typename A, typename B>
struct JsonWriter<std::pair<A, B>> {
  static Json write(const std::pair<A, B>& value) {
    return Json::array({JsonWriter<A>::write(value.first), JsonWriter<B>::write(value.second)});
  }
};

// The JSON writer's message when `value` has no JSON text (a string that is not
// UTF-8); none when it has.
std::optional<std::string> json_text_problem(const Json& value);

}  // namespace quillora::commands
