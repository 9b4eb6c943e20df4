#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "core/result.h"
#include "speech/diarization_segments.h"

namespace Ort {
struct Session;
}

namespace quillora::speech {

// How the audio is fed to the streaming model, in encoder frames of 0.08 s.
struct SortformerStreamingConfig {
  size_t chunk_len = 124;
  size_t left_context = 1;
  size_t right_context = 1;
  size_t fifo_len = 124;
  size_t spkcache_len = 188;
  size_t update_period = 124;
  size_t subsampling = 8;               // feature frames per encoder frame
  float silence_threshold = 0.2f;       // summed speaker probability of a silent frame
  size_t silence_frames_per_speaker = 3;
  float strong_boost_rate = 0.75f;
  float weak_boost_rate = 1.5f;
  float min_pos_scores_rate = 0.5f;
  float pred_score_threshold = 0.25f;
};

// What the streaming run carries from chunk to chunk, all frame-major with batch 1.
struct SortformerStreamingState {
  size_t embedding_size = 512;
  std::vector<float> spkcache;        // [frames, embedding_size]
  std::vector<float> spkcache_preds;  // [frames, 4]
  std::vector<float> fifo;            // [frames, embedding_size]
  std::vector<float> fifo_preds;      // [frames, 4]
  std::vector<float> mean_silence;    // [embedding_size]
  size_t silence_frames = 0;

  size_t spkcache_frames() const { return spkcache.size() / embedding_size; }
  size_t fifo_frames() const { return fifo.size() / embedding_size; }
};

// A streaming Sortformer speaker-diarization model for four speakers (inputs "chunk",
// "chunk_lengths", "spkcache", "spkcache_lengths", "fifo", "fifo_lengths"; outputs
// "spkcache_fifo_chunk_preds", "chunk_pre_encode_embs").
struct SortformerDiarizer {
  std::unique_ptr<Ort::Session> session;
  SortformerStreamingState state;
  std::vector<float> mel_filter_bank;  // 128 x 257
  DiarizationSettings settings;
  SortformerStreamingConfig streaming;
  bool features_time_major = true;     // "chunk" is [B, T, 128] (else [B, 128, T])
  size_t fixed_chunk_frames = 0;       // an export with a fixed chunk length (0: free); shorter
                                       // chunks are padded with silence and say their length

  SortformerDiarizer();
  SortformerDiarizer(SortformerDiarizer&&) noexcept;
  SortformerDiarizer& operator=(SortformerDiarizer&&) noexcept;
  ~SortformerDiarizer();

  // Assembles a diarizer around a session: checks the model's inputs and outputs (the
  // error names the problem) and learns the embedding size, the feature layout and a
  // fixed chunk length, to which the chunk size is then fitted.
  static Result<SortformerDiarizer> assemble(std::unique_ptr<Ort::Session> session, std::vector<float> mel_filter_bank,
                                             DiarizationSettings settings);
  // The whole set-up: session options for 4 intra-op and 1 inter-op threads on the CPU,
  // the session, the Slaney filter bank, assembly and a state reset.
  static Result<SortformerDiarizer> open(const std::filesystem::path& model_path, DiarizationSettings settings = {});
};

// Empties the streaming state: speaker cache and FIFO back to no frames, predictions
// to none, the silence profile to zeros.
void reset_diarization_state(SortformerDiarizer& diarizer);

class LogMelExtractor;
class StreamingLogMel;

// Diarization of audio given a piece at a time: the segments diarize_streaming gives for
// the pieces run together. The model runs on each chunk as soon as its frames and their
// right context are there; only those frames' features are held, and the speaker
// probabilities (16 bytes per 80 ms).
class StreamingDiarization {
 public:
  explicit StreamingDiarization(SortformerDiarizer& diarizer);
  ~StreamingDiarization();
  StreamingDiarization(const StreamingDiarization&) = delete;
  StreamingDiarization& operator=(const StreamingDiarization&) = delete;

  Status feed(std::span<const float> samples);
  // The segments, sorted by start; no audio at all gives none.
  Result<std::vector<SpeakerSegment>> finish();

 private:
  Status run_ready(std::optional<size_t> total);
  SortformerDiarizer& d_;
  std::unique_ptr<LogMelExtractor> extractor_;
  std::unique_ptr<StreamingLogMel> mel_;
  std::vector<float> features_;  // mel frames from feature_base_ on
  size_t feature_base_ = 0;
  size_t next_start_ = 0;        // the next chunk's first encoder frame
  std::vector<float> chunk_;
  std::vector<float> all_preds_;
  bool failed_ = false;
};

// Diarizes the whole audio (mono, 16 kHz): log-mel features, the model chunk by chunk
// with the speaker cache and FIFO kept here, then the per-frame probabilities become
// segments sorted by start.
Result<std::vector<SpeakerSegment>> diarize_streaming(SortformerDiarizer& diarizer, std::span<const float> samples);

// One step of the cache bookkeeping after a chunk (exposed for tests): the chunk's
// embeddings and predictions join the FIFO; when it overflows, its oldest frames move to
// the speaker cache (silent ones also update the silence profile) and an over-long cache
// is compressed to the frames that best represent each speaker.
void update_streaming_state(SortformerStreamingState& state, const SortformerStreamingConfig& config,
                            std::span<const float> chunk_embeddings, std::span<const float> chunk_preds);

// Keeps `config.spkcache_len` frames of an over-long speaker cache.
void compress_speaker_cache(SortformerStreamingState& state, const SortformerStreamingConfig& config);

}  // namespace quillora::speech
