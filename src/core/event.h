#pragma once

#include <string_view>

#include "core/json.h"
#include "core/member_table.h"

// A page event: its name on the wire and the type of its payload, declared once in the
// catalogue (core/page_events.h). Emitting takes the constant and a payload of its type,
// never a name:
//   events->emit(page_events::kHistoryUpdated, {});
//   app.emit_to(label, page_events::kDeepLinkAuth, token);
// A payload is written as JSON by the member tables' codecs (`payload_json`): a record
// through its member table, so that what the pages receive follows from the payload's
// type alone.
namespace quillora {

template <typename Payload>
struct Event {
  std::string_view name;
};

// The payload of an event that carries nothing: null on the wire.
struct NoPayload {};

template <>
struct member_codecs::Codec<NoPayload> {
  static OrderedJson page(NoPayload) { return OrderedJson(nullptr); }
  static DataType type(TypeCollection&) { return DataType::tuple({}); }
};

// Every payload type has a member codec: a record through its member table, declared
// beside it (the catalogue's own in page_events.cpp).
template <typename P>
OrderedJson payload_json(const P& payload) {
  return member_codecs::Codec<P>::page(payload);
}

}  // namespace quillora
