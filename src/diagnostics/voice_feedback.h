#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/members_of.h"
#include "core/result.h"
#include "diagnostics/runtime_diagnostics.h"
#include "core/type_collection.h"

// The voice feedback log: what the user meant beside what was transcribed, each with a
// runtime diagnostics snapshot, one compact JSON line per report in
// voice-feedback/entries.jsonl.
namespace quillora::diagnostics {

inline constexpr std::string_view kVoiceFeedbackDir = "voice-feedback";
inline constexpr std::string_view kVoiceFeedbackFile = "entries.jsonl";
inline constexpr size_t kMaxFeedbackTextChars = 8000;
inline constexpr size_t kMaxFeedbackNotesChars = 2000;
inline constexpr uint64_t kDefaultFeedbackListLimit = 20;
inline constexpr uint64_t kMinFeedbackSummaryLimit = 1000;
// Far more members than a submission or an entry has: an object with more is refused
// unread.
inline constexpr size_t kMaxFeedbackMembersPerObject = 1024;

struct VoiceFeedbackInput {
  std::string expected_text;
  std::string actual_text;
  std::optional<std::string> notes;
  std::optional<std::string> selected_language;
  std::vector<std::string> tags;
  bool keep_audio_reference = false;
};
// The submission argument: an object (other keys ignored) or an array in field order
// whose first two values are required.
Result<VoiceFeedbackInput> read_voice_feedback_input(const Json& value);

// A report as kept: its input as normalize_voice_feedback leaves it, the report's id and
// time, and the state of the program when it was made.
struct VoiceFeedbackEntry : VoiceFeedbackInput {
  std::string id;
  uint64_t created_at_ms = 0;
  RuntimeDiagnostics runtime;
};

// Trims and cuts the texts, drops empty notes and language, normalises the tags.
// Fails when both texts are empty; `capture` runs only after that check.
Result<VoiceFeedbackEntry> normalize_voice_feedback(const VoiceFeedbackInput& input, uint64_t now_ms,
                                                    const std::function<RuntimeDiagnostics()>& capture);
std::vector<std::string> normalize_feedback_tags(const std::vector<std::string>& tags);

OrderedJson to_json(const VoiceFeedbackEntry& entry);
// One log line without its line feed.
Result<std::string> voice_feedback_line(const VoiceFeedbackEntry& entry);
// The strict reader of one line: none when the line is not a readable entry.
std::optional<VoiceFeedbackEntry> parse_voice_feedback_line(std::string_view line);
// The reader of a snapshot's written form (object or array), with the null rules of
// the log: optional members may be missing or null, every other one must be present.
Result<RuntimeDiagnostics> runtime_diagnostics_from_json(const OrderedJson& value);

struct VoiceFeedbackSummary {
  uint64_t total_entries = 0;
  std::vector<std::pair<std::string, uint64_t>> top_languages;
  std::vector<std::pair<std::string, uint64_t>> top_tags;
  std::vector<std::pair<std::string, uint64_t>> top_input_levels;
  std::vector<std::pair<std::string, uint64_t>> top_issues;
};
VoiceFeedbackSummary summarize_voice_feedback(const std::vector<VoiceFeedbackEntry>& entries);
OrderedJson to_json(const VoiceFeedbackSummary& summary);
// The type descriptions of the report the pages send and of the summary (see
// core/type_collection.h).
TypeRef voice_feedback_input_type_info(TypeCollection& types);
TypeRef voice_feedback_summary_type_info(TypeCollection& types);
// How many entries a summary covers: `limit` above 1000, else 1000.
uint64_t feedback_summary_count(std::optional<uint64_t> limit);

// The log in one folder (normally "voice-feedback" under the data folder).
class VoiceFeedbackLog {
 public:
  explicit VoiceFeedbackLog(std::filesystem::path dir) : dir_(std::move(dir)) {}
  static std::filesystem::path default_dir();
  std::filesystem::path file() const { return dir_ / kVoiceFeedbackFile; }

  // Appends one line with one write on an O_APPEND descriptor. Under the same lock, a
  // torn last line (no line feed, no whole entry) is cut off first; a whole entry that
  // only lacks its line feed gets one. The file is readable by the owner only.
  Status append(const VoiceFeedbackEntry& entry) const;
  // The readable entries, newest first (equal times in file order), at most max(limit, 1).
  Result<std::vector<VoiceFeedbackEntry>> read(uint64_t limit) const;

 private:
  std::filesystem::path dir_;
};

// The pages' type description of an entry (see core/type_collection.h).
TypeRef voice_feedback_entry_type_info(TypeCollection& types);

}  // namespace quillora::diagnostics

// A submission's and an entry's members, listed once (core/member_table.h): the
// submission's reader, an entry's line, their type descriptions and the log's reader
// come from them.
QUILLORA_MEMBER_TABLE(quillora::diagnostics::VoiceFeedbackInput);
QUILLORA_MEMBER_TABLE(quillora::diagnostics::VoiceFeedbackEntry);
