/*
 * Runs a speaker-diarization ONNX model over audio chunk by chunk and turns its per-frame speaker
 * probabilities into segments. The diarizer owns the session and the state that outlives a chunk:
 * a FIFO of recent frames and a speaker cache of older ones, both given back to the model as
 * inputs. Samples become mel frames in feed, run_ready cuts them into chunks with context,
 * run_chunk evaluates one, and update_streaming_state files its frames. finish comes last, as it
 * alone runs chunks whose right context is cut short. Two runs must not be interleaved on one
 * diarizer, since they would share its state.
 */
#include "speech/sortformer_diarizer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numeric>

#include <fmt/format.h>

#include "core/log.h"
#include "speech/log_mel.h"
#include "speech/onnx_session.h"

namespace quillora::speech {
namespace {

constexpr size_t kSpeakers = kDiarizationSpeakers;

const Ort::MemoryInfo& cpu_memory() {
  static const Ort::MemoryInfo info = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
  return info;
}

// The tensor borrows the vector's memory, so `data` must stay alive and unresized until the model
// run is over. Before the first FIFO overflow the cache has the shape {1, 0, embedding}; an empty
// vector's data() may be null, so the address of a static float goes with the count 0 instead.
Ort::Value tensor(std::vector<float>& data, std::vector<int64_t> shape) {
  static float empty = 0.0f;
  return Ort::Value::CreateTensor<float>(cpu_memory(), data.empty() ? &empty : data.data(), data.size(), shape.data(),
                                         shape.size());
}

Ort::Value scalar_length(int64_t& value) {
  const int64_t shape = 1;
  return Ort::Value::CreateTensor<int64_t>(cpu_memory(), &value, 1, &shape, 1);
}

// `from` must not point into `to`: the insert may move the storage being read.
void append_rows(std::vector<float>& to, std::span<const float> from) { to.insert(to.end(), from.begin(), from.end()); }

}  // namespace

// These are defaulted here because the header only forward-declares Ort::Session, and the
// unique_ptr needs the complete type to destroy it.
SortformerDiarizer::SortformerDiarizer() = default;
SortformerDiarizer::SortformerDiarizer(SortformerDiarizer&&) noexcept = default;
SortformerDiarizer& SortformerDiarizer::operator=(SortformerDiarizer&&) noexcept = default;
SortformerDiarizer::~SortformerDiarizer() = default;

Result<SortformerDiarizer> SortformerDiarizer::assemble(std::unique_ptr<Ort::Session> session,
                                                        std::vector<float> mel_filter_bank,
                                                        DiarizationSettings settings) {
  if (!session) return fail("no diarization session");
  if (mel_filter_bank.size() != kMelBands * kFftBins) {
    return fail(fmt::format("the mel filter bank has {} values, expected {} x {}", mel_filter_bank.size(), kMelBands,
                            kFftBins));
  }
  const auto sig = describe_model(*session);
  const std::filesystem::path file("diarization model");
  constexpr auto f32 = ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT;
  constexpr auto i64 = ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64;
  // The reads of shape[1] and shape[2] below rely on the rank 3 asked for here.
  for (const auto& check :
       {expect_input(sig, file, "chunk", f32, 3), expect_input(sig, file, "chunk_lengths", i64, 1),
        expect_input(sig, file, "spkcache", f32, 3), expect_input(sig, file, "spkcache_lengths", i64, 1),
        expect_input(sig, file, "fifo", f32, 3), expect_input(sig, file, "fifo_lengths", i64, 1),
        expect_output(sig, file, "spkcache_fifo_chunk_preds", f32, 3),
        expect_output(sig, file, "chunk_pre_encode_embs", f32, 3)}) {
    if (!check) return tl::unexpected(check.error());
  }
  SortformerDiarizer d;
  const auto& chunk = sig.input("chunk")->shape;
  // Only a band count in second place and something else in third means band-major: [1, 128, -1]
  // is band-major, [1, -1, 128] is time-major, and the ambiguous [1, 128, 128] is taken as
  // time-major.
  d.features_time_major = !(chunk[1] == static_cast<int64_t>(kMelBands) && chunk[2] != static_cast<int64_t>(kMelBands));
  // A dimension the export leaves open is not positive, so the size is looked up in the cache
  // input, then in the embedding output, and last assumed to be 512. run_chunk compares it with
  // the real output, so a wrong assumption ends in an error there.
  int64_t embedding = sig.input("spkcache")->shape[2];
  if (embedding <= 0) embedding = sig.output("chunk_pre_encode_embs")->shape[2];
  if (embedding <= 0) embedding = 512;
  const auto preds = sig.output("spkcache_fifo_chunk_preds")->shape[2];
  if (preds > 0 && preds != static_cast<int64_t>(kSpeakers)) {
    return fail(fmt::format("diarization model: predicts {} speakers, expected {}", preds, kSpeakers));
  }
  const int64_t chunk_time = d.features_time_major ? chunk[1] : chunk[2];
  if (chunk_time > 0) {
    // With the default context of 1 + 1, a fixed chunk of 1008 feature frames is 126 encoder
    // frames and leaves a chunk_len of 124. The test below also keeps the unsigned subtraction
    // from wrapping. Since chunk_len is fitted this way, a chunk with both contexts never exceeds
    // the fixed length; changing the streaming settings afterwards would break that.
    const auto blocks = static_cast<size_t>(chunk_time) / d.streaming.subsampling;
    const size_t context = d.streaming.left_context + d.streaming.right_context;
    if (blocks <= context) {
      return fail(fmt::format("diarization model: its fixed chunk of {} feature frames leaves no room for the context",
                              chunk_time));
    }
    d.fixed_chunk_frames = static_cast<size_t>(chunk_time);
    d.streaming.chunk_len = blocks - context;
  }
  // Both inputs start at zero frames and change length from run to run, so a positive fixed length
  // cannot be served.
  for (const char* name : {"spkcache", "fifo"}) {
    if (sig.input(name)->shape[1] > 0) {
      return fail(fmt::format("diarization model: input {} has the fixed shape {}; the speaker cache and FIFO grow",
                              name, shape_text(sig.input(name)->shape)));
    }
  }
  d.session = std::move(session);
  d.state.embedding_size = static_cast<size_t>(embedding);
  d.mel_filter_bank = std::move(mel_filter_bank);
  d.settings = settings;
  // The reset sizes the silence profile from embedding_size, so it has to follow that assignment.
  reset_diarization_state(d);
  return d;
}

Result<SortformerDiarizer> SortformerDiarizer::open(const std::filesystem::path& model_path,
                                                    DiarizationSettings settings) {
  auto options = configure_session_builder(Ort::SessionOptions{}, SessionChoice{4, 1, "cpu"});
  if (!options) return tl::unexpected(options.error());
  std::unique_ptr<Ort::Session> session;
  try {
    session = std::make_unique<Ort::Session>(ort_env(), model_path.c_str(), *options);
  } catch (const Ort::Exception& e) {
    return fail(fmt::format("{}: cannot be loaded: {}", model_path.filename().string(), e.what()));
  }
  return assemble(std::move(session), slaney_mel_filter_bank(), settings);
}

// embedding_size, settings and streaming configuration stay as they are. With silence_frames at 0,
// the first silent frame replaces the zero profile outright: (0 * 0 + e) / 1 = e.
void reset_diarization_state(SortformerDiarizer& diarizer) {
  auto& s = diarizer.state;
  s.spkcache.clear();
  s.spkcache_preds.clear();
  s.fifo.clear();
  s.fifo_preds.clear();
  s.mean_silence.assign(s.embedding_size, 0.0f);
  s.silence_frames = 0;
}

// Each frame is scored once per speaker, the best frames of each speaker are boosted so that none
// crowds out the others, and the highest scores over all speakers fill the cache. A cache within
// the limit is left untouched.
void compress_speaker_cache(SortformerStreamingState& state, const SortformerStreamingConfig& config) {
  const size_t frames = state.spkcache_frames();
  const size_t keep = config.spkcache_len;
  if (frames <= keep) return;
  const size_t emb = state.embedding_size;
  constexpr float kInf = std::numeric_limits<float>::infinity();
  const float log_half = std::log(0.5f);

  // With the defaults 188 / 4 = 47 places per speaker, less 3 for silence, gives 44; hence strong
  // = 33, weak = 66 and min_pos = 22. The comparison comes before the subtraction because the
  // values are unsigned, and the result is at least 1.
  const size_t per_speaker = std::max<size_t>(1, keep / kSpeakers > config.silence_frames_per_speaker
                                                     ? keep / kSpeakers - config.silence_frames_per_speaker
                                                     : 1);
  const auto strong = static_cast<size_t>(std::floor(static_cast<float>(per_speaker) * config.strong_boost_rate));
  const auto weak = static_cast<size_t>(std::floor(static_cast<float>(per_speaker) * config.weak_boost_rate));
  const auto min_pos = static_cast<size_t>(std::floor(static_cast<float>(per_speaker) * config.min_pos_scores_rate));

  // Score of frame t for speaker s: how clearly s alone speaks there.
  std::vector<float> scores(frames * kSpeakers);
  const float threshold = config.pred_score_threshold;
  for (size_t t = 0; t < frames; ++t) {
    const float* p = &state.spkcache_preds[t * kSpeakers];
    float others = 0.0f;
    // The floor of 0.25 keeps the logarithms finite for probabilities of 0 and 1. For {0.9, 0, 0,
    // 0} the first speaker scores about 0.59; with a second speaker also at 0.9 each gets about
    // -0.80, so overlapped speech ranks below clear speech.
    for (size_t s = 0; s < kSpeakers; ++s) others += std::log(std::max(1.0f - p[s], threshold));
    for (size_t s = 0; s < kSpeakers; ++s) {
      float score = std::log(std::max(p[s], threshold)) - std::log(std::max(1.0f - p[s], threshold)) + others - log_half;
      // Minus infinity marks a frame where this speaker is not active; no boost can bring it back.
      if (p[s] <= 0.5f) score = -kInf;
      scores[t * kSpeakers + s] = score;
    }
  }
  std::vector<size_t> order(frames);
  for (size_t s = 0; s < kSpeakers; ++s) {
    auto at = [&](size_t t) -> float& { return scores[t * kSpeakers + s]; };
    size_t positive = 0;
    for (size_t t = 0; t < frames; ++t) positive += at(t) > 0.0f && std::isfinite(at(t));
    // Overlapped frames, with scores of zero or less, are dropped only if the speaker has enough
    // clear ones. A speaker with fewer than min_pos keeps them rather than almost vanishing from
    // the cache.
    if (positive >= min_pos) {
      for (size_t t = 0; t < frames; ++t) {
        if (at(t) <= 0.0f) at(t) = -kInf;
      }
    }
    // The weak pass ranks the scores already raised by the strong one, so the top 33 get both
    // boosts, about 1.39 + 0.69, and the next 33 only 0.69.
    for (auto [count, boost] : {std::pair{strong, -2.0f * log_half}, std::pair{weak, -log_half}}) {
      std::iota(order.begin(), order.end(), size_t{0});
      const size_t k = std::min(count, frames);
      std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(k), order.end(),
                        [&](size_t a, size_t b) { return at(a) > at(b) || (at(a) == at(b) && a < b); });
      for (size_t i = 0; i < k; ++i) {
        if (std::isfinite(at(order[i]))) at(order[i]) += boost;
      }
    }
  }

  // Candidates speaker by speaker, frames then the silence places (always chosen).
  struct Candidate {
    float score;
    size_t index;  // flattened speaker-major position, for ties
    size_t frame;  // frames.. are silence places
  };
  const size_t places = frames + config.silence_frames_per_speaker;
  std::vector<Candidate> candidates;
  candidates.reserve(places * kSpeakers);
  for (size_t s = 0; s < kSpeakers; ++s) {
    for (size_t t = 0; t < places; ++t) {
      // Infinity puts the silence places ahead of every real frame, so each speaker's 3 places are
      // taken first.
      const float score = t < frames ? scores[t * kSpeakers + s] : kInf;
      candidates.push_back({score, s * places + t, t});
    }
  }
  // There are more than `keep` candidates at this point, so exactly `keep` rows result. A frame
  // may be chosen for two speakers and then fills two rows.
  const size_t k = std::min(keep, candidates.size());
  std::partial_sort(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(k), candidates.end(),
                    [](const Candidate& a, const Candidate& b) {
                      return a.score > b.score || (a.score == b.score && a.index < b.index);
                    });
  constexpr size_t kSilence = std::numeric_limits<size_t>::max();
  std::vector<size_t> chosen(k);
  for (size_t i = 0; i < k; ++i) {
    const auto& c = candidates[i];
    // If too few frames have a finite score, the remaining picks are minus infinity; they become
    // silence rows too, so the cache still comes out at full length.
    chosen[i] = (c.score == -kInf || c.frame >= frames) ? kSilence : c.frame;
  }
  std::sort(chosen.begin(), chosen.end());

  std::vector<float> cache;
  std::vector<float> preds;
  cache.reserve(k * emb);
  preds.reserve(k * kSpeakers);
  for (size_t frame : chosen) {
    if (frame == kSilence) {
      append_rows(cache, state.mean_silence);
      preds.insert(preds.end(), kSpeakers, 0.0f);
    } else {
      append_rows(cache, std::span<const float>(state.spkcache).subspan(frame * emb, emb));
      append_rows(preds, std::span<const float>(state.spkcache_preds).subspan(frame * kSpeakers, kSpeakers));
    }
  }
  state.spkcache = std::move(cache);
  state.spkcache_preds = std::move(preds);
}

// Embeddings and predictions are moved in step, so row t of one always belongs to row t of the
// other. While the FIFO is within its limit, the cache and the silence profile do not change.
void update_streaming_state(SortformerStreamingState& state, const SortformerStreamingConfig& config,
                            std::span<const float> chunk_embeddings, std::span<const float> chunk_preds) {
  const size_t emb = state.embedding_size;
  append_rows(state.fifo, chunk_embeddings);
  append_rows(state.fifo_preds, chunk_preds);
  const size_t fifo_frames = state.fifo_frames();
  if (fifo_frames <= config.fifo_len) return;

  // At least update_period frames leave at once, so the cache is not compressed for every small
  // overflow. With the defaults, 134 frames overflow by 10 but 124 leave and 10 stay; the outer
  // min covers a FIFO shorter than the period.
  const size_t pop = std::min(fifo_frames, std::max(config.update_period, fifo_frames - config.fifo_len));
  for (size_t t = 0; t < pop; ++t) {
    const float* p = &state.fifo_preds[t * kSpeakers];
    const float sum = std::accumulate(p, p + kSpeakers, 0.0f);
    if (sum < config.silence_threshold) {
      const float* e = &state.fifo[t * emb];
      const auto n = static_cast<float>(state.silence_frames);
      // This is a running mean, so no past frames need to be kept: a mean of 2 over 3 frames and a
      // new value of 6 give (2 * 3 + 6) / 4 = 3.
      for (size_t i = 0; i < emb; ++i) state.mean_silence[i] = (state.mean_silence[i] * n + e[i]) / (n + 1.0f);
      ++state.silence_frames;
    }
  }
  append_rows(state.spkcache, std::span<const float>(state.fifo).first(pop * emb));
  append_rows(state.spkcache_preds, std::span<const float>(state.fifo_preds).first(pop * kSpeakers));
  state.fifo.erase(state.fifo.begin(), state.fifo.begin() + static_cast<std::ptrdiff_t>(pop * emb));
  state.fifo_preds.erase(state.fifo_preds.begin(), state.fifo_preds.begin() + static_cast<std::ptrdiff_t>(pop * kSpeakers));
  // Compression comes after the loop above, so its silence rows already use the updated profile.
  compress_speaker_cache(state, config);
}

namespace {

// The order must match the `inputs` array in run_chunk, and kOutputs the indices used on
// `outputs`, since names and values are paired by position.
constexpr std::array<const char*, 6> kInputs{"chunk", "spkcache", "fifo", "chunk_lengths", "spkcache_lengths",
                                             "fifo_lengths"};
constexpr std::array<const char*, 2> kOutputs{"spkcache_fifo_chunk_preds", "chunk_pre_encode_embs"};

// One model run over encoder frames [start, end) with `left` frames of context before:
// `rows` holds the `n` mel frames of the chunk and its context. The chunk's predictions
// join `all_preds` and the streaming state is brought up to date.
Status run_chunk(SortformerDiarizer& d, const float* rows, size_t n, size_t start, size_t end, size_t left,
                 std::vector<float>& chunk, std::vector<float>& all_preds) {
  auto& state = d.state;
  const auto& cfg = d.streaming;
  const size_t emb = state.embedding_size;
  if (d.features_time_major) {
    chunk.assign(rows, rows + n * kMelBands);
  } else {
    chunk.resize(n * kMelBands);
    for (size_t t = 0; t < n; ++t) {
      // The rows come frame by frame; this export wants all frames of band 0, then all of band 1,
      // and so on.
      for (size_t b = 0; b < kMelBands; ++b) chunk[b * n + t] = rows[t * kMelBands + b];
    }
  }
  // A fixed-length export gets the chunk padded with silence; chunk_lengths says how
  // much of it is audio.
  const size_t padded = std::max(n, d.fixed_chunk_frames);
  if (padded > n) {
    constexpr float kSilence = -16.635532f;  // log(2^-24)
    if (d.features_time_major) {
      chunk.resize(padded * kMelBands, kSilence);
    } else {
      // Band-major padding belongs at the end of each band's row, not at the end of the buffer, so
      // the rows are copied into a wider array.
      std::vector<float> wide(padded * kMelBands, kSilence);
      for (size_t b = 0; b < kMelBands; ++b) {
        std::copy_n(chunk.begin() + static_cast<std::ptrdiff_t>(b * n), n,
                    wide.begin() + static_cast<std::ptrdiff_t>(b * padded));
      }
      chunk = std::move(wide);
    }
  }
  const size_t cache_frames = state.spkcache_frames();
  const size_t fifo_frames = state.fifo_frames();
  // The length tensors borrow these variables, which therefore have to live until Run returns.
  // chunk_length counts the frames before padding, while the shape uses the padded count.
  int64_t chunk_length = static_cast<int64_t>(n);
  int64_t cache_length = static_cast<int64_t>(cache_frames);
  int64_t fifo_length = static_cast<int64_t>(fifo_frames);
  const auto chunk_frames = static_cast<int64_t>(padded);
  const auto chunk_shape = d.features_time_major ? std::vector<int64_t>{1, chunk_frames, static_cast<int64_t>(kMelBands)}
                                                 : std::vector<int64_t>{1, static_cast<int64_t>(kMelBands), chunk_frames};
  try {
    std::array<Ort::Value, 6> inputs{
        tensor(chunk, chunk_shape), tensor(state.spkcache, {1, cache_length, static_cast<int64_t>(emb)}),
        tensor(state.fifo, {1, fifo_length, static_cast<int64_t>(emb)}), scalar_length(chunk_length),
        scalar_length(cache_length), scalar_length(fifo_length)};
    auto outputs = d.session->Run(Ort::RunOptions{nullptr}, kInputs.data(), inputs.data(), inputs.size(),
                                  kOutputs.data(), kOutputs.size());
    const auto preds_shape = outputs[0].GetTensorTypeAndShapeInfo().GetShape();
    const auto embs_shape = outputs[1].GetTensorTypeAndShapeInfo().GetShape();
    if (preds_shape.size() != 3 || preds_shape[2] != static_cast<int64_t>(kSpeakers) || embs_shape.size() != 3 ||
        embs_shape[2] != static_cast<int64_t>(emb)) {
      return fail(fmt::format("the model answered shapes {} and {}", shape_text(preds_shape), shape_text(embs_shape)));
    }
    const size_t chunk_positions = static_cast<size_t>(embs_shape[1]);
    // The model also answers for the context, which is not counted here. With left = 1, 124 own
    // frames and 126 positions this is min(124, 125) = 124. The comparison with `left` prevents an
    // unsigned wrap.
    const size_t own = std::min(end - start, chunk_positions > left ? chunk_positions - left : 0);
    const size_t prefix = cache_frames + fifo_frames;
    // Predictions are laid out as cache, FIFO, left context, own frames, right context. The check
    // precedes the copies, so a short answer leaves the state unchanged.
    if (static_cast<size_t>(preds_shape[1]) < prefix + left + own) {
      return fail(fmt::format("the model gave {} predictions, expected at least {}", preds_shape[1], prefix + left + own));
    }
    const float* preds = outputs[0].GetTensorData<float>();
    const float* embs = outputs[1].GetTensorData<float>();
    // The model's fresh view of the frames already held.
    std::copy(preds, preds + cache_frames * kSpeakers, state.spkcache_preds.begin());
    std::copy(preds + cache_frames * kSpeakers, preds + prefix * kSpeakers, state.fifo_preds.begin());
    const std::span<const float> chunk_preds(preds + (prefix + left) * kSpeakers, own * kSpeakers);
    append_rows(all_preds, chunk_preds);
    // This runs after the held predictions are refreshed, because it may move FIFO rows into the
    // cache and shift both.
    update_streaming_state(state, cfg, std::span<const float>(embs + left * emb, own * emb), chunk_preds);
  } catch (const Ort::Exception& e) {
    return fail(e.what());
  }
  return ok();
}

}  // namespace

// StreamingLogMel is built on *extractor_, so the extractor must be made first and destroyed last,
// which the member order ensures. The diarizer is held by reference and must outlive this object.
StreamingDiarization::StreamingDiarization(SortformerDiarizer& diarizer)
    : d_(diarizer),
      extractor_(std::make_unique<LogMelExtractor>(diarizer.mel_filter_bank)),
      mel_(std::make_unique<StreamingLogMel>(*extractor_)) {}

StreamingDiarization::~StreamingDiarization() = default;

Status StreamingDiarization::feed(std::span<const float> samples) {
  if (failed_) return fail("the diarization already failed");
  if (!d_.session) return fail("the diarizer has no model session");
  mel_->feed(samples, features_);
  return run_ready(std::nullopt);
}

// Runs every chunk whose frames are all there: with `total` (encoder frames, known at the
// end) the rest; before it, only chunks whose right context is there too, which are
// exactly the chunks the whole audio would run the same way.
Status StreamingDiarization::run_ready(std::optional<size_t> total) {
  const auto& cfg = d_.streaming;
  const size_t sub = std::max<size_t>(1, cfg.subsampling);
  const size_t chunk_len = std::max<size_t>(1, cfg.chunk_len);
  // Counted from the start of the audio, including frames already erased. It holds for the whole
  // loop, as features_ is not trimmed until afterwards.
  const size_t mel_frames = feature_base_ + features_.size() / kMelBands;
  while (true) {
    const size_t start = next_start_;
    size_t end = start + chunk_len, right = cfg.right_context;
    if (total) {
      if (start >= *total) break;
      end = std::min(*total, end);
      // With total = 130 the second chunk covers 124 to 130 and has no right context left.
      right = std::min(cfg.right_context, *total - end);
    } else if (mel_frames < (end + right) * sub) {
      break;
    }
    const size_t left = std::min(cfg.left_context, start);
    const size_t mel_begin = (start - left) * sub;
    // The last encoder frame may be only partly filled: 1035 mel frames make 130 encoder frames,
    // which would reach to 1040.
    const size_t mel_end = std::min(mel_frames, (end + right) * sub);
    // mel_begin cannot lie before feature_base_, because the trimming below keeps the next chunk's
    // left context.
    const float* rows = features_.data() + (mel_begin - feature_base_) * kMelBands;
    if (auto ran = run_chunk(d_, rows, mel_end - mel_begin, start, end, left, chunk_, all_preds_); !ran) {
      // The failure is final: next_start_ stays put, and later calls to feed and finish are
      // refused.
      failed_ = true;
      return ran;
    }
    next_start_ = end;
  }
  // The features no later chunk reads again.
  const size_t keep_from = std::min(mel_frames, (next_start_ - std::min(cfg.left_context, next_start_)) * sub);
  if (keep_from > feature_base_) {
    features_.erase(features_.begin(), features_.begin() + static_cast<std::ptrdiff_t>((keep_from - feature_base_) * kMelBands));
    feature_base_ = keep_from;
  }
  return ok();
}

Result<std::vector<SpeakerSegment>> StreamingDiarization::finish() {
  if (failed_) return fail("the diarization already failed");
  if (!d_.session) return fail("the diarizer has no model session");
  if (mel_->samples_fed() == 0) return std::vector<SpeakerSegment>{};
  mel_->finish(features_);
  const size_t mel_frames = feature_base_ + features_.size() / kMelBands;
  const size_t sub = std::max<size_t>(1, d_.streaming.subsampling);
  // Rounds up, so a partly filled last encoder frame is still evaluated: 1001 mel frames give 126.
  const size_t total = (mel_frames + sub - 1) / sub;
  if (auto ran = run_ready(total); !ran) return tl::unexpected(ran.error());
  // A model that answered fewer positions than frames leaves the tail silent.
  all_preds_.resize(total * kSpeakers, 0.0f);
  return probabilities_to_segments(all_preds_, d_.settings);
}

// feed runs the chunks that have their full right context, and finish runs the rest.
Result<std::vector<SpeakerSegment>> diarize_streaming(SortformerDiarizer& d, std::span<const float> samples) {
  if (!d.session) return fail("the diarizer has no model session");
  if (samples.empty()) return std::vector<SpeakerSegment>{};
  StreamingDiarization run(d);
  if (auto fed = run.feed(samples); !fed) return tl::unexpected(fed.error());
  return run.finish();
}

}  // namespace quillora::speech
