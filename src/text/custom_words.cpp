#include "text/custom_words.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include <unicode/uchar.h>

#include "text/protected_tokens.h"
#include "text/unicode_text.h"
#include "text/voice_snippets.h"
#include "text/word_lists.h"

namespace quillora::text {

namespace {

constexpr double kMaxThreshold = 0.1;
constexpr size_t kMaxCandidateBytes = 50;

struct LetterName {
  std::string_view name;
  char letter;
};
constexpr LetterName kLetterNames[] = {
    {"ay", 'a'},    {"be", 'b'},   {"bee", 'b'},  {"bé", 'b'},    {"ce", 'c'},    {"cé", 'c'},   {"see", 'c'},
    {"sea", 'c'},   {"de", 'd'},   {"dé", 'd'},   {"dee", 'd'},   {"ee", 'e'},    {"ef", 'f'},   {"eff", 'f'},
    {"effe", 'f'},  {"ge", 'g'},   {"gé", 'g'},   {"gee", 'g'},   {"ache", 'h'},  {"eye", 'i'},  {"ji", 'j'},
    {"jay", 'j'},   {"ka", 'k'},   {"kay", 'k'},  {"el", 'l'},    {"em", 'm'},    {"en", 'n'},   {"oh", 'o'},
    {"eau", 'o'},   {"pe", 'p'},   {"pé", 'p'},   {"pee", 'p'},   {"qu", 'q'},    {"cue", 'q'},  {"queue", 'q'},
    {"er", 'r'},    {"err", 'r'},  {"air", 'r'},  {"are", 'r'},   {"erre", 'r'},  {"ess", 's'},  {"esse", 's'},
    {"te", 't'},    {"té", 't'},   {"tee", 't'},  {"you", 'u'},   {"ve", 'v'},    {"vé", 'v'},   {"vee", 'v'},
    {"ex", 'x'},    {"ix", 'x'},   {"iks", 'x'},  {"why", 'y'},   {"zed", 'z'},   {"zee", 'z'},  {"zede", 'z'},
    {"zède", 'z'},
};

constexpr std::string_view kStopWords[] = {
    "a",   "an",  "as",  "at",  "be",  "by",  "de",  "du",  "en",  "et",   "il",   "in",   "is",   "je",  "la",
    "le",  "me",  "of",  "on",  "ou",  "se",  "te",  "to",  "tu",  "un",   "and",  "are",  "but",  "des", "est",
    "for", "les", "lui", "que", "qui", "sur", "the", "une", "from", "nous", "plus", "pour", "vous", "with"};

std::optional<char> letter_of(std::string_view normalized) {
  if (normalized.size() == 1 && normalized[0] >= 'a' && normalized[0] <= 'z') return normalized[0];
  for (const auto& entry : kLetterNames)
    if (entry.name == normalized) return entry.letter;
  return std::nullopt;
}

// The term lower-cased, letters and digits only.
std::string match_key(std::string_view term) {
  std::string kept;
  for (size_t pos = 0; pos < term.size();) {
    const size_t at = pos;
    if (is_alphanumeric(next_char(term, pos))) kept.append(term.substr(at, pos - at));
  }
  return to_lower(kept);
}

// 4 to 8 ASCII capitals and no other letter or digit: the letters lower-cased.
std::optional<std::string> acronym_key(std::string_view term) {
  std::string letters;
  for (size_t pos = 0; pos < term.size();) {
    const UChar32 c = next_char(term, pos);
    if (!is_alphanumeric(c)) continue;
    if (c < 'A' || c > 'Z') return std::nullopt;
    letters += static_cast<char>(c - 'A' + 'a');
  }
  if (letters.size() < 4 || letters.size() > 8) return std::nullopt;
  return letters;
}

char soundex_digit(UChar32 c) {
  switch (c) {
    case 'b': case 'f': case 'p': case 'v': return '1';
    case 'c': case 'g': case 'j': case 'k': case 'q': case 's': case 'x': case 'z': return '2';
    case 'd': case 't': return '3';
    case 'l': return '4';
    case 'm': case 'n': return '5';
    case 'r': return '6';
    case 'h': case 'w': return 0;  // dropped
    default: return '0';
  }
}

// The first character as it is, then the collapsed codes of the rest without zeros.
std::string phonetic_code(std::string_view key) {
  std::string code;
  size_t pos = 0;
  if (key.empty()) return code;
  const size_t first_end = (next_char(key, pos), pos);
  code.append(key.substr(0, first_end));
  std::string digits;
  while (pos < key.size()) {
    const char d = soundex_digit(next_char(key, pos));
    if (d == 0) continue;
    if (digits.empty() || digits.back() != d) digits += d;
  }
  for (char d : digits)
    if (d != '0') code += d;
  return code;
}

// Which of a-z and 0-9 occur in a key (other characters are not tracked).
uint64_t char_mask(std::string_view key) {
  uint64_t mask = 0;
  for (char ch : key) {
    if (ch >= 'a' && ch <= 'z') mask |= uint64_t{1} << (ch - 'a');
    else if (ch >= '0' && ch <= '9') mask |= uint64_t{1} << (26 + ch - '0');
  }
  return mask;
}

// How many tracked characters of `key` do not occur at all in the other key: each needs an
// edit of its own, so this is a lower bound of the edit distance.
size_t absent_chars(std::string_view key, uint64_t other_mask) {
  size_t count = 0;
  for (char ch : key) {
    if (ch >= 'a' && ch <= 'z') count += (other_mask >> (ch - 'a') & 1) == 0;
    else if (ch >= '0' && ch <= '9') count += (other_mask >> (26 + ch - '0') & 1) == 0;
  }
  return count;
}

struct PreparedTerm {
  const CustomWordTerm* term;
  std::string key;
  std::string phonetic;
  uint64_t mask;
  std::string lowered;  // the whole term lower-cased (the case guard of learned terms)
  bool guarded;         // learned, without inner capitals, digits, "_" or "-"
  bool learned;
  std::vector<std::string> source_keys;  // match keys of the forms it was learned from
};

// What a learned term needs to know of the window it would replace, worked out on demand.
struct WindowFacts {
  std::span<const std::string_view> words;
  bool spelled;
  const DictatedNames* dictated_names;
  std::optional<std::string> key;
  std::optional<bool> known;

  const std::string& match_key_of_window() {
    if (!key) {
      std::string joined;
      for (std::string_view word : words) joined += match_key(word);
      key = std::move(joined);
    }
    return *key;
  }
  // Whether the window is a word or a name: listed as one phrase in any word list, or a
  // word of it dictated before with a capital. Spelled letters are neither. No list
  // installed at all: every window counts as known, so nothing but the forms a term was
  // learned from is replaced.
  bool known_word_or_name() {
    if (!known) {
      if (spelled) {
        known = false;
      } else {
        std::string phrase;
        for (std::string_view word : words) {
          if (!phrase.empty()) phrase += ' ';
          phrase += normalize_match_word(word);
        }
        known = listed_word(phrase, {}) != Listed::no;
        if (!*known && dictated_names && *dictated_names)
          for (std::string_view word : split_white_space(phrase))
            if ((*dictated_names)(word)) known = true;
      }
    }
    return *known;
  }
};

bool is_learned_source(const PreparedTerm& term, WindowFacts& window) {
  if (term.source_keys.empty()) return false;
  const std::string& key = window.match_key_of_window();
  return std::find(term.source_keys.begin(), term.source_keys.end(), key) != term.source_keys.end();
}

bool has_case_marks(std::string_view text) {
  size_t pos = 0;
  bool first = true;
  while (pos < text.size()) {
    const UChar32 c = next_char(text, pos);
    if ((!first && is_uppercase(c)) || u_isdigit(c) || c == '_' || c == '-') return true;
    first = false;
  }
  return false;
}

bool is_stop_word(std::string_view word) {
  const auto [lead, trail] = trim_non_alphanumeric(word);
  std::string core;
  if (lead.size() < word.size()) core = ascii_lower(word.substr(lead.size(), word.size() - lead.size() - trail.size()));
  return std::find(std::begin(kStopWords), std::end(kStopWords), core) != std::end(kStopWords);
}

// A score as an exact fraction: edit distances over lengths, times the sound-alike factor
// 3/10, compared without rounding ("open" against "OpenAI" is 2/6 × 3/10, exactly 1/10).
struct Score {
  uint64_t num;
  uint64_t den;
  bool operator<(const Score& other) const { return num * other.den < other.num * den; }
};
constexpr uint64_t kSoundAlikeNum = 3;
constexpr uint64_t kSoundAlikeDen = 10;
constexpr uint64_t kThresholdScale = 1'000'000;  // the threshold is read to a millionth

// The best term for a candidate key, or null.
const PreparedTerm* best_term(const std::vector<PreparedTerm>& terms, const std::string& candidate,
                              std::string_view window_text, WindowFacts& window, Score threshold) {
  const size_t length = candidate.size();
  if (length < 1 || length > kMaxCandidateBytes) return nullptr;
  const PreparedTerm* best = nullptr;
  Score best_score = threshold;
  std::string window_lowered;
  bool window_lowered_ready = false;
  std::string candidate_phonetic;
  std::optional<uint64_t> candidate_mask;
  for (const PreparedTerm& term : terms) {
    Score score{0, 1};
    // A form the term was learned from scores as the term itself, however far its spelling.
    const bool source = term.learned && is_learned_source(term, window);
    if (source) {
      score = {0, 1};
    } else if (length <= 2) {
      if (term.key != candidate) continue;
    } else {
      const size_t key_length = term.key.size();
      const uint64_t longer = std::max(length, key_length);
      const uint64_t gap = length > key_length ? length - key_length : key_length - length;
      if (4 * gap > std::max<uint64_t>(longer, 8)) continue;  // gap > max(longer / 4, 2)
      // A distance past this cannot score below the best, even as a sound-alike.
      const auto limit =
          static_cast<size_t>(best_score.num * kSoundAlikeDen * longer / (kSoundAlikeNum * best_score.den));
      if (!candidate_mask) candidate_mask = char_mask(candidate);
      if (absent_chars(candidate, term.mask) > limit || absent_chars(term.key, *candidate_mask) > limit) continue;
      const size_t distance = edit_distance(candidate, term.key, limit);
      if (distance > limit) continue;
      score = {distance * kSoundAlikeDen, longer * kSoundAlikeDen};
      if (distance > 0) {
        if (candidate_phonetic.empty()) candidate_phonetic = phonetic_code(candidate);
        if (candidate_phonetic == term.phonetic) score.num = distance * kSoundAlikeNum;
      }
    }
    if (!(score < best_score)) continue;
    if (term.guarded) {
      if (!window_lowered_ready) {
        window_lowered = normalize_match_word(window_text);
        window_lowered_ready = true;
      }
      if (window_lowered == term.lowered) continue;
    }
    if (term.learned && !source && window.known_word_or_name()) continue;
    best = &term;
    best_score = score;
  }
  return best;
}

std::string cased_term(std::string_view first_word, const std::string& term) {
  bool all_upper = !first_word.empty();
  for (size_t pos = 0; pos < first_word.size() && all_upper;) all_upper = is_uppercase(next_char(first_word, pos));
  if (all_upper) return to_upper(term);
  size_t pos = 0;
  if (!first_word.empty() && is_uppercase(next_char(first_word, pos)) && !term.empty()) {
    size_t term_first = 0;
    const UChar32 c = next_char(term, term_first);
    return first_of_upper(c) + term.substr(term_first);
  }
  return term;
}

// The threshold a score must not pass: min(threshold, 0.1) read to a millionth; nothing
// passes 0 or below, or a threshold that is not a number.
Score threshold_of(double word_correction_threshold) {
  const double capped = std::isnan(word_correction_threshold) ? 0.0 : std::min(word_correction_threshold, kMaxThreshold);
  return {capped > 0 ? static_cast<uint64_t>(std::llround(capped * kThresholdScale)) : 0, kThresholdScale};
}

// The terms ready to match, the keys of those that are acronyms, and the longest run of
// words a match may take: three, or as many letters as the longest acronym has.
struct PreparedTerms {
  std::vector<PreparedTerm> terms;
  std::vector<std::string> acronyms;
  size_t window = 3;
};

PreparedTerms prepare_terms(std::span<const CustomWordTerm> terms) {
  PreparedTerms out;
  out.terms.reserve(terms.size());
  for (const CustomWordTerm& term : terms) {
    std::string key = match_key(term.text);
    std::string phonetic = phonetic_code(key);
    const uint64_t mask = char_mask(key);
    std::vector<std::string> source_keys;
    if (term.learned)
      for (const auto& form : term.learned_from)
        if (std::string source = match_key(form); !source.empty()) source_keys.push_back(std::move(source));
    out.terms.push_back({&term, std::move(key), std::move(phonetic), mask, to_lower(term.text),
                         term.learned && !has_case_marks(term.text), term.learned, std::move(source_keys)});
    if (auto acronym = acronym_key(term.text)) {
      out.window = std::max(out.window, acronym->size());
      out.acronyms.push_back(std::move(*acronym));
    }
  }
  return out;
}

// What each run of words needs of a word, worked out once per word.
struct WordInfo {
  std::string normalized;      // normalize_match_word
  std::optional<char> letter;  // the letter it names, if any
  bool stop;
  bool kept;  // a URL, an address, a path or an identifier: never part of a match
};

std::vector<WordInfo> word_infos(std::span<const std::string_view> words) {
  std::vector<WordInfo> info;
  info.reserve(words.size());
  for (std::string_view word : words) {
    std::string normalized = normalize_match_word(word);
    const auto letter = letter_of(normalized);
    info.push_back({std::move(normalized), letter, is_stop_word(word), is_protected_token(word)});
  }
  return info;
}

// The dictation's words and the terms they are matched against.
struct RunMatcher {
  const PreparedTerms& terms;
  std::span<const std::string_view> words;
  std::span<const WordInfo> info;
  Score threshold;
  const DictatedNames* dictated_names;
  std::string candidate;  // the key of the run being matched, reused from run to run

  // Appends the term that replaces the longest run of words from `i` on, with the marks
  // around the run, and answers how many words it took; 0 (nothing appended): none.
  size_t replace_from(size_t i, std::string& out) {
    for (size_t n = std::min(terms.window, words.size() - i); n >= 1 && threshold.num > 0; --n) {
      const std::span<const std::string_view> run = words.subspan(i, n);
      const std::span<const WordInfo> run_info = info.subspan(i, n);
      const bool spelled = n >= 2 && std::all_of(run_info.begin(), run_info.end(),
                                                 [](const WordInfo& w) { return w.letter.has_value(); });
      if (!run_key(run_info, spelled)) continue;
      const std::string_view window_text(run.front().data(),
                                         static_cast<size_t>(run.back().data() + run.back().size() - run.front().data()));
      WindowFacts facts{run, spelled, dictated_names, std::nullopt, std::nullopt};
      const PreparedTerm* best = best_term(terms.terms, candidate, window_text, facts, threshold);
      if (!best) continue;
      out += trim_non_alphanumeric(run.front()).first;
      out += cased_term(run.front(), best->term->text);
      out += trim_non_alphanumeric(run.back()).second;
      return n;
    }
    return 0;
  }

  // The run's key in `candidate`: the letters it spells when they are an acronym term's,
  // its words joined when it has two or three and no stop word, or its one word. False:
  // the run is not matched (it holds a protected token, or none of those applies).
  bool run_key(std::span<const WordInfo> run, bool spelled) {
    if (std::any_of(run.begin(), run.end(), [](const WordInfo& w) { return w.kept; })) return false;
    candidate.clear();
    if (run.size() >= 4 && !spelled) return false;
    if (spelled) {
      for (const WordInfo& w : run) candidate += *w.letter;
      return std::any_of(terms.acronyms.begin(), terms.acronyms.end(),
                         [&](const std::string& key) { return ascii_iequal(key, candidate); });
    }
    if (run.size() >= 2 && std::any_of(run.begin(), run.end(), [](const WordInfo& w) { return w.stop; })) return false;
    for (const WordInfo& w : run) candidate += w.normalized;
    return true;
  }
};

}  // namespace

std::vector<std::string> merged_custom_words(const settings::AppSettings& settings) {
  std::vector<std::string> out;
  add_distinct_words(out, settings.custom_words);
  add_distinct_words(out, settings.workspace_custom_words);
  return out;
}

std::vector<CustomWordTerm> user_terms(std::span<const std::string> words) {
  std::vector<CustomWordTerm> out;
  out.reserve(words.size());
  for (const auto& word : words) out.push_back({word, false});
  return out;
}

std::pair<std::string_view, std::string_view> trim_non_alphanumeric(std::string_view word) {
  size_t begin = 0;
  while (begin < word.size()) {
    size_t next = begin;
    if (is_alphanumeric(next_char(word, next))) break;
    begin = next;
  }
  if (begin == word.size()) return {word, word};
  size_t end = word.size();
  while (end > begin) {
    size_t prev = end;
    if (is_alphanumeric(prev_char(word, prev))) break;
    end = prev;
  }
  return {word.substr(0, begin), word.substr(end)};
}

std::string normalize_match_word(std::string_view word) {
  const auto [lead, trail] = trim_non_alphanumeric(word);
  if (lead.size() == word.size()) return {};
  return to_lower(word.substr(lead.size(), word.size() - lead.size() - trail.size()));
}

std::optional<std::string> spell_letter_names(std::span<const std::string_view> words) {
  std::string letters;
  for (std::string_view word : words) {
    const auto letter = letter_of(normalize_match_word(word));
    if (!letter) return std::nullopt;
    letters += *letter;
  }
  return letters;
}

bool holds_capitalised_word(std::string_view text, std::string_view lowered_word) {
  for (std::string_view word : split_white_space(text)) {
    const auto [lead, trail] = trim_non_alphanumeric(word);
    if (lead.size() == word.size()) continue;
    const std::string_view core = word.substr(lead.size(), word.size() - lead.size() - trail.size());
    size_t pos = 0;
    if (is_uppercase(next_char(core, pos)) && to_lower(core) == lowered_word) return true;
  }
  return false;
}

std::string apply_custom_words(std::string_view text, std::span<const CustomWordTerm> terms,
                               double word_correction_threshold, std::string_view /*language*/,
                               const DictatedNames& dictated_names) {
  const PreparedTerms prepared = prepare_terms(terms);
  const std::vector<std::string_view> words = split_white_space(text);
  const std::vector<WordInfo> info = word_infos(words);
  RunMatcher matcher{prepared, words, info, threshold_of(word_correction_threshold), &dictated_names, {}};
  std::string out;
  for (size_t i = 0; i < words.size();) {
    if (!out.empty()) out += ' ';
    const size_t taken = matcher.replace_from(i, out);
    if (taken > 0) {
      i += taken;
    } else {
      out += words[i++];
    }
  }
  return out;
}

}  // namespace quillora::text
