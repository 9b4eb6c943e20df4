/*
 * Tests for recognising a long file as a series of pieces, and for cancelling that work. A file is
 * written from generated samples, opened as an AudioPieceReader and passed to recognize_in_pieces
 * with a scripted recognizer that records each piece and the stop signal it came with. The tests
 * then check where the cuts fall, how the answers are merged onto the file's own timeline and what
 * progress is reported. Cancelling is tried from inside a piece, before the start, and from
 * another thread through the job list. The job list is also tested alone.
 */
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>

#include <gtest/gtest.h>

#include "history/audio_import.h"
#include "history/audio_pieces.h"
#include "test_support/temp_dir.h"
#include "transcription/wav_encoding.h"

namespace quillora::history {
namespace {

namespace fs = std::filesystem;
using transcription::TranscriptionOutput;

// Samples per second at the decoder's output rate; sizes and start times below are converted with
// it.
constexpr size_t kSecond = 16000;

// Ten seconds of loud noise with three quiet stretches; a piece of at most three
// seconds can only end in one of them.
std::vector<float> noise_with_pauses() {
  std::vector<float> audio(10 * kSecond);
  // A fixed seed makes the noise, and so the cuts, the same in each run. The upper 24 bits divided
  // by 2^24 give a value from 0 up to 1, shifted and halved to lie between -0.25 and 0.25.
  uint32_t state = 1;
  for (auto& s : audio) {
    state = state * 1664525u + 1013904223u;
    s = 0.5f * (static_cast<float>(state >> 8) / 16777216.0f - 0.5f);
  }
  // Each pause lasts 0.2 s. From 0 the limit is 3 s, so the cut falls at 2.5 to 2.7 s; the next
  // piece must end by 5.7 s at the latest, then by 8.4 s. What is left after 8.0 s fits in one
  // piece, so there are four.
  for (const double from : {2.5, 5.2, 8.0})
    std::fill_n(audio.begin() + static_cast<std::ptrdiff_t>(from * kSecond), kSecond / 5, 0.0f);
  return audio;
}

PieceOptions small_pieces() { return {3 * kSecond, 1 * kSecond, 160, 160}; }

// A scripted engine: answers " piece N " with one segment and N+1 confidence words,
// and keeps what it was given.
struct ScriptedEngine {
  std::vector<std::vector<float>> pieces;
  // Index of the piece that fails. An empty optional equals no index, so by default none does.
  std::optional<size_t> fail_on;

  std::vector<speech::StopSignal*> stops;  // the stop each piece was given

  // The returned function holds a pointer to this engine, so the engine has to outlive it and must
  // not be moved.
  PieceRecognizer recognizer() {
    return [this](std::span<const float> piece, speech::StopSignal* stop) -> Result<TranscriptionOutput> {
      // The piece is copied because the span is only borrowed for the call. It is recorded before
      // the failure check, so a failing piece is counted too.
      pieces.emplace_back(piece.begin(), piece.end());
      stops.push_back(stop);
      const size_t n = pieces.size() - 1;
      if (fail_on == n) return fail("engine broke on piece " + std::to_string(n));
      TranscriptionOutput out;
      // The spaces around the text and the times relative to the piece are deliberate: the merge
      // has to trim the first and shift the second.
      out.text = " piece " + std::to_string(n) + " ";
      out.segments = std::vector<transcription::TimedSegment>{{"piece", 0.25f, 0.5f}};
      out.words = std::vector<transcription::TimedWord>{{"piece", 0.25f, 0.5f}};
      transcription::TranscriptionConfidencePayload payload;
      payload.engine = "scripted";
      // Uneven on purpose: piece 0 has low confidence and one word, and only piece 1 is unstable,
      // so a merge that took the first or last payload would show.
      payload.overall_confidence = n == 0 ? 0.5f : 1.0f;
      payload.mapping_stable = n != 1;
      payload.words.resize(n + 1, {"w", 1.0f});
      out.confidence_payload = payload;
      return out;
    };
  }
};

class AudioPiecesTest : public ::testing::Test {
 protected:
  fs::path write(const std::vector<float>& samples) {
    const fs::path p = dir_.path() / "long.wav";
    std::ofstream(p, std::ios::binary) << *transcription::encode_wav_pcm16(samples);
    return p;
  }
  AudioPieceReader open(const fs::path& p) {
    auto reader = AudioPieceReader::open(p);
    EXPECT_TRUE(reader) << reader.error().message;
    return std::move(*reader);
  }
  test_support::TempDir dir_;
};

TEST_F(AudioPiecesTest, CutsAtQuietPointsAndPutsThePiecesBackOnTheFilesClock) {
  const auto audio = noise_with_pauses();
  const fs::path path = write(audio);
  ScriptedEngine engine;
  std::vector<PieceProgress> heard;
  auto reader = open(path);
  auto out = recognize_in_pieces(reader, engine.recognizer(), small_pieces(),
                                 [&](const PieceProgress& p) { heard.push_back(p); });
  ASSERT_TRUE(out) << out.error().message;

  // Every sample once, in order, and no piece past the limit.
  const auto decoded = decode_audio_to_mono_16k(path);
  ASSERT_TRUE(decoded);
  std::vector<float> joined;
  std::vector<float> starts;
  for (const auto& piece : engine.pieces) {
    EXPECT_LE(piece.size(), 3 * kSecond);
    starts.push_back(static_cast<float>(joined.size()) / kSecond);
    // Joining the pieces gives both the whole signal and, through its length so far, the start of
    // each piece.
    joined.insert(joined.end(), piece.begin(), piece.end());
  }
  EXPECT_EQ(joined, *decoded);
  ASSERT_EQ(engine.pieces.size(), 4u);
  // Each cut is inside a pause (decoded 16-bit zeros are exact zeros).
  for (size_t i = 1; i < starts.size(); ++i) {
    // The first sample of a piece marks the cut. Noise is very unlikely to be exactly zero there,
    // so a zero puts the cut in a pause.
    const size_t cut = static_cast<size_t>(starts[i] * kSecond);
    EXPECT_EQ((*decoded)[cut], 0.0f) << "cut " << i << " at " << starts[i] << " s";
  }

  EXPECT_EQ(out->text, "piece 0 piece 1 piece 2 piece 3");
  ASSERT_TRUE(out->segments);
  ASSERT_EQ(out->segments->size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    // Each piece reports its segment at 0.25 to 0.5 s, so a piece starting at 2.6 s must come out
    // at 2.85 to 3.1 s.
    EXPECT_FLOAT_EQ((*out->segments)[i].start, starts[i] + 0.25f);
    EXPECT_FLOAT_EQ((*out->segments)[i].end, starts[i] + 0.5f);
    EXPECT_FLOAT_EQ((*out->words)[i].start_secs, starts[i] + 0.25f);
  }
  ASSERT_TRUE(out->confidence_payload);
  EXPECT_EQ(out->confidence_payload->words.size(), 1u + 2u + 3u + 4u);
  // Confidence is weighted by word count: one word at 0.5 and nine at 1.0 give 0.95, where a plain
  // mean of the four pieces would give 0.875.
  EXPECT_FLOAT_EQ(out->confidence_payload->overall_confidence, (0.5f * 1 + 1.0f * 9) / 10);
  // One unstable piece makes the whole mapping unstable.
  EXPECT_FALSE(out->confidence_payload->mapping_stable);

  // From nothing to all of it, never backwards.
  ASSERT_EQ(heard.size(), 5u);
  EXPECT_EQ(heard.front().done_ms, 0u);
  EXPECT_EQ(heard.back().done_ms, 10000u);
  for (size_t i = 1; i < heard.size(); ++i) {
    EXPECT_GT(heard[i].done_ms, heard[i - 1].done_ms);
    EXPECT_EQ(heard[i].total_ms, 10000u);
  }
}

TEST_F(AudioPiecesTest, StopsWhenCancelledOrWhenAPieceFails) {
  const fs::path path = write(noise_with_pauses());
  struct Case {
    const char* name;
    bool cancel_at_once;
    std::optional<size_t> cancel_during_piece;
    bool stop_ends_the_piece;  // the piece then answers with the engine's stopped error
    std::optional<size_t> fail_on;
    size_t pieces;
    const char* error;
  };
  const Case cases[] = {
      {"cancelled before it starts", true, std::nullopt, false, std::nullopt, 0, "Audio import cancelled"},
      {"cancelled during the first piece, which ends", false, 0, false, std::nullopt, 1, "Audio import cancelled"},
      {"cancelled during the second piece, which the stop ends", false, 1, true, std::nullopt, 2,
       "Audio import cancelled"},
      {"the engine fails on the second piece", false, std::nullopt, false, 1, 2, "engine broke on piece 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedEngine engine;
    engine.fail_on = c.fail_on;
    speech::StopSignal stop;
    if (c.cancel_at_once) stop.stop();
    const auto base = engine.recognizer();
    const PieceRecognizer recognize = [&](std::span<const float> piece,
                                          speech::StopSignal* given) -> Result<TranscriptionOutput> {
      auto out = base(piece, given);
      // The scripted engine has already stored this piece, so size() - 1 is its index. With no
      // piece chosen the optional is empty, differs from any index, and the answer passes through.
      if (c.cancel_during_piece != engine.pieces.size() - 1) return out;
      stop.stop();
      // A piece ended by the stop returns an error of its own, which the import must replace with
      // the cancelled message. Without this branch the piece succeeds, and the import must still
      // stop before the next one.
      if (c.stop_ends_the_piece) return speech::recognition_stopped();
      return out;
    };
    // Opened afresh for each case, since reading uses the reader up.
    auto reader = open(path);
    auto out = recognize_in_pieces(reader, recognize, small_pieces(), {}, &stop);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().message, c.error);
    EXPECT_EQ(engine.pieces.size(), c.pieces);
    // The addresses are compared: a copy of the signal would not see a stop given later.
    for (auto* given : engine.stops) EXPECT_EQ(given, &stop) << "each piece is given the import's stop";
  }
}

// The import's stop, given from another thread through the job list, reaches the piece's
// recognition while it runs: a recognition that would never end otherwise ends, and the
// import answers as a stopped one, without a further piece.
TEST_F(AudioPiecesTest, CancelEndsThePieceRunningNow) {
  const fs::path path = write(noise_with_pauses());
  auto jobs = std::make_shared<AudioImportJobs>();
  // The handle, the promise and the counter are declared before the future, so they are destroyed
  // after it. A std::async future waits for its task on destruction, so the thread cannot outlast
  // them.
  auto handle = AudioImportJobs::begin(jobs);
  std::promise<void> running;
  size_t asked = 0;
  const PieceRecognizer until_stopped = [&](std::span<const float>,
                                            speech::StopSignal* stop) -> Result<TranscriptionOutput> {
    ++asked;
    std::mutex mutex;
    std::condition_variable cv;
    bool ended = false;
    // Declared after the mutex, condition variable and flag that its callback uses, so it goes
    // away before they do.
    const speech::StopWatch watch(stop, [&] {
      // Setting the flag under the mutex keeps it from changing between the waiter's check and its
      // sleep, which would lose the wake-up.
      std::lock_guard lock(mutex);
      ended = true;
      cv.notify_all();
    });
    // A promise can be set only once, so a second piece must not try again. The watch is in place
    // before this signal, so the cancel comes while recognition is being watched.
    if (asked == 1) running.set_value();
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return ended; });
    return speech::recognition_stopped();
  };
  auto import = std::async(std::launch::async, [&] {
    auto reader = open(path);
    return recognize_in_pieces(reader, until_stopped, small_pieces(), {}, &handle.job().stop);
  });
  running.get_future().wait();
  EXPECT_TRUE(jobs->cancel(handle.job().id));
  ASSERT_EQ(import.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  auto out = import.get();
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message, kImportCancelled);
  // A plain counter is enough: get() returns after the task has ended, so its writes are visible
  // here.
  EXPECT_EQ(asked, 1u);
}

TEST_F(AudioPiecesTest, ShortAndEmptyFiles) {
  // Exactly three seconds still fits one piece, so the limit is inclusive. An empty file succeeds
  // with empty text and the recognizer is not called.
  for (const size_t samples : {size_t{0}, size_t{1}, 3 * kSecond}) {
    SCOPED_TRACE(samples);
    ScriptedEngine engine;
    auto reader = open(write(std::vector<float>(samples, 0.25f)));
    auto out = recognize_in_pieces(reader, engine.recognizer(), small_pieces());
    ASSERT_TRUE(out);
    EXPECT_EQ(engine.pieces.size(), samples == 0 ? 0u : 1u);
    EXPECT_EQ(out->text, samples == 0 ? "" : "piece 0");
  }
}

TEST(AudioImportJobsTest, CancelReachesOnlyThatImportWhileItRuns) {
  auto jobs = std::make_shared<AudioImportJobs>();
  uint64_t gone = 0;
  {
    // A job is listed for as long as its handle lives; leaving this block removes both without an
    // explicit call.
    auto first = AudioImportJobs::begin(jobs);
    auto second = AudioImportJobs::begin(jobs);
    EXPECT_NE(first.job().id, second.job().id);
    EXPECT_EQ(jobs->running(), 2u);
    EXPECT_TRUE(jobs->cancel(second.job().id));
    EXPECT_FALSE(first.job().stop.stopped());
    EXPECT_TRUE(second.job().stop.stopped());
    // The id is copied out because the handle is gone by the time it is tried again, when cancel()
    // must answer false.
    gone = first.job().id;
  }
  EXPECT_EQ(jobs->running(), 0u);
  EXPECT_FALSE(jobs->cancel(gone));
}

}  // namespace
}  // namespace quillora::history
