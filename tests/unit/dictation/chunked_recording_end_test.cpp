/*
 * Drives the end of a chunked dictation with a scripted engine and checks the final text, the
 * outcome kind, the previews, the profile steps and the quality record. The first test calls the
 * recovery decision on its own with plain measures; the others fill an EndRig, turn it into an
 * input and a set of services, and pass both to finish_chunked_recording. Session flags must be
 * set before input() is called, because input() copies the session. Results are read back from the
 * returned value and from the store, log and profile that the rig holds.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "diagnostics/parakeet_quality.h"
#include "diagnostics/pipeline_profiler.h"
#include "dictation/chunked_recording_end.h"
#include "unit/dictation/chunk_test_support.h"

namespace quillora::dictation {
namespace {

using namespace chunk_test;
using Pairs = std::vector<std::pair<uint64_t, std::string>>;

// Rows sit on either side of a limit, so a moved limit fails under its own name. Density is w / t:
// the first two rows give 20 / 20 = 1 word per second, which recovers, and 30 / 20 = 1.5, which
// does not. The tail rows do the same with 80 / 40 = 2 against 100 / 40 = 2.5.
TEST(ChunkedRecordingEnd, FullAudioRecoveryRules) {
  // Has no modal before a determiner and no dangling preposition, so rows with this text are
  // decided by the measures. Its five words need not agree with w, which is passed separately.
  const std::string plain = "we talked about the plan";
  const struct {
    const char* name;
    float t, f;
    uint64_t wf, e, w;
    std::string text;
    bool recover;
  } cases[] = {
      {"empty chunk, sparse words (base)", 20, 2, 3, 1, 20, plain, true},
      {"empty chunk, dense words", 20, 2, 3, 1, 30, plain, false},
      {"base needs 6 s", 5.9f, 2, 3, 1, 2, plain, false},
      {"base ends at 35 s", 35.5f, 0, 0, 1, 20, plain, false},
      {"thin last chunk past 30 s (tail)", 40, 3, 1, 0, 80, plain, true},
      {"thin last chunk past 30 s, dense", 40, 3, 1, 0, 100, plain, false},
      {"long last chunk with few words", 20, 6, 1, 0, 30, plain, true},
      {"long last chunk, one word in 5 s", 20, 5, 1, 0, 30, plain, false},
      {"silent last chunk of 2 s", 20, 2, 0, 0, 46, plain, true},
      {"silent last chunk of 1.9 s at 2.3 words/s", 20, 1.9f, 0, 0, 46, plain, false},
      {"silent last chunk of 1.9 s at 2.2 words/s", 20, 1.9f, 0, 0, 44, plain, true},
      {"silent last chunk of 0.9 s", 20, 0.9f, 0, 0, 46, plain, false},
      {"modal before determiner from 12 s", 12, 1, 5, 0, 40, "you should the report now", true},
      {"modal before determiner under 12 s", 11.9f, 1, 5, 0, 40, "you should the report now", false},
      {"dangling preposition from 24 s", 24, 1, 5, 0, 80, "we went to. then home", true},
      {"dangling preposition under 24 s", 23.9f, 1, 5, 0, 80, "we went to. then home", false},
  };
  for (const auto& c : cases) {
    // The values go in by position, so the fields of ChunkedRecoveryMeasures have to keep this
    // order.
    ChunkedRecoveryMeasures m{c.t, c.f, c.wf, c.e, c.w};
    EXPECT_EQ(should_run_full_audio_recovery(m, c.text), c.recover) << c.name;
  }
}

// A stopped chunked dictation: its assembly rig, the quality store with the record its
// start made, a profile and the previews it emits.
struct EndRig {
  // Declared before the store and the profile because their initialisers take its clock.
  TelemetryLog log;
  ScriptedEngine engine;
  ChunkingSession session;
  std::shared_ptr<Guarded<ChunkSessionStats>> stats = std::make_shared<Guarded<ChunkSessionStats>>();
  std::shared_ptr<diagnostics::ParakeetDiagnosticsStore> store =
      std::make_shared<diagnostics::ParakeetDiagnosticsStore>(log.clock);
  std::shared_ptr<diagnostics::SharedProfiler> profile = std::make_shared<diagnostics::SharedProfiler>(
      diagnostics::PipelineProfiler("transcribe", "chunked", std::nullopt, std::nullopt, log.clock.steady_now(),
                                    log.clock));
  std::vector<std::pair<std::string, std::string>> previews;
  // Read through is_current when the code under test asks, so a test may change it after
  // services(). False plays a cancelled dictation.
  bool current = true;
  std::string language = "en";

  EndRig() {
    session.session_id = 1'700'000'000'000;
    session.is_parakeet_v3 = true;
    session.telemetry = log.telemetry;
    diagnostics::ParakeetSessionDiagnostics record;
    record.session_id = session.session_id;
    store->upsert_session(record);
  }

  // The lambdas and the engine and clock pointers refer back to this rig, so it must stay in place
  // and outlive the services.
  ChunkedRecordingEndServices services() {
    ChunkedRecordingEndServices s;
    s.is_current = [this] { return current; };
    s.engine = &engine;
    s.telemetry = log.telemetry;
    s.quality_store = store;
    s.profile = profile;
    s.emit_preview = [this](page_events::PreviewStage stage, const std::string& text) {
      previews.emplace_back(json_name(stage), text);
    };
    s.clock = &log.clock;
    return s;
  }
  // At 16000 samples per second, 480000 samples are 30 s and 32000 are 2 s. The fill is not zero,
  // so appended silence can be told from the recording.
  ChunkedRecordingEndInput input(size_t samples) {
    ChunkedRecordingEndInput in;
    in.assembly.session = session;
    in.assembly.stats = stats;
    in.assembly.session.cursor->value.dispatched_samples = samples;  // nothing left for a final chunk
    in.samples = std::vector<float>(samples, 0.05f);
    in.selected_language = language;
    return in;
  }
  std::vector<std::pair<std::string, std::string>> steps() {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& s : profile->profiler.steps()) out.emplace_back(s.step, s.detail.value_or(""));
    return out;
  }
};

// The assembled text has 9 words for 30 s; the recovered one keeps them and adds 7, which gives
// the 16 output words expected in the record.
TEST(ChunkedRecordingEnd, PromotedRecoveryReplacesTheTextAndClosesTheRecord) {
  EndRig rig;
  const std::string assembled = "we talked about the plan for the next quarter";
  const std::string recovered = assembled + " and then we agreed on the budget";
  rig.session.chunk_texts->value = {{0, assembled}};
  rig.stats->value.final_chunk_samples = 48000;  // 3 s holding one word
  rig.stats->value.final_chunk_words = 1;
  rig.engine.script.push_back(said(recovered));
  const auto end = finish_chunked_recording(rig.input(480000), rig.services());

  EXPECT_EQ(end.text, recovered);
  EXPECT_EQ(end.kind, ChunkedOutcomeKind::Complete);
  EXPECT_FALSE(end.assembly_failed);
  // The padding belongs to what the engine receives; the returned recording keeps its own length.
  EXPECT_EQ(end.samples.size(), 480000u);
  ASSERT_EQ(rig.engine.inputs.size(), 1u);
  EXPECT_EQ(rig.engine.inputs[0].size(), 484000u);  // 0.25 s of silence appended
  EXPECT_EQ(rig.engine.inputs[0].back(), 0.0f);
  EXPECT_EQ(rig.steps(), (std::vector<std::pair<std::string, std::string>>{
                             {"parakeet_full_audio_recovery", "promoted"},
                             {"chunk_finalize_and_assemble", "chunks=1 failed_chunks=0"}}));
  EXPECT_EQ(rig.log.records("text_transform").at(0)["stage"], "full_audio_recovery");
  EXPECT_EQ(rig.log.records("session_text_stage").back()["stage"], "after_full_audio_recovery");
  // A single preview with the recovered text: the shorter assembled text is not shown before it.
  EXPECT_EQ(rig.previews, (std::vector<std::pair<std::string, std::string>>{{"processing", recovered}}));

  const auto snapshot = rig.store->snapshot();
  // Closing takes the record out of the active slot and into the recent list. Both are checked, so
  // a record left open or lost fails.
  EXPECT_FALSE(snapshot.active_session);
  ASSERT_EQ(snapshot.recent_sessions.size(), 1u);
  const auto& record = snapshot.recent_sessions[0];
  EXPECT_EQ(record.finalization_recoveries, 1u);
  EXPECT_EQ(record.output_words, 16u);
  EXPECT_EQ(record.estimated_issue, diagnostics::ParakeetFailureMode::RetryRecoveredChunk);
  EXPECT_EQ(record.quality_risk_score, 0.0f);
  EXPECT_EQ(record.duration_secs, 30.0f);
  EXPECT_EQ(rig.log.records("session_quality_summary").size(), 1u);
}

// The rows share the same audio and thin last chunk, so language and model alone decide the first
// three: "auto" does not count as English, while a regional code does. Where the recovery runs but
// is rejected or fails, the assembled text stays.
TEST(ChunkedRecordingEnd, RecoveryRunsOnlyForEnglishParakeetSessionsAndMayKeepTheText) {
  const struct {
    const char* name;
    const char* language;
    bool v3;
    std::optional<std::string> recovery;  // none: the engine fails
    const char* step;                     // empty: no recovery ran
  } cases[] = {
      {"French", "fr", true, "x", ""},
      {"auto", "auto", true, "x", ""},
      {"other model", "en", false, "x", ""},
      {"regional English, rejected", "en-GB", true, "nothing alike", "rejected"},
      {"engine error", "en", true, std::nullopt, "failed"},
  };
  for (const auto& c : cases) {
    EndRig rig;
    rig.language = c.language;
    rig.session.is_parakeet_v3 = c.v3;
    rig.session.chunk_texts->value = {{0, "we talked about the plan"}};
    rig.stats->value.final_chunk_samples = 48000;
    rig.stats->value.final_chunk_words = 1;
    if (c.recovery) {
      rig.engine.script.push_back(said(*c.recovery));
    } else {
      rig.engine.script.push_back(tl::unexpected(Error{"busy"}));
    }
    const auto end = finish_chunked_recording(rig.input(480000), rig.services());
    EXPECT_EQ(end.text, "we talked about the plan") << c.name;
    // c.step is a C string, so *c.step is its first character, which is zero for the empty one.
    // The scripted reply then stays unused.
    EXPECT_EQ(rig.engine.inputs.size(), *c.step ? 1u : 0u) << c.name;
    const auto steps = rig.steps();
    ASSERT_EQ(steps.size(), *c.step ? 2u : 1u) << c.name;
    if (*c.step) {
      EXPECT_EQ(steps[0], (std::pair<std::string, std::string>{"parakeet_full_audio_recovery", c.step}));
    }
    // Only a Parakeet V3 session has counters, and so a quality record.
    EXPECT_EQ(rig.store->snapshot().recent_sessions.size(), c.v3 ? 1u : 0u) << c.name;
  }
}

// Failures outweigh stored text: one stored and one failed chunk is Partial, and so is nothing
// stored with two failed. NoChunks needs both counts at zero.
TEST(ChunkedRecordingEnd, OutcomeKinds) {
  const struct {
    Pairs stored;
    uint64_t failed;
    ChunkedOutcomeKind kind;
  } cases[] = {
      {{}, 0, ChunkedOutcomeKind::NoChunks},
      {{{0, "hallo"}}, 0, ChunkedOutcomeKind::Complete},
      {{{0, "hallo"}}, 1, ChunkedOutcomeKind::Partial},
      {{}, 2, ChunkedOutcomeKind::Partial},
  };
  for (const auto& c : cases) {
    EndRig rig;
    // A language other than English keeps the recovery out, so the engine needs no script.
    rig.language = "de";
    rig.session.chunk_texts->value = c.stored;
    rig.session.failed_chunks->store(c.failed);
    const auto end = finish_chunked_recording(rig.input(32000), rig.services());
    EXPECT_EQ(end.kind, c.kind);
    EXPECT_EQ(end.failed_chunks, c.failed);
    EXPECT_EQ(end.chunk_count, c.stored.size());
    EXPECT_EQ(end.session_id, rig.session.session_id);
  }
}

// A failed assembly job loses the chunk texts but never the recording: the task goes on
// with it as a single-shot dictation, and the session's quality record is dropped.
TEST(ChunkedRecordingEnd, FailedAssemblyKeepsTheRecording) {
  EndRig rig;
  rig.session.chunk_texts->value = {{0, "hallo"}};
  auto services = rig.services();
  // An empty optional reports a job that gave no result; the job passed in is not run here.
  services.run_blocking = [](std::function<SessionAssemblyResult()>) -> std::optional<SessionAssemblyResult> {
    return std::nullopt;
  };
  auto input = rig.input(64000);
  // One sample that differs from the fill makes the comparison below check content and position as
  // well as length.
  input.samples[100] = 0.5f;
  const auto expected = input.samples;
  const auto end = finish_chunked_recording(std::move(input), services);
  EXPECT_TRUE(end.assembly_failed);
  EXPECT_FALSE(end.dropped);
  EXPECT_EQ(end.samples, expected);
  EXPECT_TRUE(rig.previews.empty());
  const auto snapshot = rig.store->snapshot();
  EXPECT_FALSE(snapshot.active_session);
  EXPECT_TRUE(snapshot.recent_sessions.empty());
}

TEST(ChunkedRecordingEnd, ACancelledDictationDropsItsResultAndRecord) {
  EndRig rig;
  rig.current = false;
  rig.session.chunk_texts->value = {{0, "we talked about the plan"}};
  // With 20 s of audio, few words and an English V3 session, the base rule would hold. The empty
  // engine input list below therefore shows that the cancelled state stopped the recovery.
  rig.stats->value.empty_nonfinal_chunks = 1;  // would run the recovery
  const auto end = finish_chunked_recording(rig.input(320000), rig.services());
  EXPECT_TRUE(end.dropped);
  EXPECT_TRUE(end.text.empty());
  EXPECT_TRUE(rig.engine.inputs.empty());
  EXPECT_TRUE(rig.previews.empty());
  const auto snapshot = rig.store->snapshot();
  EXPECT_FALSE(snapshot.active_session);
  EXPECT_TRUE(snapshot.recent_sessions.empty());
  EXPECT_TRUE(rig.log.records("session_quality_summary").empty());
}

}  // namespace
}  // namespace quillora::dictation
