#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/json.h"
#include "transcription/transcription_output.h"
#include "core/members_of.h"
#include "core/type_collection.h"

namespace quillora::history {

// What a dictation hands to save_transcription besides its samples.
struct SavedTranscription {
  std::string transcription_text;
  std::optional<std::string> post_processed_text;
  std::optional<std::string> post_process_prompt;
  std::optional<uint8_t> post_process_action_key;
  std::optional<std::string> model_name;
  std::optional<transcription::TranscriptionConfidencePayload> confidence_payload;
  bool operator==(const SavedTranscription&) const = default;
};

// One row of transcription_history as the system and the pages see it: the saved
// dictation with the row's own values.
struct HistoryEntry : SavedTranscription {
  int64_t id = 0;
  std::string file_name;
  int64_t timestamp = 0;
  bool saved = false;
  std::string title;
  bool operator==(const HistoryEntry&) const = default;
};

// The eleven keys in order; absent values are null, floats through the shared writer.
OrderedJson to_json(const HistoryEntry& entry);
// The same form, its texts moved out of `entry` rather than copied (a long entry is then
// held once).
OrderedJson to_json(HistoryEntry&& entry);
OrderedJson to_json(std::span<const HistoryEntry> entries);
// The same, the entries' texts moved rather than copied.
OrderedJson to_json(std::vector<HistoryEntry>&& entries);

// The stored payload text read back; anything that is not a payload gives nothing.
std::optional<transcription::TranscriptionConfidencePayload> parse_confidence_payload(std::string_view text);

// The pages' type description of an entry (see core/type_collection.h).
TypeRef history_entry_type_info(TypeCollection& types);

}  // namespace quillora::history

// The entry's members, listed once (core/member_table.h).
QUILLORA_MEMBER_TABLE(quillora::history::HistoryEntry);
