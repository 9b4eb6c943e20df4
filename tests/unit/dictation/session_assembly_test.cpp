/*
 * Checks how a stopped dictation becomes one text: assemble_session_text joins the dispatcher,
 * sends the audio after the last cut as a final chunk, ends the chunk channel, joins the worker
 * and joins the stored texts. The AssemblyRig tests replace both threads with callbacks that log
 * their calls and write into state shared with the session, so the order of events can be
 * scripted. The seam table instead sends scripted transcripts through the real worker first.
 * Sample counts are at 16 kHz, so 16000 samples are one second, and telemetry is checked beside
 * the returned text.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "dictation/chunk_worker.h"
#include "dictation/overlap_trimming.h"
#include "dictation/session_assembly.h"
#include "transcription/word_measures.h"
#include "unit/dictation/chunk_test_support.h"

namespace quillora::dictation {
namespace {

using namespace chunk_test;
using Pairs = std::vector<std::pair<uint64_t, std::string>>;

// A stopped session whose threads are scripted: what the "worker" stores and whether it
// still listens.
struct AssemblyRig {
  TelemetryLog log;
  ChunkingSession session;
  // Shared with the input, so a test can fill the counters through the rig and the assembly sees
  // them.
  std::shared_ptr<Guarded<ChunkSessionStats>> stats = std::make_shared<Guarded<ChunkSessionStats>>();
  // Holds one entry per callback in call order; a send is entered even when the worker is gone.
  std::vector<std::string> calls;
  std::vector<AudioChunk> sent;
  // When true, send refuses chunks: it returns false, stores no text and leaves the pending count
  // alone.
  bool worker_gone = false;
  std::string final_text;  // what the worker stores for the final chunk

  explicit AssemblyRig(bool v3 = true) {
    // The session id doubles as the start time in milliseconds. Set 2000 ms before the test
    // clock's present, it makes the closing record report a wall clock of exactly 2000.
    session.session_id = log.clock.now_ms() - 2000;
    session.is_parakeet_v3 = v3;
    session.telemetry = log.telemetry;
  }
  void store(Pairs pairs) { session.chunk_texts->value = std::move(pairs); }
  // Sets the absolute sample index up to which audio was cut and the index of the next chunk. The
  // cursor's third value, whether the last cut fell inside speech, is left at its default; a test
  // that needs it assigns the cursor directly.
  void cursor(uint64_t dispatched, uint64_t next) { session.cursor->value = {dispatched, next}; }

  // Builds the input for one assembly. The callbacks capture the rig, which must outlive the call.
  // The session is copied, so plain fields such as chunk_overlap_samples have to be set first,
  // while texts, cursor and counters sit behind shared pointers and can still be changed through
  // the rig afterwards.
  SessionAssemblyInput input() {
    SessionAssemblyInput in;
    in.session = session;
    in.stats = stats;
    in.join_dispatcher = [this] { calls.push_back("join dispatcher"); };
    // Stands in for both the channel and the worker: a chunk is handled at once, and an empty
    // optional means that no more chunks follow. The return value tells the assembly whether
    // anyone took the chunk.
    in.send = [this](std::optional<AudioChunk> chunk) {
      calls.push_back(chunk ? "send final" : "send end");
      if (worker_gone) return false;
      if (chunk) {
        // The worker's side of the pending count. The assembly counts the final chunk before
        // sending it, so taking one off here brings the count back to where it was.
        session.pending_chunks->fetch_sub(1);
        session.chunk_texts->value.emplace_back(chunk->chunk_idx, final_text);
        sent.push_back(std::move(*chunk));
      }
      return true;
    };
    in.join_worker = [this] { calls.push_back("join worker"); };
    return in;
  }
};

struct JoinCase {
  const char* name;
  bool v3;
  // In the order the worker stored them, which need not be the order of their indices.
  Pairs stored;
  std::string expected;
  // The two positions count the texts left after empty ones are dropped, not the stored indices:
  // in "empty texts dropped first" the texts of chunks 1 and 3 are reported as 0 and 1. Rows for
  // the other model expect no event even where words are removed.
  std::vector<std::array<uint64_t, 3>> events;  // left, right, words removed
};

TEST(SessionAssembly, JoinsTextsInChunkOrderAndDropsRepeatedWords) {
  const JoinCase cases[] = {
      {"nothing stored", true, {}, "", {}},
      {"one text is kept as it is", true, {{0, " hello"}}, " hello", {}},
      {"one text, other model", false, {{0, " hello"}}, " hello", {}},
      {"sorted by chunk index", true, {{1, "blue car"}, {0, "i saw the"}}, "i saw the blue car", {}},
      {"repeated run removed", true, {{0, "I like the red"}, {1, "The red car"}}, "I like the red car", {{0, 1, 2}}},
      // Without a record a text is taken to hold its overlap: a lone article repeated at
      // the seam is the overlap's copy.
      {"lone article of the overlap removed", true, {{0, "we went to the"}, {1, "The store"}}, "we went to the store",
       {{0, 1, 1}}},
      // A join changes only the repeated words it removes, and raises the first word after
      // a sentence that ends with "!", "?" or "…".
      {"German nouns keep their capital", true, {{0, "Wir gehen nach"}, {1, "Hause jetzt"}},
       "Wir gehen nach Hause jetzt", {}},
      {"after an exclamation", true, {{0, "Stop!"}, {1, "then go"}}, "Stop! Then go", {}},
      {"after a question", true, {{0, "Kommst du?"}, {1, "ja, gleich"}}, "Kommst du? Ja, gleich", {}},
      {"after an ellipsis", true, {{0, "Warte…"}, {1, "und schau"}}, "Warte… Und schau", {}},
      {"after the mark of a removed repeat", true, {{0, "we said stop"}, {1, "stop! then go"}},
       "we said stop! Then go", {{0, 1, 1}}},
      {"a protected word stays as it is", true, {{0, "Stop!"}, {1, "iPhone first"}}, "Stop! iPhone first", {}},
      {"after a full stop, a capital", true, {{0, "It costs 5."}, {1, "And more"}}, "It costs 5. And more", {}},
      {"after a full stop, lower case", true, {{0, "It costs 5."}, {1, "20 dollars"}}, "It costs 5. 20 dollars", {}},
      {"after an abbreviation", true, {{0, "apples, pears etc."}, {1, "and more"}}, "apples, pears etc. and more",
       {}},
      {"after a comma", true, {{0, "first,"}, {1, "Second"}}, "first, Second", {}},
      {"other model: its own case", false, {{0, "Stop!"}, {1, "then go"}}, "Stop! then go", {}},
      {"marks of a removed repeat stay", true, {{0, "we met at the station"}, {1, "station, then we left"}},
       "we met at the station, then we left", {{0, 1, 1}}},
      {"marks of a removed repeat, other model", false, {{0, "we met at the station"}, {1, "the station. Then"}},
       "we met at the station. Then", {}},
      {"whole text repeated", true, {{0, "Hello world"}, {1, "hello world"}}, "Hello world", {{0, 1, 2}}},
      {"empty texts dropped first", true, {{0, ""}, {1, "hello there"}, {2, ""}, {3, "there world"}},
       "hello there world", {{0, 1, 1}}},
      {"only empty texts", true, {{0, ""}, {1, ""}}, "", {}},
      {"other model", false, {{0, "a b c"}, {1, "b c d"}}, "a b c d", {}},
      {"other model, empty first", false, {{0, ""}, {1, "x"}}, " x", {}},
      {"equal indices keep their order", false, {{1, "b"}, {0, "a"}, {1, "c"}}, "a b c", {}},
  };
  for (const auto& c : cases) {
    AssemblyRig rig(c.v3);
    rig.store(c.stored);
    // With no recording there is no tail to send, so the result rests on the stored texts alone.
    const auto result = assemble_session_text(rig.input(), std::vector<float>{});
    EXPECT_EQ(result.text, c.expected) << c.name;
    // Empty texts count as chunks too, even where the join drops them.
    EXPECT_EQ(result.chunk_count, c.stored.size()) << c.name;
    const auto events = rig.log.records("assembly_event");
    // Has to be fatal, because the loop below indexes both lists by the same position.
    ASSERT_EQ(events.size(), c.events.size()) << c.name;
    for (size_t i = 0; i < events.size(); ++i) {
      EXPECT_EQ(events[i]["assembly_step"], "deduplicate_boundary");
      EXPECT_EQ(events[i]["left_chunk_idx"], c.events[i][0]) << c.name;
      EXPECT_EQ(events[i]["right_chunk_idx"], c.events[i][1]) << c.name;
      EXPECT_EQ(events[i]["words_removed"], c.events[i][2]) << c.name;
      EXPECT_EQ(events[i]["decision_reason"], "boundary_overlap_detected");
    }
    const auto end = rig.log.records("session_end");
    ASSERT_EQ(end.size(), 1u);
    EXPECT_EQ(end[0]["total_chunks"], c.stored.size());
    // Counted on the joined text, so words removed at a seam are not in it.
    EXPECT_EQ(end[0]["assembled_word_count"], transcription::whitespace_words(c.expected).size());
    EXPECT_EQ(rig.log.records("session_text_stage").at(0)["stage"], "assembled_chunks");
  }
}

// The word a cut falls into, heard whole only by the chunk that starts the overlap before
// the cut, is in the assembled text once.
TEST(SessionAssembly, TheWordACutFallsIntoIsKept) {
  ChunkRig chunks;
  // 230400 samples are 14.4 s, and "farmers" starts at 13.73 s, shortly before the cut.
  const auto first = trim_chunk_overlap(chunks.session(), ChunkFacts{0, 230400, 0.0f, false}, audio(230400),
                                        timed("and the farmers", {{"and", 13.05f}, {"the", 13.40f}, {"farmers", 13.73f}}),
                                        1);
  // 246400 samples are 15.4 s, of which the first second is overlap, so this chunk starts at 13.4
  // s. Its "farmers" at 0.33 s is therefore also at 13.73 s on the session's clock: the same word
  // heard by both chunks.
  const auto second = trim_chunk_overlap(
      chunks.session(), ChunkFacts{1, 246400, 1.0f, false}, audio(246400),
      timed("farmers gather their tools", {{"farmers", 0.33f}, {"gather", 0.93f}, {"their", 1.31f}, {"tools", 1.70f}}),
      1);
  // This rig has a session of its own, so only the trimmed texts reach the assembly, without any
  // seam record from the trimming.
  AssemblyRig rig;
  rig.store({{0, first.text}, {1, second.text}});
  EXPECT_EQ(assemble_session_text(rig.input(), std::vector<float>{}).text, "and the farmers gather their tools");
}

// An engine that answers each chunk by its length (a retry, longer or shorter, hears
// nothing), so that the worker's retries cannot take another chunk's answer.
class AnswerByLength final : public chunk_test::LoadedEngine {
 public:
  // Keyed by sample count, so the chunks of one case need different lengths; with equal ones the
  // later answer would replace the earlier.
  std::map<size_t, transcription::TranscriptionOutput> answers;
  Result<transcription::TranscriptionOutput> recognize_speech(std::span<const float> samples,
                                                            std::optional<context::AppTranscriptionContext>) override {
    const auto it = answers.find(samples.size());
    // The answer is copied and stays in the map, so asking again with the same length gives the
    // same words.
    return it == answers.end() ? said("") : it->second;
  }
};

// One chunk and what the engine hears in it. Word times in the output count from the start of the
// chunk, overlap included.
struct HeardChunk {
  ChunkFacts facts;
  transcription::TranscriptionOutput output;
};

// Two chunks through the real worker (overlap trim, seam record, filters and retries) and
// the real assembly.
std::string dictate_chunks(bool v3, const std::vector<HeardChunk>& chunks) {
  auto engine = std::make_shared<AnswerByLength>();
  // Filled before the worker exists, because the map has no lock against an engine call running at
  // the same time.
  for (const auto& c : chunks) engine->answers[c.facts.sample_count] = c.output;
  ChunkingSession session;
  session.is_parakeet_v3 = v3;
  chunk_test::ChunkWorkerRig worker(session, engine);
  for (const auto& c : chunks)
    worker.send(AudioChunk{audio(c.facts.sample_count), c.facts.chunk_idx, c.facts.overlap_secs, c.facts.is_final});
  // An empty recording leaves no tail, so no final chunk joins the scripted ones.
  return worker.assemble(std::span<const float>());
}

struct SeamCase {
  const char* name;
  bool v3;
  std::vector<HeardChunk> chunks;
  std::string expected;
};

// A word at a seam goes only when both chunks heard the same word at the same time (their
// word times, on the session's clock, meet), or when the later text still holds its
// overlap and repeats the end of the earlier one; a word said twice stays. The first
// chunk is 14.4 s long; the second starts its overlap before the cut at 14.4 s.
TEST(SessionAssembly, SeamsDropOnlyWhatTheOverlapGaveTwice) {
  const ChunkFacts first{0, 230400, 0.0f, false};
  const ChunkFacts second{1, 246400, 1.0f, false};  // from 13.4 s
  // The 16 samples more than in the first chunk keep the two lengths apart for AnswerByLength;
  // with the same length both chunks would get one answer.
  const ChunkFacts after_pause{1, 230416, 0.0f, false};  // from 14.4 s: a cut at a pause has no overlap
  const ChunkFacts text_joined{1, 254400, 1.5f, false};  // from 12.9 s
  // To check a timed row, add the second chunk's start to its word times. In the first row "die"
  // at 0.40 s is at 13.80 s, where the first chunk heard it too, so it goes; the next "die" at
  // 0.90 s is at 14.30 s, after the earlier one ended at 14.10 s, so it stays. Rows without word
  // times compare words only: "sobre el" ends one text and starts the next, so that run of two
  // goes and the second "el" remains.
  const SeamCase cases[] = {
      {"a word said twice across the cut",
       true,
       {{first, timed("und die", {{"und", 13.05f, 13.30f}, {"die", 13.80f, 14.10f}})},
        {second, timed("die die Katze", {{"die", 0.40f, 0.70f}, {"die", 0.90f, 1.20f}, {"Katze", 1.30f, 1.80f}})}},
       "und die die Katze"},
      {"the repeat starts exactly at the cut",
       true,
       {{first, timed("und die", {{"und", 13.05f, 13.30f}, {"die", 13.90f, 14.40f}})},
        {second, timed("die die Katze", {{"die", 0.50f, 1.00f}, {"die", 1.00f, 1.30f}, {"Katze", 1.40f, 1.90f}})}},
       "und die die Katze"},
      {"the repeat just inside the overlap, both heard before the cut",
       true,
       {{first, timed("und die die", {{"und", 13.05f, 13.30f}, {"die", 13.50f, 13.80f}, {"die", 14.25f, 14.40f}})},
        {second, timed("die die Katze", {{"die", 0.10f, 0.40f}, {"die", 0.85f, 1.15f}, {"Katze", 1.30f, 1.80f}})}},
       "und die die Katze"},
      {"the same word heard by both chunks at the same time",
       true,
       {{first, timed("und die", {{"und", 13.05f, 13.30f}, {"die", 14.20f, 14.40f}})},
        {second, timed("die Katze", {{"die", 0.80f, 1.10f}, {"Katze", 1.30f, 1.80f}})}},
       "und die Katze"},
      {"a lone article heard by both at the same time",
       true,
       {{first, timed("sobre el", {{"sobre", 13.40f, 13.80f}, {"el", 14.25f, 14.40f}})},
        {second, timed("el tejado.", {{"el", 0.85f, 1.05f}, {"tejado", 1.10f, 1.60f}, {".", 1.60f, 1.60f}})}},
       "sobre el tejado."},
      {"a lone article said twice",
       true,
       {{first, timed("sobre el", {{"sobre", 13.40f, 13.80f}, {"el", 13.90f, 14.05f}})},
        {second, timed("el el tejado.", {{"el", 0.50f, 0.65f}, {"el", 0.90f, 1.10f}, {"tejado.", 1.20f, 1.70f}})}},
       "sobre el el tejado."},
      {"case and marks differ at the seam: the earlier mark stays",
       true,
       {{first, timed("Ja, ja,", {{"Ja,", 13.60f, 13.80f}, {"ja,", 14.20f, 14.40f}})},
        {second, timed("Ja, die kenne ich.", {{"Ja,", 0.80f, 1.05f}, {"die", 1.20f, 1.40f}, {"kenne", 1.50f, 1.80f},
                                                {"ich.", 1.90f, 2.10f}})}},
       "Ja, ja, die kenne ich."},
      {"no word times: the mark of a dropped word carries over",
       true,
       {{first, timed("Ja ja", {{"Ja", 13.60f, 13.80f}, {"ja", 14.20f, 14.40f}})}, {second, said("JA, die kenne ich.")}},
       "Ja ja, die kenne ich."},
      {"no overlap after a pause: a word said again stays",
       true,
       {{first, timed("und die", {{"und", 13.05f, 13.30f}, {"die", 13.90f, 14.20f}})},
        {after_pause, timed("die Katze", {{"die", 0.10f, 0.40f}, {"Katze", 0.50f, 1.00f}})}},
       "und die die Katze"},
      {"no word times: the text holding its overlap loses the repeated run",
       true,
       {{first, timed("wir sahen und die", {{"wir", 12.2f, 12.4f}, {"sahen", 12.5f, 12.9f}, {"und", 13.6f, 13.8f},
                                              {"die", 14.0f, 14.3f}})},
        {second, said("und die Katze")}},
       "wir sahen und die Katze"},
      {"text-joined: a lone article the overlap gave twice",
       false,
       {{first, said("solo se oía la lluvia sobre el")}, {text_joined, said("el tejado.")}},
       "solo se oía la lluvia sobre el tejado."},
      {"text-joined: the later chunk heard the repeat whole",
       false,
       {{first, said("la lluvia sobre el")}, {text_joined, said("sobre el el tejado.")}},
       "la lluvia sobre el el tejado."},
      {"text-joined: case and marks differ",
       false,
       {{first, said("und die")}, {text_joined, said("Die, Katze schläft.")}},
       "und die, Katze schläft."},
  };
  for (const auto& c : cases) EXPECT_EQ(dictate_chunks(c.v3, c.chunks), c.expected) << c.name;
}

// One recording and cursor, with the final chunk expected from them. The cursor counts from the
// start of the session, whereas chunk_begin counts from the first sample handed in.
struct FinalCase {
  const char* name;
  bool v3;
  uint64_t first_sample;  // absolute index of the first sample handed in
  size_t recorded;
  // Absolute index of the last cut; audio from here on is in no chunk yet.
  uint64_t dispatched;
  // The overlap the session is set to; overlap_samples below is what the chunk can really carry.
  uint64_t overlap;
  bool sent;
  size_t chunk_begin;  // in the samples handed in
  size_t chunk_size;
  float overlap_secs;
  uint64_t overlap_samples;
};

TEST(SessionAssembly, SendsTheUncoveredTailAsTheFinalChunk) {
  // A chunk needs at least 8000 samples, half a second. For the other model the overlap is cut
  // short where audio ends: a cut at 10000 leaves 10000 of the 24000 wanted, or 0.625 s. With
  // audio kept from 1000000 and a cut at 1000500, only 500 samples remain, or 0.03125 s. Parakeet
  // rows carry no overlap, since their cursor does not mark a cut in speech.
  const FinalCase cases[] = {
      {"7999 samples stay", true, 0, 107999, 100000, 16000, false, 0, 0, 0, 0},
      {"8000 samples go, no overlap", true, 0, 108000, 100000, 16000, true, 100000, 8000, 0.0f, 0},
      {"other model: overlap up to the cut", false, 0, 30000, 10000, 24000, true, 0, 30000, 0.625f, 10000},
      {"other model: full overlap", false, 0, 60000, 40000, 24000, true, 16000, 44000, 1.5f, 24000},
      {"nothing dispatched yet", true, 0, 20000, 0, 16000, true, 0, 20000, 0.0f, 0},
      // The cursor past the end of the recording (a shorter recording than the cuts):
      // nothing is sent and nothing is read outside it.
      {"cursor past the end", true, 0, 20000, 50000, 16000, false, 0, 0, 0, 0},
      {"cursor past the end, other model", false, 0, 20000, 50000, 24000, false, 0, 0, 0, 0},
      // A recording longer than the recorder keeps: offsets are absolute.
      {"kept audio starts later", true, 1000000, 100000, 1090000, 16000, true, 90000, 10000, 0.0f, 0},
      {"overlap reaches before the kept audio", false, 1000000, 100000, 1000500, 24000, true, 0, 100000,
       0.03125f, 500},
      {"cut before the kept audio", true, 1000000, 100000, 900000, 16000, true, 0, 100000, 0.0f, 0},
  };
  for (const auto& c : cases) {
    AssemblyRig rig(c.v3);
    rig.session.chunk_overlap_samples = c.overlap;
    rig.cursor(c.dispatched, 6);
    rig.final_text = "tail words";
    std::vector<float> recording(c.recorded);
    // A ramp that repeats after 1000 samples, so a slice shifted by less than that fails the
    // comparison. Its highest value, 999 / 4000, is the peak expected below; even the shortest
    // chunk sent, 8000 samples, holds whole ramps.
    for (size_t i = 0; i < recording.size(); ++i) recording[i] = static_cast<float>(i % 1000) / 4000.0f;
    SessionAssemblyInput in = rig.input();
    in.first_sample = c.first_sample;
    const auto result = assemble_session_text(std::move(in), recording);
    // The whole recording comes back, whether or not a tail was sent.
    EXPECT_EQ(result.samples, recording) << c.name;
    const auto records = rig.log.records("chunk_sent");
    if (!c.sent) {
      EXPECT_TRUE(rig.sent.empty()) << c.name;
      EXPECT_TRUE(records.empty()) << c.name;
      // The end is sent even without a final chunk, and before the worker is joined, since it
      // tells the worker that nothing more will come.
      EXPECT_EQ(rig.calls, (std::vector<std::string>{"join dispatcher", "send end", "join worker"})) << c.name;
      continue;
    }
    // The worker is joined before the texts are read; otherwise the text of the final chunk could
    // be missing from the result.
    EXPECT_EQ(rig.calls, (std::vector<std::string>{"join dispatcher", "send final", "send end", "join worker"}))
        << c.name;
    ASSERT_EQ(rig.sent.size(), 1u) << c.name;
    const auto& chunk = rig.sent[0];
    EXPECT_EQ(chunk.chunk_idx, 6u);
    EXPECT_TRUE(chunk.is_final);
    EXPECT_EQ(chunk.overlap_secs, c.overlap_secs) << c.name;
    EXPECT_EQ(chunk.samples, std::vector<float>(recording.begin() + static_cast<std::ptrdiff_t>(c.chunk_begin),
                                                recording.begin() + static_cast<std::ptrdiff_t>(c.chunk_begin + c.chunk_size)))
        << c.name;
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["flush_type"], "final");
    EXPECT_EQ(records[0]["chunk_idx"], 6);
    // Counts the whole chunk with its overlap: in "other model: full overlap" that is 44000,
    // although only 20000 samples lie past the cut.
    EXPECT_EQ(records[0]["new_samples"], c.chunk_size) << c.name;
    // The absolute end of the recording, including audio from before the part handed in.
    EXPECT_EQ(records[0]["total_samples"], c.first_sample + c.recorded) << c.name;
    EXPECT_EQ(records[0]["energy"], -1.0);
    EXPECT_EQ(records[0]["overlap_samples"], c.overlap_samples) << c.name;
    EXPECT_GT(records[0]["rms"].get<double>(), 0.0);
    EXPECT_NEAR(records[0]["peak"].get<double>(), 999.0 / 4000.0, 1e-6);
    // The worker's text for it is part of the result.
    EXPECT_EQ(result.chunk_count, 1u);
    EXPECT_EQ(result.text, "tail words");  // a single text is kept as it is
    // Back at zero: the assembly added the final chunk and the scripted worker took it off.
    EXPECT_EQ(rig.session.pending_chunks->load(), 0u);
  }
}

// A Parakeet V3 final chunk starts the overlap earlier when the last cut fell inside
// speech (the word it cut is heard whole there), and at the cut after a pause.
TEST(SessionAssembly, AParakeetFinalChunkAfterACutInSpeechCarriesTheOverlap) {
  for (const bool in_speech : {true, false}) {
    AssemblyRig rig;
    rig.session.chunk_overlap_samples = 16000;
    // The third value says whether the last cut fell inside speech.
    rig.session.cursor->value = {100000, 6, in_speech};
    const std::vector<float> recording(104000, 0.1f);  // 0.25 s after the cut: sent only with the overlap
    assemble_session_text(rig.input(), recording);
    // After a pause only the 4000 samples past the cut count, fewer than the 8000 a chunk needs,
    // so this audio is left out.
    if (!in_speech) {
      EXPECT_TRUE(rig.sent.empty());
      continue;
    }
    ASSERT_EQ(rig.sent.size(), 1u);
    // 16000 samples of overlap and 4000 new ones. The minimum length is held against this sum, or
    // the tail would be dropped here too.
    EXPECT_EQ(rig.sent[0].samples.size(), 20000u);
    EXPECT_EQ(rig.sent[0].overlap_secs, 1.0f);
    EXPECT_EQ(rig.log.records("chunk_sent").at(0)["overlap_samples"], 16000);
  }
}

TEST(SessionAssembly, ReadsTheCursorOnlyAfterTheDispatcherEnded) {
  AssemblyRig rig;
  SessionAssemblyInput in = rig.input();
  // Replaces the logging callback, so the cut at 16000 exists only once the dispatcher was joined.
  // A cursor read earlier would miss it and send the wrong samples under the wrong index.
  in.join_dispatcher = [&] { rig.cursor(16000, 1); };  // its last cut lands while it is joined
  const auto result = assemble_session_text(std::move(in), std::vector<float>(24000, 0.1f));
  ASSERT_EQ(rig.sent.size(), 1u);
  // 24000 recorded less 16000 already cut, just enough for a chunk.
  EXPECT_EQ(rig.sent[0].samples.size(), 8000u);
  EXPECT_EQ(rig.sent[0].chunk_idx, 1u);
}

TEST(SessionAssembly, AGoneWorkerCostsOnlyTheTail) {
  AssemblyRig rig;
  rig.worker_gone = true;
  // Stored before the worker went away, so it has to survive the failed send.
  rig.store({{0, "kept words"}});
  rig.session.failed_chunks->store(2);
  rig.session.pending_chunks->store(1);  // a chunk the worker never finished
  const auto result = assemble_session_text(rig.input(), std::vector<float>(16000, 0.1f));
  // The refused tail must not stay counted as pending: only the chunk that was pending before is
  // left.
  EXPECT_EQ(rig.session.pending_chunks->load(), 1u);
  EXPECT_EQ(result.text, "kept words");
  // The tail that could not be sent is not added to the failures counted earlier.
  EXPECT_EQ(result.failed_chunks, 2u);
  EXPECT_EQ(rig.log.records("session_end").at(0)["failed_chunks"], 2);
}

TEST(SessionAssembly, CountersAndClosingRecord) {
  for (const bool v3 : {true, false}) {
    AssemblyRig rig(v3);
    rig.store({{0, "one two"}, {1, "three"}});
    rig.stats->value.total_chunks = 2;
    // Deliberately wrong: the snapshot must replace it with the word count of the joined text,
    // which is 3, and leave the other counters as they are.
    rig.stats->value.output_words = 99;
    rig.stats->value.chunk_candidates_sent = 2;
    auto in = rig.input();
    auto sentinel = std::make_shared<int>(0);
    // Watches the sentinel without keeping it alive, so it expires when the last copy of the send
    // callback is destroyed.
    std::weak_ptr<int> channel = sentinel;
    in.send = [sentinel](std::optional<AudioChunk>) { return true; };
    // Drops the test's own reference; from here on only the callback holds the sentinel.
    sentinel.reset();
    // The input has to be moved in. A copy would leave the callback alive in this scope, and the
    // sentinel with it.
    const auto result = assemble_session_text(std::move(in), std::vector<float>{});
    EXPECT_TRUE(channel.expired()) << "the chunk channel is released";
    if (v3) {
      ASSERT_TRUE(result.stats_snapshot);
      EXPECT_EQ(result.stats_snapshot->output_words, 3u);
      EXPECT_EQ(result.stats_snapshot->total_chunks, 2u);
      EXPECT_EQ(result.stats_snapshot->chunk_candidates_sent, 2u);
    } else {
      // The snapshot is made for Parakeet V3 sessions only, although the counters were filled here
      // as well.
      EXPECT_FALSE(result.stats_snapshot);
    }
    const auto end = rig.log.records("session_end").at(0);
    EXPECT_EQ(end["duration_samples"], 0);
    EXPECT_EQ(end["duration_secs"], 0.0);
    // An empty recording gives a plain zero here, while the wall clock still shows the 2000 ms set
    // by the rig.
    EXPECT_EQ(end["realtime_factor"], 0.0);
    EXPECT_EQ(end["wall_clock_ms"], 2000);
    // The record holds a fixed marker in place of the dictated words.
    EXPECT_EQ(end["assembled_preview"], "[redacted]");
  }
}

}  // namespace
}  // namespace quillora::dictation
