#pragma once

#include <cmath>
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <variant>
#include <vector>

#include "core/json.h"

// A page event: its name on the wire and the type of its payload, declared once in the
// catalogue (core/page_events.h). Emitting takes the constant and a payload of its type,
// never a name:
//   events->emit(page_events::kHistoryUpdated, {});
//   app.emit_to(label, page_events::kDeepLinkAuth, token);
// A payload is written as JSON by the one rule below (`payload_json`), so that what the
// pages receive follows from the payload's type alone.
namespace quillora {

template <typename Payload>
struct Event {
  std::string_view name;
};

// The payload of an event that carries nothing: null on the wire.
struct NoPayload {};

// One member of a payload record: its key and the member. `Nullable` members are written
// as null when empty; `Omitted` ones are left out.
enum class Absent { Nullable, Omitted };

template <typename R, typename T>
struct PayloadField {
  std::string_view key;
  T R::*member;
  Absent absent = Absent::Nullable;
};

template <typename R, typename T>
constexpr PayloadField<R, T> field(std::string_view key, T R::*member, Absent absent = Absent::Nullable) {
  return {key, member, absent};
}

// A payload record lists its members once, in wire order, as `static constexpr auto fields`
// (a tuple of `field(...)`), and names its type on the pages as `page_type`; its JSON and
// its type description both follow from them.
template <typename P>
concept PayloadRecord = requires { std::tuple_size<std::remove_cvref_t<decltype(P::fields)>>::value; };

template <typename T>
struct is_optional : std::false_type {};
template <typename T>
struct is_optional<std::optional<T>> : std::true_type {};
template <typename T>
struct is_vector : std::false_type {};
template <typename T>
struct is_vector<std::vector<T>> : std::true_type {};
template <typename T>
struct is_variant : std::false_type {};
template <typename... T>
struct is_variant<std::variant<T...>> : std::true_type {};

template <typename P>
OrderedJson payload_json(const P& payload) {
  if constexpr (std::is_same_v<P, NoPayload>) {
    return OrderedJson(nullptr);
  } else if constexpr (std::is_same_v<P, OrderedJson>) {
    return payload;
  } else if constexpr (std::is_same_v<P, float>) {
    return ordered_json_f32(payload);  // null when not finite
  } else if constexpr (std::is_same_v<P, std::string> || std::is_same_v<P, bool> || std::is_integral_v<P> ||
                       std::is_floating_point_v<P>) {
    return OrderedJson(payload);
  } else if constexpr (is_optional<P>::value) {
    return payload ? payload_json(*payload) : OrderedJson(nullptr);
  } else if constexpr (is_vector<P>::value) {
    OrderedJson out = OrderedJson::array();
    for (const auto& element : payload) out.push_back(payload_json(element));
    return out;
  } else if constexpr (is_variant<P>::value) {
    return std::visit([](const auto& alternative) { return payload_json(alternative); }, payload);
  } else if constexpr (PayloadRecord<P>) {
    OrderedJson out = OrderedJson::object();
    std::apply(
        [&](const auto&... f) {
          auto write = [&](const auto& one) {
            const auto& value = payload.*(one.member);
            if constexpr (is_optional<std::remove_cvref_t<decltype(value)>>::value)
              if (!value && one.absent == Absent::Omitted) return;
            out[std::string(one.key)] = payload_json(value);
          };
          (write(f), ...);
        },
        P::fields);
    return out;
  } else {
    // A record owned by a library above this one: its own writer, found beside it.
    return to_json(payload);
  }
}

}  // namespace quillora
