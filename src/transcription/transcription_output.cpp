/*
 * Turns recognised words into the words, sentence timings and confidence record of a transcript.
 * group_text_words joins punctuation to the word before it, and align_words carries times and
 * confidences over to an edited text; both give TextWord lists, the form sentence_segments and
 * confidence_payload read. The member tables at the end define the JSON form that serialize writes
 * and deserialize reads.
 */
#include "transcription/transcription_output.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "core/member_table.h"
#include "transcription/word_measures.h"

namespace quillora::transcription {

namespace {
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Also true for an empty word, since nothing is left of it after normalizing.
bool is_punctuation_only(std::string_view word) { return normalize_word(word).empty(); }

// Looks past closing ASCII quotes and brackets first, so both done." and (yes.) end a sentence.
// Only the final mark counts: 3.5 does not end one, while an abbreviation such as Dr. does.
bool ends_sentence(std::string_view word) {
  while (!word.empty() && (word.back() == '"' || word.back() == '\'' || word.back() == ')')) word.remove_suffix(1);
  if (word.ends_with("\xE2\x80\x9D") || word.ends_with("\xC2\xBB")) word.remove_suffix(2);  // ” »
  return word.ends_with('.') || word.ends_with('!') || word.ends_with('?') || word.ends_with("\xE2\x80\xA6");
}
}  // namespace

std::string TranscriptionConfidencePayload::serialize() const {
  // Invalid UTF-8 in a word is written as a replacement character; the default error handler would
  // throw instead.
  return page_json(*this).dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

// Read through the payload's member table: every key required, a confidence beyond the
// float range refused (JSON has no infinity to write it back as).
Result<TranscriptionConfidencePayload> TranscriptionConfidencePayload::deserialize(std::string_view text) {
  auto parsed = parse_json(text);
  if (!parsed) return fail(parsed.error().message);
  return read_record_value<TranscriptionConfidencePayload>(*parsed);
}

std::vector<TextWord> group_text_words(std::span<const speech::RecognizedWord> words) {
  std::vector<TextWord> out;
  for (const auto& w : words) {
    if (!out.empty() && is_punctuation_only(w.text)) {
      out.back().text += w.text;
      out.back().confidence = std::min(out.back().confidence, w.confidence);
      continue;
    }
    out.push_back({w.text, w.start_secs, w.confidence, w.end_secs});
  }
  return out;
}

AlignedWords align_words(std::span<const TextWord> old_words, std::string_view final_text) {
  const auto new_texts = whitespace_words(final_text);
  AlignedWords result;
  const size_t n = old_words.size();
  const size_t m = new_texts.size();
  // Texts are compared exactly, so a change of case or punctuation makes a word count as changed.
  // Two empty inputs count as the same.
  bool same = n == m;
  for (size_t i = 0; same && i < n; ++i) same = old_words[i].text == new_texts[i];
  if (same) {
    result.words.assign(old_words.begin(), old_words.end());
    return result;
  }
  // Any difference ends up here, even if words were only removed.
  result.stable = false;
  // Longest common subsequence of the word texts, then a walk that keeps the matches.
  std::vector<std::vector<uint32_t>> lcs(n + 1, std::vector<uint32_t>(m + 1, 0));
  // Cell [i][j] holds the longest match between the old words from i on and the new words from j
  // on. Filling from the end lets the walk below go forward and yield matches in text order.
  for (size_t i = n; i-- > 0;)
    for (size_t j = m; j-- > 0;)
      lcs[i][j] = old_words[i].text == new_texts[j] ? lcs[i + 1][j + 1] + 1 : std::max(lcs[i + 1][j], lcs[i][j + 1]);
  // Index of the matching old word, or -1 for none. Matches only rise along the new words, which
  // keeps old_end from falling below next_old further down.
  std::vector<long> match_of_new(m, -1);
  for (size_t i = 0, j = 0; i < n && j < m;) {
    if (old_words[i].text == new_texts[j]) {
      match_of_new[j] = static_cast<long>(i);
      ++i;
      ++j;
    } else if (lcs[i + 1][j] >= lcs[i][j + 1]) {
      // A tie skips the old word: for old "a b" and new "b a", b is matched and a becomes an
      // insertion.
      ++i;
    } else {
      ++j;
    }
  }
  size_t next_old = 0;  // first old word after the last match
  for (size_t j = 0; j < m;) {
    if (match_of_new[j] >= 0) {
      const auto& o = old_words[static_cast<size_t>(match_of_new[j])];
      result.words.push_back({std::string(new_texts[j]), o.start_secs, o.confidence, o.end_secs});
      next_old = static_cast<size_t>(match_of_new[j]) + 1;
      ++j;
      continue;
    }
    // Handles a whole run of unmatched new words at once. For old "i has went home" and new "i
    // have gone home", the run is "have gone" and the old words it replaces are 1 to 2, so both
    // new words get the start of "has", the end of "went" and the lower of the two confidences.
    size_t run_end = j;
    while (run_end < m && match_of_new[run_end] < 0) ++run_end;
    const size_t old_end = run_end < m ? static_cast<size_t>(match_of_new[run_end]) : n;
    float start = kNaN;
    float end = kNaN;
    // Infinity is the neutral start for a minimum, so the first real confidence replaces it.
    float confidence = std::numeric_limits<float>::infinity();
    if (old_end > next_old) {
      start = old_words[next_old].start_secs;
      end = old_words[old_end - 1].end_secs;
      for (size_t i = next_old; i < old_end; ++i) confidence = std::min(confidence, old_words[i].confidence);
    } else {
      // Nothing was replaced, so this is an insertion: start and end stay NaN, and a neighbour
      // missing at either edge of the text is left out.
      if (next_old > 0) confidence = std::min(confidence, old_words[next_old - 1].confidence);
      if (old_end < n) confidence = std::min(confidence, old_words[old_end].confidence);
    }
    // Without any old words there is no neighbour to take from, and infinity must not reach the
    // result.
    if (!std::isfinite(confidence)) confidence = 0.0f;
    for (; j < run_end; ++j) result.words.push_back({std::string(new_texts[j]), start, confidence, end});
  }
  return result;
}

std::vector<TimedSegment> sentence_segments(std::span<const TextWord> words, float audio_secs) {
  std::vector<TimedSegment> out;
  float last_start = 0.0f;
  for (size_t i = 0; i < words.size(); ++i) {
    if (out.empty() || ends_sentence(out.back().text)) {
      // An inserted word has a NaN start and takes the previous sentence's start; the maximum
      // keeps sentence starts from running backwards.
      float start = std::isfinite(words[i].start_secs) ? std::max(words[i].start_secs, last_start) : last_start;
      if (!out.empty()) out.back().end = start;
      out.push_back({words[i].text, start, start});
      last_start = start;
    } else {
      out.back().text += ' ';
      out.back().text += words[i].text;
    }
  }
  // Keeps the last sentence from ending before it starts when audio_secs is smaller than its
  // start.
  if (!out.empty()) out.back().end = std::max(audio_secs, out.back().start);
  return out;
}

// The overall value is the plain mean of the words, unlike the minimum used when words are joined:
// 0.9 and 0.6 give 0.75. An empty list gives 0, which avoids a division by zero.
TranscriptionConfidencePayload confidence_payload(std::span<const TextWord> words, bool mapping_stable) {
  TranscriptionConfidencePayload p;
  p.engine = std::string(kConfidenceEngine);
  p.mapping_stable = mapping_stable;
  double sum = 0.0;
  for (const auto& w : words) {
    p.words.push_back({w.text, w.confidence});
    sum += w.confidence;
  }
  p.overall_confidence = words.empty() ? 0.0f : static_cast<float>(sum / static_cast<double>(words.size()));
  return p;
}

namespace {
const std::string kConfidenceSource = "src/transcription/transcription_output.h";
TypeRef transcription_ref(std::string_view name) {
  return {std::string(name), "quillora::transcription::" + std::string(name)};
}
}  // namespace

TypeRef confidence_word_type_info(TypeCollection& types) {
  return describe_record_type<ConfidenceWord>(types, transcription_ref("ConfidenceWord"),
                                              {kConfidenceSource, 44, 8});
}

TypeRef transcription_confidence_payload_type_info(TypeCollection& types) {
  return describe_record_type<TranscriptionConfidencePayload>(
      types, transcription_ref("TranscriptionConfidencePayload"), {kConfidenceSource, 51, 8});
}

}  // namespace quillora::transcription

template <>
const quillora::MemberTable& quillora::members_of<quillora::transcription::ConfidenceWord>() {
  using R = transcription::ConfidenceWord;
  static constexpr Member members[] = {
      QUILLORA_MEMBER(text, kRequired),
      QUILLORA_MEMBER(confidence, kRequired),
  };
  // Built on the first call and shared by later ones; the member array is static too, so it stays
  // valid as long as the table.
  static const MemberTable table("ConfidenceWord", members, Positional::no, transcription::confidence_word_type_info);
  return table;
}

template <>
const quillora::MemberTable&
quillora::members_of<quillora::transcription::TranscriptionConfidencePayload>() {
  using R = transcription::TranscriptionConfidencePayload;
  // A further required member would make stored payloads that lack it fail to read.
  static constexpr Member members[] = {
      QUILLORA_MEMBER(engine, kRequired),
      QUILLORA_MEMBER(overall_confidence, kRequired),
      QUILLORA_MEMBER(mapping_stable, kRequired),
      QUILLORA_MEMBER(words, kRequired),
  };
  static const MemberTable table("TranscriptionConfidencePayload", members, Positional::no,
                                 transcription::transcription_confidence_payload_type_info);
  return table;
}
