#include "core/page_events.h"

#include <string>

#include "core/event_json.h"
#include "core/event_sink.h"
#include "core/member_table.h"
#include "core/settings_changed_event.h"

namespace quillora {

namespace {

// A payload record is described under its table's name, declared in the catalogue.
template <typename R>
TypeRef describe_payload(TypeCollection& types) {
  const MemberTable& table = members_of<R>();
  const std::string name(record_shape(table).type_name);
  return describe_type(types, TypeRef{name, "quillora::page_events::" + name}, {},
                       [&] { return describe_members(table, types); });
}

}  // namespace

template <>
const MemberTable& members_of<page_events::AgentResponse>() {
  using R = page_events::AgentResponse;
  static constexpr Member members[] = {
      member<&R::question>("question", kRequired),
      member<&R::response>("response", kRequired),
      member<&R::error>("error", kRequired),
  };
  static const MemberTable table("AgentResponse", members, false, describe_payload<R>);
  return table;
}

template <>
const MemberTable& members_of<page_events::LlmSetupProgress>() {
  using R = page_events::LlmSetupProgress;
  static constexpr Member members[] = {
      member<&R::step>("step", kRequired),
      member<&R::pct>("pct", kRequired),
      member<&R::label>("label", kRequired),
  };
  static const MemberTable table("LlmSetupProgress", members, false, describe_payload<R>);
  return table;
}

template <>
const MemberTable& members_of<page_events::OllamaPullProgress>() {
  using R = page_events::OllamaPullProgress;
  static constexpr Member members[] = {
      member<&R::pct>("pct", kRequired),
      member<&R::label>("label", kRequired),
  };
  static const MemberTable table("OllamaPullProgress", members, false, describe_payload<R>);
  return table;
}

template <>
const MemberTable& members_of<page_events::MeetingSegmentAdded>() {
  using R = page_events::MeetingSegmentAdded;
  static constexpr Member members[] = {
      member<&R::id>("id", kRequired),
      member<&R::segment_id>("segment_id", kRequired),
      member<&R::text>("text", kRequired),
      member<&R::timestamp_ms>("timestamp_ms", kRequired),
  };
  static const MemberTable table("MeetingSegmentAdded", members, false, describe_payload<R>);
  return table;
}

template <>
const MemberTable& members_of<page_events::NoteSegmentAdded>() {
  using R = page_events::NoteSegmentAdded;
  static constexpr Member members[] = {
      member<&R::id>("id", kRequired),
      member<&R::text>("text", kRequired),
  };
  static const MemberTable table("NoteSegmentAdded", members, false, describe_payload<R>);
  return table;
}

template <>
const MemberTable& members_of<page_events::ActionUnavailable>() {
  using R = page_events::ActionUnavailable;
  static constexpr Member members[] = {
      member<&R::key>("key", kRequired),
      member<&R::name>("name", kRequired),
      member<&R::reason>("reason", kRequired),
  };
  static const MemberTable table("ActionUnavailable", members, false, describe_payload<R>);
  return table;
}

template <>
const MemberTable& members_of<page_events::ActionSelected>() {
  using R = page_events::ActionSelected;
  static constexpr Member members[] = {
      member<&R::key>("key", kRequired),
      member<&R::name>("name", kRequired),
  };
  static const MemberTable table("ActionSelected", members, false, describe_payload<R>);
  return table;
}

template <>
const MemberTable& members_of<page_events::KeyCapture>() {
  using R = page_events::KeyCapture;
  static constexpr Member members[] = {
      member<&R::modifiers>("modifiers", kRequired),
      member<&R::key>("key", kRequired),
      member<&R::is_key_down>("is_key_down", kRequired),
      member<&R::hotkey_string>("hotkey_string", kRequired),
  };
  static const MemberTable table("KeyCapture", members, false, describe_payload<R>);
  return table;
}

template <>
const MemberTable& members_of<page_events::ModelDownloadProgress>() {
  using R = page_events::ModelDownloadProgress;
  static constexpr Member members[] = {
      member<&R::model_id>("model_id", kRequired),
      member<&R::downloaded>("downloaded", kRequired),
      member<&R::total>("total", kRequired),
      member<&R::percentage>("percentage", kRequired),
  };
  static const MemberTable table("ModelDownloadProgress", members, false, describe_payload<R>);
  return table;
}

template <>
const MemberTable& members_of<page_events::ModelExtractionFailed>() {
  using R = page_events::ModelExtractionFailed;
  static constexpr Member members[] = {
      member<&R::model_id>("model_id", kRequired),
      member<&R::error>("error", kRequired),
  };
  static const MemberTable table("ModelExtractionFailed", members, false, describe_payload<R>);
  return table;
}

template <>
const MemberTable& members_of<page_events::ModelStateChanged>() {
  using R = page_events::ModelStateChanged;
  static constexpr Member members[] = {
      member<&R::event_type>("event_type", kRequired),
      member<&R::model_id>("model_id", kRequired),
      member<&R::model_name>("model_name", kRequired),
      member<&R::error>("error", kRequired),
  };
  static const MemberTable table("ModelStateChanged", members, false, describe_payload<R>);
  return table;
}

template <>
const MemberTable& members_of<page_events::CommandModeStarted>() {
  using R = page_events::CommandModeStarted;
  static constexpr Member members[] = {
      member<&R::max_duration_secs>("max_duration_secs", kRequired),
  };
  static const MemberTable table("CommandModeStarted", members, false, describe_payload<R>);
  return table;
}

template <>
const MemberTable& members_of<page_events::CommandModeError>() {
  using R = page_events::CommandModeError;
  static constexpr Member members[] = {
      member<&R::message>("message", kRequired),
  };
  static const MemberTable table("CommandModeError", members, false, describe_payload<R>);
  return table;
}

template <>
const MemberTable& members_of<page_events::TranscriptionPreview>() {
  using R = page_events::TranscriptionPreview;
  static constexpr Member members[] = {
      member<&R::operation_id>("operation_id", kRequired),
      member<&R::stage>("stage", kRequired),
      member<&R::stable>("stable", kRequired),
      member<&R::text>("text", kRequired),
  };
  static const MemberTable table("TranscriptionPreview", members, false, describe_payload<R>);
  return table;
}

template <>
const MemberTable& members_of<page_events::PasteFailed>() {
  using R = page_events::PasteFailed;
  static constexpr Member members[] = {
      member<&R::reason>("reason", kRequired),
      member<&R::copied_to_clipboard>("copied_to_clipboard", kRequired),
      member<&R::text>("text", kRequired),
  };
  static const MemberTable table("PasteFailed", members, false, describe_payload<R>);
  return table;
}

template <>
const MemberTable& members_of<page_events::OverlayError>() {
  using R = page_events::OverlayError;
  static constexpr Member members[] = {
      member<&R::state>("state", kRequired),
      member<&R::code>("code", kRequired),
      member<&R::message>("message", kRequired),
  };
  static const MemberTable table("OverlayError", members, false, describe_payload<R>);
  return table;
}

template <>
const MemberTable& members_of<page_events::SettingsChanged>() {
  using R = page_events::SettingsChanged;
  static constexpr Member members[] = {
      member<&R::setting>("setting", kRequired),
      member<&R::value>("value", kRequired),
      member<&R::reset_bindings>("reset_bindings", Presence::omitted_when_none),
  };
  static const MemberTable table("SettingsChanged", members, false, describe_payload<R>);
  return table;
}

OrderedJson page_payload(PayloadWriter writer, const void* payload) {
  return writer.table ? write_page(writer.table(), payload) : writer.write(payload);
}

template <typename P>
OrderedJson write_plain_payload(const void* payload) {
  return payload_json(*static_cast<const P*>(payload));
}

#define QUILLORA_INSTANTIATE_PLAIN_PAYLOAD(Type) template OrderedJson write_plain_payload<Type>(const void*);
QUILLORA_PAGE_PLAIN_PAYLOADS(QUILLORA_INSTANTIATE_PLAIN_PAYLOAD)
#undef QUILLORA_INSTANTIATE_PLAIN_PAYLOAD

void EventSink::send(std::string_view name, PayloadWriter writer, const void* payload) {
  emit(name, page_payload(writer, payload));
}

void EventSink::send_to(std::string_view label, std::string_view name, PayloadWriter writer, const void* payload) {
  emit_to(label, name, page_payload(writer, payload));
}

}  // namespace quillora
