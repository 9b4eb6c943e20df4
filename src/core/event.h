#pragma once

#include <string_view>

#include "core/members_of.h"

// A page event: its name on the wire, the type of its payload and how that payload is
// written for the pages, declared once in the catalogue (core/page_events.h). Emitting
// takes the constant and a payload of its type, never a name:
//   events->emit(page_events::kHistoryUpdated, {});
//   app.emit_to(label, page_events::kDeepLinkAuth, token);
// What the pages receive follows from the payload's type alone: a record is written
// through its member table, any other payload by the catalogue's own writer of its type
// (page_events.cpp). Both are reached through the constant, so an emitting source needs
// neither the JSON library nor the member tables' templates.
namespace quillora {

// The page form of a payload that is not a record, as its writer makes it: a JSON value,
// defined beside the writers (page_events.cpp), so that no emitting source needs the JSON
// library; page_payload (core/page_payload.h) gives the form of any payload.
struct PlainPayloadForm;

// How a payload becomes its page form: exactly one of the two is set.
struct PayloadWriter {
  void (*write)(const void* payload, PlainPayloadForm& out) = nullptr;  // a payload that is not a record
  const MemberTable& (*table)() = nullptr;                              // a record: its member table
};

// The payload of an event that carries nothing: null on the wire.
struct NoPayload {};

// The writer of a payload that is not a record (page_events.cpp instantiates it for each
// such type of the catalogue).
template <typename P>
void write_plain_payload(const void* payload, PlainPayloadForm& out);

// Whether a payload type is written by write_plain_payload: the catalogue names these
// types (page_events.h); every other payload is a record with a member table.
template <typename P>
inline constexpr bool is_plain_payload = false;

template <typename P>
constexpr PayloadWriter payload_writer() {
  if constexpr (is_plain_payload<P>) {
    return {&write_plain_payload<P>, nullptr};
  } else {
    return {nullptr, &members_of<P>};
  }
}

template <typename Payload>
struct Event {
  std::string_view name;
  PayloadWriter writer = payload_writer<Payload>();
};

}  // namespace quillora
