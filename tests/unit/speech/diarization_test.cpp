/*
 * Checks speaker diarization stage by stage: log-mel features, the streaming speaker cache and
 * FIFO, and the turning of per-frame probabilities into timed segments. Features are compared with
 * reference files, and whole runs use test models with generated hums as input. The same audio fed
 * whole, in pieces or through a fixed-size model must give identical results. A diarizer keeps its
 * streaming state between runs, so a repeat on the same one resets it first.
 */
#include <fstream>

#include <gtest/gtest.h>
#include <onnxruntime_cxx_api.h>

#include "speech/diarization_segments.h"
#include "speech/log_mel.h"
#include "speech/sortformer_diarizer.h"
#include "speech_test_support.h"

namespace quillora::speech {
namespace {

// A missing file yields an empty vector rather than an error, which the callers' size checks then
// catch. Bytes beyond the last whole float are dropped, and the floats are taken in the machine's
// own byte order.
std::vector<float> read_f32(const std::string& name) {
  std::ifstream in(testing::test_models() / "features" / name, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<float> values(bytes.size() / sizeof(float));
  std::memcpy(values.data(), bytes.data(), values.size() * sizeof(float));
  return values;
}

TEST(MelFeatures, FilterBankMatchesAnIndependentNumpyComputation) {
  const auto expected = read_f32("mel_filter_bank.f32");
  const auto bank = slaney_mel_filter_bank();
  ASSERT_EQ(bank.size(), kMelBands * kFftBins);
  ASSERT_EQ(expected.size(), bank.size());
  for (size_t i = 0; i < bank.size(); ++i) {
    // The tolerance is absolute for values up to 1 and relative above that. ASSERT stops at the
    // first mismatch, so a wrong bank does not print thousands of failures.
    ASSERT_NEAR(bank[i], expected[i], 1e-6f * std::max(1.0f, std::abs(expected[i]))) << "band " << i / kFftBins
                                                                                     << " bin " << i % kFftBins;
  }
  // Area normalisation: every band's weights times the bin spacing integrate to about 1.
  for (size_t j = 0; j < kMelBands; ++j) {
    double area = 0.0;
    for (size_t k = 0; k < kFftBins; ++k) area += bank[j * kFftBins + k];
    // A positive sum is required, which catches a band so narrow that no FFT bin falls inside it.
    EXPECT_GT(area, 0.0) << j;
  }
}

TEST(MelFeatures, LogMelFramesMatchNumpy) {
  const auto signal = read_f32("test_signal.f32");
  const auto expected = read_f32("log_mel.f32");
  const LogMelExtractor extractor(slaney_mel_filter_bank());
  const auto features = extractor.compute(signal);
  ASSERT_EQ(LogMelExtractor::frame_count(signal.size()), 101u);
  ASSERT_EQ(features.size(), expected.size());
  double worst = 0.0;
  for (size_t i = 0; i < features.size(); ++i) {
    // Where the power is tiny the float and double paths part; compare loud cells closely.
    if (expected[i] > -5.0f) worst = std::max(worst, static_cast<double>(std::abs(features[i] - expected[i])));
  }
  EXPECT_LT(worst, 2e-3);
  EXPECT_TRUE(extractor.compute({}).size() == kMelBands) << "no samples still give one frame";
}

// Near the ends the window holds fewer values, and for an even number of them the upper of the
// middle two is taken. With width 3, the first output is the median of 0 and 1, which gives 1.
// Widths 0 and 1 change nothing.
TEST(DiarizationPostProcessing, MedianFilterCutsTheWindowAtTheEnds) {
  const std::vector<float> v{0, 1, 0, 1, 1};
  EXPECT_EQ(median_filter(v, 1), v);
  EXPECT_EQ(median_filter(v, 0), v);
  EXPECT_EQ(median_filter(v, 3), (std::vector<float>{1, 0, 1, 1, 1}));
  EXPECT_EQ(median_filter(v, 5), (std::vector<float>{0, 1, 1, 1, 1}));
  // The window is wider than the input, so each position sees all three values and gets their
  // median, 0.5.
  EXPECT_EQ(median_filter(std::vector<float>{0.9f, 0.1f, 0.5f}, 11), (std::vector<float>{0.5f, 0.5f, 0.5f}));
  EXPECT_TRUE(median_filter({}, 11).empty());
}

// Probabilities of four speakers; `tracks[s]` lists speaker s frame by frame.
std::vector<float> frames_of(const std::vector<std::vector<float>>& tracks) {
  // The longest track sets the number of frames. Shorter tracks and speakers without one are
  // silent, with probability 0.
  size_t n = 0;
  for (const auto& t : tracks) n = std::max(n, t.size());
  std::vector<float> out(n * kDiarizationSpeakers, 0.0f);
  for (size_t s = 0; s < tracks.size(); ++s) {
    // All speakers of one frame lie side by side, so speaker 2 of frame 3 is at 3 *
    // kDiarizationSpeakers + 2.
    for (size_t t = 0; t < tracks[s].size(); ++t) out[t * kDiarizationSpeakers + s] = tracks[s][t];
  }
  return out;
}

TEST(DiarizationPostProcessing, TurnsProbabilitiesIntoSortedSegments) {
  // No smoothing, padding or minimum lengths, so each case below shows the effect of just the
  // settings it changes.
  DiarizationSettings bare{1, 0.641f, 0.561f, 0.0f, 0.0f, 0.0f, 0.0f};
  struct Case {
    const char* name;
    std::vector<std::vector<float>> tracks;
    DiarizationSettings settings;
    std::vector<SpeakerSegment> expected;
  };
  // Works on a copy of bare, so a change made for one case does not leak into the next.
  auto with = [&](auto change) {
    auto s = bare;
    change(s);
    return s;
  };
  // A frame lasts 0.08 s. In the first case frame 1 opens at 0.08, and frame 4 falls below the
  // offset and closes at 0.32; 0.6 in frame 5 is under the onset and opens nothing. In the merging
  // case, frames 0 and 1 padded end at 0.21 and frame 5 padded starts at 0.20, so the two become
  // one.
  const std::vector<Case> cases = {
      {"onset opens, offset closes (hysteresis)", {{0, 0.7f, 0.6f, 0.57f, 0.5f, 0.6f, 0}}, bare, {{0, 0.08f, 0.32f}}},
      {"exactly onset opens, exactly offset stays", {{0, 0.641f, 0.561f, 0.2f}}, bare, {{0, 0.08f, 0.24f}}},
      {"open at the end closes at the end", {{0, 0, 0.9f, 0.9f}}, bare, {{0, 0.16f, 0.32f}}},
      {"padding, start not below zero", {{0.9f, 0.9f, 0, 0, 0, 0, 0, 0.9f, 0}},
       with([](auto& s) { s.pad_onset = 0.2f; s.pad_offset = 0.05f; }),
       {{0, 0.0f, 0.21f}, {0, 0.36f, 0.69f}}},
      {"segments overlapping after padding merge", {{0.9f, 0.9f, 0, 0, 0, 0.9f, 0}},
       with([](auto& s) { s.pad_onset = 0.2f; s.pad_offset = 0.05f; }), {{0, 0.0f, 0.53f}}},
      {"short segments dropped after padding", {{0.9f, 0, 0, 0, 0, 0.9f, 0.9f, 0}},
       with([](auto& s) { s.min_duration_on = 0.1f; }), {{0, 0.40f, 0.56f}}},
      {"short gaps merged", {{0.9f, 0.9f, 0, 0.9f, 0.9f, 0, 0, 0, 0.9f}},
       with([](auto& s) { s.min_duration_off = 0.1f; }), {{0, 0.0f, 0.40f}, {0, 0.64f, 0.72f}}},
      {"median removes a one-frame blip", {{0, 0, 0.9f, 0, 0, 0.9f, 0.9f, 0.9f, 0, 0}},
       with([](auto& s) { s.median_window = 3; }), {{0, 0.40f, 0.64f}}},
      {"all speakers by start, speaker order on ties",
       {{0, 0, 0.9f, 0}, {0.9f, 0, 0, 0}, {0, 0, 0.9f, 0.9f}, {0, 0.9f, 0, 0}}, bare,
       {{1, 0.0f, 0.08f}, {3, 0.08f, 0.16f}, {0, 0.16f, 0.24f}, {2, 0.16f, 0.32f}}},
      {"nothing above onset", {{0.6f, 0.6f}, {0.1f}}, bare, {}},
  };
  for (const auto& c : cases) {
    const auto got = probabilities_to_segments(frames_of(c.tracks), c.settings);
    // Has to be an ASSERT: the loop indexes the expected list by the size of the result.
    ASSERT_EQ(got.size(), c.expected.size()) << c.name;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].speaker, c.expected[i].speaker) << c.name << " #" << i;
      EXPECT_NEAR(got[i].start, c.expected[i].start, 1e-5) << c.name << " #" << i;
      EXPECT_NEAR(got[i].end, c.expected[i].end, 1e-5) << c.name << " #" << i;
    }
  }
}

TEST(SortformerStreaming, CompressionKeepsTheClearestFramesOfEachSpeakerAndSilencePlaces) {
  SortformerStreamingState state;
  state.embedding_size = 2;
  state.mean_silence = {-1.0f, -1.0f};
  for (size_t t = 0; t < 10; ++t) {
    // Both values of a frame's embedding equal its number, so the cache's contents later show
    // which frames were kept.
    state.spkcache.insert(state.spkcache.end(), {static_cast<float>(t), static_cast<float>(t)});
    const bool first = t < 5;
    state.spkcache_preds.insert(state.spkcache_preds.end(), {first ? 0.9f : 0.0f, first ? 0.0f : 0.9f, 0.0f, 0.0f});
  }
  SortformerStreamingConfig config;
  config.spkcache_len = 8;
  config.silence_frames_per_speaker = 1;
  // Eight places less one silence place for each of four speakers leave four for real frames.
  // Frames of one speaker are equally clear, so the earliest win: 0, 1 and 2 for speaker 0, and 5
  // for speaker 1. The silence places come last and hold mean_silence.
  compress_speaker_cache(state, config);
  ASSERT_EQ(state.spkcache_frames(), 8u);
  const std::vector<float> firsts{state.spkcache[0], state.spkcache[2], state.spkcache[4], state.spkcache[6],
                                  state.spkcache[8], state.spkcache[10], state.spkcache[12], state.spkcache[14]};
  EXPECT_EQ(firsts, (std::vector<float>{0, 1, 2, 5, -1, -1, -1, -1}));
  // Place 3 holds frame 5, and its prediction for speaker 1 has moved along with it.
  EXPECT_FLOAT_EQ(state.spkcache_preds[3 * 4 + 1], 0.9f);
  EXPECT_FLOAT_EQ(state.spkcache_preds[7 * 4 + 1], 0.0f) << "silence places predict nobody";
}

TEST(SortformerStreaming, FifoOverflowMovesFramesToTheCacheAndLearnsSilence) {
  SortformerStreamingState state;
  state.embedding_size = 1;
  state.mean_silence = {0.0f};
  SortformerStreamingConfig config;
  config.fifo_len = 4;
  config.update_period = 3;
  // Large enough that the cache is not compressed, so the frames moved into it can be compared
  // directly.
  config.spkcache_len = 100;
  // Three frames fit into a FIFO of four, so nothing moves yet.
  update_streaming_state(state, config, std::vector<float>{1, 2, 3}, std::vector<float>(12, 0.0f));
  EXPECT_EQ(state.fifo_frames(), 3u);
  EXPECT_EQ(state.spkcache_frames(), 0u);
  std::vector<float> preds(12, 0.0f);
  // Index 4 is speaker 0 in the second frame of this chunk. That frame stays in the FIFO, so it
  // does not count towards silence yet.
  preds[4] = 0.9f;  // frame 5 speaks
  update_streaming_state(state, config, std::vector<float>{4, 5, 6}, preds);
  // 6 frames > 4: the oldest max(3, 2) = 3 move on; all three were silent.
  EXPECT_EQ(state.spkcache, (std::vector<float>{1, 2, 3}));
  EXPECT_EQ(state.fifo, (std::vector<float>{4, 5, 6}));
  EXPECT_EQ(state.silence_frames, 3u);
  // The mean of the three silent frames, (1 + 2 + 3) / 3.
  EXPECT_FLOAT_EQ(state.mean_silence[0], 2.0f);
}

// A 60 Hz tone at half amplitude, sampled at 16 kHz, with silence before and after. The end of the
// hum must not exceed the length, since the loop writes up to it unchecked.
std::vector<float> hum(double seconds, double from, double to) {
  std::vector<float> samples(static_cast<size_t>(seconds * 16000), 0.0f);
  for (size_t i = static_cast<size_t>(from * 16000); i < static_cast<size_t>(to * 16000); ++i) {
    samples[i] = 0.5f * static_cast<float>(std::sin(2 * 3.14159265358979 * 60.0 * static_cast<double>(i) / 16000));
  }
  return samples;
}

TEST(SortformerStreaming, StreamsChunksWithCacheAndFifoAndTimesSegmentsExactly) {
  // The generated model predicts "speech" for all four speakers where the first mel
  // bands are loud, so a low hum from 4.96 s to 14.96 s is everybody speaking; the
  // hum crosses the first chunk boundary (9.92 s).
  auto diarizer = SortformerDiarizer::open(testing::test_models() / "sortformer.onnx",
                                           DiarizationSettings{1, 0.641f, 0.561f, 0.0f, 0.0f, 0.0f, 0.0f});
  ASSERT_TRUE(diarizer) << diarizer.error().message;
  EXPECT_EQ(diarizer->state.embedding_size, 512u);
  const auto segments = diarize_streaming(*diarizer, hum(40.0, 4.96, 14.96));
  ASSERT_TRUE(segments) << segments.error().message;
  ASSERT_EQ(segments->size(), 4u);
  for (uint32_t s = 0; s < 4; ++s) {
    EXPECT_EQ((*segments)[s].speaker, s);
    EXPECT_NEAR((*segments)[s].start, 4.96f, 1e-4);
    // The hum covers frames 62 to 186, and the segment runs one frame of 0.08 s longer, to 15.04.
    EXPECT_NEAR((*segments)[s].end, 15.04f, 1e-4);
  }
  const auto& state = diarizer->state;
  // Forty seconds of audio are enough to fill the cache, so compression is part of this run.
  EXPECT_EQ(state.spkcache_frames(), diarizer->streaming.spkcache_len);
  EXPECT_LE(state.fifo_frames(), diarizer->streaming.fifo_len);
  EXPECT_GT(state.silence_frames, 0u);
  EXPECT_LT(state.mean_silence[0], -10.0f) << "silent frames' embeddings are log-mel values of silence";

  // Without the reset the next run would begin with the cache, FIFO and silence mean left by this
  // one.
  reset_diarization_state(*diarizer);
  EXPECT_EQ(diarizer->state.spkcache_frames(), 0u);
  EXPECT_EQ(diarizer->state.fifo_frames(), 0u);
  EXPECT_EQ(diarizer->state.silence_frames, 0u);
  EXPECT_EQ(diarizer->state.mean_silence, std::vector<float>(512, 0.0f));

  // The same audio after a reset gives the same answer; the default settings pad it.
  const auto again = diarize_streaming(*diarizer, hum(40.0, 4.96, 14.96));
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *segments);
  // The settings can be changed on an open diarizer; they affect the segments, not the model. The
  // start moves to 4.96 - 0.229 = 4.731 and the end to 15.04 + 0.079 = 15.119.
  diarizer->settings = DiarizationSettings{};
  reset_diarization_state(*diarizer);
  const auto padded = diarize_streaming(*diarizer, hum(40.0, 4.96, 14.96));
  ASSERT_TRUE(padded);
  ASSERT_EQ(padded->size(), 4u);
  EXPECT_NEAR((*padded)[0].start, 4.96f - 0.229f, 1e-4);
  EXPECT_NEAR((*padded)[0].end, 15.04f + 0.079f, 1e-4);
  // Empty audio is a success with no segments, not an error.
  EXPECT_TRUE(diarize_streaming(*diarizer, {})->empty());
}

TEST(SortformerStreaming, FixedChunkExportsGetPaddedChunksAndTheSameSegments) {
  const DiarizationSettings bare{1, 0.641f, 0.561f, 0.0f, 0.0f, 0.0f, 0.0f};
  auto fixed = SortformerDiarizer::open(testing::test_models() / "sortformer_fixed_chunk.onnx", bare);
  ASSERT_TRUE(fixed) << fixed.error().message;
  EXPECT_EQ(fixed->fixed_chunk_frames, 1008u);
  // 124 frames of 0.08 s make a chunk of 9.92 s.
  EXPECT_EQ(fixed->streaming.chunk_len, 124u);
  auto free = SortformerDiarizer::open(testing::test_models() / "sortformer.onnx", bare);
  ASSERT_TRUE(free);
  // Twenty-five seconds are two full chunks of 9.92 s and a shorter third, which has to be padded
  // for the fixed model. The padding must not show up in the segments.
  const auto audio = hum(25.0, 2.0, 21.5);
  const auto a = diarize_streaming(*fixed, audio);
  const auto b = diarize_streaming(*free, audio);
  ASSERT_TRUE(a) << a.error().message;
  ASSERT_TRUE(b);
  EXPECT_EQ(*a, *b);
  ASSERT_EQ(a->size(), 4u);
  // 21.5 s falls inside frame 268, which ends at 269 * 0.08 = 21.52.
  EXPECT_NEAR((*a)[0].end, 21.52f, 1e-4);
}

TEST(MelFeatures, PiecesGiveTheFramesOfTheWholeSignal) {
  // Frames straddle the pieces' edges and the pre-emphasis reads the sample before.
  std::vector<float> signal(16000 + 37);
  // The squared index modulo 9973 gives an irregular but repeatable signal, so frames differ and a
  // shifted one would be noticed.
  for (size_t i = 0; i < signal.size(); ++i) signal[i] = static_cast<float>(std::sin(0.01 * static_cast<double>(i * i % 9973)));
  const LogMelExtractor extractor(slaney_mel_filter_bank());
  for (const size_t length : {size_t{1}, size_t{255}, size_t{400}, signal.size()}) {
    const std::span<const float> audio(signal.data(), length);
    const auto whole = extractor.compute(audio);
    for (const size_t piece : {size_t{1}, size_t{159}, size_t{160}, size_t{161}, size_t{4000}}) {
      SCOPED_TRACE(::testing::Message() << length << " samples in pieces of " << piece);
      StreamingLogMel streaming(extractor);
      std::vector<float> frames;
      // The last piece is shortened to what is left, since subspan must not reach past the end.
      for (size_t at = 0; at < length; at += piece) streaming.feed(audio.subspan(at, std::min(piece, length - at)), frames);
      // The last frames wait for samples that never come, so they appear only once finish is
      // called.
      streaming.finish(frames);
      // Compared exactly, without tolerance: both ways must do the same arithmetic in the same
      // order.
      EXPECT_EQ(frames, whole);
    }
  }
}

TEST(SortformerStreaming, AudioFedInPiecesDiarizesAsTheWhole) {
  // Two hums, one across the first chunk boundary (9.92 s), the other past the FIFO's
  // and the cache's first updates; pieces that end inside frames and inside chunks.
  const DiarizationSettings bare{1, 0.641f, 0.561f, 0.0f, 0.0f, 0.0f, 0.0f};
  auto audio = hum(45.0, 4.96, 14.96);
  const auto later = hum(45.0, 30.0, 37.5);
  // The hums do not overlap in time, so the sum stays within half amplitude.
  for (size_t i = 0; i < audio.size(); ++i) audio[i] += later[i];
  for (const char* model : {"sortformer.onnx", "sortformer_fixed_chunk.onnx"}) {
    auto whole = SortformerDiarizer::open(testing::test_models() / model, bare);
    ASSERT_TRUE(whole) << whole.error().message;
    const auto expected = diarize_streaming(*whole, audio);
    ASSERT_TRUE(expected) << expected.error().message;
    // Guards the comparison below, which two empty results would also pass.
    ASSERT_FALSE(expected->empty());
    for (const size_t piece : {size_t{7777}, size_t{16000 * 10}, audio.size()}) {
      SCOPED_TRACE(::testing::Message() << model << " in pieces of " << piece);
      // Opened anew for each piece size, so no state from an earlier run can influence the result.
      auto diarizer = SortformerDiarizer::open(testing::test_models() / model, bare);
      ASSERT_TRUE(diarizer);
      StreamingDiarization run(*diarizer);
      for (size_t at = 0; at < audio.size(); at += piece)
        ASSERT_TRUE(run.feed(std::span<const float>(audio).subspan(at, std::min(piece, audio.size() - at))));
      const auto segments = run.finish();
      ASSERT_TRUE(segments) << segments.error().message;
      EXPECT_EQ(*segments, *expected);
      // The inner state is compared as well, because a difference there might change the segments
      // only in later audio.
      EXPECT_EQ(diarizer->state.spkcache, whole->state.spkcache);
      EXPECT_EQ(diarizer->state.fifo_preds, whole->state.fifo_preds);
    }
  }
  auto diarizer = SortformerDiarizer::open(testing::test_models() / "sortformer.onnx", bare);
  ASSERT_TRUE(diarizer);
  // Finishing a run that was never fed succeeds with no segments.
  StreamingDiarization nothing(*diarizer);
  auto none = nothing.finish();
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST(SortformerStreaming, RefusesModelsWithoutTheStreamingInputs) {
  // The file is a loadable model of another kind; the inputs are checked on opening, so it is
  // refused before any audio is run.
  const auto wrong = SortformerDiarizer::open(testing::test_models() / "parakeet" / "nemo128.onnx");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message, "diarization model: the model has no input named \"chunk\"");
  const auto missing = SortformerDiarizer::open("/nonexistent/diar_sortformer_4spk_v2.onnx");
  ASSERT_FALSE(missing);
  // Only the file name, not the path, starts the message. What follows the prefix is not compared,
  // as it depends on the reason given for the failed load.
  EXPECT_TRUE(missing.error().message.starts_with("diar_sortformer_4spk_v2.onnx: cannot be loaded: "));
}

}  // namespace
}  // namespace quillora::speech
