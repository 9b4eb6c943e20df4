#include "eval/live_answer_additions.h"

#include <algorithm>
#include <string>
#include <unordered_set>
#include <vector>

#include <unicode/uchar.h>

#include "core/utf8.h"
#include "eval/metrics.h"
#include "text/unicode_text.h"

namespace quillora::eval::live_answer {

namespace {

using llm::AnswerFault;
using llm::AnswerMode;
using llm::SetAsideAnswer;

// One sentence or line of the answer, as written, with its metric words.
struct Segment {
  std::string_view text;
  Words words;
};

// The sentences and lines of a text: a line break ends one, and so does a closing mark
// (". ! ? : …") before white space or the end. Pieces without a word are left out.
std::vector<Segment> segments_of(std::string_view text) {
  std::vector<Segment> out;
  const auto cps = utf8_code_points(text);
  size_t start = 0;
  auto flush = [&](size_t end) {
    const std::string_view piece = trim_unicode_whitespace(text.substr(start, end - start));
    if (!piece.empty()) {
      Words words = metric_words(piece);
      if (!words.empty()) out.push_back({piece, std::move(words)});
    }
  };
  for (size_t i = 0; i < cps.size(); ++i) {
    const char32_t c = cps[i].cp;
    if (c == U'\n' || c == U'\r' || c == U'\u2028' || c == U'\u2029') {
      flush(cps[i].begin);
      start = cps[i].end;
      continue;
    }
    const bool closes = c == U'.' || c == U'!' || c == U'?' || c == U':' || c == U'\u2026';
    const bool then_blank = i + 1 >= cps.size() || u_isUWhiteSpace(static_cast<UChar32>(cps[i + 1].cp)) != 0;
    if (closes && then_blank) {
      flush(cps[i].end);
      start = cps[i].end;
    }
  }
  flush(text.size());
  return out;
}

std::vector<Words> forms_of(std::initializer_list<std::string_view> written) {
  std::vector<Words> out;
  for (auto form : written) out.push_back(metric_words(form));
  return out;
}

// How a chat assistant opens a reply: an assent.
const std::vector<Words>& assents() {
  static const std::vector<Words> forms =
      forms_of({"sure", "certainly", "of course", "absolutely", "got it", "no problem", "happy to help",
                "here you go", "bien sûr", "certainement", "d'accord", "avec plaisir", "volontiers", "claro",
                "por supuesto", "natürlich", "gerne", "certo"});
  return forms;
}

// Words by which the model points at its work or speaks of itself.
const std::vector<Words>& pointers() {
  static const std::vector<Words> forms = forms_of(
      {"here is", "here's", "here are", "here it is", "below is", "below are", "as requested", "as you asked",
       "as you requested", "let me know", "feel free", "I've", "I have", "I removed", "I corrected", "I fixed",
       "I made", "I cleaned", "I kept", "I changed", "I rewrote", "I added", "voici", "voilà", "ci-dessous",
       "comme demandé", "j'ai", "n'hésitez pas", "aquí está", "aquí tienes", "hier ist", "ecco"});
  return forms;
}

// Words that name the rewrite itself or what was done to the text.
bool names_the_rewrite(const Words& words) {
  static const std::unordered_set<std::string_view> nouns = {
      "version",  "text",       "transcript", "transcription", "dictation",  "rewrite",    "rewritten",
      "revision", "revised",    "cleaned",    "corrected",     "edited",     "changes",    "edits",
      "corrections", "adjustments", "tweaks", "modifications", "email",      "mail",       "message",
      "note",     "summary",    "code",       "snippet",       "draft",      "filler",     "fillers",
      "punctuation", "grammar", "spelling",   "formatting",    "texte",      "dictée",     "courriel",
      "résumé",   "brouillon",  "corrigé",    "corrigée",      "texto",      "versión",    "fassung"};
  return std::any_of(words.begin(), words.end(), [&](const std::string& w) { return nouns.contains(w); });
}

// Whether a passage the dictation did not hold talks to the user about the rewrite: it
// opens with an assent, or it points at the work and names it or ends in a colon.
bool talks_to_the_user(const Segment& segment) {
  const Words& words = segment.words;
  if (std::any_of(assents().begin(), assents().end(), [&](const Words& f) { return starts_with(words, f); }))
    return true;
  const bool points =
      std::any_of(pointers().begin(), pointers().end(), [&](const Words& f) { return holds(words, f); });
  return points && (names_the_rewrite(words) || segment.text.ends_with(':'));
}

// The words of a passage a dictation may hold without them saying anything.
bool is_passage_content_word(const std::string& w) {
  const bool has_digit = std::any_of(w.begin(), w.end(), [](char c) { return c >= '0' && c <= '9'; });
  return !has_digit && !is_short_word(w) && !words_that_may_go().contains(w);
}

// The dictation's words, as an added passage is held against them: the words themselves,
// or a close spelling of one of them, looked for within a budget of word pairs.
class DictationWords {
 public:
  explicit DictationWords(const Words& said) : set_(said.begin(), said.end()) {
    chars_.reserve(set_.size());
    for (const auto& w : set_) chars_.push_back(chars_of(w));
  }
  bool holds(const std::string& word) {
    if (set_.contains(word)) return true;
    if (pairs_left_ < chars_.size()) return false;
    pairs_left_ -= chars_.size();
    const std::u32string chars = chars_of(word);
    return std::any_of(chars_.begin(), chars_.end(),
                       [&](const std::u32string& said) { return close_spelling(said, chars); });
  }

 private:
  std::unordered_set<std::string> set_;
  std::vector<std::u32string> chars_;
  size_t pairs_left_ = kSpellingPairBudget;
};

// A passage nobody said: content words of its own, under a third of them the dictation's.
// A passage of an assent alone ("Sure!") counts as well.
bool is_added(const Segment& segment, DictationWords& said) {
  size_t content = 0, kept = 0;
  for (const auto& w : segment.words) {
    if (!is_passage_content_word(w)) continue;
    ++content;
    if (said.holds(w)) ++kept;
  }
  if (content == 0) {
    const bool assent_alone =
        std::any_of(assents().begin(), assents().end(), [&](const Words& f) { return f == segment.words; });
    return assent_alone && !std::all_of(segment.words.begin(), segment.words.end(),
                                        [&](const std::string& w) { return said.holds(w); });
  }
  return kept * 3 < content;
}

constexpr size_t kQuotedPassageWords = 12;

// A passage as the notice quotes it: white space made single spaces, cut after a dozen words.
std::string quoted_passage(std::string_view text) {
  std::string out;
  size_t words = 0;
  for (std::string_view piece : pieces_of(text)) {
    if (words == kQuotedPassageWords) {
      out += " \u2026";
      break;
    }
    if (!out.empty()) out.push_back(' ');
    out += piece;
    ++words;
  }
  return out;
}

// The passage from the first to the last of some segments, as the answer writes it.
std::string_view span_of(const std::vector<Segment>& segments, size_t first, size_t last) {
  const char* begin = segments[first].text.data();
  const char* end = segments[last].text.data() + segments[last].text.size();
  return {begin, static_cast<size_t>(end - begin)};
}

}  // namespace

std::optional<SetAsideAnswer> judge_additions(std::string_view dictation, const Words& said, std::string_view answer,
                                              AnswerMode mode, const platform::TextLanguageIdentifier* language) {
  const std::vector<Segment> segments = segments_of(answer);
  if (segments.size() < 2) return std::nullopt;
  DictationWords held(said);
  std::vector<bool> added(segments.size());
  for (size_t i = 0; i < segments.size(); ++i) added[i] = is_added(segments[i], held);
  // The leading run and the trailing run, with something of the dictation between them:
  // an answer that is all additions has lost the dictation, which the checks after
  // this one tell.
  size_t lead = 0;
  while (lead < segments.size() && added[lead]) ++lead;
  if (lead == segments.size()) return std::nullopt;
  size_t tail = segments.size();
  while (tail > lead && added[tail - 1]) --tail;

  const bool clean_up = mode == AnswerMode::correction;
  Words passages;
  bool foreign = false;
  // A clean-up's whole run is quoted; elsewhere each stretch of it that talks to the user.
  auto judge_run = [&](size_t first, size_t end) {
    if (first == end) return;
    if (clean_up) {
      passages.push_back(quoted_passage(span_of(segments, first, end - 1)));
      return;
    }
    bool talked = false;
    for (size_t i = first; i < end;) {
      if (!talks_to_the_user(segments[i])) {
        ++i;
        continue;
      }
      size_t last = i;
      while (last + 1 < end && talks_to_the_user(segments[last + 1])) ++last;
      passages.push_back(quoted_passage(span_of(segments, i, last)));
      talked = true;
      i = last + 1;
    }
    if (!talked && language && mode != AnswerMode::code && mode != AnswerMode::other &&
        in_other_language(*language, dictation, span_of(segments, first, end - 1)))
      foreign = true;
  };
  judge_run(0, lead);
  judge_run(tail, segments.size());
  if (!passages.empty()) return named(AnswerFault::added_content, std::move(passages));
  if (foreign) return named(AnswerFault::other_language, {});
  return std::nullopt;
}

}  // namespace quillora::eval::live_answer
