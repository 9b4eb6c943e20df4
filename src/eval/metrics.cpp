/*
 * Measures how closely an output text follows a reference text and how many of a benchmark case's
 * tracked facts it kept. Both texts are normalised and cut into words, then aligned in an
 * edit-distance matrix that also allows two words to merge into one or one to split in two. A walk
 * back through that matrix yields the omissions, insertions and substitutions behind the rates. A
 * separate pass looks for the case's facts as plain substrings, and evaluate_benchmark_output
 * blends both results into a score from 0 to 100. The sole state kept between calls is a set of
 * per-thread buffers, refilled on each use.
 */
#include "eval/metrics.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <utility>

#include <fmt/format.h>
#include <unicode/uchar.h>

#include "core/text.h"
#include "core/utf8.h"
#include "text/unicode_text.h"

namespace quillora::eval {

namespace {

// The cast matters where char is signed: a byte of 0x80 or more would be negative there and pass
// the test. An empty text counts as ASCII.
bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Straight and curly apostrophes and the hyphen-minus split words just as white space does. Other
// dashes do not: they stay in the word, and metric_words removes them if they stand at its ends.
bool is_word_boundary(char32_t cp) {
  if (cp == U'\'' || cp == 0x02BC || cp == 0x2018 || cp == 0x2019 || cp == U'-') return true;
  return u_isUWhiteSpace(static_cast<UChar32>(cp));
}

// Tab and newline are in this category too, so a caller must test is_word_boundary first;
// otherwise two words on separate lines would run together.
bool is_control(char32_t cp) { return u_charType(static_cast<UChar32>(cp)) == U_CONTROL_CHAR; }

// ASCII is settled by ranges, without a Unicode property lookup. Beyond it, letter numbers and
// other numbers count as well as decimal digits, so "²" and "½" are kept when a word is trimmed.
bool is_metric_alphanumeric(char32_t cp) {
  if (cp < 0x80) return (cp >= U'0' && cp <= U'9') || (cp >= U'a' && cp <= U'z') || (cp >= U'A' && cp <= U'Z');
  auto c = static_cast<UChar32>(cp);
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  auto type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// The forms as they look once the apostrophe has split the word: "l'homme" arrives as "l" and
// "homme". They are lower case, as are the words compared with them.
constexpr std::string_view kElidedForms[] = {"c", "d", "j", "l", "m", "n", "s", "t", "qu", "jusqu", "lorsqu", "puisqu"};
// The h is listed so that "l'homme" is joined like "l'ami".
constexpr std::u32string_view kElisionStarts = U"aehiouyàâäèéêëîïôöùûü";

// Compares a whole code point, because an accented vowel takes more than one byte in UTF-8.
bool takes_elision(std::string_view word) {
  if (word.empty()) return false;
  auto first = utf8_code_points(utf8_prefix(word, 1));
  return !first.empty() && kElisionStarts.find(first.front().cp) != std::u32string_view::npos;
}

// Entries must be lower case and at most four bytes long, since is_short_word rejects longer words
// before it looks here. The array size must follow the list: a size too large would leave empty
// entries at the end.
constexpr std::array<std::string_view, 50> kShortWords = {
    "a",  "i",  "y",  "as", "am", "au", "ce", "de",  "du",  "en",  "es",  "et",  "if",  "in",  "il",  "is",   "it",
    "je", "la", "le", "ma", "me", "ne", "ni", "of",  "on",  "or",  "ou",  "sa",  "se",  "si",  "ta",  "te",   "to",
    "tu", "un", "and", "are", "aux", "des", "est", "for", "les", "now", "par", "pas", "son", "sur", "the", "dans"};

// Compares in place, so no joined string is built for this frequent test. The size check comes
// first and ensures that `c` is long enough for the substr.
bool is_joined(std::string_view a, std::string_view b, std::string_view c) {
  return c.size() == a.size() + b.size() && c.starts_with(a) && c.substr(a.size()) == b;
}

// Appends instead of replacing, which lets joined_distance decode `a` and then `b` into one
// buffer. An ASCII byte is its own code point, so that case needs no UTF-8 decoding.
void decode_into(std::u32string& out, std::string_view text) {
  if (is_ascii(text)) {
    for (char c : text) out.push_back(static_cast<char32_t>(c));
    return;
  }
  for (const auto& cp : utf8_code_points(text)) out.push_back(cp.cp);
}

// The edit distance of (a followed by b) and c when it is at most `limit`; limit + 1
// otherwise. The alignment asks this for most of its cells, so the rows are reused and
// the computation stops once a whole row exceeds the limit.
size_t joined_distance(std::string_view a, std::string_view b, std::string_view c, size_t limit) {
  // These keep their capacity from call to call, and also their old contents, hence the clears
  // below. One set per thread means that concurrent calls do not disturb each other.
  thread_local std::u32string x, y;
  thread_local std::vector<size_t> previous, current;
  x.clear();
  y.clear();
  decode_into(x, a);
  decode_into(x, b);
  decode_into(y, c);
  const size_t over = limit + 1;
  // Each surplus character costs at least one edit, so a length gap above the limit settles the
  // answer without filling a row.
  if ((x.size() > y.size() ? x.size() - y.size() : y.size() - x.size()) > limit) return over;
  previous.resize(y.size() + 1);
  current.resize(y.size() + 1);
  // Row zero: reaching the first j characters of `y` from nothing takes j insertions.
  for (size_t j = 0; j <= y.size(); ++j) previous[j] = j;
  for (size_t i = 1; i <= x.size(); ++i) {
    current[0] = i;
    size_t row_min = i;
    for (size_t j = 1; j <= y.size(); ++j) {
      size_t substitute = previous[j - 1] + (x[i - 1] == y[j - 1] ? 0 : 1);
      current[j] = std::min({substitute, previous[j] + 1, current[j - 1] + 1});
      row_min = std::min(row_min, current[j]);
    }
    // The smallest value of a row never drops in the next one, so the final distance could not
    // come back within the limit.
    if (row_min > limit) return over;
    std::swap(previous, current);
  }
  // The last row may end above the limit although its minimum did not; the cap keeps the promise
  // that anything over the limit reads as limit + 1.
  return std::min(previous[y.size()], over);
}

// Gives an empty view past the end, so build_reference_text can ask for fixed positions even when
// a case lists fewer facts.
std::string_view element(std::span<const std::string_view> list, size_t index) {
  return index < list.size() ? list[index] : std::string_view();
}

// Byte-wise and case-sensitive; callers that want to ignore case lower both sides first. An empty
// needle is found in any text.
bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

// A zero denominator gives 0, so a rate over an empty text is 0 and not NaN or infinity.
float ratio(uint64_t numerator, uint64_t denominator) {
  return denominator == 0 ? 0.0f : static_cast<float>(numerator) / static_cast<float>(denominator);
}

// The pattern must hold exactly one floating-point conversion. The result is rounded as printf
// does it, so "%.0f" turns 66.7 into "67", and is cut at 63 characters.
std::string format_c(const char* pattern, float value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, pattern, static_cast<double>(value));
  return buffer;
}

}  // namespace

// Works in two passes: the first splits the text into words, the second joins French elisions,
// which needs a view of the next one or two words.
std::string normalize_metric_text(std::string_view text) {
  // Lowering comes first because the elision tables and the literals below are all lower case.
  const std::string lower = text::to_lower(text);
  std::vector<std::string> words;
  std::string current;
  for (const auto& cp : utf8_code_points(lower)) {
    if (is_word_boundary(cp.cp)) {
      if (!current.empty()) words.push_back(std::move(current));
      // A moved-from string has an unspecified value, so it is emptied before the next word
      // begins.
      current.clear();
    } else if (!is_control(cp.cp)) {
      append_utf8(current, cp.cp);
    }
  }
  // The last word has no boundary after it and is added here.
  if (!current.empty()) words.push_back(std::move(current));

  std::string out;
  // Puts a space before every word but the first. The joins below append straight to `out`
  // instead, which glues the second part to the word just written.
  auto emit = [&out](std::string_view word) {
    if (!out.empty()) out.push_back(' ');
    out += word;
  };
  const size_t n = words.size();
  for (size_t k = 0; k < n;) {
    const std::string& w = words[k];
    // Must be tried before the general elision: otherwise "que l'on" would become "que lon".
    // Dropping the final e gives "quon", the same as for "qu'on", so the two variants compare as
    // equal.
    if (k + 2 < n && (w == "que" || w == "lorsque" || w == "puisque") && words[k + 1] == "l" && words[k + 2] == "on") {
      emit(std::string_view(w).substr(0, w.size() - 1));
      out += "on";
      k += 3;
    } else if (k + 1 < n && std::find(std::begin(kElidedForms), std::end(kElidedForms), w) != std::end(kElidedForms) &&
               takes_elision(words[k + 1])) {
      // Hyphens have split the text as well, so "a-t-il" arrives as "a", "t", "il" and leaves as
      // "a til".
      emit(w);
      out += words[k + 1];
      k += 2;
    } else if (k + 1 < n && w == "aujourd" && words[k + 1] == "hui") {
      // "aujourd" is not among the elided forms, so this word needs a case of its own.
      emit("aujourdhui");
      k += 2;
    } else {
      emit(w);
      k += 1;
    }
  }
  return out;
}

// Cuts at the single spaces that normalize_metric_text leaves. An empty text yields one empty
// piece, which is skipped, and so an empty list.
std::vector<std::string> metric_words(std::string_view text) {
  const std::string normalized = normalize_metric_text(text);
  std::vector<std::string> words;
  size_t start = 0;
  while (start <= normalized.size()) {
    size_t end = normalized.find(' ', start);
    if (end == std::string::npos) end = normalized.size();
    std::string_view piece(normalized.data() + start, end - start);
    if (!piece.empty()) {
      auto cps = utf8_code_points(piece);
      size_t first = 0, last = cps.size();
      while (first < last && !is_metric_alphanumeric(cps[first].cp)) ++first;
      while (last > first && !is_metric_alphanumeric(cps[last - 1].cp)) --last;
      // False for a piece made of punctuation alone, which then does not count as a word.
      // Punctuation inside a word stays: "(3.5%)" becomes "3.5".
      if (first < last) {
        std::string_view trimmed = piece.substr(cps[first].begin, cps[last - 1].end - cps[first].begin);
        words.push_back(text::to_lower(trimmed));
      }
    }
    start = end + 1;
  }
  return words;
}

// Unlike metric_words this keeps punctuation and the joining spaces, so a changed comma affects
// the character error rate but not the word error rate.
std::u32string metric_chars(std::string_view text) {
  std::u32string out;
  for (const auto& cp : utf8_code_points(normalize_metric_text(text)))
    if (!is_control(cp.cp)) out.push_back(cp.cp);
  return out;
}

// Keeps two rows, so memory grows with `b` alone. After each swap the finished row is in
// `previous`, which is why the result is read from there.
size_t char_edit_distance(std::u32string_view a, std::u32string_view b) {
  if (a.empty()) return b.size();
  if (b.empty()) return a.size();
  std::vector<size_t> previous(b.size() + 1), current(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) previous[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    current[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t substitute = previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
      current[j] = std::min({substitute, previous[j] + 1, current[j - 1] + 1});
    }
    std::swap(previous, current);
  }
  return previous[b.size()];
}

// The length is in bytes; the longest entry, "dans", has four, so most longer words are turned
// away without a search.
bool is_short_word(std::string_view word) {
  if (word.empty() || word.size() > 4) return false;
  return std::find(kShortWords.begin(), kShortWords.end(), word) != kShortWords.end();
}

// The rules are tried in turn and the first that fits decides. Length thresholds count bytes while
// distances count characters, so an accented letter weighs more in the former. Short function
// words are barred from the first two rules, as nearly any word is a few edits away from a
// neighbour with "a" or "le" put before it; the later rules readmit chosen ones.
bool is_split_word_match(std::string_view a, std::string_view b, std::string_view c) {
  if (a.empty() || b.empty()) return false;
  // An exact join is accepted at any length, short words included: "a" and "près" match "après".
  if (is_joined(a, b, c)) return true;
  const size_t joined_len = a.size() + b.size();
  const bool a_short = is_short_word(a), b_short = is_short_word(b);
  // Rule 1: general join.
  if (!a_short && !b_short && joined_len >= 8 && c.size() >= 6) {
    // At most three edits, and no more than a third of the longer side: with 8 bytes two edits
    // pass (6 <= 8) but three do not (9 > 8).
    size_t d = joined_distance(a, b, c, 3);
    if (d <= 3 && 3 * d <= std::max(joined_len, c.size())) return true;
  }
  // Rule 2: close join.
  if (!a_short && !b_short && a.size() >= 3 && b.size() >= 3 && joined_len >= 6 && c.size() >= 5 &&
      joined_distance(a, b, c, 1) <= 1)
    return true;
  // Rule 3: elided article.
  if ((a == "la" || a == "le") && b.size() >= 5 && c.starts_with("l")) {
    // The article shrinks to its "l", as in an elision, and the rest is compared with the noun:
    // "la" and "ecole" match "lecole".
    std::string_view rest = c.substr(1);
    if (rest == b) return true;
    // The empty second part makes this a plain comparison of `b` with `rest`. Five bytes allow one
    // edit, six allow two.
    size_t d = joined_distance(b, {}, rest, 2);
    if (d <= 2 && 3 * d <= std::max(b.size(), rest.size())) return true;
  }
  // Rule 4: "a" and a pronoun.
  static constexpr std::string_view kPronouns[] = {"moi", "toi", "lui", "eux", "elle", "nous", "vous", "elles"};
  if (a == "a" && std::find(std::begin(kPronouns), std::end(kPronouns), b) != std::end(kPronouns) &&
      c.starts_with("a")) {
    // Allows edits up to half the length, more than the general join does: "a" and "elle" match
    // "appelle" with two edits, as 4 <= 7.
    size_t d = joined_distance(a, b, c, 3);
    if (d <= 3 && 2 * d <= std::max(joined_len, c.size())) return true;
  }
  // Rule 5: article and noun.
  if ((a == "un" || a == "une" || a == "le" || a == "la") && c.size() >= joined_len && b.size() >= 4 && !b_short &&
      joined_distance(a, b, c, 3) <= 3)
    return true;
  // Rule 6: "a" and "base".
  if (a == "a" && b == "base" && c.size() >= joined_len && joined_distance(a, b, c, 3) <= 3) return true;
  return false;
}

CountMap count_terms(const std::vector<std::string>& words) {
  CountMap counts;
  for (const auto& word : words) ++counts[word];
  return counts;
}

std::vector<TermCount> excess_terms(const CountMap& a, const CountMap& b) {
  std::vector<TermCount> out;
  for (const auto& [word, n] : a) {
    auto found = b.find(word);
    uint64_t m = found == b.end() ? 0 : found->second;
    // The test guards the subtraction: the counts are unsigned, and n - m would wrap round if `b`
    // had more.
    if (m < n) out.push_back({word, n - m});
  }
  return out;
}

// The tie-break on the word makes the order total for distinct words, so a report does not depend
// on the order of the hash map.
bool term_count_order(const TermCount& x, const TermCount& y) {
  if (x.count != y.count) return x.count > y.count;
  return x.word < y.word;
}

// Each pair occurs once in the list, so comparing both texts after the count leaves no ties.
bool substitution_count_order(const SubstitutionCount& x, const SubstitutionCount& y) {
  if (x.count != y.count) return x.count > y.count;
  if (x.reference != y.reference) return x.reference < y.reference;
  return x.hypothesis < y.hypothesis;
}

std::vector<TermCount> sorted_term_counts(const CountMap& counts) {
  std::vector<TermCount> out;
  out.reserve(counts.size());
  for (const auto& [word, count] : counts) out.push_back({word, count});
  std::sort(out.begin(), out.end(), term_count_order);
  return out;
}

// Two word alignments are made. The plain one gives `wer`; the one with merges and splits gives
// the lists of errors and their rates. They can differ: for "porte feuille" against "portefeuille"
// the plain distance is 2, so `wer` is 1, while the second sees one substitution and a rate of
// 0.5.
TextFidelityMetrics compute_text_fidelity_metrics(std::string_view reference, std::string_view output) {
  TextFidelityMetrics metrics;
  const std::vector<std::string> R = metric_words(reference);
  const std::vector<std::string> H = metric_words(output);
  const std::u32string Rc = metric_chars(reference);
  const std::u32string Hc = metric_chars(output);
  const size_t n = R.size(), m = H.size();
  metrics.reference_word_count = n;
  metrics.hypothesis_word_count = m;
  metrics.reference_char_count = Rc.size();
  metrics.hypothesis_char_count = Hc.size();

  // Plain word-level Levenshtein distance, two rows.
  {
    std::vector<size_t> previous(m + 1), current(m + 1);
    for (size_t j = 0; j <= m; ++j) previous[j] = j;
    for (size_t i = 1; i <= n; ++i) {
      current[0] = i;
      for (size_t j = 1; j <= m; ++j) {
        size_t diagonal = previous[j - 1] + (R[i - 1] == H[j - 1] ? 0 : 1);
        current[j] = std::min({diagonal, previous[j] + 1, current[j - 1] + 1});
      }
      std::swap(previous, current);
    }
    // Insertions count too, so the rate can exceed 1: one reference word against three others
    // gives 3.
    metrics.wer = ratio(previous[m], n);
  }
  metrics.cer = ratio(char_edit_distance(Rc, Hc), Rc.size());

  // The alignment with merge and split moves; the whole matrix for the walk back.
  const size_t width = m + 1;
  // Cell (i, j) holds the lowest cost of aligning the first i reference words with the first j
  // output words. Memory grows with the product of both word counts.
  std::vector<uint32_t> D((n + 1) * width);
  auto at = [&](size_t i, size_t j) -> uint32_t& { return D[i * width + j]; };
  for (size_t i = 0; i <= n; ++i) at(i, 0) = static_cast<uint32_t>(i);
  for (size_t j = 0; j <= m; ++j) at(0, j) = static_cast<uint32_t>(j);
  for (size_t i = 1; i <= n; ++i) {
    for (size_t j = 1; j <= m; ++j) {
      uint32_t best = std::min({at(i - 1, j) + 1, at(i, j - 1) + 1, at(i - 1, j - 1) + (R[i - 1] == H[j - 1] ? 0u : 1u)});
      // Two reference words merged into one output word cost 1. The cost is compared before the
      // words are, so the dearer spelling check runs only where it could lower the cell.
      if (i >= 2 && at(i - 2, j - 1) + 1 < best && is_split_word_match(R[i - 2], R[i - 1], H[j - 1]))
        best = at(i - 2, j - 1) + 1;
      // The mirror case: one reference word split into two in the output, hence the swapped
      // arguments.
      if (j >= 2 && at(i - 1, j - 2) + 1 < best && is_split_word_match(H[j - 2], H[j - 1], R[i - 1]))
        best = at(i - 1, j - 2) + 1;
      at(i, j) = best;
    }
  }

  CountMap omissions, insertions;
  std::map<std::pair<std::string, std::string>, uint64_t> substitutions;
  size_t i = n, j = m;
  // Walks from the last cell to the first, testing the moves that could have filled each cell. The
  // order settles ties: equal words first, then merge and split, then substitution, omission and
  // insertion. A new move in the fill above needs a branch here as well.
  while (i > 0 || j > 0) {
    const uint32_t here = at(i, j);
    if (i > 0 && j > 0 && R[i - 1] == H[j - 1] && here == at(i - 1, j - 1)) {
      --i, --j;
    } else if (i >= 2 && j > 0 && here == at(i - 2, j - 1) + 1 && is_split_word_match(R[i - 2], R[i - 1], H[j - 1])) {
      // The pair is recorded as one substitution with both words joined by a space, so it adds 1
      // to the count and not 2.
      ++substitutions[{R[i - 2] + " " + R[i - 1], H[j - 1]}];
      i -= 2, j -= 1;
    } else if (j >= 2 && i > 0 && here == at(i - 1, j - 2) + 1 && is_split_word_match(H[j - 2], H[j - 1], R[i - 1])) {
      ++substitutions[{R[i - 1], H[j - 2] + " " + H[j - 1]}];
      i -= 1, j -= 2;
    } else if (i > 0 && j > 0 && here == at(i - 1, j - 1) + 1) {
      ++substitutions[{R[i - 1], H[j - 1]}];
      --i, --j;
    } else if (i > 0 && here == at(i - 1, j) + 1) {
      ++omissions[R[i - 1]];
      --i;
    } else if (j > 0 && here == at(i, j - 1) + 1) {
      ++insertions[H[j - 1]];
      --j;
    } else {
      // Each cell was filled by one of the moves above, so this only stops an endless loop should
      // the fill and the walk ever disagree.
      break;
    }
  }

  for (const auto& [word, count] : omissions) {
    metrics.omitted_words += count;
    if (is_short_word(word)) metrics.short_omitted_words += count;
  }
  metrics.omitted_terms = sorted_term_counts(omissions);
  for (const auto& [pair, count] : substitutions) {
    metrics.substituted_words += count;
    // A merged pair contains a space and so never matches a listed short word; single reference
    // words alone can count here.
    if (is_short_word(pair.first)) metrics.short_substituted_words += count;
    metrics.substituted_terms.push_back({pair.first, pair.second, count});
  }
  std::sort(metrics.substituted_terms.begin(), metrics.substituted_terms.end(), substitution_count_order);
  for (const auto& [word, count] : insertions) metrics.hallucinated_words += count;
  metrics.hallucinated_terms = sorted_term_counts(insertions);

  for (const auto& word : R)
    if (is_short_word(word)) ++metrics.short_reference_word_count;

  // Compares word counts regardless of position: "le le plan" against "le plan" gives one extra
  // "le". A word the reference lacks has a count of 0 there, so it is listed too.
  metrics.duplicated_terms = excess_terms(count_terms(H), count_terms(R));
  std::sort(metrics.duplicated_terms.begin(), metrics.duplicated_terms.end(), term_count_order);
  for (const auto& term : metrics.duplicated_terms) metrics.duplicated_words += term.count;

  // Losses are measured against the reference length, additions (duplication and hallucination)
  // against the output length.
  metrics.omission_rate = ratio(metrics.omitted_words, n);
  metrics.substitution_rate = ratio(metrics.substituted_words, n);
  metrics.short_word_omission_rate = ratio(metrics.short_omitted_words, metrics.short_reference_word_count);
  metrics.short_word_substitution_rate = ratio(metrics.short_substituted_words, metrics.short_reference_word_count);
  metrics.duplication_rate = ratio(metrics.duplicated_words, m);
  metrics.hallucination_rate = ratio(metrics.hallucinated_words, m);

  // Looks at the last 12 words at most, and never at more than the shorter text has, which keeps
  // the indices below from wrapping.
  const size_t pairs = std::min({n, m, size_t{12}});
  size_t suffix = 0;
  while (suffix < pairs && R[n - 1 - suffix] == H[m - 1 - suffix]) ++suffix;
  metrics.suffix_match_words = suffix;

  // Applies when the output is at least three words shorter. Written as a sum because n - m would
  // wrap for a longer output.
  if (m + 2 < n) {
    const size_t w = std::min(n, size_t{12});
    // With 20 reference words, 10 output words and no common ending, w is 12, the missing tail 12
    // and the shortfall 10, giving 10/12, about 0.83. If the last 12 words all match, the score is
    // 0: the loss lies earlier in the text.
    const size_t missing_tail = w > suffix ? w - suffix : 0;
    const size_t shortfall = std::min(n - m, w);
    metrics.end_truncation_score = ratio(std::min(missing_tail, shortfall), w);
  }
  return metrics;
}

// Correction is measured against the input itself. The other modes are measured against a fixed
// template filled from the case, so their word rates tell how near the output is to that one
// wording. Positions in the fact lists carry meaning: reordering them in a case changes its
// reference.
std::string build_reference_text(const BenchmarkCase& c, BenchmarkMode mode) {
  switch (mode) {
    case BenchmarkMode::correction:
      return std::string(c.input);
    case BenchmarkMode::ats_note:
      return fmt::format(
          "Note ATS\n\nCandidat : {}\n\nExp\u00e9rience :\n- {}\n- {}\n\nSituation :\n- {}\n- {}\n\nProchaine action :\n- "
          "{}\n- {}",
          element(c.entities, 0), element(c.entities, 1), element(c.entities, 2), element(c.numeric_facts, 0),
          element(c.numeric_facts, 1), element(c.action_details, 0), element(c.action_details, 1));
    case BenchmarkMode::professional_email:
      return fmt::format("Bonjour,\n\nSuite \u00e0 l'entretien du {}, je reviens vers vous concernant {}. {}. {}\n\nBien "
                         "\u00e0 vous,",
                         element(c.numeric_facts, 0), element(c.entities, 0), element(c.action_details, 0),
                         element(c.action_details, 1));
    case BenchmarkMode::recruiter_summary:
      // Reads up to the sixth entity; a case with fewer leaves that slot blank.
      return fmt::format(
          "R\u00e9sum\u00e9 candidat\n\n{} pr\u00e9sente {}. Outils : {}. Situation actuelle : {}. Prochaine action : {}.",
          element(c.entities, 0), element(c.numeric_facts, 1), element(c.entities, 2), element(c.entities, 5),
          element(c.action_details, 0));
  }
  return std::string(c.input);
}

// Needs both a greeting and a sign-off, found anywhere in the lowered text and in any order. An
// opening typical of a note or profile rules the text out beforehand, whatever follows.
bool looks_like_email_body(std::string_view output) {
  const std::string lower = text::to_lower(output);
  const std::string_view start = trim_unicode_whitespace(lower);
  static constexpr std::string_view kNotEmail[] = {"note pour",         "note de recrutement", "candidate summary",
                                                   "candidate profile", "- nom :",             "* nom :"};
  for (auto prefix : kNotEmail)
    if (start.starts_with(prefix)) return false;
  // The trailing spaces keep "cher " from matching the start of a word such as "cherche".
  static constexpr std::string_view kGreetings[] = {"bonjour", "bonsoir", "cher ", "chere ", "dear ", "hello", "hi "};
  static constexpr std::string_view kSignOffs[] = {"cordialement", "bien a vous", "best regards", "regards", "merci"};
  auto any_of = [&lower](std::span<const std::string_view> words) {
    return std::any_of(words.begin(), words.end(), [&lower](std::string_view w) { return contains(lower, w); });
  };
  return any_of(kGreetings) && any_of(kSignOffs);
}

// Entities and numeric facts must appear exactly, case included, while action details and
// forbidden terms are compared in lower case.
TrackedFacts check_tracked_facts(const BenchmarkCase& c, std::string_view output) {
  TrackedFacts facts;
  auto& issues = facts.issues;
  const std::string lower_output = text::to_lower(output);
  for (auto entity : c.entities) {
    if (contains(output, entity))
      ++facts.found_entities;
    else
      issues.push_back({BenchmarkIssueKind::proper_name_changed, fmt::format("Missing entity or named term: '{}'", entity)});
  }
  for (auto fact : c.numeric_facts) {
    if (contains(output, fact))
      ++facts.found_numeric;
    else
      issues.push_back({BenchmarkIssueKind::salary_date_availability_changed,
                        fmt::format("Missing numeric/date/availability fact: '{}'", fact)});
  }
  for (auto action : c.action_details) {
    if (contains(lower_output, text::to_lower(action)))
      ++facts.found_actions;
    else
      issues.push_back({BenchmarkIssueKind::action_dropped, fmt::format("Missing action detail: '{}'", action)});
  }
  // A forbidden term adds an issue but leaves the ratio alone; it can still cost points through
  // its kind in evaluate_benchmark_output.
  for (const auto& forbidden : c.forbidden_terms) {
    if (contains(lower_output, text::to_lower(forbidden.term)))
      issues.push_back({forbidden.kind, std::string(forbidden.detail)});
  }

  const size_t total = c.entities.size() + c.numeric_facts.size() + c.action_details.size();
  facts.ratio = total == 0 ? 1.0f
                           : static_cast<float>(facts.found_entities + facts.found_numeric + facts.found_actions) /
                                 static_cast<float>(total);
  // Equal counts divide to exactly 1, so the comparison is reliable. Nine facts found of twelve
  // give 0.75 and the text "Only 75%".
  if (facts.ratio < 1.0f) {
    issues.push_back({BenchmarkIssueKind::important_detail_dropped,
                      fmt::format("Only {}% of tracked facts were preserved in the output",
                                  format_c("%.0f", 100.0f * facts.ratio))});
  }
  return facts;
}

// Adds up to 5 points for format, 30 for entities, 20 each for numeric facts and actions, 15 for
// few inserted words and 10 for the overall fact ratio: 100 in all, before penalties.
CaseEvaluation evaluate_benchmark_output(const BenchmarkCase& c, BenchmarkMode mode, std::string_view output) {
  CaseEvaluation evaluation;
  evaluation.metrics = compute_text_fidelity_metrics(build_reference_text(c, mode), output);
  const float h = evaluation.metrics.hallucination_rate;
  TrackedFacts facts = check_tracked_facts(c, output);
  auto& issues = evaluation.issues;
  issues = std::move(facts.issues);
  const size_t found_entities = facts.found_entities, found_numeric = facts.found_numeric,
               found_actions = facts.found_actions;
  const float r = facts.ratio;

  // Full marks unless a check below lowers them; correction mode and cases without format markers
  // keep the 5.
  float f = 5.0f;
  if (mode == BenchmarkMode::professional_email) {
    if (!looks_like_email_body(output)) {
      f = 0.0f;
      issues.push_back({BenchmarkIssueKind::mode_mismatch,
                        "Output does not look like an email body for professional_email mode"});
    }
  } else if (mode == BenchmarkMode::ats_note || mode == BenchmarkMode::recruiter_summary) {
    if (!c.format_markers.empty()) {
      size_t present = 0;
      for (auto marker : c.format_markers)
        if (contains(output, marker)) ++present;
      // Marks in proportion: three of four markers give 3.75.
      f = 5.0f * (static_cast<float>(present) / static_cast<float>(c.format_markers.size()));
    }
  }

  // Crossing this threshold costs twice: at a rate of 0.3 the share below falls from 15 to 10.5,
  // and the issue added here takes off another 5.
  if (h > 0.2f) {
    issues.push_back({BenchmarkIssueKind::too_creative,
                      fmt::format("Hallucination rate {}% is above the conservative threshold", format_c("%.1f", 100.0f * h))});
  }

  // The minimum of 1 avoids a division by zero. An empty list earns 0 of its points.
  auto share = [](size_t found, size_t count) {
    return static_cast<float>(found) / static_cast<float>(std::max<size_t>(count, 1));
  };
  float fidelity = 30.0f * share(found_entities, c.entities.size());
  fidelity += 20.0f * share(found_numeric, c.numeric_facts.size());
  fidelity += 20.0f * share(found_actions, c.action_details.size());
  fidelity += std::max(0.0f, 15.0f * (1.0f - std::min(h, 1.0f)));
  fidelity += 10.0f * r;
  float score = f + fidelity;
  // Asks whether a kind occurs at all, so several issues of one kind cost 5 points once.
  auto has_kind = [&issues](BenchmarkIssueKind kind) {
    return std::any_of(issues.begin(), issues.end(), [kind](const BenchmarkIssue& i) { return i.kind == kind; });
  };
  if (has_kind(BenchmarkIssueKind::invented_fact)) score -= 5.0f;
  if (has_kind(BenchmarkIssueKind::too_creative)) score -= 5.0f;
  // Needed at the low end, where the penalties can take a poor output below zero.
  evaluation.score = std::clamp(score, 0.0f, 100.0f);
  return evaluation;
}

}  // namespace quillora::eval
