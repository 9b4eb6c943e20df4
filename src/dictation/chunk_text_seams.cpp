#include "dictation/chunk_text_seams.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "dictation/chunk_records.h"
#include "text/unicode_text.h"
#include "transcription/word_measures.h"

namespace quillora::dictation {

namespace {

constexpr float kNoEnd = std::numeric_limits<float>::quiet_NaN();
constexpr double kSlack = 0.1;  // about a frame of the recogniser either way

bool has_letter_or_digit(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size())
    if (text::is_alphanumeric(text::next_char(text, pos))) return true;
  return false;
}

// The characters after a word's last letter or digit (all of it when it has none).
std::string_view trailing_marks(std::string_view word) {
  size_t end = word.size();
  while (end > 0) {
    size_t pos = end;
    if (text::is_alphanumeric(text::prev_char(word, pos))) break;
    end = pos;
  }
  return word.substr(end);
}

// The seam forms of the last (`from_end`) or first `n` words.
std::vector<std::string> forms_of(const std::vector<std::string_view>& words, size_t n, bool from_end) {
  n = std::min(n, words.size());
  const size_t first = from_end ? words.size() - n : 0;
  std::vector<std::string> out;
  out.reserve(n);
  for (size_t i = first; i < first + n; ++i) out.push_back(seam_form(words[i]));
  return out;
}

// `right` without its first `n` words: the marks after the last of them carried over,
// the rest joined by single spaces.
transcription::ChunkStitch drop_leading(std::string_view right, const std::vector<std::string_view>& words,
                                        size_t n) {
  if (n == 0) return {{}, std::string(right), 0};
  transcription::ChunkStitch out;
  out.removed = n;
  out.carried = std::string(trailing_marks(words[n - 1]));
  for (size_t i = n; i < words.size(); ++i) {
    if (!out.rest.empty()) out.rest += ' ';
    out.rest += words[i];
  }
  return out;
}

// The longest run (1 to k words) that `right` starts with and `left` ends with.
size_t text_run(const std::vector<std::string>& left, const std::vector<std::string>& right, size_t k) {
  for (size_t n = std::min({k, left.size(), right.size()}); n > 0; --n) {
    bool same = true;
    for (size_t i = 0; i < n && same; ++i) {
      const auto& l = left[left.size() - n + i];
      same = !l.empty() && l == right[i];
    }
    if (same) return n;
  }
  return 0;
}

// A chunk's timed words that carry a letter or digit (one per word of its text), with
// their starts and own ends (NaN: none given) on the session's clock.
struct SessionWords {
  std::vector<std::string> forms;
  std::vector<double> starts, ends;
};

void add_session_words(SessionWords& out, std::span<const transcription::TimedWord> words, double start_secs) {
  for (const auto& w : words) {
    if (!has_letter_or_digit(w.text)) continue;
    out.forms.push_back(seam_form(w.text));
    out.starts.push_back(start_secs + static_cast<double>(w.start_secs));
    out.ends.push_back(start_secs + static_cast<double>(own_end(w)));
  }
}

SessionWords session_words(const ChunkSeam& seam, double start_secs) {
  SessionWords out;
  add_session_words(out, seam.words, start_secs);
  return out;
}

// The words of the right chunk other than its `i`th text word that have the same form:
// its other text words and the words its text leaves out.
std::vector<HeardSpan> rivals_of(const SessionWords& text_words, const SessionWords& left_out, size_t i) {
  std::vector<HeardSpan> out;
  for (size_t k = 0; k < text_words.forms.size(); ++k)
    if (k != i && text_words.forms[k] == text_words.forms[i]) out.push_back({text_words.starts[k], text_words.ends[k]});
  for (size_t k = 0; k < left_out.forms.size(); ++k)
    if (left_out.forms[k] == text_words.forms[i]) out.push_back({left_out.starts[k], left_out.ends[k]});
  return out;
}

// The longest run (1 to k words) of the right chunk's first words that the left chunk
// ends with, each the same word heard at the same time; 0 when the times of either are
// not known.
size_t same_time_run(const SeamSide& left, const SeamSide& right, size_t k) {
  if (!left.seam || !left.start_secs || !right.start_secs) return 0;
  if (left.seam->words.empty() || right.seam->words.empty()) return 0;
  const auto l = session_words(*left.seam, *left.start_secs);
  const auto r = session_words(*right.seam, *right.start_secs);
  SessionWords r_left_out;
  add_session_words(r_left_out, right.seam->left_out, *right.start_secs);
  // Only audio both chunks hold can have given a word twice: a word of the right chunk
  // that starts where the left one has ended is new, however close its start lies.
  const double left_end =
      *left.start_secs + static_cast<double>(left.seam->sample_count) / static_cast<double>(kChunkSampleRate);
  for (size_t n = std::min({k, l.forms.size(), r.forms.size()}); n > 0; --n) {
    bool same = true;
    for (size_t i = 0; i < n && same; ++i) {
      const size_t j = l.forms.size() - n + i;
      same = !r.forms[i].empty() && l.forms[j] == r.forms[i] && r.starts[i] < left_end &&
             same_speech({l.starts[j], l.ends[j]}, {r.starts[i], r.ends[i]}, rivals_of(r, r_left_out, i),
                         *right.start_secs);
    }
    if (same) return n;
  }
  return 0;
}

}  // namespace

std::string seam_form(std::string_view word) {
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

std::vector<float> word_ends(std::span<const transcription::TimedWord> words, float last_end) {
  std::vector<float> ends(words.size(), kNoEnd);
  float next_start = last_end;
  for (size_t i = words.size(); i-- > 0;) {
    const auto& w = words[i];
    if (w.end_secs && std::isfinite(*w.end_secs) && !(*w.end_secs < w.start_secs))
      ends[i] = *w.end_secs;
    else if (!(next_start < w.start_secs))
      ends[i] = next_start;
    if (std::isfinite(w.start_secs)) next_start = w.start_secs;
  }
  return ends;
}

float own_end(const transcription::TimedWord& word) {
  if (word.end_secs && std::isfinite(*word.end_secs) && !(*word.end_secs < word.start_secs)) return *word.end_secs;
  return kNoEnd;
}

bool heard_together(double a_start, double a_end, double b_start, double b_end, double b_audio_start) {
  if (!std::isfinite(a_start) || !std::isfinite(b_start)) return false;
  if (std::isnan(a_end) || std::isnan(b_end))
    return std::fabs(a_start - b_start) <= kSlack || (b_start <= b_audio_start + kSlack && a_start <= b_start);
  return std::max(a_start, b_start) <= std::min(a_end, b_end) + kSlack;
}

namespace {

double nearness(HeardSpan a, HeardSpan b) {
  double d = std::fabs(a.start - b.start);
  if (std::isfinite(a.end) && std::isfinite(b.end)) d += std::fabs(a.end - b.end);
  return d;
}

}  // namespace

bool same_speech(HeardSpan a, HeardSpan b, std::span<const HeardSpan> rivals, double b_audio_start) {
  if (!heard_together(a.start, a.end, b.start, b.end, b_audio_start)) return false;
  // A word that began before the later chunk's audio is heard there from its first sample.
  if (a.start < b_audio_start && b.start > b_audio_start + kSlack) return false;
  const double own = nearness(a, b);
  for (const auto& r : rivals)
    if (heard_together(a.start, a.end, r.start, r.end, b_audio_start) && nearness(a, r) < own) return false;
  return true;
}

std::map<uint64_t, double> chunk_starts(std::span<const ChunkSeam> seams) {
  std::map<uint64_t, const ChunkSeam*> by_idx;
  for (const auto& s : seams) by_idx.emplace(s.chunk_idx, &s);  // the first record of an index counts
  std::map<uint64_t, double> out;
  for (const auto& [idx, seam] : by_idx) {
    if (idx == 0) {
      out.emplace(idx, 0.0);
      continue;
    }
    const auto prev = by_idx.find(idx - 1);
    const auto prev_start = out.find(idx - 1);
    if (prev == by_idx.end() || prev_start == out.end()) continue;  // a chunk before it is missing
    out.emplace(idx, prev_start->second +
                         static_cast<double>(prev->second->sample_count) / static_cast<double>(kChunkSampleRate) -
                         static_cast<double>(seam->overlap_secs > 0.0f ? seam->overlap_secs : 0.0f));
  }
  return out;
}

transcription::ChunkStitch stitch_seam(std::string_view left, const SeamSide& left_side, std::string_view right,
                                       const SeamSide& right_side, size_t k) {
  const auto left_words = transcription::whitespace_words(left);
  const auto right_words = transcription::whitespace_words(right);
  if (left_words.empty() || right_words.empty()) return {{}, std::string(right), 0};
  // Only the last k words of the left text and the first k of the right one can meet.
  const auto left_forms = forms_of(left_words, k, true);
  const auto right_forms = forms_of(right_words, k, false);
  if (!right_side.seam || right_side.seam->holds_overlap)
    return drop_leading(right, right_words, text_run(left_forms, right_forms, k));

  size_t n = same_time_run(left_side, right_side, k);
  if (n > 0) {
    // The timed words stand for the texts only where the texts say the same.
    const auto l = session_words(*left_side.seam, 0.0);
    const auto r = session_words(*right_side.seam, 0.0);
    bool agree = n <= left_forms.size() && n <= right_forms.size();
    for (size_t i = 0; i < n && agree; ++i)
      agree = right_forms[i] == r.forms[i] && left_forms[left_forms.size() - n + i] == l.forms[l.forms.size() - n + i];
    if (!agree) n = 0;
  }
  return drop_leading(right, right_words, n);
}

}  // namespace quillora::dictation
