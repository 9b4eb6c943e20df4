/*
 * Tests the two ends of a channel of audio chunks: the dispatcher, which cuts a growing recording
 * into chunks, and the worker, which has an engine turn them into text. The dispatcher tests run
 * on one thread: a scripted look at the recording goes in, one tick runs, and then the channel,
 * the shared cursor, the counters and the telemetry file are checked. The worker tests run the
 * real worker loop on its own thread against a scripted engine. They script the answers before the
 * thread starts and read most results after it is joined. The last test calls the preview function
 * directly.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <thread>

#include "core/json.h"
#include "core/log.h"
#include "diagnostics/telemetry.h"
#include "dictation/chunk_dispatcher.h"
#include "dictation/chunk_worker.h"
#include "dictation/dictation_pipeline.h"
#include "test_support/log_capture.h"
#include "test_support/temp_dir.h"

namespace quillora::dictation {
namespace {

using namespace std::chrono_literals;

// A sine of amplitude level that repeats about every 126 samples (2π / 0.05). Its mean square is
// about level² / 2 over many samples, so 0.3 gives about 0.045.
std::vector<float> tone(size_t n, float level) {
  std::vector<float> out(n);
  for (size_t i = 0; i < n; ++i) out[i] = level * static_cast<float>(std::sin(static_cast<double>(i) * 0.05));
  return out;
}
std::vector<float> operator+(std::vector<float> a, const std::vector<float>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
std::vector<float> silence(size_t n) { return std::vector<float>(n, 0.0f); }
// A constant has the same mean square, v², in whatever window it is measured, so a test can sit
// just beside an energy bound: 0.0032 gives 1.024e-5.
std::vector<float> constant(size_t n, float v) { return std::vector<float>(n, v); }
// Samples that say where they are: sample i holds i (mod 2^20) scaled, loud enough to be speech.
std::vector<float> numbered(uint64_t from, size_t n) {
  // Values run from 0.1 to about 0.205. The 1e-7 step is several times the float spacing there, so
  // neighbouring samples stay different and a cut that is off by one sample fails an exact
  // comparison. Positions 1048576 apart share a value.
  std::vector<float> out(n);
  for (size_t i = 0; i < n; ++i) out[i] = 0.1f + static_cast<float>((from + i) % (1u << 20)) * 1e-7f;
  return out;
}

// The telemetry file's records.
struct TelemetryLog {
  // Declared before telemetry so that it is destroyed after it: the log's own handle on the
  // telemetry is released before the directory object goes.
  test_support::TempDir dir;
  ManualClock* clock;
  std::shared_ptr<diagnostics::TranscriptionTelemetry> telemetry;
  explicit TelemetryLog(ManualClock& c) : clock(&c) {
    telemetry = diagnostics::TranscriptionTelemetry::open(dir.path(), {.clock = &c});
  }
  // Reads the file from the start on each call, so a later call also returns the earlier records.
  // Lines that do not parse are skipped, and an empty event name returns every record that does
  // parse.
  std::vector<Json> records(std::string_view event = {}) const {
    std::vector<Json> out;
    std::ifstream in(dir.path() / diagnostics::kTelemetryFileName);
    for (std::string line; std::getline(in, line);) {
      auto j = parse_json(line);
      if (j && (event.empty() || (*j)["event"] == event)) out.push_back(*j);
    }
    return out;
  }
};

// --- the dispatcher ------------------------------------------------------------------------

struct DispatcherRig {
  // The order of the members matters: the log and the dispatcher keep a pointer to this clock, so
  // it must be built before them and destroyed after them.
  ManualClock clock;
  TelemetryLog log{clock};
  RecordingLook look;  // what the next tick sees
  std::vector<uint64_t> asked_from;
  std::shared_ptr<Guarded<ChunkDispatchCursor>> cursor = std::make_shared<Guarded<ChunkDispatchCursor>>();
  std::shared_ptr<std::atomic<uint64_t>> pending = std::make_shared<std::atomic<uint64_t>>(0);
  std::shared_ptr<Guarded<ChunkSessionStats>> stats = std::make_shared<Guarded<ChunkSessionStats>>();
  ChunkChannel::Receiver chunks;
  std::unique_ptr<ChunkDispatcher> dispatcher;

  DispatcherRig(uint64_t interval, uint64_t overlap, bool v3 = true) {
    // The rig keeps the receiving end and plays the worker. Nothing lowers the pending count
    // unless a test does it.
    auto [tx, rx] = ChunkChannel::make();
    chunks = std::move(rx);
    ChunkDispatcherState s;
    s.chunk_interval_samples = interval;
    s.chunk_overlap_samples = overlap;
    s.chunk_sender = std::move(tx);
    s.record_start = clock.steady_now();
    // The lambda holds this, so the rig must stay where it was built. It returns a copy of look,
    // so one recorded look can serve several ticks, and it notes the sample from which each copy
    // was asked.
    s.snapshot = [this](uint64_t from) {
      asked_from.push_back(from);
      return look;
    };
    s.cursor = cursor;
    s.pending_chunks = pending;
    s.telemetry = log.telemetry;
    s.stats = stats;
    s.session_id = 77;
    s.is_parakeet_v3 = v3;
    s.clock = &clock;
    dispatcher = std::make_unique<ChunkDispatcher>(std::move(s));
  }
  void record(std::vector<float> samples, uint64_t first = 0) {
    look.outcome = RecordingLook::Outcome::Taken;
    look.first_sample = first;
    // The total is an absolute position, not the size of the copy: 60000 samples from 5000000 give
    // 5060000. It has to be worked out before the vector is moved away in the next statement.
    look.total_samples = first + samples.size();
    look.samples = std::move(samples);
  }
  // Puts the cursor in the middle of a session, as if idx chunks had already gone out. It writes
  // without the lock, which works because ticks run on the test's own thread.
  void at(uint64_t done, uint64_t idx) {
    cursor->value.dispatched_samples = done;
    cursor->value.next_chunk_idx = idx;
  }
  // Empties the channel, so a second call returns just what was sent in between. Each received
  // value is dereferenced unchecked, so no end marker (an empty optional) may be in the channel.
  std::vector<AudioChunk> sent() {
    std::vector<AudioChunk> out;
    std::optional<AudioChunk> c;
    while (chunks.try_recv(c) == ChunkChannel::Status::Received) out.push_back(std::move(*c));
    return out;
  }
  ChunkDispatchCursor where() { return cursor->value; }
};

constexpr uint64_t kPauseOnly = 4080000;  // 255 s: in practice only pauses cut

// Pause cuts need 1.5 s of new audio ending in 0.6 s below the energy threshold.
TEST(ChunkDispatcher, PauseCutsAtTheirBounds) {
  struct Case {
    const char* name;
    std::vector<float> recording;
    bool cut;
  };
  // At 16000 samples a second, 14400 + 9600 = 24000 is exactly 1.5 s and must cut, while one
  // speech sample fewer must not. The last two cases have 40000 new samples, so it is their loud
  // endings that prevent the cut.
  const Case cases[] = {
      {"24000 new samples ending in a pause", tone(14400, 0.3f) + silence(9600), true},
      {"23999 new samples ending in a pause", tone(14399, 0.3f) + silence(9600), false},
      {"speech up to the end", tone(40000, 0.3f), false},
      {"a pause window just above the threshold", tone(30400, 0.3f) + constant(9600, 0.0032f), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DispatcherRig rig(kPauseOnly, 16000);
    rig.record(c.recording);
    // True means that the dispatcher should go on, not that it cut: the cases without a cut expect
    // it too.
    EXPECT_TRUE(rig.dispatcher->tick());
    auto sent = rig.sent();
    ASSERT_EQ(sent.size(), c.cut ? 1u : 0u);
    if (!c.cut) continue;
    EXPECT_EQ(sent[0].samples, c.recording);  // no overlap before the first chunk
    EXPECT_EQ(sent[0].overlap_secs, 0.0f);
    EXPECT_FALSE(sent[0].is_final);
    // The pause belongs to the chunk, so the cursor moves to the very end of the recording.
    EXPECT_EQ(rig.where().dispatched_samples, c.recording.size());
    EXPECT_EQ(rig.where().next_chunk_idx, 1u);
    EXPECT_EQ(rig.pending->load(), 1u);
    auto candidates = rig.log.records("chunk_candidate");
    ASSERT_EQ(candidates.size(), 1u);
    EXPECT_EQ(candidates[0]["decision_reason"], "vad_pause_detected");
    EXPECT_EQ(candidates[0]["flush_type"], "vad");
    EXPECT_EQ(rig.log.records("first_chunk_dispatch").size(), 1u);
  }
}

// An interval cut takes exactly one interval of new audio with min(overlap, done) before
// it; after a pause cut the next chunk has no overlap.
TEST(ChunkDispatcher, IntervalCutsCarryTheOverlapExceptAfterAPause) {
  DispatcherRig rig(32000, 16000);
  auto audio = numbered(0, 120000);
  // Only 10000 samples are done, fewer than the 16000 of overlap, so the overlap is clamped to
  // 10000 and starts at sample 0. The 40000 new samples are enough for one interval.
  rig.at(10000, 1);
  rig.record(std::vector<float>(audio.begin(), audio.begin() + 50000));
  ASSERT_TRUE(rig.dispatcher->tick());
  auto sent = rig.sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].chunk_idx, 1u);
  EXPECT_EQ(sent[0].samples, std::vector<float>(audio.begin(), audio.begin() + 42000));  // 10000 overlap + 32000
  EXPECT_FLOAT_EQ(sent[0].overlap_secs, 10000.0f / 16000.0f);
  EXPECT_EQ(rig.where().dispatched_samples, 42000u);
  EXPECT_TRUE(rig.where().next_overlaps);  // the final chunk, too, starts the overlap earlier
  EXPECT_EQ(rig.asked_from.back(), 0u);  // the copy starts where the overlap could

  // The worker is done; twice the interval has piled up: one interval is cut.
  rig.pending->store(0);
  // From 42000 there are 68000 new samples, but the cut ends at 42000 + 32000 = 74000. The full
  // overlap is available now, so the chunk starts at 42000 - 16000 = 26000 and holds 48000
  // samples.
  rig.record(std::vector<float>(audio.begin(), audio.begin() + 110000));
  ASSERT_TRUE(rig.dispatcher->tick());
  sent = rig.sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].samples, std::vector<float>(audio.begin() + 26000, audio.begin() + 74000));
  EXPECT_EQ(rig.asked_from.back(), 26000u);

  // A pause cut, then an interval cut without overlap.
  rig.pending->store(0);
  auto paused = std::vector<float>(audio.begin(), audio.begin() + 90400) + silence(9600);
  // The cursor is at 74000, so there are 26000 new samples: enough for a pause cut, too few for
  // the 32000 interval. That makes the pause the reason for this cut.
  rig.record(paused);
  ASSERT_TRUE(rig.dispatcher->tick());
  ASSERT_EQ(rig.sent().size(), 1u);
  EXPECT_EQ(rig.where().dispatched_samples, 100000u);
  EXPECT_FALSE(rig.where().next_overlaps);
  // Stands in for the worker finishing the chunk; a count left at 1 could make the next cut wait.
  rig.pending->store(0);
  // The numbering goes on from 100000, so each new sample still tells its absolute position. With
  // 40000 new samples the interval cuts 100000 to 132000, and no sample from before the pause cut
  // comes along.
  auto longer = paused + numbered(100000, 40000);
  rig.record(longer);
  ASSERT_TRUE(rig.dispatcher->tick());
  sent = rig.sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].overlap_secs, 0.0f);
  EXPECT_EQ(sent[0].samples, std::vector<float>(longer.begin() + 100000, longer.begin() + 132000));
}

// With a chunk in flight the cut waits and is recorded as a rejected candidate; a very
// quiet short pause chunk is deferred without moving the cursor.
TEST(ChunkDispatcher, PendingAndLowSignalCandidatesAreRejected) {
  struct Case {
    const char* name;
    uint64_t pending;
    std::vector<float> recording;
    const char* reason;
  };
  const Case cases[] = {
      {"a chunk in flight", 1, tone(30000, 0.3f) + silence(9600), "pending_background_limit"},
      {"quiet and short", 0, tone(30000, 0.003f) + silence(9600), "vad_short_deferred_low_signal"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DispatcherRig rig(kPauseOnly, 16000);
    rig.pending->store(c.pending);
    rig.record(c.recording);
    ASSERT_TRUE(rig.dispatcher->tick());
    EXPECT_TRUE(rig.sent().empty());
    // The cursor stays at 0, so the rejected audio is not lost: a later tick finds it again,
    // together with whatever was recorded since.
    EXPECT_EQ(rig.where().dispatched_samples, 0u);
    auto candidates = rig.log.records("chunk_candidate");
    ASSERT_EQ(candidates.size(), 1u);
    EXPECT_EQ(candidates[0]["accepted"], false);
    EXPECT_EQ(candidates[0]["decision_reason"], c.reason);
    EXPECT_EQ(candidates[0]["pending_chunks"], c.pending);
    EXPECT_EQ(rig.stats->value.chunk_candidates_rejected, 1u);
    EXPECT_TRUE(rig.log.records("chunk_sent").empty());
  }
}

// A silent pause chunk is skipped for good: the cursor moves, no index is used, and the
// next accepted candidate writes first_chunk_dispatch again.
TEST(ChunkDispatcher, SilentPauseChunksAreDroppedAtTheirBounds) {
  struct Case {
    size_t samples;
    bool dropped;
  };
  // Mean square 2.5e-9: silent below 64001 samples only (4 s is too long for the RMS rule).
  for (const auto& c : {Case{64000, true}, Case{64001, false}}) {
    SCOPED_TRACE(c.samples);
    DispatcherRig rig(kPauseOnly, 16000);
    // The whole recording is quiet enough to count as a pause, so both sizes are cut. They differ
    // in whether the cut chunk is then thrown away.
    rig.record(constant(c.samples, 5e-5f));
    ASSERT_TRUE(rig.dispatcher->tick());
    EXPECT_EQ(rig.sent().size(), c.dropped ? 0u : 1u);
    EXPECT_EQ(rig.where().dispatched_samples, c.samples);
    EXPECT_EQ(rig.where().next_chunk_idx, c.dropped ? 0u : 1u);
    EXPECT_EQ(rig.log.records("chunk_sent").size(), 1u);  // written before the drop
    if (!c.dropped) continue;
    // The recording grows to 103600 samples while the cursor stands at 64000, which leaves 39600
    // new ones. The pending count is not reset here, so this cut goes through only if the dropped
    // chunk left it at zero.
    rig.record(constant(c.samples, 5e-5f) + tone(30000, 0.3f) + silence(9600));
    ASSERT_TRUE(rig.dispatcher->tick());
    auto sent = rig.sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].chunk_idx, 0u);
    EXPECT_EQ(sent[0].overlap_secs, 0.0f);
    EXPECT_EQ(sent[0].samples.size(), 39600u);
    EXPECT_EQ(rig.log.records("first_chunk_dispatch").size(), 2u);
  }
}

// The first recording has 39600 samples and ends in a pause, which would be cut for Parakeet v3,
// but here it stays below the 48000 interval. The second is exactly 48000 long and is cut by the
// interval alone.
TEST(ChunkDispatcher, OtherModelsCutAtIntervalsOnly) {
  DispatcherRig rig(48000, 8000, false);
  rig.record(tone(30000, 0.3f) + silence(9600));
  ASSERT_TRUE(rig.dispatcher->tick());
  EXPECT_TRUE(rig.sent().empty());
  rig.record(tone(38400, 0.3f) + silence(9600));
  ASSERT_TRUE(rig.dispatcher->tick());
  EXPECT_EQ(rig.sent().size(), 1u);
  EXPECT_TRUE(rig.log.records("chunk_candidate").empty());
  EXPECT_TRUE(rig.log.records("first_chunk_dispatch").empty());
  auto sent = rig.log.records("chunk_sent");
  ASSERT_EQ(sent.size(), 1u);
  // A mean square cannot be negative, so -1.0 cannot be mistaken for a measured energy.
  EXPECT_EQ(sent[0]["energy"], -1.0);
}

// Past the recorder's cap the copy starts late; offsets stay absolute.
TEST(ChunkDispatcher, OffsetsStayRightPastTheRecordingCap) {
  DispatcherRig rig(32000, 16000);
  const uint64_t first = 5'000'000;
  // The copy begins at 5000000 and the cursor is 20000 samples into it. The chunk starts 16000
  // before the cursor, at 5004000, which is index 4000 of the copy, and ends at 5052000. Using
  // absolute positions as indexes would run far past the 60000 samples held.
  rig.at(5'020'000, 3);
  rig.record(numbered(first, 60000), first);
  ASSERT_TRUE(rig.dispatcher->tick());
  EXPECT_EQ(rig.asked_from.back(), 5'004'000u);
  auto sent = rig.sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].samples, numbered(5'004'000, 48000));
  EXPECT_EQ(rig.where().dispatched_samples, 5'052'000u);
}

// The dispatcher ends when the recording is over, the recorder is gone or late, or the
// worker's end of the channel is gone.
TEST(ChunkDispatcher, EndsWithTheRecordingTheRecorderOrTheWorker) {
  for (auto outcome : {RecordingLook::Outcome::NoRecording, RecordingLook::Outcome::NoRecorder}) {
    DispatcherRig rig(32000, 16000);
    rig.look.outcome = outcome;
    EXPECT_FALSE(rig.dispatcher->tick());
  }
  DispatcherRig rig(32000, 16000);
  rig.record(tone(40000, 0.3f));
  // The 40000 new samples are due for an interval cut, so this tick has a chunk to send and nobody
  // to take it. A chunk that was not delivered must leave both the pending count and the cursor at
  // zero.
  rig.chunks.close();
  EXPECT_FALSE(rig.dispatcher->tick());
  EXPECT_EQ(rig.pending->load(), 0u);
  EXPECT_EQ(rig.where().dispatched_samples, 0u);
}

TEST(ChunkDispatcher, WarnsOfAStuckSessionOncePerMinuteFrom300Seconds) {
  DispatcherRig rig(kPauseOnly, 16000);
  // 1000 samples are too few for any cut, so the warning reports 0 chunks.
  rig.record(tone(1000, 0.3f));
  test_support::LogCapture logs;
  // Each value is a step, not a time. The warning is due at 300 and again at 360; 359 is 59 s
  // after the first and 390 is 30 s after the second, so neither adds one.
  for (int secs : {299, 1, 59, 1, 30}) {  // at 299, 300, 359, 360, 390
    rig.clock.advance(std::chrono::seconds(secs));
    rig.dispatcher->tick();
  }
  std::vector<std::string> warnings;
  for (const auto& m : logs.messages())
    if (m.find("possible stuck session") != std::string::npos) warnings.push_back(m);
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0], "[sampler] session_id=77 still running after 300s (0 chunks dispatched) — possible stuck "
                         "session (diagnostic)");
  EXPECT_NE(warnings[1].find("after 360s"), std::string::npos);
}

// --- the worker ----------------------------------------------------------------------------

// Answers each transcription with the next scripted result.
class ScriptedChunkEngine final : public DictationEngine {
 public:
  // Held while the worker takes an answer. The helpers that add answers do not take it, so a test
  // must script them before it starts the thread, and read calls after the join.
  std::mutex mutex;
  std::deque<Result<transcription::TranscriptionOutput>> answers;
  std::vector<size_t> calls;  // sample counts
  bool is_model_loaded() override { return true; }
  void start_background_load() override {}
  std::optional<std::string> current_model_id() override { return "parakeet-tdt-0.6b-v3"; }
  std::optional<models::ModelInfo> current_model_info() override { return std::nullopt; }
  Result<transcription::TranscriptionOutput> recognize_speech(std::span<const float> samples,
                                                            std::optional<context::AppTranscriptionContext>) override {
    std::lock_guard lock(mutex);
    calls.push_back(samples.size());
    // When the script runs out the engine answers with an empty text, not an error, so an
    // unplanned call shows up as an extra empty result or in calls.
    if (answers.empty()) return transcription::TranscriptionOutput{};
    auto a = std::move(answers.front());
    answers.pop_front();
    return a;
  }
  Status load_model(const std::string&) override { return ok(); }
  void maybe_unload_immediately(std::string_view) override {}
  void say(std::string text) { answers.push_back(transcription::TranscriptionOutput{std::move(text), {}, {}, {}, {}, {}}); }
  void fail(std::string error) { answers.push_back(tl::unexpected(Error{std::move(error)})); }
};

struct WorkerRig {
  ManualClock clock;
  TelemetryLog log{clock};
  std::shared_ptr<ScriptedChunkEngine> engine = std::make_shared<ScriptedChunkEngine>();
  std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<Guarded<ChunkTexts>> texts = std::make_shared<Guarded<ChunkTexts>>();
  std::shared_ptr<Guarded<ChunkSessionStats>> stats = std::make_shared<Guarded<ChunkSessionStats>>();
  std::shared_ptr<std::atomic<uint64_t>> pending = std::make_shared<std::atomic<uint64_t>>(0);
  std::shared_ptr<std::atomic<uint64_t>> failed = std::make_shared<std::atomic<uint64_t>>(0);
  std::mutex preview_mutex;
  std::vector<std::string> previews;
  // Optional so that a test can destroy the sender and so close the channel without an end marker.
  std::optional<ChunkChannel::Sender> tx;
  // Must be joined before the rig is destroyed, because the destructor of a joinable std::thread
  // ends the whole program.
  std::thread thread;

  void start(bool v3, std::string language = "de") {
    auto [s, r] = ChunkChannel::make();
    tx = std::move(s);
    ChunkWorkerState w;
    w.chunks = std::move(r);
    w.binding_id = "transcribe";
    w.selected_language = std::move(language);
    w.cancel_flag = cancel;
    w.chunk_texts = texts;
    w.engine = engine;
    w.telemetry = log.telemetry;
    w.stats = stats;
    w.pending_chunks = pending;
    w.final_chunk_candidate = std::make_shared<Guarded<FinalChunkCandidate>>();
    w.failed_chunks = failed;
    w.operation_id = 5;
    w.session_id = 77;
    w.is_parakeet_v3 = v3;
    w.emit_preview = [this](uint64_t, page_events::PreviewStage stage, const std::string& text) {
      // Runs on the worker's thread, hence the lock. The tests read previews without it, after the
      // join.
      std::lock_guard lock(preview_mutex);
      previews.push_back(std::string(json_name(stage)) + ": " + text);
    };
    w.clock = &clock;
    // The captures of a lambda that is not mutable are const, so a state captured by value could
    // not be moved out. Going through the pointer lets the worker take over the state, including
    // the receiver.
    thread = std::thread([w = std::make_shared<ChunkWorkerState>(std::move(w))] { run_chunk_worker(std::move(*w)); });
  }
  void send(uint64_t idx, size_t samples, bool is_final = false) {
    // Counted before the send, as the worker may finish the chunk at once. Counting afterwards
    // could let it subtract from zero, and the unsigned count would wrap around.
    pending->fetch_add(1);
    tx->send(AudioChunk{tone(samples, 0.2f), idx, 0.0f, is_final});
  }
  void end() {
    // The empty optional is the end marker. After the join the worker writes nothing more, so
    // tests can read its results without locks.
    tx->send(std::nullopt);
    thread.join();
  }
  // Waits until the worker has finished or deferred every chunk sent.
  bool settled() {
    // Polls for at most about 10 s (1000 × 10 ms), so a worker that hangs gives a false result
    // instead of blocking the test run.
    for (int i = 0; i < 1000 && pending->load() != 0; ++i) std::this_thread::sleep_for(10ms);
    return pending->load() == 0;
  }
  ChunkTexts stored() { return texts->value; }
};

TEST(ChunkWorkerConcurrency, StoresEachChunkAndCountsParakeetSessions) {
  WorkerRig rig;
  rig.engine->say("  eins zwei drei ");
  rig.engine->fail("engine broke");
  rig.engine->say("");
  rig.engine->say("vier fünf sechs sieben");
  rig.start(true);
  rig.send(0, 30000);
  rig.send(1, 30000);
  rig.send(2, 30000);
  rig.send(3, 20000, true);
  rig.end();
  // Texts are stored as the engine gave them, spaces included. The failed chunk 1 has no entry,
  // unlike chunk 2, which was transcribed to an empty text, and the failure does not stop the
  // chunks after it.
  EXPECT_EQ(rig.stored(), (ChunkTexts{{0, "  eins zwei drei "}, {2, ""}, {3, "vier fünf sechs sieben"}}));
  EXPECT_EQ(rig.failed->load(), 1u);
  EXPECT_EQ(rig.pending->load(), 0u);
  auto errors = rig.log.records("chunk_error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0]["chunk_idx"], 1);
  EXPECT_EQ(errors[0]["error"], "engine broke");
  const auto& st = rig.stats->value;
  // The failed chunk is left out of the count. The words are 3 + 0 + 4 = 7, and all three scripted
  // outputs come without word timestamps.
  EXPECT_EQ(st.total_chunks, 3u);
  EXPECT_EQ(st.output_words, 7u);
  EXPECT_EQ(st.empty_chunks, 1u);
  EXPECT_EQ(st.empty_nonfinal_chunks, 1u);
  EXPECT_EQ(st.final_chunk_words, 4u);
  EXPECT_EQ(st.final_chunk_samples, 20000u);
  EXPECT_EQ(st.chunks_without_word_timestamps, 3u);
  // The empty chunk leaves the preview as it was.
  EXPECT_EQ(rig.previews, (std::vector<std::string>{"recording: eins zwei drei", "recording: eins zwei drei",
                                                     "recording: eins zwei drei vier fünf sechs sieben"}));
}

TEST(ChunkWorkerConcurrency, OtherModelsStoreTheEngineTextAndTouchNoCounter) {
  WorkerRig rig;
  rig.engine->say("a");
  rig.start(false);
  // The text is stored under the chunk's own index, 3, although it is the first chunk to arrive.
  rig.send(3, 10000);
  rig.end();
  EXPECT_EQ(rig.stored(), (ChunkTexts{{3, "a"}}));
  EXPECT_EQ(rig.stats->value, ChunkSessionStats{});
}

// A doubtful chunk waits for the next one, which gives it right context; the end marker,
// a cancel and a closed channel each settle a waiting chunk their own way.
TEST(ChunkWorkerConcurrency, ADeferredChunkIsSettledByWhatComesNext) {
  enum class Next { Chunk, EndMarker, Cancel, Closed };
  struct Case {
    const char* name;
    Next next;
    ChunkTexts stored;
    uint64_t pending_after;
  };
  const Case cases[] = {
      {"a chunk", Next::Chunk, {{0, "bonjour à tous"}, {1, "merci beaucoup"}}, 0},
      {"the end marker", Next::EndMarker, {{0, "zorg blip wox"}}, 0},
      {"a cancel", Next::Cancel, {{0, "zorg blip wox"}}, 1},
      {"a closed channel", Next::Closed, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WorkerRig rig;
    rig.engine->say("zorg blip wox");       // chunk 0: reads like no language, deferred
    rig.engine->say("bonjour à tous");      // its retry with both neighbours
    rig.engine->say("merci beaucoup");      // chunk 1
    rig.start(true, "fr");
    rig.send(0, 32000);
    // Chunk 0 must already be waiting before the next event. Otherwise the cancel could reach the
    // worker before that chunk was transcribed, and the case would test something else.
    ASSERT_TRUE(rig.settled());
    switch (c.next) {
      case Next::Chunk:
        rig.send(1, 4000);
        rig.end();
        break;
      case Next::EndMarker:
        rig.end();
        break;
      case Next::Cancel:
        // The flag is set before the send, so the worker sees it when chunk 1 wakes it. No end
        // marker follows: the worker has to stop by itself. Chunk 1 stays uncounted as done, which
        // is why one chunk is still pending afterwards.
        rig.cancel->store(true);
        rig.send(1, 4000);
        rig.thread.join();
        break;
      case Next::Closed:
        // Destroying the sender closes the channel with no end marker. The waiting chunk's text is
        // then not stored, while the end marker and the cancel both keep its first text.
        rig.tx.reset();
        rig.thread.join();
        break;
    }
    EXPECT_EQ(rig.stored(), c.stored);
    EXPECT_EQ(rig.pending->load(), c.pending_after);
    auto retries = rig.log.records("chunk_retry");
    ASSERT_GE(retries.size(), 1u);
    EXPECT_EQ(retries[0]["retry_reason"], "deferred_waiting_for_right_context");
    // Chunk 1 has just 4000 samples, so all of it serves as right context: 32000 + 4000 = 36000.
    // The retry comes before chunk 1 gets its own transcription, and its better text replaces the
    // first one.
    if (c.next == Next::Chunk) {
      // The retry ran on the deferred chunk with the start of the next one after it.
      EXPECT_EQ(rig.engine->calls, (std::vector<size_t>{32000, 36000, 4000}));
      EXPECT_EQ(rig.stats->value.total_chunks, 1u);  // the deferred chunk is never counted
    }
  }
}

TEST(ChunkWorkerConcurrency, ThePreviewListsChunksInOrderAndStopsAt240Characters) {
  Guarded<ChunkTexts> texts;
  std::vector<std::string> previews;
  PreviewEmitter emit = [&](uint64_t, page_events::PreviewStage, const std::string& t) { previews.push_back(t); };
  // Chunks arrive as 2, 0, 1, yet the preview follows the index. A blank text adds no extra space
  // but still emits a preview, and a second text for index 1 replaces the blank one.
  push_chunk_text(texts, emit, 1, 2, "drei");
  push_chunk_text(texts, emit, 1, 0, " eins ");
  push_chunk_text(texts, emit, 1, 1, "\t");
  push_chunk_text(texts, emit, 1, 1, "zwei");
  EXPECT_EQ(previews, (std::vector<std::string>{"drei", "eins drei", "eins drei", "eins zwei drei"}));

  Guarded<ChunkTexts> long_texts;
  previews.clear();
  // In UTF-8 an ä takes two bytes, so this text has 130 characters but 260 bytes. A limit counted
  // in bytes would stop after 120 of them and never reach the second chunk.
  std::string umlauts;
  for (int i = 0; i < 130; ++i) umlauts += "ä";
  push_chunk_text(long_texts, emit, 1, 0, umlauts);
  push_chunk_text(long_texts, emit, 1, 1, umlauts);
  ASSERT_EQ(previews.size(), 2u);
  std::string expected = umlauts + " ";
  for (int i = 0; i < 109; ++i) expected += "ä";
  EXPECT_EQ(previews[1], expected);  // 130 + 1 + 109 = 240 characters
}

}  // namespace
}  // namespace quillora::dictation
