/*
 * Fills each record with sample values, writes it to JSON text, reads the text back into a new
 * record and writes that one again. The two texts are compared, not the records. The builder
 * functions prepare the records that hold lists or many members, and the table in the test pairs
 * each record with its own writer. A record that can't be read back shows up as a differing text,
 * so one comparison covers both kinds of failure.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "diagnostics/observability_records.h"
#include "history/history_entry.h"
#include "meetings/records.h"
#include "models/model_info.h"
#include "core/member_table.h"
#include "text/correction_tracker.h"
#include "transcription/transcription_output.h"

// The page records read back from their own JSON forms: a member written under another
// key, or two keys read into one member, shows as a difference. Every member of the
// records below holds a value of its own.
namespace quillora {
namespace {

// The record's JSON form as the pages get it, and the same form of the record read back
// from that text.
template <typename R>
std::pair<std::string, std::string> through_json(const R& record, OrderedJson (*to_json)(const R&)) {
  // Key order can't cause a difference: both texts are written by to_json, so the order of keys in
  // the parsed object plays no part.
  const std::string written = to_json(record).dump();
  auto read = read_record_value<R>(Json::parse(written));
  // The error message takes the place of the second text. The comparison then fails and prints the
  // reason, and an empty result is never dereferenced.
  if (!read) return {written, "unreadable: " + read.error().message};
  return {written, to_json(*read).dump()};
}

history::HistoryEntry history_entry() {
  history::HistoryEntry e;
  e.id = 7;
  e.file_name = "quillora-7.wav";
  e.timestamp = -3;
  e.saved = true;
  e.title = "Tuesday";
  e.transcription_text = "hello world";
  e.post_processed_text = "Hello, world.";
  e.post_process_prompt = "tidy";
  e.post_process_action_key = 255;
  e.model_name = "parakeet";
  // 0.1f has no exact binary form, so the texts match only if the number survives the trip through
  // decimal text; 0.25f is exact.
  e.confidence_payload = transcription::TranscriptionConfidencePayload{"engine", 0.1f, false, {{"hello", 0.25f}}};
  return e;
}

models::ModelInfo model_info() {
  models::ModelInfo m;
  m.id = "id";
  m.name = "name";
  m.description = "description";
  m.filename = "file";
  m.url = "https://example.invalid/m";
  m.expected_etag = "etag";
  m.expected_sha256 = "sha";
  m.size_mb = 1;
  m.is_downloaded = true;
  m.is_downloading = true;
  m.partial_size = 2;
  m.is_directory = true;
  m.accuracy_score = 0.3f;
  m.speed_score = 0.7f;
  m.supports_translation = true;
  m.is_recommended = true;
  // Not in alphabetical order, so a reader that sorted the list would give a different text.
  m.supported_languages = {"fr", "en"};
  m.is_custom = true;
  return m;
}

meetings::MeetingEntry meeting_entry() {
  meetings::MeetingEntry m{1, "title", "app", "transcript", "category", true, true, "summary", "items", {}, 20, 30};
  // The second segment ends in an empty string, to cover that case beside a filled one.
  m.segments = {{4, 1, 1500, "content", "speaker"}, {5, 1, 2500, "more", ""}};
  return m;
}

diagnostics::PipelineProfileEvent profile_event() {
  diagnostics::PipelineProfileEvent p{"transcribe", 1, "local", "model", "name", 900, 11, 1200, true, "E_CODE", {}};
  // One step has its last value and the other has none, so both forms are read back.
  p.steps = {{"record", 5, 1, 6, "detail"}, {"paste", 7, 6, 13, std::nullopt}};
  return p;
}

text::LearningStats learning_stats() {
  text::LearningStats s{3, 4, 5, 6, {}};
  s.top_corrections = {{"teh", "the", 2}, {"adn", "and", 1}};
  return s;
}

TEST(RecordRoundTrip, EachPageRecordReadsBackFromItsJson) {
  const struct {
    std::string_view name;
    // Each lambda hides its record type behind the same signature, which lets records of different
    // types share one table.
    std::function<std::pair<std::string, std::string>()> run;
  } cases[] = {
      {"HistoryEntry", [] { return through_json(history_entry(), history::to_json); }},
      {"HistoryEntry without its optional values",
       [] { return through_json(history::HistoryEntry{}, history::to_json); }},
      {"ModelInfo", [] { return through_json(model_info(), models::to_json); }},
      {"NoteEntry",
       [] {
         return through_json(meetings::NoteEntry{1, "t", "c", "k", true, true, "s", "a", 2, 3}, meetings::to_json);
       }},
      {"MeetingEntry", [] { return through_json(meeting_entry(), meetings::to_json); }},
      {"LifecycleStateEvent",
       [] {
         return through_json(diagnostics::LifecycleStateEvent{diagnostics::TranscriptionLifecycleState::pasting, 4,
                                                              "transcribe", "detail", false, 9},
                             diagnostics::to_json);
       }},
      {"RuntimeErrorEvent",
       [] {
         return through_json(diagnostics::RuntimeErrorEvent{"E", diagnostics::RuntimeErrorStage::post_process, "m",
                                                            false, 2, "mic", "model", 8},
                             diagnostics::to_json);
       }},
      {"PipelineProfileEvent", [] { return through_json(profile_event(), diagnostics::to_json); }},
      {"CorrectionSuggestion",
       [] { return through_json(text::CorrectionSuggestion{"teh", "the", 3, true, true}, text::suggestion_json); }},
      {"LearningStats", [] { return through_json(learning_stats(), text::learning_stats_json); }},
  };
  for (const auto& c : cases) {
    const auto [written, again] = c.run();
    // A mismatch is reported under the record's name and the loop goes on, so one run shows all
    // the records that differ.
    EXPECT_EQ(again, written) << c.name;
  }
}

}  // namespace
}  // namespace quillora
