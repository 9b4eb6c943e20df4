/*
 * Decides whether a chunk's transcribed text is kept or thrown away. apply_chunk_text_filters runs
 * two filters in turn, one for single words in very short chunks and one for English fragments in
 * French sessions; the first that matches logs the drop, sets its flag and returns without the
 * text. Text that passes both is moved into the result unchanged.
 */
#include "dictation/chunk_text_filters.h"

#include <algorithm>
#include <array>

#include "core/log.h"
#include "core/text.h"
#include "diagnostics/telemetry.h"
#include "text/unicode_text.h"

namespace quillora::dictation {

namespace {

constexpr std::string_view kTarget = "quillora_app_lib::actions::transcribe";

constexpr std::array<std::string_view, 52> kBlocklist{
    "yeah", "but",  "so",   "we",   "leave", "thanks", "hey", "hi", "bye", "the", "this", "that", "sure",
    "right", "okay", "ok",  "mm",   "uh",    "hmm",    "mhm", "hm", "and", "et",  "mais", "donc", "alors",
    "a",    "b",    "c",    "d",    "e",     "f",      "g",   "h",  "i",   "j",   "k",    "l",    "m",
    "n",    "o",    "p",    "q",    "r",     "s",      "t",   "u",  "v",   "w",   "x",    "y",    "z"};
constexpr std::array<std::string_view, 17> kEnglishFragmentWords{
    "i", "we", "he", "it", "um", "uh", "ok", "the", "yes", "you", "she", "yeah", "they", "okay", "thank", "sorry",
    "thanks"};

template <size_t N>
bool in_list(const std::array<std::string_view, N>& list, std::string_view word) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

std::string_view strip_trailing(std::string_view text, char c) {
  while (!text.empty() && text.back() == c) text.remove_suffix(1);
  return text;
}

}  // namespace

bool is_blocklisted_hallucination(std::string_view text) {
  std::string_view t = trim_unicode_whitespace(text);
  // Dots go before commas, one pass each: "okay,." is reduced to okay, while "okay.," keeps its
  // dot and does not match.
  t = strip_trailing(t, '.');
  t = strip_trailing(t, ',');
  return in_list(kBlocklist, text::to_lower(t));
}

bool is_short_english_fragment(std::string_view text) {
  std::string_view t = trim_unicode_whitespace(text);
  for (char c : {'.', ',', '!', '?'}) t = strip_trailing(t, c);
  const std::string lowered = text::to_lower(t);
  // all_of is true for an empty list, so a text of punctuation alone has to be refused here.
  if (lowered.empty()) return false;
  const auto words = text::split_white_space(lowered);
  return words.size() <= 3 &&
         std::all_of(words.begin(), words.end(), [](std::string_view w) { return in_list(kEnglishFragmentWords, w); });
}

ChunkFilterResult apply_chunk_text_filters(const ChunkTextSession& session, const ChunkFacts& chunk, std::string text,
                                           uint64_t word_count) {
  ChunkFilterResult result;
  // Captures text by reference for the preview, so it must run before the move at the end.
  const auto record = [&](std::string_view filter, std::string_view reason) {
    diagnostics::ChunkFilteredFields f;
    f.session_id = session.session_id;
    f.chunk_idx = chunk.chunk_idx;
    f.filter_name = std::string(filter);
    f.raw_text_preview = std::string(utf8_prefix(text, 120));
    f.word_count = word_count;
    f.chunk_samples = chunk.sample_count;
    f.is_final_chunk = chunk.is_final;
    f.decision_reason = std::string(reason);
    session.telemetry.log_chunk_filtered(f);
  };

  // At 24000 samples (1.5 s) and above, a lone word is kept by this filter.
  if (session.is_parakeet_v3 && word_count < 2 && !text.empty() && chunk.sample_count < 24000) {
    const bool blocklisted = is_blocklisted_hallucination(text);
    std::string_view reason;
    // A final chunk is dropped if its word is listed and it is not the first chunk. A background
    // chunk after the first is dropped whatever its word, and the first one if its word is listed.
    // An empty reason means the text is kept.
    if (chunk.is_final) {
      if (chunk.chunk_idx != 0 && blocklisted) reason = "single_word_short_final_chunk_blocklisted";
    } else if (blocklisted || chunk.chunk_idx != 0) {
      reason = "single_word_short_background_chunk_blocklisted";
    }
    if (!reason.empty()) {
      record("hallucination_blocklist", reason);
      log::debug(kTarget, "Chunk {}: discarding likely hallucination (words={}, samples={}, final={})",
                 chunk.chunk_idx, word_count, chunk.sample_count, chunk.is_final);
      result.blocklist_dropped = true;
      return result;
    }
  }

  const auto& language = session.selected_language;
  // Up to 3 s of audio: "thank you" has both words in kEnglishFragmentWords and is dropped,
  // whereas "thank you madame" passes because each word must be listed.
  if (session.is_parakeet_v3 && !chunk.is_final && language.size() >= 2 && language.substr(0, 2) == "fr" &&
      chunk.sample_count <= 48000 && is_short_english_fragment(text)) {
    record("short_language_fragment", "short_out_of_language_fragment_for_selected_language");
    log::debug(kTarget, "Chunk {}: discarding suspicious short fragment for selected language {}", chunk.chunk_idx,
               language);
    result.fragment_dropped = true;
    return result;
  }
  result.text = std::move(text);
  return result;
}

}  // namespace quillora::dictation
