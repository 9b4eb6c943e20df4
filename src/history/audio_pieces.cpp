/*
 * Runs long audio through a recogniser piece by piece, and keeps the list through which a running
 * import can be stopped by id. The loop tops up a sample buffer, cuts it, hands the front to the
 * recogniser and folds the answer into an Assembly, shifted by the samples already consumed. Each
 * job in the list carries its own stop signal, and the two halves meet only when a caller passes
 * that signal to the loop. The list's mutex guards the ids and the vector, not the recognition.
 */
#include "history/audio_pieces.h"

#include <algorithm>

#include "core/text.h"
#include "history/audio_import.h"
#include "speech/audio_split.h"

namespace quillora::history {

namespace {

constexpr double kRate = 16000.0;

// Multiplying first keeps the fraction of a second: 24000 samples give 1500 ms. Part milliseconds
// are dropped.
uint64_t samples_to_ms(uint64_t samples) { return samples * 1000 / 16000; }

// What the pieces' outputs add up to so far.
struct Assembly {
  transcription::TranscriptionOutput out;
  double weighted_confidence = 0.0;
  size_t confidence_words = 0;
  size_t payloads = 0;

  // Pieces must arrive in file order, since everything is appended; `offset` is the piece's start
  // in seconds. A piece with blank text still adds its segments, words, confidence and timings.
  void add(transcription::TranscriptionOutput&& piece, float offset) {
    const std::string_view text = trim_ascii_whitespace(piece.text);
    if (!text.empty()) {
      if (!out.text.empty()) out.text += ' ';
      out.text += text;
    }
    if (piece.segments) {
      if (!out.segments) out.segments.emplace();
      for (auto& s : *piece.segments) out.segments->push_back({std::move(s.text), s.start + offset, s.end + offset});
    }
    if (piece.words) {
      if (!out.words) out.words.emplace();
      for (auto& w : *piece.words) {
        std::optional<float> end;
        if (w.end_secs) end = *w.end_secs + offset;
        out.words->emplace_back(std::move(w.text), w.start_secs + offset, end);
      }
    }
    if (piece.confidence_payload) {
      auto& p = *piece.confidence_payload;
      if (!out.confidence_payload) {
        out.confidence_payload.emplace();
        out.confidence_payload->engine = p.engine;
      }
      auto& whole = *out.confidence_payload;
      whole.mapping_stable = whole.mapping_stable && p.mapping_stable;
      // A payload without words counts as one, so it still weighs in and the divisor is never
      // zero: 0.9 over three words and 0.5 over none give (2.7 + 0.5) / 4 = 0.8.
      const size_t n = std::max<size_t>(1, p.words.size());
      weighted_confidence += static_cast<double>(p.overall_confidence) * static_cast<double>(n);
      confidence_words += n;
      ++payloads;
      whole.words.insert(whole.words.end(), std::make_move_iterator(p.words.begin()),
                         std::make_move_iterator(p.words.end()));
      whole.overall_confidence = static_cast<float>(weighted_confidence / static_cast<double>(confidence_words));
    }
    out.stage_timings.insert(out.stage_timings.end(), piece.stage_timings.begin(), piece.stage_timings.end());
  }
};

}  // namespace

Result<transcription::TranscriptionOutput> recognize_in_pieces(AudioPieceReader& reader, const PieceRecognizer& recognize,
                                                               const PieceOptions& options, const ProgressSink& progress,
                                                               speech::StopSignal* stop) {
  const auto stopped = [stop] { return stop && stop->stopped(); };
  const size_t max_samples = std::max<size_t>(options.max_samples, 1);
  speech::SplitPlan plan;
  plan.max_samples = max_samples;
  // Kept below the piece length, so that the limit less the search stretch leaves at least one
  // sample.
  plan.search_samples = std::min(options.search_samples, max_samples - 1);
  plan.align = std::max<size_t>(options.align, 1);
  plan.window = std::max<size_t>(options.window, 1);
  const uint64_t total_ms = static_cast<uint64_t>(reader.duration_secs() * 1000.0 + 0.5);
  PieceProgress at{0, total_ms};
  if (progress) progress(at);

  Assembly assembly;
  std::vector<float> buffer;
  buffer.reserve(max_samples + 4096);
  uint64_t offset = 0;  // samples before the buffer's first
  while (true) {
    if (stopped()) return fail(std::string(kImportCancelled));
    // One more sample than a piece holds: only then can a cut be placed.
    if (buffer.size() <= max_samples && !reader.finished())
      if (auto read = reader.read(buffer, max_samples + 1 - buffer.size()); !read) return tl::unexpected(read.error());
    if (buffer.size() <= max_samples && !reader.finished()) continue;
    // Reached without any recognition when the audio holds no samples; the answer is then an empty
    // output, not an error.
    if (buffer.empty()) break;
    size_t cut = buffer.size();
    if (buffer.size() > max_samples) {
      const auto cuts = speech::plan_split_points(buffer, plan);
      // Only the first cut is used: the rest of the buffer is topped up and planned afresh on the
      // next round.
      cut = cuts.empty() ? max_samples : cuts.front();
    }
    auto piece = recognize(std::span<const float>(buffer.data(), cut), stop);
    if (!piece) {
      // A recognition the stop ended answers with its own error: the import's is the answer.
      if (stopped()) return fail(std::string(kImportCancelled));
      return tl::unexpected(piece.error());
    }
    // Must come before `offset` advances: with 1760000 samples consumed the piece starts at 110 s,
    // and its word at 2.5 s lands at 112.5 s.
    assembly.add(std::move(*piece), static_cast<float>(static_cast<double>(offset) / kRate));
    offset += cut;
    buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(cut));
    // The samples read can exceed the header's length, so progress is capped at the total.
    at.done_ms = std::min(samples_to_ms(offset), total_ms);
    if (progress) progress(at);
    if (stopped()) return fail(std::string(kImportCancelled));
    if (buffer.empty() && reader.finished()) break;
  }
  return std::move(assembly.out);
}

AudioImportJobs::Handle::Handle(std::shared_ptr<AudioImportJobs> owner, std::shared_ptr<Job> job)
    : owner_(std::move(owner)), job_(std::move(job)) {}

AudioImportJobs::Handle::~Handle() {
  // A moved-from handle holds null pointers and must leave the job to its new owner.
  if (!owner_ || !job_) return;
  std::lock_guard lock(owner_->mutex_);
  std::erase(owner_->jobs_, job_);
}

const std::shared_ptr<AudioImportJobs>& AudioImportJobs::shared() {
  static const auto jobs = std::make_shared<AudioImportJobs>();
  return jobs;
}

AudioImportJobs::Handle AudioImportJobs::begin(const std::shared_ptr<AudioImportJobs>& jobs) {
  auto job = std::make_shared<Job>();
  {
    std::lock_guard lock(jobs->mutex_);
    job->id = jobs->next_id_++;
    jobs->jobs_.push_back(job);
  }
  return Handle(jobs, std::move(job));
}

bool AudioImportJobs::cancel(uint64_t id) {
  // This reference keeps the job alive if its handle is dropped between the unlock and the stop.
  std::shared_ptr<Job> job;
  {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(jobs_.begin(), jobs_.end(), [id](const auto& j) { return j->id == id; });
    if (it == jobs_.end()) return false;
    job = *it;
  }
  // Outside the list's lock: the stop wakes what the import waits on.
  job->stop.stop();
  return true;
}

size_t AudioImportJobs::running() const {
  std::lock_guard lock(mutex_);
  return jobs_.size();
}

}  // namespace quillora::history
