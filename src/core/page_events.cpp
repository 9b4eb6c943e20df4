/*
 * Turns typed page events into the JSON sent to the pages, and describes the same payloads as
 * types for the page side. Each payload record here has one static table of its members, and
 * writing and describing both go through it, so a member missing from the table is neither sent
 * nor described. EventSink::send and send_to hand an untyped pointer and its writer to
 * page_payload, which uses the record's table or, for a payload such as a bool or a string, a
 * writer instantiated here. The finished JSON then goes to emit or emit_to.
 */
#include "core/page_events.h"

#include <string>

#include "core/event_json.h"
#include "core/event_sink.h"
#include "core/member_table.h"
#include "core/page_payload.h"
#include "core/settings_changed_event.h"

namespace quillora {

namespace {

// A payload record is described under its table's name, declared in the catalogue.
template <typename R>
TypeRef describe_payload(TypeCollection& types) {
  // The table is itself constructed with a pointer to this function, so this may run only once
  // that table is complete: entering members_of<R>() again while its static is being initialised
  // is undefined behaviour.
  const MemberTable& table = members_of<R>();
  const std::string name(record_shape(table).type_name);
  // The table's name is used twice: AgentResponse is described as "AgentResponse" and, qualified,
  // as "quillora::page_events::AgentResponse". The prefix is fixed, so this suits only records of
  // that namespace whose table name equals the struct's name.
  return describe_type(types, TypeRef{name, "quillora::page_events::" + name}, {},
                       [&] { return describe_members(table, types); });
}

// A fixed text held as an enumeration: written and read by its name, described as a
// string (the pages take it as the text it always was).
template <typename E>
struct NameAsString {
  // PreviewStage::recording becomes "recording" in the stored form and in the page form alike.
  // Changing a name in EnumNames therefore changes what is written and what read accepts together.
  static Result<Json> stored(E value, std::string_view) { return Json(std::string(json_name(value))); }
  static OrderedJson page(E value) { return OrderedJson(std::string(json_name(value))); }
  static Result<E> read(const Json& value) {
    auto text = json_read::read_string(value);
    if (!text) return tl::unexpected(text.error());
    // A text that names no enumerator is an error carrying that text and the accepted names; it
    // does not fall back to a default value. A value that is not a string has already returned
    // with read_string's own error.
    if (auto named = enum_of_name<E>(*text)) return *named;
    return tl::unexpected(json_read::unknown_variant(*text, EnumNames<E>::error_names));
  }
  // A plain string needs no entry of its own among the described types, so the collection is left
  // untouched.
  static DataType type(TypeCollection&) { return type_builders::str(); }
};

}  // namespace

template <>
const MemberTable& members_of<page_events::AgentResponse>() {
  using R = page_events::AgentResponse;
  // Static storage keeps the array alive as long as the table built from it. response and error
  // are optional yet kRequired: a question still pending is sent with both keys present and null.
  static constexpr Member members[] = {
      QUILLORA_MEMBER(question, kRequired),
      QUILLORA_MEMBER(response, kRequired),
      QUILLORA_MEMBER(error, kRequired),
  };
  // Built on the first call and shared by later ones; the language runs this initialisation once
  // even when several threads arrive together. The name given here is the one describe_payload
  // reads back.
  static const MemberTable table("AgentResponse", members, Positional::no, describe_payload<R>);
  return table;
}

template <>
const MemberTable& members_of<page_events::LlmSetupProgress>() {
  using R = page_events::LlmSetupProgress;
  static constexpr Member members[] = {
      QUILLORA_MEMBER(step, kRequired),
      QUILLORA_MEMBER(pct, kRequired),
      QUILLORA_MEMBER(label, kRequired),
  };
  static const MemberTable table("LlmSetupProgress", members, Positional::no, describe_payload<R>);
  return table;
}

template <>
const MemberTable& members_of<page_events::OllamaPullProgress>() {
  using R = page_events::OllamaPullProgress;
  static constexpr Member members[] = {
      QUILLORA_MEMBER(pct, kRequired),
      QUILLORA_MEMBER(label, kRequired),
  };
  static const MemberTable table("OllamaPullProgress", members, Positional::no, describe_payload<R>);
  return table;
}

template <>
const MemberTable& members_of<page_events::MeetingSegmentAdded>() {
  using R = page_events::MeetingSegmentAdded;
  static constexpr Member members[] = {
      QUILLORA_MEMBER(id, kRequired),
      QUILLORA_MEMBER(segment_id, kRequired),
      QUILLORA_MEMBER(text, kRequired),
      QUILLORA_MEMBER(timestamp_ms, kRequired),
  };
  static const MemberTable table("MeetingSegmentAdded", members, Positional::no, describe_payload<R>);
  return table;
}

template <>
const MemberTable& members_of<page_events::NoteSegmentAdded>() {
  using R = page_events::NoteSegmentAdded;
  static constexpr Member members[] = {
      QUILLORA_MEMBER(id, kRequired),
      QUILLORA_MEMBER(text, kRequired),
  };
  static const MemberTable table("NoteSegmentAdded", members, Positional::no, describe_payload<R>);
  return table;
}

template <>
const MemberTable& members_of<page_events::ActionUnavailable>() {
  using R = page_events::ActionUnavailable;
  static constexpr Member members[] = {
      QUILLORA_MEMBER(key, kRequired),
      QUILLORA_MEMBER(name, kRequired),
      QUILLORA_MEMBER(reason, kRequired),
  };
  static const MemberTable table("ActionUnavailable", members, Positional::no, describe_payload<R>);
  return table;
}

template <>
const MemberTable& members_of<page_events::ActionSelected>() {
  using R = page_events::ActionSelected;
  static constexpr Member members[] = {
      QUILLORA_MEMBER(key, kRequired),
      QUILLORA_MEMBER(name, kRequired),
  };
  static const MemberTable table("ActionSelected", members, Positional::no, describe_payload<R>);
  return table;
}

template <>
const MemberTable& members_of<page_events::KeyCapture>() {
  using R = page_events::KeyCapture;
  // key is kRequired although it is optional in the struct: for a modifier pressed alone the
  // object still has its key member, holding null.
  static constexpr Member members[] = {
      QUILLORA_MEMBER(modifiers, kRequired),
      QUILLORA_MEMBER(key, kRequired),
      QUILLORA_MEMBER(is_key_down, kRequired),
      QUILLORA_MEMBER(hotkey_string, kRequired),
  };
  static const MemberTable table("KeyCapture", members, Positional::no, describe_payload<R>);
  return table;
}

template <>
const MemberTable& members_of<page_events::AudioImportProgress>() {
  using R = page_events::AudioImportProgress;
  static constexpr Member members[] = {
      QUILLORA_MEMBER(id, kRequired),         QUILLORA_MEMBER(path, kRequired),
      QUILLORA_MEMBER(kind, kRequired),       QUILLORA_MEMBER(stage, kRequired),
      QUILLORA_MEMBER(done_ms, kRequired),    QUILLORA_MEMBER(total_ms, kRequired),
  };
  static const MemberTable table("AudioImportProgress", members, Positional::no, describe_payload<R>);
  return table;
}

template <>
const MemberTable& members_of<page_events::ModelDownloadProgress>() {
  using R = page_events::ModelDownloadProgress;
  static constexpr Member members[] = {
      QUILLORA_MEMBER(model_id, kRequired),
      QUILLORA_MEMBER(downloaded, kRequired),
      QUILLORA_MEMBER(total, kRequired),
      QUILLORA_MEMBER(percentage, kRequired),
  };
  static const MemberTable table("ModelDownloadProgress", members, Positional::no, describe_payload<R>);
  return table;
}

template <>
const MemberTable& members_of<page_events::ModelExtractionFailed>() {
  using R = page_events::ModelExtractionFailed;
  static constexpr Member members[] = {
      QUILLORA_MEMBER(model_id, kRequired),
      QUILLORA_MEMBER(error, kRequired),
  };
  static const MemberTable table("ModelExtractionFailed", members, Positional::no, describe_payload<R>);
  return table;
}

template <>
const MemberTable& members_of<page_events::ModelStateChanged>() {
  using R = page_events::ModelStateChanged;
  // The enumeration needs NameAsString to travel as text: ModelStateEvent::loading_failed is sent
  // as "loading_failed", not as its number 2.
  static constexpr Member members[] = {
      QUILLORA_MEMBER_AS(event_type, NameAsString<page_events::ModelStateEvent>, kRequired),
      QUILLORA_MEMBER(model_id, kRequired),
      QUILLORA_MEMBER(model_name, kRequired),
      QUILLORA_MEMBER(error, kRequired),
  };
  static const MemberTable table("ModelStateChanged", members, Positional::no, describe_payload<R>);
  return table;
}

template <>
const MemberTable& members_of<page_events::CommandModeStarted>() {
  using R = page_events::CommandModeStarted;
  // Even a single member is sent as an object, {"max_duration_secs": 30} for 30, not as a bare
  // number.
  static constexpr Member members[] = {
      QUILLORA_MEMBER(max_duration_secs, kRequired),
  };
  static const MemberTable table("CommandModeStarted", members, Positional::no, describe_payload<R>);
  return table;
}

template <>
const MemberTable& members_of<page_events::CommandModeError>() {
  using R = page_events::CommandModeError;
  static constexpr Member members[] = {
      QUILLORA_MEMBER(message, kRequired),
  };
  static const MemberTable table("CommandModeError", members, Positional::no, describe_payload<R>);
  return table;
}

template <>
const MemberTable& members_of<page_events::TranscriptionPreview>() {
  using R = page_events::TranscriptionPreview;
  // stage goes by its name, like event_type in ModelStateChanged. text stays present as null while
  // no words are recognised.
  static constexpr Member members[] = {
      QUILLORA_MEMBER(operation_id, kRequired),
      QUILLORA_MEMBER_AS(stage, NameAsString<page_events::PreviewStage>, kRequired),
      QUILLORA_MEMBER(stable, kRequired),
      QUILLORA_MEMBER(text, kRequired),
  };
  static const MemberTable table("TranscriptionPreview", members, Positional::no, describe_payload<R>);
  return table;
}

template <>
const MemberTable& members_of<page_events::PasteFailed>() {
  using R = page_events::PasteFailed;
  static constexpr Member members[] = {
      QUILLORA_MEMBER(reason, kRequired),
      QUILLORA_MEMBER(copied_to_clipboard, kRequired),
      QUILLORA_MEMBER(text, kRequired),
  };
  static const MemberTable table("PasteFailed", members, Positional::no, describe_payload<R>);
  return table;
}

template <>
const MemberTable& members_of<page_events::OverlayError>() {
  using R = page_events::OverlayError;
  // No event carries this record by itself. It is one alternative of OverlayShown, which
  // page_payload handles as a plain payload.
  static constexpr Member members[] = {
      QUILLORA_MEMBER(state, kRequired),
      QUILLORA_MEMBER(code, kRequired),
      QUILLORA_MEMBER(message, kRequired),
  };
  static const MemberTable table("OverlayError", members, Positional::no, describe_payload<R>);
  return table;
}

template <>
const MemberTable& members_of<page_events::SettingsChanged>() {
  using R = page_events::SettingsChanged;
  // Unlike the kRequired optionals of the other tables, reset_bindings is left out of the object
  // altogether when it has no value, so a page must expect the key to be absent.
  static constexpr Member members[] = {
      QUILLORA_MEMBER(setting, kRequired),
      QUILLORA_MEMBER(value, kRequired),
      QUILLORA_MEMBER(reset_bindings, Presence::omitted_when_none),
  };
  static const MemberTable table("SettingsChanged", members, Positional::no, describe_payload<R>);
  return table;
}

// A named wrapper passed by reference, so a writer's signature can mention it without the JSON
// type being complete there.
struct PlainPayloadForm {
  OrderedJson value;
};

// The payload's type is erased, so the pointer must address an object of exactly the type the
// writer was made for; nothing here checks it. A writer without a table must have its write
// function set, since that is called unconditionally.
OrderedJson page_payload(PayloadWriter writer, const void* payload) {
  if (writer.table) return write_page(writer.table(), payload);
  PlainPayloadForm form;
  writer.write(payload, form);
  // A member of a local is not moved implicitly on return; without std::move the whole JSON value
  // would be copied.
  return std::move(form.value);
}

template <typename P>
void write_plain_payload(const void* payload, PlainPayloadForm& out) {
  // Restores the type that the void pointer lost. P must be the payload's real type, and
  // payload_json must accept it.
  out.value = payload_json(*static_cast<const P*>(payload));
}

// The template's body is visible only in this source file, so each plain payload type is
// instantiated here for other units to link against. The list is the one that sets
// is_plain_payload, so a type added there gets both.
#define QUILLORA_INSTANTIATE_PLAIN_PAYLOAD(Type) \
  template void write_plain_payload<Type>(const void*, PlainPayloadForm&);
QUILLORA_PAGE_PLAIN_PAYLOADS(QUILLORA_INSTANTIATE_PLAIN_PAYLOAD)
#undef QUILLORA_INSTANTIATE_PLAIN_PAYLOAD

void EventSink::send(std::string_view name, PayloadWriter writer, const void* payload) {
  // The JSON is complete before emit is called, so the payload object need not outlive this call.
  emit(name, page_payload(writer, payload));
}

// The same conversion as send, with the label passed on to emit_to to choose the receiver.
void EventSink::send_to(std::string_view label, std::string_view name, PayloadWriter writer, const void* payload) {
  emit_to(label, name, page_payload(writer, payload));
}

}  // namespace quillora
