#include "text/filler_removal.h"

#include <algorithm>
#include <array>
#include <optional>

#include "platform/text_language.h"
#include "text/language_reading.h"
#include "text/language_words.h"
#include "text/protected_tokens.h"
#include "text/text_normalization.h"
#include "text/unicode_text.h"

namespace quillora::text {

namespace {

// One change to the text: bytes [begin, end) replaced by `insert`. A list of edits is
// applied in text order and never overlaps.
struct Edit {
  size_t begin;
  size_t end;
  std::string insert;
};

std::string apply_edits(std::string_view text, std::vector<Edit> edits) {
  std::sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.begin < b.begin; });
  std::string out;
  out.reserve(text.size());
  size_t copied = 0;
  for (const Edit& e : edits) {
    if (e.begin < copied) continue;  // never overlapping by construction; kept safe anyway
    out.append(text.substr(copied, e.begin - copied));
    out += e.insert;
    copied = e.end;
  }
  out.append(text.substr(copied));
  return out;
}

// The edit that raises the first letter of a token, or nothing for a protected token or
// one that starts with no small letter.
std::optional<Edit> capital_edit(std::string_view text, const WordToken& token) {
  if (is_protected_token(token.text(text))) return std::nullopt;
  size_t end = token.core_begin;
  const UChar32 c = next_char(text, end);
  const std::string upper = first_of_upper(c);
  std::string original;
  append_char(original, c);
  if (upper == original || c == 0xFFFD) return std::nullopt;
  return Edit{token.core_begin, end, upper};
}

bool plain(const WordToken& t) { return t.begin == t.core_begin && t.core_begin < t.core_end; }

std::string lowered_core(std::string_view text, const WordToken& t) { return to_lower(t.core(text)); }

// Whether each token opens its sentence: the first, one after a sentence end, one after a
// line break.
std::vector<bool> sentence_openers(std::string_view text, const std::vector<WordToken>& tokens) {
  std::vector<bool> opens(tokens.size(), false);
  for (size_t i = 0; i < tokens.size(); ++i)
    opens[i] = i == 0 || tokens[i].line_break_before || ends_sentence(tokens[i - 1].trailing(text));
  return opens;
}

// A stutter: a short function word said twice in a row, nothing between the copies
// in the same case ("the the report", "le le dossier"), the second copy going on to the
// words it opens. One copy goes; a comma or any other mark between the copies means the
// repetition is meant ("No, no, no"), and words that may stand twice in text are not on
// the lists ("that that", "you you", "Bora Bora"). A copy that closes its phrase with a
// mark opens nothing ("between Fish and and, and…" names the word), and three copies or
// more are not one slip ("and and and Chips"): every copy stays. Where the language is an
// unsure reading, only a word every candidate language stutters on.
std::string drop_stutters(const std::string& text, std::string_view language) {
  const auto tokens = word_tokens(text);
  if (tokens.size() < 2) return text;
  const ProtectedTokens prot(text);
  const std::vector<bool> opens = sentence_openers(text, tokens);
  // Whether token j repeats the word of token j - 1, nothing between them.
  auto repeats = [&](size_t j) {
    const WordToken& a = tokens[j - 1];
    const WordToken& b = tokens[j];
    return !b.line_break_before && plain(a) && a.core_end == a.end && plain(b) &&
           lowered_core(text, a) == lowered_core(text, b);
  };
  std::vector<Edit> edits;
  for (size_t start = 0; start + 1 < tokens.size();) {
    size_t end = start + 1;  // one past the run of copies
    while (end < tokens.size() && repeats(end)) ++end;
    const size_t copies = end - start;
    const size_t at = start;
    start = end;
    if (copies != 2) continue;
    const WordToken& a = tokens[at];
    const WordToken& b = tokens[at + 1];
    if (!b.trailing(text).empty() || !is_stutter_by(lowered_core(text, a), language)) continue;
    // The same word in the same case: "ET et" are a term and a word. The first copy may
    // carry its sentence's capital ("The the meeting").
    const std::string_view first = a.core(text), second = b.core(text);
    if (first != second && (!opens[at] || first != capitalize_first(second))) continue;
    if (prot.overlaps(a.begin, b.end)) continue;
    edits.push_back({a.end, b.core_end, ""});
  }
  return edits.empty() ? text : apply_edits(text, std::move(edits));
}

enum class Filler { none, hesitation, discourse };

// One text's fillers as drop_fillers works them out, token by token.
struct FillerMarks {
  const std::string& text;
  const std::vector<WordToken>& tokens;
  const std::vector<bool>& opens;  // the token starts its sentence
  std::vector<Filler> kind;
  std::vector<size_t> span_end;  // the last token of the filler ("du coup" spans two)
  std::vector<bool> removed;
  std::vector<bool> clause_start;
};

void classify_fillers(FillerMarks& m, std::string_view base) {
  const auto& text = m.text;
  const auto& tokens = m.tokens;
  const size_t n = tokens.size();
  const ProtectedTokens prot(text);
  m.kind.assign(n, Filler::none);
  m.span_end.resize(n);
  for (size_t i = 0; i < n; ++i) {
    m.span_end[i] = i;
    const WordToken& t = tokens[i];
    if (!plain(t) || prot.overlaps(t.begin, t.end)) continue;
    if (is_capitalised_word(t.core(text)) && !m.opens[i]) continue;
    const std::string word = lowered_core(text, t);
    if (is_hesitation(word, base)) {
      m.kind[i] = Filler::hesitation;
    } else if (is_discourse_filler(word, base)) {
      m.kind[i] = Filler::discourse;
    } else if (base == "fr" && word == "du" && i + 1 < n && t.core_end == t.end && plain(tokens[i + 1]) &&
               !tokens[i + 1].line_break_before && lowered_core(text, tokens[i + 1]) == "coup") {
      m.kind[i] = Filler::discourse;
      m.span_end[i] = i + 1;
    }
  }
}

void mark_removals(FillerMarks& m) {
  const auto& text = m.text;
  const auto& tokens = m.tokens;
  const size_t n = tokens.size();
  auto trailing = [&](size_t i) { return tokens[m.span_end[i]].trailing(text); };
  auto after_comma = [&](size_t i) {
    if (i == 0 || m.opens[i]) return false;
    const std::string_view mark = tokens[i - 1].trailing(text);
    return !mark.empty() && (mark.back() == ',' || mark.back() == ';');
  };
  auto& removed = m.removed;
  auto& clause_start = m.clause_start;
  removed.assign(n, false);
  clause_start.assign(n, false);
  for (size_t i = 0; i < n; ++i) {
    clause_start[i] = m.opens[i] || after_comma(i) ||
                      (i > 0 && removed[i - 1] && clause_start[i - 1] && tokens[i - 1].trailing(text).empty());
    if (m.kind[i] == Filler::none) continue;
    const std::string_view mark = trailing(i);
    const bool comma_after = mark == ",";
    const size_t next = m.span_end[i] + 1;
    const bool previous_filler = i > 0 && removed[i - 1] && tokens[i - 1].trailing(text).empty();
    bool remove = false;
    if (m.kind[i] == Filler::hesitation) {
      const bool before_name = lowered_core(text, tokens[i]) == "um" && mark.empty() && next < n &&
                               is_capitalised_word(tokens[next].core(text));
      remove = !before_name || previous_filler;
    } else {
      const bool hesitation_next = next < n && m.kind[next] == Filler::hesitation && mark.empty();
      remove = (clause_start[i] && (comma_after || hesitation_next)) || (previous_filler && clause_start[i]);
    }
    if (!remove) continue;
    for (size_t j = i; j <= m.span_end[i]; ++j) removed[j] = true;
    for (size_t j = i + 1; j <= m.span_end[i]; ++j) clause_start[j] = clause_start[i];
    i = m.span_end[i];
  }
}

std::vector<Edit> removal_edits(const FillerMarks& m) {
  const auto& text = m.text;
  const auto& tokens = m.tokens;
  const auto& opens = m.opens;
  const auto& removed = m.removed;
  const size_t n = tokens.size();
  std::vector<Edit> edits;
  for (size_t i = 0; i < n; ++i) {
    if (!removed[i]) continue;
    size_t last = i;
    while (last + 1 < n && removed[last + 1] && m.kind[last + 1] == Filler::none) ++last;  // the rest of "du coup"
    const WordToken& first = tokens[i];
    const WordToken& end = tokens[last];
    const std::string_view mark = end.trailing(text);
    // After a token of marks alone ("at ... uh, when") the comma goes too: glued to the
    // marks it would change them ("...,").
    const bool after_marks = i > 0 && !removed[i - 1] && tokens[i - 1].core_begin == tokens[i - 1].core_end;
    const bool whole = mark.empty() ||
                       ((m.clause_start[i] || after_marks) && (mark == "," || (opens[i] && ends_sentence(mark))));
    if (whole) {
      edits.push_back({first.begin, end.end, ""});
    } else if (i > 0 && !removed[i - 1]) {
      // The mark after it stays on the word before ("so uh, we" → "so, we"), replacing a
      // comma there ("c'est bien, hein." → "c'est bien.").
      const WordToken& before = tokens[i - 1];
      size_t from = before.end;
      const std::string_view before_mark = before.trailing(text);
      if (!before_mark.empty() && before_mark.back() == ',' && mark != ",") --from;
      edits.push_back({from, end.core_end, ""});
    } else {
      edits.push_back({first.begin, end.core_end, ""});
    }
    // A removed capitalised opener hands its capital to the next word kept.
    if (opens[i]) {
      size_t pos = first.core_begin;
      if (is_uppercase(next_char(text, pos))) {
        size_t k = last + 1;
        while (k < n && removed[k]) ++k;
        if (k < n && !opens[k]) {
          if (auto cap = capital_edit(text, tokens[k])) edits.push_back(std::move(*cap));
        }
      }
    }
    i = last;
  }
  return edits;
}

// Hesitations ("um", "euh") and the discourse words that are also words or names ("like",
// "ben", "genre"), in the dictation's language only. A capitalised one after the first word
// of its sentence is a name. A hesitation goes wherever it stands, except "um" right before
// a capitalised word, which may be a name ("Um Ji-won") unless set off. A discourse word
// goes only when set off: at the start of its clause and followed by a comma or a
// hesitation, or right after a hesitation that starts its clause. A comma after a removed
// word at the start of its clause goes with it.
std::string drop_fillers(const std::string& text, std::string_view base) {
  if (base != "en" && base != "fr") return text;
  const auto tokens = word_tokens(text);
  if (tokens.empty()) return text;
  const auto opens = sentence_openers(text, tokens);
  FillerMarks marks{text, tokens, opens, {}, {}, {}, {}};
  classify_fillers(marks, base);
  mark_removals(marks);
  auto edits = removal_edits(marks);
  return edits.empty() ? text : apply_edits(text, std::move(edits));
}

// The most words a self-correction takes back.
constexpr size_t kMaxCorrectedWords = 6;

// The correction markers, in the order tried, as words.
struct Marker {
  std::array<std::string_view, 3> words;
  size_t count;
};
constexpr Marker kMarkers[] = {{{"je", "veux", "dire"}, 3}, {{"veux", "dire", ""}, 2}, {{"I", "mean", ""}, 2}};

bool is_clause_break_mark(std::string_view mark) {
  if (mark.empty()) return false;
  if (mark.back() == ',' || mark.back() == ';' || mark.back() == '-') return true;
  return mark.ends_with("\u2013") || mark.ends_with("\u2014");
}

// Whether tokens [at, at + count) spell the marker: whole words, nothing between them, the
// last one followed by nothing or a comma.
bool marker_at(std::string_view text, const std::vector<WordToken>& tokens, size_t at, const Marker& marker) {
  if (at + marker.count > tokens.size()) return false;
  for (size_t k = 0; k < marker.count; ++k) {
    const WordToken& t = tokens[at + k];
    if (!plain(t) || !ascii_iequal(t.core(text), marker.words[k])) return false;
    if (k > 0 && t.line_break_before) return false;
    const std::string_view mark = t.trailing(text);
    if (k + 1 < marker.count ? !mark.empty() : !(mark.empty() || mark == ",")) return false;
  }
  return true;
}

// One spoken self-correction "X, I mean Y" applied, when one aligns: Y takes the place of
// the last words of X it matches — the tail of X from Y's first word, or from X's last
// number when Y starts with a number, or X's last capitalised name when Y is one name.
// When nothing aligns every word stays, the marker included. Returns whether it changed
// the text; `from` is where to look next.
bool apply_one_correction(std::string& text, size_t& from) {
  const auto tokens = word_tokens(text);
  const auto opens = sentence_openers(text, tokens);
  const ProtectedTokens prot(text);
  for (size_t i = 0; i < tokens.size(); ++i) {
    if (tokens[i].begin < from) continue;
    for (const Marker& marker : kMarkers) {
      if (!marker_at(text, tokens, i, marker)) continue;
      // "veux dire" inside "je veux dire" is the longer marker's.
      if (marker.count == 2 && i > 0 && marker_at(text, tokens, i - 1, kMarkers[0])) continue;
      if (opens[i] || tokens[i].line_break_before) continue;  // nothing of its sentence before it
      const bool dash_token = tokens[i - 1].core_begin == tokens[i - 1].core_end;
      const std::string_view before_mark = dash_token ? tokens[i - 1].text(text) : tokens[i - 1].trailing(text);
      if (!is_clause_break_mark(before_mark)) continue;
      // X: the words of its sentence before the marker (a lone dash is not a word).
      size_t x_begin = i - 1;
      while (x_begin > 0 && !opens[x_begin]) --x_begin;
      size_t x_end = dash_token ? i - 1 : i;  // one past X's last word
      if (x_end <= x_begin) continue;
      // Y: the words after the marker, to the end of its sentence.
      const size_t y_begin = i + marker.count;
      if (y_begin >= tokens.size() || opens[y_begin] || tokens[y_begin].line_break_before) continue;
      if (!plain(tokens[y_begin])) continue;
      size_t y_end = y_begin + 1;
      while (y_end < tokens.size() && !opens[y_end]) ++y_end;
      if (prot.overlaps(tokens[x_begin].begin, tokens[y_end - 1].end)) continue;

      const std::string first = lowered_core(text, tokens[y_begin]);
      std::optional<size_t> tail;
      for (size_t j = x_end; j-- > x_begin;)
        if (lowered_core(text, tokens[j]) == first) {
          tail = j;
          break;
        }
      if (!tail && is_number_word(tokens[y_begin].core(text))) {
        for (size_t j = x_end; j-- > x_begin;)
          if (is_number_word(tokens[j].core(text))) {
            tail = j;
            break;
          }
      }
      if (!tail && y_end == y_begin + 1 && is_capitalised_word(tokens[y_begin].core(text))) {
        for (size_t j = x_end; j-- > x_begin + 1;)
          if (is_capitalised_word(tokens[j].core(text))) {
            tail = j;
            break;
          }
      }
      // A correction is short and about as long as what it corrects; a long clause after
      // "I mean" explains instead ("…with the -thick option, I mean, it starts out…").
      if (!tail || x_end - *tail > kMaxCorrectedWords || y_end - y_begin > x_end - *tail + 2) continue;

      std::vector<Edit> edits{{tokens[*tail].begin, tokens[y_begin].begin, ""}};
      size_t pos = tokens[*tail].core_begin;
      if (*tail == x_begin && is_uppercase(next_char(text, pos)))
        if (auto cap = capital_edit(text, tokens[y_begin])) edits.push_back(std::move(*cap));
      from = tokens[*tail].begin;
      text = apply_edits(text, std::move(edits));
      return true;
    }
  }
  return false;
}

std::string apply_corrections(std::string text) {
  size_t from = 0;
  for (int guard = 0; guard < 64 && apply_one_correction(text, from); ++guard) {
  }
  return text;
}

}  // namespace

std::string filler_language(std::string_view text, std::string_view selected_language,
                            const platform::TextLanguageIdentifier& identifier) {
  if (!selected_language.empty() && selected_language != "auto") return std::string(selected_language);
  if (auto sure = identifier.identify_reliably(text)) return std::move(*sure);
  const auto candidates = identifier.candidate_languages(text);
  return unsure_language(candidates);
}

bool is_french_language(std::string_view language) { return language_base(language) == "fr"; }

std::string remove_fillers(std::string_view input, std::string_view language) {
  if (trim_unicode_whitespace(input).empty()) return std::string(input);
  size_t first = 0;
  const bool capitalised = is_uppercase(next_char(input, first));
  const std::string base = language_base(language);

  std::string text = drop_stutters(std::string(input), language);
  text = drop_fillers(text, base);
  text = apply_corrections(std::move(text));
  text = collapse_spaces(text);
  if (capitalised && !text.empty()) return capitalize_first_unprotected(text);
  return text;
}

}  // namespace quillora::text
