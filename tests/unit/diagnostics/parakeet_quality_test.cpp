/*
 * Checks the quality scoring, the session store and the JSON forms of the Parakeet diagnostics
 * record. The scoring tests feed chunk counts and a sample count into a fresh record and compare
 * the failure mode, risk score and derived ratios. The store tests follow a session from upsert to
 * finalize or discard and look at the result through snapshots, where finalizing moves the record
 * from the active side to the recent list. The JSON tests then write records and snapshots out and
 * read them back, so the writer's key order and the reader's rules are tested together.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/clock.h"
#include "core/json.h"
#include "diagnostics/parakeet_quality.h"

namespace quillora::diagnostics {
namespace {

using Mode = ParakeetFailureMode;

// Fills in only the descriptive fields. Counts, scores and model_name are left for the tests to
// set, and last_updated_ms is left for the store to stamp. At the 16000 samples per second used in
// these tests, the interval is 10 s and the overlap 0.5 s.
ParakeetSessionDiagnostics new_record(uint64_t session_id) {
  ParakeetSessionDiagnostics r;
  r.session_id = session_id;
  r.operation_id = 4;
  r.binding_id = "transcribe";
  r.model_id = "parakeet-tdt-0.6b-v3";
  r.selected_language = "en";
  r.recording_mode = "pushtotalk";
  r.chunk_interval_samples = 160000;
  r.chunk_overlap_samples = 8000;
  return r;
}

TEST(QualityAssessment, CascadeAndScore) {
  struct Case {
    const char* name;
    ChunkQualityCounts counts;
    uint64_t samples;
    Mode mode;
    float score;
  };
  const uint64_t s5 = 5 * 16000, s10 = 10 * 16000;
  // Rows sit on both sides of a limit where there is one: 12 trimmed words change the mode and 11
  // do not, while the score is 0.25 for both. Contributions add up, so one empty, one filtered and
  // one untimed chunk give 0.18 + 0.10 + 0.07 = 0.35, yet only one mode is reported, which makes
  // the order of the checks matter. A recovery lowers the score, 0.07 to 0.04. The 126400 samples
  // are 7.9 s, too short for the low density mode even at about one word per second.
  const Case cases[] = {
      {"one empty chunk", {.total_chunks = 2, .empty_chunks = 1, .output_words = 20}, s5, Mode::BoundaryWordLoss,
       0.18f},
      {"blocklisted chunk", {.empty_chunks = 1, .filtered_chunks = 1, .output_words = 20}, s5,
       Mode::FinalChunkHallucination, 0.28f},
      {"missing timestamps", {.chunks_without_word_timestamps = 1, .output_words = 20}, s5,
       Mode::MissingWordTimestamps, 0.07f},
      {"missing timestamps, retried", {.retry_chunks = 1, .chunks_without_word_timestamps = 1, .output_words = 20},
       s5, Mode::RetryRecoveredChunk, 0.15f},
      {"missing timestamps, recovered",
       {.chunks_without_word_timestamps = 1, .output_words = 20, .finalization_recoveries = 1}, s5,
       Mode::RetryRecoveredChunk, 0.04f},
      {"12 trimmed words", {.trimmed_words_total = 12, .output_words = 20}, s5, Mode::OvertrimOverlap, 0.25f},
      {"11 trimmed words", {.trimmed_words_total = 11, .output_words = 20}, s5, Mode::Healthy, 0.25f},
      {"3 rejected candidates", {.chunk_candidates_rejected = 3, .output_words = 20}, s5,
       Mode::UnderchunkingLongUtterance, 0.2f},
      {"2 rejected candidates", {.chunk_candidates_rejected = 2, .output_words = 20}, s5, Mode::Healthy, 0.2f},
      {"4 recoveries", {.output_words = 20, .finalization_recoveries = 4}, s5, Mode::RetryRecoveredChunk, 0.0f},
      {"10 s, 11 words", {.output_words = 11}, s10, Mode::LowAudioDensity, 0.0f},
      {"7.9 s, 8 words", {.output_words = 8}, 126400, Mode::Healthy, 0.0f},
      {"10 s, 12 words", {.output_words = 12}, s10, Mode::Healthy, 0.0f},
      {"no samples", {}, 0, Mode::Healthy, 0.0f},
      {"six empty chunks", {.total_chunks = 6, .empty_chunks = 6}, s5, Mode::BoundaryWordLoss, 1.0f},
      {"filtered beats missing timestamps",
       {.empty_chunks = 1, .filtered_chunks = 1, .chunks_without_word_timestamps = 1}, s5,
       Mode::FinalChunkHallucination, 0.35f},
      {"filtered without an empty chunk", {.filtered_chunks = 1, .output_words = 20}, s5, Mode::Healthy, 0.1f},
  };
  for (const auto& c : cases) {
    auto r = new_record(1);
    apply_quality_assessment(r, c.counts, c.samples);
    EXPECT_EQ(r.estimated_issue, c.mode) << c.name << ": " << to_string(r.estimated_issue);
    EXPECT_NEAR(r.quality_risk_score, c.score, 1e-6f) << c.name;
    // The bounds matter for two rows: six empty chunks would add up to 6 x 0.18 = 1.08 and are
    // held at 1, and four recoveries with nothing to offset stay at 0 instead of going negative.
    EXPECT_GE(r.quality_risk_score, 0.0f) << c.name;
    EXPECT_LE(r.quality_risk_score, 1.0f) << c.name;
    EXPECT_EQ(r.assembled_preview, "[redacted]") << c.name;
  }
}

TEST(QualityAssessment, DurationAndRatio) {
  auto r = new_record(1);
  apply_quality_assessment(r, {.output_words = 11}, 160000);
  EXPECT_EQ(r.duration_secs, 10.0f);
  // The ratio is words per second: 11 words over 160000 / 16000 = 10 s gives 1.1.
  EXPECT_FLOAT_EQ(r.audio_to_word_ratio, 1.1f);
  // Reuses the same record, so the zeros below show that a second assessment overwrites the old
  // values and that zero samples do not lead to a division by zero.
  apply_quality_assessment(r, {.output_words = 11}, 0);
  EXPECT_EQ(r.duration_secs, 0.0f);
  EXPECT_EQ(r.audio_to_word_ratio, 0.0f);
}

TEST(ParakeetStore, FinaliseMovesTheRecordAndStampsIt) {
  ManualClock clock(1'000);
  ParakeetDiagnosticsStore store(clock);
  store.upsert_session(new_record(77));
  EXPECT_EQ(store.snapshot().active_session->last_updated_ms, 1'000u);
  // Moving the clock between the two calls tells the stamp of the upsert (1000) from that of the
  // finalize (5000).
  clock.set_unix_ms(5'000);

  auto done = store.finalize_session(77, {.total_chunks = 3, .output_words = 30}, 16000 * 6);
  ASSERT_TRUE(done.has_value());
  EXPECT_EQ(done->total_chunks, 3u);
  EXPECT_EQ(done->last_updated_ms, 5'000u);
  auto snap = store.snapshot();
  EXPECT_FALSE(snap.active_session.has_value());
  ASSERT_EQ(snap.recent_sessions.size(), 1u);
  EXPECT_EQ(snap.recent_sessions[0], *done);

  // A second finalisation finds nothing and changes nothing.
  EXPECT_FALSE(store.finalize_session(77, {}, 0).has_value());
  EXPECT_EQ(store.snapshot(), snap);
}

TEST(ParakeetStore, UpsertReplacesTheSameSession) {
  ParakeetDiagnosticsStore store;
  auto first = new_record(5);
  first.binding_id = "first";
  auto second = new_record(5);
  second.binding_id = "second";
  store.upsert_session(first);
  store.upsert_session(second);
  // One finalize has to leave no active session behind. Had the second upsert added an entry
  // instead of replacing the first, one would remain.
  auto done = store.finalize_session(5, {}, 0);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->binding_id, "second");
  EXPECT_FALSE(store.snapshot().active_session);
}

TEST(ParakeetStore, KeepsTheNewestTwentyFinishedRecords) {
  ParakeetDiagnosticsStore store;
  // One more session than the list holds, so exactly one must fall out. It is id 1, the oldest,
  // and the list runs from oldest to newest.
  for (uint64_t id = 1; id <= 21; ++id) {
    store.upsert_session(new_record(id));
    store.finalize_session(id, {}, 0);
  }
  auto recent = store.snapshot().recent_sessions;
  ASSERT_EQ(recent.size(), 20u);
  EXPECT_EQ(recent.front().session_id, 2u);
  EXPECT_EQ(recent.back().session_id, 21u);
}

TEST(ParakeetStore, DiscardDropsAnUnfinishedDictation) {
  ParakeetDiagnosticsStore store;
  store.upsert_session(new_record(1));
  store.upsert_session(new_record(2));
  store.discard_session(2);
  // Both sessions were held at once: dropping 2 brings up 1, which a store with a single slot
  // would have lost.
  EXPECT_EQ(store.snapshot().active_session->session_id, 1u);
  store.discard_session(1);
  EXPECT_FALSE(store.snapshot().active_session);
  EXPECT_FALSE(store.finalize_session(1, {}, 0));
  EXPECT_TRUE(store.snapshot().recent_sessions.empty());
}

TEST(ParakeetJson, KeyOrderAndRoundTrip) {
  ParakeetDiagnosticsStore store(system_clock());
  auto r = new_record(1'700'000'000'000);
  r.model_name = "Parakeet V3";
  store.upsert_session(r);
  store.upsert_session(new_record(1'700'000'000'001));
  // Only the first session is finalized, so the snapshot has both an active and a recent record to
  // round-trip. The figures below follow from 40000 / 16000 = 2.5 s and 9 / 2.5 = 3.6 words per
  // second.
  store.finalize_session(1'700'000'000'000, {.total_chunks = 4, .empty_chunks = 1, .output_words = 9}, 40000);
  const auto snap = store.snapshot();

  auto j = to_json(snap.recent_sessions[0]);
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  ASSERT_EQ(keys.size(), 27u);
  EXPECT_EQ(keys.front(), "session_id");
  EXPECT_EQ(keys[21], "duration_secs");
  EXPECT_EQ(keys.back(), "last_updated_ms");
  EXPECT_EQ(j["duration_secs"].dump(), "2.5");
  EXPECT_EQ(j["audio_to_word_ratio"].dump(), "3.6");
  // Comparing the text catches a float widened to double, which would print a long tail of digits
  // after 0.18.
  EXPECT_EQ(j["quality_risk_score"].dump(), "0.18");
  EXPECT_EQ(j["estimated_issue"], "boundary_word_loss");

  // Object and array forms read back to the same record.
  auto parsed = parakeet_snapshot_from_json(Json::parse(to_json(snap).dump()));
  ASSERT_TRUE(parsed) << parsed.error().message;
  EXPECT_EQ(*parsed, snap);
  // The array form has no keys, so each value is known by its position alone. Changing the
  // writer's key order therefore changes what such an array means.
  Json as_array = Json::array();
  for (auto it = j.begin(); it != j.end(); ++it) as_array.push_back(Json::parse(it.value().dump()));
  auto from_array = parakeet_session_from_json(as_array);
  ASSERT_TRUE(from_array) << from_array.error().message;
  EXPECT_EQ(*from_array, snap.recent_sessions[0]);
}

TEST(ParakeetJson, ReaderRules) {
  Json j = Json::parse(to_json(new_record(3)).dump());
  j["unknown_key"] = 1;
  j.erase("model_name");
  auto r = parakeet_session_from_json(j);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->model_name, std::nullopt);

  Json missing = j;
  missing.erase("binding_id");
  EXPECT_FALSE(parakeet_session_from_json(missing));
  Json bad_mode = j;
  // This is the debug spelling. The reader takes only the snake case names.
  bad_mode["estimated_issue"] = "Healthy";
  EXPECT_FALSE(parakeet_session_from_json(bad_mode));
  EXPECT_FALSE(parakeet_session_from_json(Json::array({1, 2})));
  // The active session may be left out, as the next case shows, but the recent_sessions list is
  // required.
  EXPECT_FALSE(parakeet_snapshot_from_json(Json::parse(R"j({"active_session":null})j")));
  auto empty = parakeet_snapshot_from_json(Json::parse(R"j({"recent_sessions":[]})j"));
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->active_session);
}

// JSON has no way to write NaN or infinity, so the writer puts null in their place.
TEST(ParakeetJson, NonFiniteFloatsAreNull) {
  auto r = new_record(1);
  r.duration_secs = std::nanf("");
  r.audio_to_word_ratio = INFINITY;
  auto j = to_json(r);
  EXPECT_TRUE(j["duration_secs"].is_null());
  EXPECT_TRUE(j["audio_to_word_ratio"].is_null());
}

TEST(ParakeetFailureModeNames, JsonAndDebugNames) {
  EXPECT_EQ(to_string(Mode::UnderchunkingLongUtterance), "underchunking_long_utterance");
  EXPECT_EQ(debug_name(Mode::UnderchunkingLongUtterance), "UnderchunkingLongUtterance");
  EXPECT_EQ(failure_mode_from_string("boundary_word_loss"), Mode::BoundaryWordLoss);
  EXPECT_EQ(failure_mode_from_string("BoundaryWordLoss"), std::nullopt);
}

}  // namespace
}  // namespace quillora::diagnostics
