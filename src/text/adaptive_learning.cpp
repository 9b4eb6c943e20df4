/*
 * Compares the key terms of an expected text with those of the transcript and records the
 * differences in the vocabulary store. key_terms weighs and ranks the words of each text;
 * learn_from_voice_feedback takes the terms found on only one side, promotes the missed ones in
 * each scope, then pairs them with similar unexpected ones as observed variants. Promotion has to
 * run first, because pairing only updates entries that already exist. Counters stop at their
 * maximum instead of wrapping, and comparisons fold ASCII case only.
 */
#include "text/adaptive_learning.h"

#include <algorithm>
#include <array>
#include <map>
#include <unordered_set>

#include "core/utf8.h"
#include "text/unicode_text.h"

namespace quillora::text {

namespace {

constexpr std::array<std::string_view, 29> kStopWords = {
    "that", "this", "with", "have", "from", "into", "then",  "than",  "just",  "what",
    "when", "dans", "avec", "pour", "mais", "plus", "cela",  "vous",  "nous",  "elle",
    "tout", "tous", "where", "while", "about", "cette", "elles", "toutes", "because"};

// Tests against the remaining room before adding, since the sum itself would wrap.
uint32_t saturating_add(uint32_t a, uint32_t b) { return a > UINT32_MAX - b ? UINT32_MAX : a + b; }

// One capital, digit, underscore or hyphen anywhere is enough, so a word merely capitalised at the
// start of a sentence qualifies too.
bool is_distinctive(std::string_view word) {
  size_t pos = 0;
  while (pos < word.size()) {
    const UChar32 c = next_char(word, pos);
    if (c == '_' || c == '-' || (c >= '0' && c <= '9') || is_uppercase(c)) return true;
  }
  return false;
}

bool is_key_char(UChar32 c) { return is_alphanumeric(c) || c == '_' || c == '-'; }

// Trims from both ends, whole characters at a time, and leaves the inside alone: "(don't),"
// becomes "don't". Hyphens and underscores count as part of the term, so "-flag," keeps its
// hyphen. A piece with no key character becomes empty.
std::string_view cut_ends(std::string_view piece) {
  size_t begin = 0;
  while (begin < piece.size()) {
    size_t next = begin;
    if (is_key_char(next_char(piece, next))) break;
    begin = next;
  }
  size_t end = piece.size();
  while (end > begin) {
    size_t prev = end;
    if (is_key_char(prev_char(piece, prev))) break;
    end = prev;
  }
  return piece.substr(begin, end - begin);
}

struct KeyTerm {
  std::string written;
  uint32_t weight = 0;
};

std::vector<KeyTerm> key_terms(std::string_view text, const std::vector<std::string>& custom_words) {
  std::map<std::string, KeyTerm> terms;  // by lower-case form
  auto add = [&](std::string_view written, uint32_t weight) {
    // The first spelling seen is kept and later ones add only weight. Custom words go in first, so
    // custom "Qdrant" plus "qdrant" in the text gives "Qdrant" with 5 + 1 = 6.
    auto [it, inserted] = terms.try_emplace(ascii_lower(written));
    if (inserted) it->second.written = std::string(written);
    it->second.weight = saturating_add(it->second.weight, weight);
  };
  for (const auto& word : custom_words) {
    const std::string_view w = trim_unicode_whitespace(word);
    if (!w.empty()) add(w, 5);
  }
  for (std::string_view piece : split_white_space(text)) {
    const std::string_view token = trim_unicode_whitespace(cut_ends(piece));
    // The length is in bytes, so "été" with its 5 bytes passes while "cat" does not. Custom words
    // skip both this test and the stop words.
    if (token.size() < 4) continue;
    if (is_term_stop_word(ascii_lower(token))) continue;
    add(token, is_distinctive(token) ? 3 : 1);
  }
  std::vector<KeyTerm> out;
  out.reserve(terms.size());
  for (auto& [key, term] : terms) out.push_back(std::move(term));
  // Heaviest first, then longest, then by spelling. Different map keys imply different spellings,
  // so no two terms tie and the cut below gives the same result on each run.
  std::sort(out.begin(), out.end(), [](const KeyTerm& a, const KeyTerm& b) {
    if (a.weight != b.weight) return a.weight > b.weight;
    if (a.written.size() != b.written.size()) return a.written.size() > b.written.size();
    return a.written < b.written;
  });
  if (out.size() > kMaxKeyTerms) out.resize(kMaxKeyTerms);
  return out;
}

// `lowered` must already be in ASCII lower case; only the list's side is folded here.
bool contains_lower(const std::vector<std::string>& terms, std::string_view lowered) {
  return std::any_of(terms.begin(), terms.end(), [&](const std::string& t) { return ascii_lower(t) == lowered; });
}

bool has_variant(const std::vector<std::string>& variants, std::string_view word) {
  return std::any_of(variants.begin(), variants.end(), [&](const std::string& v) { return ascii_iequal(v, word); });
}

// Brings an entry's variant list and counts back in line after a pairing. Variants without a count
// are dropped, except the canonical word, and counts whose variant is no longer listed are erased.
// The new variant must therefore be counted before this runs, or it would be removed again.
void normalise_after_pairing(VocabularyEntry& entry) {
  auto& counts = entry.observed_variant_counts;
  auto count_key_matching = [&](std::string_view variant) -> const uint32_t* {
    for (const auto& [key, count] : counts)
      if (ascii_iequal(key, variant)) return &count;
    return nullptr;
  };
  std::vector<std::string> kept;
  for (auto& v : entry.observed_variants)
    if (ascii_iequal(v, entry.canonical_word) || count_key_matching(v)) kept.push_back(std::move(v));
  auto rank = [&](const std::string& v) -> uint32_t {
    // The canonical word has no count of its own, so it gets the top rank to stay ahead of the
    // variants when the list is cut to 8.
    if (ascii_iequal(v, entry.canonical_word)) return UINT32_MAX;
    auto it = counts.find(ascii_lower(v));
    return it == counts.end() ? 0 : it->second;
  };
  std::stable_sort(kept.begin(), kept.end(), [&](const std::string& a, const std::string& b) {
    const uint32_t ra = rank(a), rb = rank(b);
    if (ra != rb) return ra > rb;
    if (a.size() != b.size()) return a.size() > b.size();
    return a < b;
  });
  std::vector<std::string> unique;
  for (auto& v : kept)
    if (unique.empty() || !ascii_iequal(unique.back(), v)) unique.push_back(std::move(v));
  if (unique.size() > 8) unique.resize(8);
  entry.observed_variants = std::move(unique);
  const std::string canonical_key = ascii_lower(entry.canonical_word);
  // Runs after the cut, so a variant that fell off the list loses its count as well. erase returns
  // the next position, so the iterator advances only in the other branch.
  for (auto it = counts.begin(); it != counts.end();) {
    const bool listed = has_variant(entry.observed_variants, it->first);
    if (it->first == canonical_key || !listed)
      it = counts.erase(it);
    else
      ++it;
  }
}

}  // namespace

bool is_term_stop_word(std::string_view lowered) {
  return std::find(kStopWords.begin(), kStopWords.end(), lowered) != kStopWords.end();
}

double term_similarity(std::string_view a, std::string_view b) {
  const std::string la = ascii_lower(a), lb = ascii_lower(b);
  const size_t n = std::max(char_count(la), char_count(lb));
  // Two empty strings count as identical, which also avoids dividing by zero.
  if (n == 0) return 1.0;
  return 1.0 - static_cast<double>(edit_distance(la, lb)) / static_cast<double>(n);
}

std::vector<std::string> extract_key_terms(std::string_view text, const std::vector<std::string>& custom_words) {
  std::vector<std::string> out;
  for (auto& term : key_terms(text, custom_words)) out.push_back(std::move(term.written));
  return out;
}

// Equal words are not variants of each other, and words of 3 bytes or fewer are refused. The first
// characters must match unless the canonical word is distinctive: "Cubernetes" can stand for
// "Kubernetes", one edit in ten characters giving 0.9, but "cubernetes" cannot stand for
// "kubernetes". With four characters one edit (0.75) passes and two (0.5) fail.
bool is_similar_term(std::string_view canonical, std::string_view candidate) {
  const std::string lc = ascii_lower(canonical), lv = ascii_lower(candidate);
  if (lc == lv) return false;
  if (canonical.size() <= 3 || candidate.size() <= 3) return false;
  if (is_term_stop_word(lc) || is_term_stop_word(lv)) return false;
  size_t pc = 0, pv = 0;
  if (next_char(lc, pc) != next_char(lv, pv) && !is_distinctive(canonical)) return false;
  return term_similarity(canonical, candidate) >= kSimilarityThreshold;
}

void learn_from_voice_feedback(VocabularyStore& store, const OptionalContext& context, std::string_view model_id,
                               std::string_view language, std::string_view expected_text,
                               std::string_view actual_text, const std::vector<std::string>& custom_words,
                               uint64_t now_ms) {
  const auto actual = extract_key_terms(actual_text, {});
  const auto expected = extract_key_terms(expected_text, custom_words);
  std::vector<std::string> missed, unexpected;
  for (const auto& term : expected)
    if (!contains_lower(actual, ascii_lower(term))) missed.push_back(term);
  for (const auto& term : actual)
    if (!contains_lower(expected, ascii_lower(term))) unexpected.push_back(term);

  const auto keys = language_scope_keys(context, model_id, language);
  for (const auto& term : missed) {
    const std::string c(trim_unicode_whitespace(term));
    if (c.empty()) continue;
    const std::string k = ascii_lower(c);
    for (const auto& key : keys) {
      VocabularyScope& scope = store.scopes[key];
      auto [it, inserted] = scope.try_emplace(k);
      VocabularyEntry& entry = it->second;
      // Starts from 0 because the next line counts this miss for new and existing entries alike.
      if (inserted) entry = {c, {c}, {}, 0, now_ms};
      entry.promotion_count = entry.promotion_count == UINT32_MAX ? UINT32_MAX : entry.promotion_count + 1;
      entry.last_used_at_ms = now_ms;
      entry.canonical_word = c;
      if (!has_variant(entry.observed_variants, c)) entry.observed_variants.push_back(c);
      // Pruning comes last, as it may remove entries from the scope and `entry` must not be used
      // after it.
      prune_vocabulary_scope(scope);
    }
  }

  // With more than 4 terms on either side the texts differ too much to tell which word replaced
  // which. The promotions above stand even then.
  if (missed.empty() || missed.size() > 4 || unexpected.empty() || unexpected.size() > 4) return;
  // Each unexpected term is paired at most once. Missed terms keep the order of key_terms, so the
  // heaviest choose first.
  std::vector<bool> taken(unexpected.size(), false);
  for (const auto& m : missed) {
    std::optional<size_t> best;
    for (size_t i = 0; i < unexpected.size(); ++i) {
      if (taken[i] || !is_similar_term(m, unexpected[i])) continue;
      // On equal similarity the later candidate wins.
      if (!best || term_similarity(m, unexpected[*best]) <= term_similarity(m, unexpected[i])) best = i;
    }
    if (!best) continue;
    taken[*best] = true;
    const std::string& v = unexpected[*best];
    const std::string k = ascii_lower(m);
    for (const auto& key : keys) {
      auto scope = store.scopes.find(key);
      // Looks entries up without creating them, since pruning may have removed the one promoted
      // above.
      if (scope == store.scopes.end()) continue;
      auto entry = scope->second.find(k);
      if (entry == scope->second.end()) continue;
      VocabularyEntry& e = entry->second;
      e.last_used_at_ms = now_ms;
      uint32_t& count = e.observed_variant_counts[ascii_lower(v)];
      count = count == UINT32_MAX ? UINT32_MAX : count + 1;
      if (!has_variant(e.observed_variants, v)) e.observed_variants.push_back(v);
      normalise_after_pairing(e);
    }
  }
}

}  // namespace quillora::text
