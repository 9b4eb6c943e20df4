/*
 * Describes a history entry's fields in one member table and builds its JSON form and type
 * description from it. The database code reads rows through the same table, so a field added here
 * reaches the select list as well. The rvalue overloads of to_json exist for long texts and leave
 * their source without them.
 */
#include "history/history_entry.h"

#include <utility>

#include "core/member_table.h"

// The row's own values first, then the saved dictation's; the columns of
// transcription_history are selected and read in this order.
template <>
const quillora::MemberTable& quillora::members_of<quillora::history::HistoryEntry>() {
  using R = history::HistoryEntry;
  static constexpr Member members[] = {
      QUILLORA_MEMBER(id, kRequired),
      QUILLORA_MEMBER(file_name, kRequired),
      QUILLORA_MEMBER(timestamp, kRequired),
      QUILLORA_MEMBER(saved, kRequired),
      QUILLORA_MEMBER(title, kRequired),
      QUILLORA_MEMBER(transcription_text, kRequired),
      QUILLORA_MEMBER(post_processed_text, kRequired),
      QUILLORA_MEMBER(post_process_prompt, kRequired),
      QUILLORA_MEMBER(post_process_action_key, kRequired),
      QUILLORA_MEMBER(model_name, kRequired),
      QUILLORA_MEMBER(confidence_payload, kRequired)
          .in_text_column("confidence_payload_json",
                          [](void* record, std::string_view text) {
                            // The cast holds only because this table describes HistoryEntry. Text
                            // that does not parse leaves the payload empty and the rest of the
                            // entry intact.
                            static_cast<R*>(record)->confidence_payload = history::parse_confidence_payload(text);
                          }),
  };
  static const MemberTable table("HistoryEntry", members, Positional::no, history::history_entry_type_info);
  return table;
}

namespace quillora::history {

OrderedJson to_json(const HistoryEntry& entry) { return page_json(entry); }

OrderedJson to_json(HistoryEntry&& entry) {
  // Both texts are taken out before page_json runs, so it does not copy them. It still writes
  // their keys, which keep their place in the order when the texts are assigned below.
  std::string text = std::exchange(entry.transcription_text, std::string());
  std::optional<std::string> post_processed = std::exchange(entry.post_processed_text, std::nullopt);
  OrderedJson out = page_json(entry);
  out["transcription_text"] = std::move(text);
  // Without a post-processed text the null from page_json stays.
  if (post_processed) out["post_processed_text"] = std::move(*post_processed);
  return out;
}

OrderedJson to_json(std::span<const HistoryEntry> entries) {
  OrderedJson out = OrderedJson::array();
  for (const auto& e : entries) out.push_back(to_json(e));
  return out;
}

OrderedJson to_json(std::vector<HistoryEntry>&& entries) {
  OrderedJson out = OrderedJson::array();
  for (auto& e : entries) out.push_back(to_json(std::move(e)));
  // The elements have lost their texts by now; clearing keeps a caller from reading them as
  // entries.
  entries.clear();
  return out;
}

std::optional<transcription::TranscriptionConfidencePayload> parse_confidence_payload(std::string_view text) {
  auto payload = transcription::TranscriptionConfidencePayload::deserialize(text);
  // The reason for the failure is dropped here: callers see a damaged payload and an absent one
  // alike.
  if (!payload) return std::nullopt;
  return std::move(*payload);
}

TypeRef history_entry_type_info(TypeCollection& types) {
  return describe_record_type<HistoryEntry>(types, {"HistoryEntry", "quillora::history::HistoryEntry"},
                                            {"src/history/history_entry.h", 29, 8});
}

}  // namespace quillora::history
