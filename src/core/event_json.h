#pragma once

#include "core/event.h"
#include "core/json.h"
#include "core/member_table.h"

// The member codecs of the catalogue's payloads that are not records, and the page form
// of any payload by its type: for the writers (page_events.cpp), the type description of
// the catalogue and the tests that compare a payload with its page form.
namespace quillora {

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
