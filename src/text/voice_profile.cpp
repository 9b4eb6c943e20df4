/*
 * Learns speaking rate, pause length and frequent terms from dictation sessions, stores them as
 * JSON and derives a chunk plan from them. Each session updates two records with the same
 * arithmetic: the overall profile and the segment for its model and language. Lookups prefer the
 * segment and fall back to the overall figures while the segment has no counted session. Figures
 * lets one set of functions read and update both records through references. One mutex guards the
 * profile in memory, and the file is rewritten while it is held.
 */
#include "text/voice_profile.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <unordered_map>

#include "core/files.h"
#include "core/json_read.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/utf8.h"
#include "text/store_reading.h"
#include "text/unicode_text.h"

namespace quillora::text {

namespace {

using namespace store_reading;

constexpr std::string_view kTag = "[voice_profile]";
constexpr size_t kSampleRate = 16000;
// Follows from kSampleRate: 16000 * 0.020 = 320. pause_value also counts 20 ms per window, so all
// three change together.
constexpr size_t kWindow = 320;  // 20 ms
constexpr float kSilenceRms = 0.012f;
// Eight windows are 160 ms; a shorter quiet stretch is not counted as a pause.
constexpr size_t kMinPauseWindows = 8;

// The position of a key is the `field` number in read_figure. "segments" has to stay last:
// read_segment uses only the first five keys, and parse_voice_profile handles number 5 itself.
constexpr std::array<std::string_view, 6> kProfileKeys = {"sessions_count", "avg_words_per_minute", "avg_pause_ms",
                                                          "preferred_terms", "last_updated_ms", "segments"};
constexpr std::array<bool, 6> kNoneRequired = {false, false, false, false, false, false};

// Compared with the ASCII lower-cased word, so entries must be in lower case. Words under four
// bytes are dropped before this list is consulted and need no entry.
constexpr std::array<std::string_view, 23> kStopWords = {
    "that", "this", "with", "have", "from", "vous", "pour", "avec", "dans",  "mais", "plus", "cela",
    "comme", "your", "were", "they", "them", "then", "than", "just", "what", "when", "where"};

// The five figures of the profile or of one segment.
struct Figures {
  // These are references, so a Figures passed by value still writes to the record it came from.
  // That record must outlive it.
  uint32_t& sessions_count;
  float& avg_words_per_minute;
  float& avg_pause_ms;
  std::vector<std::string>& preferred_terms;
  std::optional<uint64_t>& last_updated_ms;
};

Figures figures_of(VoiceProfileSegment& s) {
  return {s.sessions_count, s.avg_words_per_minute, s.avg_pause_ms, s.preferred_terms, s.last_updated_ms};
}
Figures figures_of(VoiceProfile& p) {
  return {p.sessions_count, p.avg_words_per_minute, p.avg_pause_ms, p.preferred_terms, p.last_updated_ms};
}

// The overall figures in the shape of a segment, without the nested segments, for lookups that
// find no used segment.
VoiceProfileSegment global_segment(const VoiceProfile& p) {
  return {p.sessions_count, p.avg_words_per_minute, p.avg_pause_ms, p.preferred_terms, p.last_updated_ms};
}

// Decides where trimming stops in words_of. "_" and "-" belong to words, so "-flag" keeps its dash
// and a dash standing alone counts as a word.
bool is_word_char(UChar32 c) { return is_alphanumeric(c) || c == '_' || c == '-'; }

// `text` is a view into the string given to words_of, which has to stay alive as long as the words
// are used.
struct Word {
  std::string_view text;
  bool sentence_start = false;
};

// Splits at white space, then trims non-word characters from both ends of each piece. Punctuation
// inside stays: "(don't)," gives "don't". A piece with no word character gives no word, but it
// still decides whether the next word starts a sentence.
std::vector<Word> words_of(std::string_view text) {
  std::vector<Word> out;
  size_t pos = 0;
  bool sentence_start = true;  // the text's first word
  while (pos < text.size()) {
    // The white space before the next piece.
    size_t piece_begin = pos;
    while (piece_begin < text.size()) {
      size_t next = piece_begin;
      const UChar32 c = next_char(text, next);
      if (!is_white_space(c)) break;
      // A line break starts a new sentence even without closing punctuation before it.
      if (c == '\n' || c == '\r') sentence_start = true;
      piece_begin = next;
    }
    if (piece_begin >= text.size()) break;
    size_t piece_end = piece_begin;
    while (piece_end < text.size()) {
      size_t next = piece_end;
      if (is_white_space(next_char(text, next))) break;
      piece_end = next;
    }
    std::string_view piece = text.substr(piece_begin, piece_end - piece_begin);
    size_t begin = 0;
    while (begin < piece.size()) {
      size_t next = begin;
      if (is_word_char(next_char(piece, next))) break;
      begin = next;
    }
    size_t end = piece.size();
    while (end > begin) {
      size_t prev = end;
      if (is_word_char(prev_char(piece, prev))) break;
      end = prev;
    }
    if (end > begin) out.push_back({piece.substr(begin, end - begin), sentence_start});
    // Looks at the untrimmed piece, as the trimmed word has lost its punctuation. Only the last
    // byte counts: "end." starts a new sentence after it, while "end.)" does not. The piece is
    // never empty here, since it begins with a character that is not white space.
    const char last = piece.back();
    sentence_start = last == '.' || last == '!' || last == '?';
    pos = piece_end;
  }
  return out;
}

// Gives 3 to a word that looks like a name or a technical term and 1 to an ordinary one. "Paris"
// scores 1 at the start of a sentence and 3 inside it; "GitHub" scores 3 in both places because of
// its second capital, and "x86" because of its digits.
uint32_t word_score(const Word& word) {
  bool marked = false;  // "_", "-" or a digit
  size_t capitals = 0;
  bool first_capital = false;
  size_t pos = 0;
  bool first = true;
  while (pos < word.text.size()) {
    const UChar32 c = next_char(word.text, pos);
    if (c == '_' || c == '-' || (c >= '0' && c <= '9')) marked = true;
    if (is_uppercase(c)) {
      ++capitals;
      if (first) first_capital = true;
    }
    first = false;
  }
  if (marked) return 3;
  if (capitals == 0) return 1;
  // A capital only because the word starts a sentence is no sign of a name.
  if (word.sentence_start && first_capital && capitals == 1) return 1;
  return 3;
}

// The comparison is made before adding, so the sum itself cannot wrap.
uint32_t saturating_add(uint32_t a, uint32_t b) { return a > UINT32_MAX - b ? UINT32_MAX : a + b; }

// Mean length in milliseconds of the quiet runs that last at least 160 ms, or 0 when there is
// none. Runs of 10, 5 and 20 windows give (200 + 400) / 2 = 300, as the run of 5 is too short.
// Silence at the beginning and end of the recording counts too.
float pause_value(std::span<const float> samples) {
  if (samples.size() < kWindow) return 0;
  double total = 0;
  size_t pauses = 0;
  size_t run = 0;
  auto close_run = [&] {
    if (run >= kMinPauseWindows) {
      total += static_cast<double>(run * 20);
      ++pauses;
    }
    run = 0;
  };
  for (size_t begin = 0; begin < samples.size(); begin += kWindow) {
    // The last window may hold fewer than 320 samples. Its mean is taken over the samples it has,
    // but it still counts as a full 20 ms in a run.
    const size_t n = std::min(kWindow, samples.size() - begin);
    float sum = 0;
    for (size_t i = 0; i < n; ++i) sum += samples[begin + i] * samples[begin + i];
    const float rms = std::sqrt(sum / static_cast<float>(n));
    if (rms < kSilenceRms)
      ++run;
    else
      close_run();
  }
  // Closes a run that reaches the end of the samples, which no louder window has ended.
  close_run();
  return pauses == 0 ? 0.0f : static_cast<float>(total / static_cast<double>(pauses));
}

// Folds one session into a record. Without samples or words it returns before touching anything,
// so such a session is not counted.
void update_figures(Figures f, std::span<const float> samples, std::string_view text,
                    const std::vector<std::string>& custom_words, uint64_t now_ms) {
  const auto words = words_of(text);
  if (samples.empty() || words.empty()) return;
  // Length in minutes: 160000 samples are 10 seconds, about 0.167 minutes, so 25 words make a rate
  // of 150 per minute.
  const float minutes = static_cast<float>(samples.size()) / static_cast<float>(kSampleRate) / 60.0f;
  if (!(minutes > 0)) return;
  const float pause = pause_value(samples);
  if (f.sessions_count != UINT32_MAX) ++f.sessions_count;
  const float rate = static_cast<float>(words.size()) / minutes;
  // An average of 0 or less means no measurement yet, so the first rate is taken as it is. After
  // that a new session weighs a quarter: an average of 120 and a rate of 160 give 130.
  f.avg_words_per_minute = f.avg_words_per_minute <= 0 ? rate : 0.25f * rate + 0.75f * f.avg_words_per_minute;
  // A pause of 0 means that none was found; leaving the average alone keeps such sessions from
  // pulling it down.
  if (pause > 0) f.avg_pause_ms = f.avg_pause_ms <= 0 ? pause : 0.25f * pause + 0.75f * f.avg_pause_ms;

  std::unordered_map<std::string, uint32_t> scores;
  for (const Word& word : words) {
    // The length is in bytes, so "été" passes with five bytes while "API" does not.
    if (word.text.size() < 4) continue;
    const std::string lowered = ascii_lower(word.text);
    if (std::find(kStopWords.begin(), kStopWords.end(), lowered) != kStopWords.end()) continue;
    // Scores are kept per exact spelling: "Paris" and "paris" collect points separately, although
    // the stop-word test ignores ASCII case.
    uint32_t& score = scores[std::string(word.text)];
    score = saturating_add(score, word_score(word));
  }
  for (const auto& custom : custom_words) {
    const std::string_view w = trim_unicode_whitespace(custom);
    if (w.empty()) continue;
    uint32_t& score = scores[std::string(w)];
    // Custom words skip the length and stop-word tests and get 4 points even if they were not
    // spoken. That is more than the 3 a single occurrence can earn.
    score = saturating_add(score, 4);
  }
  std::vector<std::pair<std::string, uint32_t>> ranked(scores.begin(), scores.end());
  // The spellings are unique, so the last comparison settles every tie and the result does not
  // depend on the map's iteration order.
  std::sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
    if (a.second != b.second) return a.second > b.second;
    if (a.first.size() != b.first.size()) return a.first.size() > b.first.size();
    return a.first < b.first;
  });
  if (ranked.size() > kMaxPreferredTerms) ranked.resize(kMaxPreferredTerms);
  // The list is replaced, not merged: it holds the terms of the latest counted session and that
  // session's custom words.
  f.preferred_terms.clear();
  for (auto& [term, score] : ranked) f.preferred_terms.push_back(std::move(term));
  f.last_updated_ms = now_ms;
}

// Writes the five shared fields in the order of kProfileKeys, for both the profile and a segment.
// A missing update time is written as null, which read_figure turns back into an empty optional.
void put_figures(OrderedJson& out, uint32_t sessions, float wpm, float pause, const std::vector<std::string>& terms,
                 const std::optional<uint64_t>& updated) {
  out["sessions_count"] = sessions;
  out["avg_words_per_minute"] = ordered_json_f32(wpm);
  out["avg_pause_ms"] = ordered_json_f32(pause);
  out["preferred_terms"] = terms;
  out["last_updated_ms"] = updated ? OrderedJson(*updated) : OrderedJson(nullptr);
}

// Reads one of the five shared fields by its position in kProfileKeys. The caller must handle
// position 5 itself, because the default case would take it for the update time.
TextStatus read_figure(JsonTextReader& r, Figures f, size_t field) {
  switch (field) {
    case 0: {
      auto v = read_u32(r);
      if (!v) return tl::unexpected(v.error());
      f.sessions_count = *v;
      return {};
    }
    case 1:
    case 2: {
      auto v = r.read_f32();
      if (!v) return tl::unexpected(v.error());
      (field == 1 ? f.avg_words_per_minute : f.avg_pause_ms) = *v;
      return {};
    }
    case 3: {
      auto v = read_string_list(r);
      if (!v) return tl::unexpected(v.error());
      f.preferred_terms = std::move(*v);
      return {};
    }
    default: {
      auto null = r.read_null_if_next();
      if (!null) return tl::unexpected(null.error());
      if (*null) {
        f.last_updated_ms.reset();
        return {};
      }
      auto v = read_u64(r);
      if (!v) return tl::unexpected(v.error());
      f.last_updated_ms = *v;
      return {};
    }
  }
}

// Shares the first five keys with the profile. None is required, so an absent field leaves the
// segment's initial value in place.
TextResult<VoiceProfileSegment> read_segment(JsonTextReader& r) {
  VoiceProfileSegment segment;
  const json_read::RecordShape shape{"VoiceProfileSegment", std::span(kProfileKeys).first(5),
                                               std::span(kNoneRequired).first(5), false};
  auto read = r.read_record(shape, [&](size_t field) { return read_figure(r, figures_of(segment), field); });
  if (!read) return tl::unexpected(read.error());
  return segment;
}

}  // namespace

OrderedJson voice_profile_segment_json(const VoiceProfileSegment& segment) {
  OrderedJson out = OrderedJson::object();
  put_figures(out, segment.sessions_count, segment.avg_words_per_minute, segment.avg_pause_ms, segment.preferred_terms,
              segment.last_updated_ms);
  return out;
}

// The shared figures come first and the segments last, matching kProfileKeys.
OrderedJson voice_profile_json(const VoiceProfile& profile) {
  OrderedJson out = OrderedJson::object();
  put_figures(out, profile.sessions_count, profile.avg_words_per_minute, profile.avg_pause_ms, profile.preferred_terms,
              profile.last_updated_ms);
  OrderedJson segments = OrderedJson::object();
  for (const auto& [key, segment] : profile.segments) segments[key] = voice_profile_segment_json(segment);
  out["segments"] = std::move(segments);
  return out;
}

std::string voice_profile_json_text(const VoiceProfile& profile) {
  // Ill-formed UTF-8 in a term becomes U+FFFD instead of raising an exception; the parser accepts
  // only well-formed text.
  return voice_profile_json(profile).dump(2, ' ', false, OrderedJson::error_handler_t::replace);
}

// Returns a whole profile or an error. Fields may be absent, but text that is not UTF-8 or content
// after the profile is refused.
Result<VoiceProfile> parse_voice_profile(std::string_view text) {
  if (!is_valid_utf8(text)) return fail("the file is not UTF-8 text");
  JsonTextReader reader(text);
  VoiceProfile profile;
  const json_read::RecordShape shape{"VoiceProfile", kProfileKeys, kNoneRequired, false};
  auto read = reader.read_record(shape, [&](size_t field) -> TextStatus {
    if (field < 5) return read_figure(reader, figures_of(profile), field);
    auto segments = reader.read_map<VoiceProfileSegment>([&] { return read_segment(reader); });
    if (!segments) return tl::unexpected(segments.error());
    profile.segments = std::move(*segments);
    return {};
  });
  if (!read) return tl::unexpected(reader.to_error(read.error()));
  if (auto end = reader.end(); !end) return tl::unexpected(reader.to_error(end.error()));
  return profile;
}

// record_session and lookup_segment_of both find a segment through this key, so a change to it
// separates stored segments from their lookups. "Model-A " with "fr-CA" gives "model-a:fr", and a
// blank language gives "model-a:auto". The model id is lower-cased; the language keeps its case.
std::string voice_profile_key(std::string_view model_id, std::string_view language) {
  std::string key = ascii_lower(trim_unicode_whitespace(model_id));
  key += ':';
  const std::string_view l = trim_unicode_whitespace(language);
  if (l.empty())
    key += "auto";
  else if (l.size() > 1 && (l.starts_with("fr") || l.starts_with("en") || l.starts_with("zh")))
    key += l.substr(0, 2);
  else
    key += l;
  return key;
}

// Copies the words into strings of their own, so the result does not depend on the lifetime of
// `text`.
std::vector<std::string> profile_words(std::string_view text) {
  std::vector<std::string> out;
  for (const Word& word : words_of(text)) out.emplace_back(word.text);
  return out;
}

void update_voice_profile(VoiceProfileSegment& record, std::span<const float> samples, std::string_view text,
                          const std::vector<std::string>& custom_words, uint64_t now_ms) {
  update_figures(figures_of(record), samples, text, custom_words, now_ms);
}

// Runs before other threads can reach the object and therefore takes no lock. A file that fails to
// parse leaves profile_ at its initial value. `clock` is held by reference and must outlive the
// state.
VoiceProfileState::VoiceProfileState(std::filesystem::path path, const Clock& clock)
    : path_(std::move(path)), clock_(clock) {
  load_store_file(path_, kTag, clock_, [&](std::string_view text) -> Status {
    auto parsed = parse_voice_profile(text);
    if (!parsed) return tl::unexpected(parsed.error());
    profile_ = std::move(*parsed);
    return ok();
  });
}

std::filesystem::path VoiceProfileState::default_path() { return paths::app_data_dir() / kVoiceProfileFileName; }

Status VoiceProfileState::record_session(std::string_view model_id, std::string_view language,
                                         std::span<const float> samples, std::string_view text,
                                         const std::vector<std::string>& custom_words) {
  const int64_t now = clock_.now_ms();
  // A time below zero is stored as 0, since the field is unsigned.
  const uint64_t now_ms = now > 0 ? static_cast<uint64_t>(now) : 0;
  std::lock_guard lock(mutex_);
  update_figures(figures_of(profile_), samples, text, custom_words, now_ms);
  // operator[] creates the segment on first use, even when update_figures then returns early. A
  // segment with a session count of 0 can therefore exist, which is why lookup_segment_of tests
  // the count.
  update_figures(figures_of(profile_.segments[voice_profile_key(model_id, language)]), samples, text, custom_words,
                 now_ms);
  // Still under the lock, so two sessions cannot write the file in the wrong order. If the write
  // fails, the new figures stay in memory and go out with the next successful save.
  auto saved = write_file_atomic(path_, voice_profile_json_text(profile_),
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  if (!saved)
    log::warn(log::kAppTarget, "[voice_profile] Failed to persist profile to {}: {}", path_.string(),
              saved.error().message);
  return saved;
}

VoiceProfile VoiceProfileState::snapshot() const {
  std::lock_guard lock(mutex_);
  return profile_;
}

// Returns a copy, so the result stays valid after the lock is released. The overall figures it
// falls back to may themselves have a session count of 0, and callers have to test for that.
VoiceProfileSegment VoiceProfileState::lookup_segment_of(std::string_view model_id, std::string_view language) const {
  std::lock_guard lock(mutex_);
  auto it = profile_.segments.find(voice_profile_key(model_id, language));
  if (it != profile_.segments.end() && it->second.sessions_count > 0) return it->second;
  return global_segment(profile_);
}

std::optional<OrderedJson> VoiceProfileState::copy_profile() const { return voice_profile_json(snapshot()); }

std::optional<diagnostics::VoiceProfileSegmentCopy> VoiceProfileState::lookup_segment(
    const std::string& model_id, const std::string& language) const {
  // Carries the segment's session count beside its JSON. Because of the fallback there is a value
  // even for a model and language not seen before.
  const auto segment = lookup_segment_of(model_id, language);
  return diagnostics::VoiceProfileSegmentCopy{segment.sessions_count, voice_profile_segment_json(segment)};
}

// Chooses a chunk plan in steps: a fixed one without a model id, none for other models than the
// two named here or for French and English, a fixed one without counted sessions, and otherwise
// one whose overlap follows the learned rate and pause.
std::optional<BackgroundChunkPlan> voice_runtime_adjustment(const VoiceProfileState* profile,
                                                            const std::optional<std::string>& model_id,
                                                            std::string_view language, bool adaptive_profile_enabled) {
  if (!model_id) return BackgroundChunkPlan{240000, 24000};
  if (*model_id != "parakeet-tdt-0.6b-v3" && *model_id != "parakeet-tdt-0.6b-v3-multilingual") return std::nullopt;
  // The language is compared as given, without trimming or lower-casing.
  if (language.starts_with("fr") || language == "en" || language.starts_with("en-")) return std::nullopt;
  std::optional<VoiceProfileSegment> segment;
  if (profile) segment = profile->lookup_segment_of(*model_id, language);
  // Reached with no profile object, or when neither the segment nor the overall figures have a
  // counted session.
  if (!segment || segment->sessions_count == 0) return BackgroundChunkPlan{4080000, 16000};
  const float w = segment->avg_words_per_minute;
  const float p = segment->avg_pause_ms;
  int base = 1000;
  // The switch affects only the base; the rate and pause steps below apply either way. With a rate
  // of 175 and a pause of 200 the base is 1200 + 100 = 1300 when enabled and 1000 when not.
  if (adaptive_profile_enabled) {
    base = w >= 170 ? 1200 : w >= 145 ? 1120 : 1000;
    if (p > 0 && p <= 220) base += 100;
    base = std::min(base, 1300);
  }
  int overlap = base;
  // Fast speech and short pauses lengthen the overlap, long pauses shorten it. A pause of 0 means
  // none was measured and changes nothing. Continuing with base 1300, rate 175 and pause 200: 1300
  // + 120 = 1420.
  if (w >= 165) overlap += 120;
  if (p >= 700)
    overlap -= 80;
  else if (p > 0 && p <= 180)
    overlap += 160;
  // With the present steps the value lies between 920 and 1580, so these bounds take effect only
  // if a step is changed.
  overlap = std::clamp(overlap, 700, 1600);
  // Sixteen is the number of samples per millisecond at kSampleRate: an overlap of 1420 becomes
  // 22720.
  return BackgroundChunkPlan{224000, static_cast<uint64_t>(overlap) * 16};
}

namespace {
const std::string kVoiceProfileSource = "src/text/voice_profile.h";
TypeRef text_ref(std::string_view name) { return {std::string(name), "quillora::text::" + std::string(name)}; }

// The figures a segment keeps; the whole profile keeps them too, before its segments.
RecordDescription profile_figures() {
  using namespace type_builders;
  // Describes what put_figures writes, so a field added or changed there must be changed here too.
  // last_updated_ms is nullable because a record without a counted session writes null.
  return record_of({
      {"sessions_count", prim(Kind::U32)},
      {"avg_words_per_minute", prim(Kind::F32)},
      {"avg_pause_ms", prim(Kind::F32)},
      {"preferred_terms", list(str())},
      {"last_updated_ms", nullable(prim(Kind::U64))},
  });
}
}  // namespace

TypeRef voice_profile_segment_type_info(TypeCollection& types) {
  return describe_type(types, text_ref("VoiceProfileSegment"), {kVoiceProfileSource, 26, 8},
                       [] { return profile_figures(); });
}

TypeRef voice_profile_type_info(TypeCollection& types) {
  using namespace type_builders;
  // Extends the shared figures with the segments, in the order voice_profile_json writes them. The
  // segment type is described into the same collection and referred to by name.
  return describe_type(types, text_ref("VoiceProfile"), {kVoiceProfileSource, 35, 8}, [&types] {
    RecordDescription shape = profile_figures();
    shape.fields.push_back(field("segments", map(named(voice_profile_segment_type_info(types)))));
    return shape;
  });
}

TypeRef voice_runtime_adjustment_type_info(TypeCollection& types) {
  using namespace type_builders;
  return describe_type(types, text_ref("VoiceRuntimeAdjustment"), {kVoiceProfileSource, 102, 9}, [] {
    // The delta is a signed kind, so it can describe a decrease as well as an increase.
    return record_of({
        {"adjusted_chunk_seconds", prim(Kind::U8)},
        {"adjusted_overlap_ms", prim(Kind::U16)},
        {"vad_hangover_frames_delta", prim(Kind::I8)},
        {"reason", nullable(str())},
    });
  });
}

}  // namespace quillora::text
