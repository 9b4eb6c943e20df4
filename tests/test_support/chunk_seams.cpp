#include "test_support/chunk_seams.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "diagnostics/telemetry.h"
#include "dictation/chunk_dispatcher.h"
#include "dictation/chunk_worker.h"
#include "dictation/chunking_planner.h"
#include "dictation/dictation_ports.h"
#include "dictation/session_assembly.h"
#include "dictation/task_helpers.h"
#include "platform/fake/fake_text_language.h"
#include "test_support/process.h"
#include "test_support/temp_dir.h"
#include "text/unicode_text.h"
#include "text/voice_profile.h"

namespace quillora::test_support {

namespace {

constexpr uint64_t kRate = 16000;

// A small deterministic generator: the same prose always sounds the same.
struct Noise {
  uint64_t state;
  uint64_t next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  double uniform() { return static_cast<double>(next() >> 11) / 9007199254740992.0; }
  // Quiet enough for every pause measure, different at every sample, so that any run of
  // samples is found again in the recording.
  float hiss() { return static_cast<float>((uniform() - 0.5) * 4e-4); }
  uint64_t between_ms(uint64_t lo, uint64_t hi) { return lo + next() % (hi - lo + 1); }
};

// The PCM samples of a WAV file that espeak-ng wrote (16-bit mono), as floats at 16 kHz.
std::optional<std::vector<float>> wav_at_16k(const std::string& bytes) {
  if (bytes.size() < 44 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) return std::nullopt;
  uint32_t rate = 0;
  size_t at = 12;
  std::vector<float> pcm;
  while (at + 8 <= bytes.size()) {
    uint32_t size = 0;
    std::memcpy(&size, bytes.data() + at + 4, 4);
    const std::string id = bytes.substr(at, 4);
    const size_t body = at + 8;
    // espeak-ng writes an unknown length into a stream: the data run to the end.
    const size_t len = std::min<size_t>(size, bytes.size() - body);
    if (id == "fmt " && len >= 16) {
      std::memcpy(&rate, bytes.data() + body + 4, 4);
    } else if (id == "data") {
      for (size_t i = 0; i + 1 < len; i += 2) {
        int16_t v = 0;
        std::memcpy(&v, bytes.data() + body + i, 2);
        pcm.push_back(static_cast<float>(v) / 32768.0f);
      }
      break;
    }
    at = body + len + (len & 1);
  }
  if (rate == 0 || pcm.empty()) return std::nullopt;
  // Linear interpolation is enough for a recogniser that only looks where words lie.
  const double step = static_cast<double>(rate) / kRate;
  std::vector<float> out;
  for (double pos = 0; pos + 1 < static_cast<double>(pcm.size()); pos += step) {
    const auto i = static_cast<size_t>(pos);
    const double f = pos - static_cast<double>(i);
    out.push_back(static_cast<float>(pcm[i] * (1 - f) + pcm[i + 1] * f));
  }
  return out;
}

// The voiced part of one synthesised word.
std::vector<float> voiced(const std::vector<float>& samples) {
  constexpr float kVoice = 0.01f;
  size_t first = 0, last = samples.size();
  while (first < last && std::fabs(samples[first]) < kVoice) ++first;
  while (last > first && std::fabs(samples[last - 1]) < kVoice) --last;
  return {samples.begin() + static_cast<std::ptrdiff_t>(first), samples.begin() + static_cast<std::ptrdiff_t>(last)};
}

bool ends_sentence(std::string_view word) {
  return !word.empty() && std::string_view(".!?:").find(word.back()) != std::string_view::npos;
}

// The recording as the stand-in knows it: every sample, and each word's span in it.
struct Recording {
  std::vector<float> samples;
  std::vector<SpokenWord> words;  // spans in recording samples, in order

  // Where the `n` samples from `query` are found in the recording, when they are: the
  // first place from `from` on, else the first before it. A chunk's audio lies just after
  // (or, by the overlap, a little before) the last piece found, so the search starts there
  // rather than walking the whole recording for every piece.
  std::optional<size_t> find(const float* query, size_t n, size_t from = 0) const {
    if (n == 0 || samples.size() < n) return std::nullopt;
    from = std::min(from, samples.size() - n);
    auto at = [&](size_t p) {
      return samples[p] == query[0] && std::equal(query, query + n, samples.begin() + static_cast<std::ptrdiff_t>(p));
    };
    for (size_t p = from; p + n <= samples.size(); ++p)
      if (at(p)) return p;
    for (size_t p = 0; p < from; ++p)
      if (at(p)) return p;
    return std::nullopt;
  }
};

// A recogniser that hears a word when at least `hearing` of it lies in the audio it is
// given. The audio is found again piece by piece in the recording (a retry puts pieces of
// two chunks together); times count from the first sample given, clipped to the piece.
class SeamRecogniser final : public dictation::DictationEngine {
 public:
  SeamRecogniser(const Recording& recording, double hearing, bool v3, bool with_ends)
      : recording_(recording), hearing_(hearing), v3_(v3), with_ends_(with_ends) {}

  bool is_model_loaded() override { return true; }
  void start_background_load() override {}
  std::optional<std::string> current_model_id() override {
    if (v3_) return "parakeet-tdt-0.6b-v3";
    return std::nullopt;
  }
  std::optional<models::ModelInfo> current_model_info() override { return std::nullopt; }
  Status load_model(const std::string&) override { return ok(); }
  void maybe_unload_immediately(std::string_view) override {}

  Result<transcription::TranscriptionOutput> recognize_speech(std::span<const float> samples,
                                                            std::optional<context::AppTranscriptionContext>) override {
    transcription::TranscriptionOutput out;
    std::vector<transcription::TimedWord> words;
    constexpr size_t kProbe = 8;
    size_t at = 0;
    while (at < samples.size()) {
      const size_t probe = std::min(kProbe, samples.size() - at);
      const size_t back = kSearchBack;
      const auto found = recording_.find(samples.data() + at, probe, last_end_ > back ? last_end_ - back : 0);
      if (!found) {
        at += probe;  // not from the recording: nothing to hear
        continue;
      }
      size_t len = probe;
      while (at + len < samples.size() && *found + len < recording_.samples.size() &&
             samples[at + len] == recording_.samples[*found + len])
        ++len;
      hear(*found, *found + len, at, words);
      last_end_ = *found + len;
      at += len;
    }
    for (const auto& w : words) {
      if (!out.text.empty()) out.text += ' ';
      out.text += w.text;
    }
    out.words = std::move(words);
    return out;
  }

 private:
  void hear(size_t from, size_t to, size_t given_at, std::vector<transcription::TimedWord>& words) const {
    for (const auto& w : recording_.words) {
      if (w.end <= from || w.begin >= to) continue;
      const uint64_t a = std::max<uint64_t>(w.begin, from);
      const uint64_t b = std::min<uint64_t>(w.end, to);
      if (static_cast<double>(b - a) < hearing_ * static_cast<double>(w.end - w.begin)) continue;
      const auto secs = [&](uint64_t s) {
        return static_cast<float>(static_cast<double>(s - from + given_at) / static_cast<double>(kRate));
      };
      transcription::TimedWord timed;
      timed.text = w.text;
      timed.start_secs = secs(a);
      if (with_ends_) timed.end_secs = secs(b);
      words.push_back(std::move(timed));
    }
  }

  // How far before the last piece's end a search begins: more than any overlap or retry
  // context reaches back (16 kHz samples).
  static constexpr size_t kSearchBack = 16000 * 8;
  const Recording& recording_;
  size_t last_end_ = 0;
  double hearing_;
  bool v3_;
  bool with_ends_;
};

// A word as the count compares it: lower case, without the marks at its edges. The
// seam's own comparison does the same, and this stays written apart from it on purpose:
// the count of dropped and doubled words must not follow a fault in the code it measures.
std::string edge_trimmed_lower(std::string_view word) {
  size_t b = 0, e = word.size();
  while (b < e) {
    size_t pos = b;
    if (text::is_alphanumeric(text::next_char(word, pos))) break;
    b = pos;
  }
  while (e > b) {
    size_t pos = e;
    if (text::is_alphanumeric(text::prev_char(word, pos))) break;
    e = pos;
  }
  return text::to_lower(word.substr(b, e - b));
}

}  // namespace

std::optional<SpokenText> speak_word_by_word(const std::filesystem::path& prose, const std::string& language,
                                             const std::string& voice, std::string& error) {
  std::ifstream in(prose);
  if (!in) {
    error = "cannot read " + prose.string();
    return std::nullopt;
  }
  std::vector<std::vector<std::string>> paragraphs;
  std::map<std::string, std::vector<float>> sounds;
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> words;
    for (auto w : text::split_white_space(line)) {
      words.emplace_back(w);
      sounds.emplace(std::string(w), std::vector<float>{});
    }
    if (!words.empty()) paragraphs.push_back(std::move(words));
  }

  // Each distinct word once, a few at a time.
  std::vector<std::map<std::string, std::vector<float>>::iterator> todo;
  for (auto it = sounds.begin(); it != sounds.end(); ++it) todo.push_back(it);
  std::atomic<size_t> next{0};
  std::mutex failed_mutex;
  std::string failed;
  auto speak = [&] {
    for (size_t i; (i = next++) < todo.size();) {
      auto result = run_program({"/usr/bin/espeak-ng", "-v", voice, "--stdout", todo[i]->first}, {});
      auto pcm = result.exit_status == 0 ? wav_at_16k(result.out) : std::nullopt;
      if (pcm) pcm = voiced(*pcm);
      if (!pcm || pcm->empty()) {
        std::lock_guard lock(failed_mutex);
        failed = "espeak-ng gave no speech for \"" + todo[i]->first + "\": " + result.err;
        continue;
      }
      todo[i]->second = std::move(*pcm);
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) threads.emplace_back(speak);
  for (auto& t : threads) t.join();
  if (!failed.empty()) {
    error = failed;
    return std::nullopt;
  }

  SpokenText out;
  out.language = language;
  Noise noise{0x5eed};
  auto quiet = [&](uint64_t ms) {
    for (uint64_t i = 0; i < ms * kRate / 1000; ++i) out.samples.push_back(noise.hiss());
  };
  for (size_t p = 0; p < paragraphs.size(); ++p) {
    if (p > 0) quiet(noise.between_ms(1000, 1300));
    const auto& words = paragraphs[p];
    for (size_t i = 0; i < words.size(); ++i) {
      if (i > 0) {
        const auto& before = words[i - 1];
        quiet(ends_sentence(before)   ? noise.between_ms(250, 500)
              : before.back() == ','  ? noise.between_ms(120, 250)
                                      : noise.between_ms(40, 150));
      }
      const auto& sound = sounds[words[i]];
      SpokenWord w{words[i], out.samples.size(), out.samples.size() + sound.size()};
      for (float v : sound) out.samples.push_back(v + noise.hiss());
      out.words.push_back(std::move(w));
    }
  }
  return out;
}

std::vector<SeamPlan> planned_seams(const std::string& language) {
  struct Profile {
    float words_per_minute;
    float pause_ms;
  };
  // Slow with long pauses, ordinary, fast, fast with short pauses: the overlap grows.
  const std::vector<Profile> profiles{{100, 800}, {130, 400}, {170, 400}, {170, 150}};
  TempDir dir;
  models::ModelInfo v3_model;
  v3_model.id = "parakeet-tdt-0.6b-v3";
  std::vector<SeamPlan> out;
  auto add = [&](std::string name, const std::optional<models::ModelInfo>& model,
                 std::shared_ptr<text::VoiceProfileState> state) {
    auto planner = dictation::make_chunking_planner([state] { return state; }, nullptr);
    auto params = planner(model, language);
    if (!params) return;
    const bool v3 = model && dictation::is_parakeet_v3_model(model->id);
    out.push_back({std::move(name), params->chunk_interval_samples, params->chunk_overlap_samples, v3});
  };
  for (size_t i = 0; i < profiles.size(); ++i) {
    text::VoiceProfile profile;
    profile.sessions_count = 5;
    profile.avg_words_per_minute = profiles[i].words_per_minute;
    profile.avg_pause_ms = profiles[i].pause_ms;
    const auto path = dir.path() / ("profile" + std::to_string(i) + ".json");
    std::ofstream(path) << text::voice_profile_json_text(profile);
    auto state = std::make_shared<text::VoiceProfileState>(path);
    std::ostringstream name;
    add("", v3_model, state);
    if (out.empty() || !out.back().name.empty()) continue;
    name << "v3, profile " << profiles[i].words_per_minute << " wpm " << profiles[i].pause_ms << " ms pauses";
    out.back().name = name.str();
  }
  add("v3, no profile", v3_model, nullptr);
  add("text-joined (no model info)", std::nullopt, nullptr);
  return out;
}

SeamRun run_seam_session(const SpokenText& spoken, const SeamPlan& plan, double hearing, uint64_t lead_samples,
                         bool with_ends) {
  using namespace dictation;
  Recording rec;
  Noise noise{0x1ead + lead_samples};
  for (uint64_t i = 0; i < lead_samples; ++i) rec.samples.push_back(noise.hiss());
  rec.samples.insert(rec.samples.end(), spoken.samples.begin(), spoken.samples.end());
  for (uint64_t i = 0; i < kRate * 8 / 10; ++i) rec.samples.push_back(noise.hiss());
  for (const auto& w : spoken.words) rec.words.push_back({w.text, w.begin + lead_samples, w.end + lead_samples});
  const uint64_t length = rec.samples.size();

  auto engine = std::make_shared<SeamRecogniser>(rec, hearing, plan.v3, with_ends);
  const auto telemetry = diagnostics::TranscriptionTelemetry::disabled();
  ChunkingSession session;
  session.chunk_overlap_samples = plan.overlap_samples;
  session.is_parakeet_v3 = plan.v3;
  session.telemetry = telemetry;
  session.stats = std::make_shared<Guarded<ChunkSessionStats>>();
  auto [sender, receiver] = ChunkChannel::make();

  uint64_t recorded = 0;  // what the recorder holds so far
  std::vector<int64_t> cut_at;
  ChunkDispatcherState d;
  d.chunk_interval_samples = plan.interval_samples;
  d.chunk_overlap_samples = plan.overlap_samples;
  d.chunk_sender = sender;
  d.snapshot = [&rec, &recorded](uint64_t from) {
    RecordingLook look;
    look.outcome = RecordingLook::Outcome::Taken;
    look.first_sample = std::min(from, recorded);
    look.total_samples = recorded;
    look.samples.assign(rec.samples.begin() + static_cast<std::ptrdiff_t>(look.first_sample),
                        rec.samples.begin() + static_cast<std::ptrdiff_t>(recorded));
    return look;
  };
  d.cursor = session.cursor;
  d.pending_chunks = session.pending_chunks;
  d.telemetry = telemetry;
  d.stats = session.stats;
  d.is_parakeet_v3 = plan.v3;

  ChunkWorkerState w;
  w.chunks = std::move(receiver);
  w.selected_language = spoken.language;
  w.cancel_flag = std::make_shared<std::atomic<bool>>(false);
  w.chunk_texts = session.chunk_texts;
  w.chunk_seams = session.chunk_seams;
  w.engine = engine;
  w.telemetry = telemetry;
  w.stats = session.stats;
  w.pending_chunks = session.pending_chunks;
  w.final_chunk_candidate = session.final_chunk_candidate;
  w.failed_chunks = session.failed_chunks;
  w.is_parakeet_v3 = plan.v3;
  w.language_identifier = std::make_shared<platform::FakeTextLanguageIdentifier>(
      std::map<std::string, std::string, std::less<>>{}, spoken.language);
  std::thread worker([state = std::make_shared<ChunkWorkerState>(std::move(w))] { run_chunk_worker(std::move(*state)); });

  {
    ChunkDispatcher dispatcher(std::move(d));
    // One look every 200 ms of recording; the worker finishes each chunk before the next
    // look, as a fast machine does.
    uint64_t dispatched = 0;
    while (recorded < length) {
      recorded = std::min(length, recorded + ChunkDispatcher::kTick.count() * kRate / 1000);
      if (!dispatcher.tick()) break;
      while (session.pending_chunks->load() != 0) std::this_thread::yield();
      std::lock_guard lock(session.cursor->mutex);
      const auto& cursor = session.cursor->value;
      if (cursor.dispatched_samples != dispatched && cursor.next_overlaps)
        cut_at.push_back(static_cast<int64_t>(cursor.dispatched_samples) - static_cast<int64_t>(lead_samples));
      dispatched = cursor.dispatched_samples;
    }
    dispatcher.finish();
  }

  session.send = [sender](std::optional<AudioChunk> chunk) { return sender.send(std::move(chunk)); };
  SessionAssemblyInput input;
  input.session = std::move(session);
  input.stats = input.session.stats;
  input.send = input.session.send;
  input.join_worker = [&worker] { worker.join(); };
  auto chunk_texts = input.session.chunk_texts;
  auto assembled = assemble_session_text(std::move(input), std::span<const float>(rec.samples));

  SeamRun run;
  for (const auto& [idx, stored] : chunk_texts->value) run.chunk_texts.push_back(stored);
  run.words = spoken.words.size();
  run.chunks = assembled.chunk_count;
  run.text = assembled.text;
  const auto loss = compare_words(spoken.words, assembled.text);
  run.dropped = loss.dropped;
  run.doubled = loss.doubled;
  run.overlap_cuts = std::move(cut_at);
  return run;
}

std::vector<size_t> repeated_words(const std::vector<SpokenWord>& spoken) {
  std::vector<size_t> out;
  for (size_t i = 0; i + 1 < spoken.size(); ++i) {
    const auto a = edge_trimmed_lower(spoken[i].text);
    if (!a.empty() && a == edge_trimmed_lower(spoken[i + 1].text)) out.push_back(i);
  }
  return out;
}

WordLoss compare_words(const std::vector<SpokenWord>& spoken, const std::string& text) {
  std::vector<std::string> a, b;
  for (const auto& w : spoken) a.push_back(edge_trimmed_lower(w.text));
  for (auto w : text::split_white_space(text)) {
    auto n = edge_trimmed_lower(w);
    if (!n.empty()) b.push_back(std::move(n));
  }
  // Longest common subsequence: what it leaves of the spoken words was dropped, what it
  // leaves of the assembled ones was doubled.
  std::vector<std::vector<uint32_t>> lcs(a.size() + 1, std::vector<uint32_t>(b.size() + 1, 0));
  for (size_t i = a.size(); i-- > 0;)
    for (size_t j = b.size(); j-- > 0;)
      lcs[i][j] = a[i] == b[j] ? lcs[i + 1][j + 1] + 1 : std::max(lcs[i + 1][j], lcs[i][j + 1]);
  const uint64_t common = lcs[0][0];
  return {a.size() - common, b.size() - common};
}

}  // namespace quillora::test_support
