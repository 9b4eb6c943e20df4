#include "text/punctuation.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

#include <unicode/regex.h>

#include "text/language_words.h"
#include "text/protected_tokens.h"
#include "text/regex.h"
#include "text/unicode_text.h"

namespace quillora::text {

namespace {

using context::AppContextCategory;

const icu::RegexPattern& multiple_spaces() {
  static const SharedPattern p = compile_regex(" {2,}");
  return *p;
}
const icu::RegexPattern& space_before_punctuation() {
  static const SharedPattern p = compile_regex(" +([.!?,;:…])");
  return *p;
}
const icu::RegexPattern& greeting_with_name() {
  static const SharedPattern p = compile_regex(
      R"((?i)^(Bonjour|Bonsoir|Salut|Cher|Chère|Madame|Monsieur|Hello|Hi|Hey|Dear|Hallo|Hej|Hola|Ciao|Salve|Olá|Cześć|Witaj|Ahoj|Merhaba|Привет|Здравствуйте|Привіт|Вітаю|Chào|Good\s+(?:morning|afternoon|evening))\s+(\w+),?\s+)");
  return *p;
}
const icu::RegexPattern& greeting_with_comma() {
  static const SharedPattern p = compile_regex(
      R"((?i)^(Bonjour|Bonsoir|Salut|Cher|Chère|Madame|Monsieur|Hello|Hi|Hey|Dear|Good\s+(?:morning|afternoon|evening)|Hallo|Hej|Liebe[rs]?|Sehr\s+geehrte[rsm]?|Guten\s+(?:Morgen|Tag|Abend)|Hola|Estimad[ao]|Querid[ao]|Buenos\s+d[íi]as|Buenas\s+(?:tardes|noches)|Ciao|Salve|Gentile|Egregio|Egregia|Buongiorno|Buonasera|Olá|Car[ao]|Prezad[ao]|Bom\s+dia|Boa\s+(?:tarde|noite)|Cześć|Witaj(?:cie)?|Szanowny|Szanowna|Drogi|Droga|Ahoj|Dobr[yý]\s+den|Vážený|Vážená|Milý|Milá|Merhaba|Say[ıi]n|Привет|Здравствуйте|Уважаемый|Уважаемая|Дорогой|Дорогая|Добрый\s+(?:день|вечер|утро)|Привіт|Вітаю|Шановний|Шановна|Добрий\s+день|Доброго\s+дня|مرحبا|السلام\s+عليكم|عزيزي|عزيزتي|안녕하세요|こんにちは|お世話になっております|你好|您好|亲爱的),\s+)");
  return *p;
}
const icu::RegexPattern& sign_off() {
  static const SharedPattern p = compile_regex(
      R"((?i)\s+(Cordialement|Bien\s+à\s+vous|Bonne\s+journ[ée]e|[AÀ]\s+bient[oô]t|Amicalement|Bien\s+cordialement|Best\s+regards|Kind\s+regards|Warm\s+regards|Sincerely(?:\s+yours)?|Yours\s+(?:sincerely|truly|faithfully)|Regards|Cheers|Best|Mit\s+freundlichen\s+Gr[üu][ßs]en|Viele\s+Gr[üu][ßs]e|Liebe\s+Gr[üu][ßs]e|Freundliche\s+Gr[üu][ßs]e|Hochachtungsvoll|MfG|Atentamente|Cordialmente|Saludos\s+cordiales|Un\s+saludo|Saludos|Con\s+cari[ñn]o|Cordiali\s+saluti|Distinti\s+saluti|A\s+presto|Saluti|Atenciosamente|Abra[çc]os|Com\s+os\s+melhores\s+cumprimentos|Sauda[çc][õo]es|Z\s+powa[żz]aniem|Pozdrawiam|Serdecznie\s+pozdrawiam|Z\s+wyrazami\s+szacunku|S\s+pozdravem|S\s+[uú]ctou|Se\s+srde[čc]n[yý]m\s+pozdravem|Sayg[ıi]lar[ıi]mla|Sayg[ıi]lar[ıi]m[ıi]zla|Selamlar[ıi]mla|С\s+уважением|Всего\s+хорошего|С\s+наилучшими\s+пожеланиями|Искренне\s+ваш|З\s+повагою|З\s+найкращими\s+побажаннями|Щиро\s+ваш|مع\s+التحية|تحياتي|مع\s+خالص\s+التحيات|بكل\s+احترام|Trân\s+trọng|Thân\s+ái|Kính\s+thư|감사합니다|よろしくお願いいたします|此致)[,.]?\s*$)");
  return *p;
}

constexpr std::array<std::string_view, 55> kConnectorWords = {
    "et",   "ou",   "mais",  "donc",    "car",   "que",  "si",   "quand", "comme", "avec", "pour",
    "sur",  "dans", "de",    "du",      "des",   "le",   "la",   "les",   "un",    "une",  "and",
    "or",   "but",  "because", "that",  "which", "who",  "if",   "when",  "while", "with", "for",
    "to",   "of",   "in",    "on",      "at",    "the",  "a",    "an",    "y",     "o",    "pero",
    "porque", "cuando", "como", "con",  "para",  "en",   "del",  "el",    "los",   "las",  "una"};

constexpr std::array<std::pair<std::string_view, std::string_view>, 14> kTrailingHedgePhrases = {{
    {"y", "todo"}, {"o", "algo"}, {"i", "mean"}, {"et", "tout"}, {"tu", "vois"}, {"du", "coup"},
    {"or", "something"}, {"you", "know"}, {"and", "stuff"}, {"like", "that"}, {"sort", "of"},
    {"kind", "of"}, {"comme", "ca"}, {"comme", "ça"},
}};

constexpr std::array<std::string_view, 11> kTrailingHedgeWords = {"so",    "ok",    "etc",   "bon",    "quoi",
                                                                   "well",  "okay",  "genre", "style", "anyway",
                                                                   "etcetera"};

constexpr std::string_view kGreetingPronouns[] = {
    "je", "tu", "vous", "il", "elle", "nous", "ils", "elles", "on", "y", "en", "i", "you", "we", "he", "she",
    "they", "it", "ich", "du", "sie", "er", "wir", "ihr", "man", "yo", "tú", "usted", "él", "ella",
    "nosotros", "vosotros", "ellos", "ellas", "io", "lei", "lui", "noi", "voi", "loro", "eu", "você", "ele",
    "ela", "nós", "vós", "eles", "elas", "ja", "ty", "pan", "pani", "ona", "my", "wy", "oni", "one", "já",
    "vy", "ben", "sen", "siz", "o", "biz", "onlar", "я", "ты", "вы", "он", "она", "мы", "они", "ти", "ви",
    "він", "вона", "ми", "вони", "tôi", "bạn", "anh", "chị", "em",};

template <typename Words>
bool contains(const Words& words, std::string_view word) {
  return std::find(std::begin(words), std::end(words), word) != std::end(words);
}

bool has_space_before_mark(std::string_view text) {
  for (size_t at = text.find(' '); at != std::string_view::npos && at + 1 < text.size(); at = text.find(' ', at + 1)) {
    const std::string_view next = text.substr(at + 1);
    if (std::string_view(".!?,;:").find(next[0]) != std::string_view::npos || next.starts_with("\u2026")) return true;
  }
  return false;
}

// One piece reduced to letters, numbers and apostrophes, lower-cased.
std::string clean_word(std::string_view piece) {
  std::string kept;
  for (size_t pos = 0; pos < piece.size();) {
    const size_t at = pos;
    const UChar32 c = next_char(piece, pos);
    if (is_alphanumeric(c) || c == '\'' || c == 0x2019) kept.append(piece.substr(at, pos - at));
  }
  return to_lower(kept);
}

bool is_closing_quote(UChar32 c) {
  switch (c) {
    case '"': case '\'': case ')': case ']': case 0xBB: case 0x201D: case 0x2019: case 0x203A:
      return true;
    default:
      return false;
  }
}

bool is_spaced_mark(UChar32 c) {
  switch (c) {
    case '.': case '!': case '?': case ',': case ';': case ':': case 0x2026:
      return true;
    default:
      return false;
  }
}

// Whether the mark at `at` starts a word (".env", ".8", ":)", "!important") rather than
// ending the one before it: after it and the marks that follow it ("...", "?!") comes
// neither white space, the end of the text, nor closing quotes and brackets that end the
// token ("the \"foo …\"-list" goes on). A lone colon or semicolon before a bracket is a
// face (":)", ";(").
bool mark_starts_word(std::string_view text, size_t at) {
  size_t pos = at;
  const UChar32 mark = next_char(text, pos);
  bool lone = true;
  while (pos < text.size()) {
    const UChar32 c = next_char(text, pos);
    if (is_spaced_mark(c)) {
      lone = false;
      continue;
    }
    if (is_white_space(c)) return false;
    const bool face = lone && (mark == ':' || mark == ';') && (c == ')' || c == '(' || c == ']' || c == '[');
    if (face) return true;
    if (!is_closing_quote(c) && c != '}') return true;
    // Past the closing quotes and brackets: the word goes on ("foo2 …\"-Liste") or ends.
    while (pos < text.size()) {
      const UChar32 after = next_char(text, pos);
      if (is_white_space(after)) return false;
      if (!is_closing_quote(after) && after != '}' && !is_spaced_mark(after)) return true;
    }
    return false;
  }
  return false;
}

// Whether the marks from `at` are a token of their own, said as such, that keeps the space
// before it: marks with white space before them and, past any closing quotes, brackets
// and the marks that close them ("…).", "?\"."), white space or the end of the text after
// them. The current folder in "cd .", the parent in "Si .. apparaît", a key in "press ?
// for help", the separator in "commands separated by a ; run in order", the "…" of a list
// ("stable, testing, …)"), a trailing "!!!" or "!." keep their space. What a recogniser
// or a removed word leaves before a mark that ends the word before it closes up: a ".",
// "?" or "!" followed by a capital ends its sentence ("Finally ! Here we are"), a ","
// before a small letter ends its word in a text that came without its final mark ("it's
// done , ok"; a text that came `punctuated` was spaced by its writer: "ficar sábio ,
// opcional."), and so does a run of "?" and "!" before more words ("is it ?! no").
bool mark_stands_alone(std::string_view text, size_t at, bool punctuated) {
  size_t pos = at;
  std::string run;
  while (pos < text.size()) {
    size_t next = pos;
    const UChar32 c = next_char(text, next);
    if (!is_spaced_mark(c)) break;
    run.append(text.substr(pos, next - pos));
    pos = next;
  }
  bool closed = false;  // a closing quote or bracket follows the run
  while (pos < text.size()) {
    size_t next = pos;
    const UChar32 c = next_char(text, next);
    if (is_white_space(c)) break;
    if (is_closing_quote(c) || c == '}') {
      closed = true;
    } else if (!closed || !is_spaced_mark(c)) {
      return false;
    }
    pos = next;
  }
  std::optional<UChar32> following;  // the first character of what comes next
  while (pos < text.size()) {
    size_t next = pos;
    const UChar32 c = next_char(text, next);
    if (!is_white_space(c)) {
      following = c;
      break;
    }
    pos = next;
  }
  const bool capital_next = following && is_uppercase(*following);
  if (run.size() == 1) {
    switch (run[0]) {
      case '.': case '?': case '!': return !capital_next;
      case ',': return capital_next || punctuated;
      default: return true;  // ":" ";"
    }
  }
  if (run.find_first_not_of("?!") == std::string::npos) return !following;  // "!!!" at the end
  return true;  // "…", "..", "...", "!,", "!.", "...,"
}

// The text's last mark, looking past closing quotes and brackets ("…gods.\"").
bool ends_with_mark(std::string_view text) {
  size_t end = text.size();
  UChar32 last = prev_char(text, end);
  while (end > 0 && is_closing_quote(last)) last = prev_char(text, end);
  switch (last) {
    case '.': case '!': case '?': case 0x2026: case ',': case ':': case ';':
      return true;
    default:
      return false;
  }
}

// Whether the text ends with a sentence's mark (".", "!", "?", "…"), looking past closing
// quotes and brackets ("…gods.\""; not a face: ":)").
bool ends_sentence_mark(std::string_view text) {
  size_t end = text.size();
  UChar32 last = prev_char(text, end);
  while (end > 0 && is_closing_quote(last)) last = prev_char(text, end);
  return last == '.' || last == '!' || last == '?' || last == 0x2026;
}

bool ends_unfinished(std::string_view text) {
  const auto pieces = split_white_space(text);
  if (pieces.empty()) return false;
  const std::string last = clean_word(pieces.back());
  return !last.empty() && contains(kConnectorWords, last);
}

bool ends_in_hedge(std::string_view text) {
  const auto words = cleaned_lowercase_words(text);
  if (words.size() < 2) return false;
  const std::string& a = words[words.size() - 2];
  const std::string& b = words.back();
  for (const auto& [first, second] : kTrailingHedgePhrases)
    if (a == first && b == second) return true;
  return contains(kTrailingHedgeWords, b);
}

// At least 420 ms of quiet (sample² ≤ 0.00001) at the end of the recording.
bool ends_on_pause(std::span<const float> samples) {
  uint64_t quiet = 0;
  for (auto it = samples.rbegin(); it != samples.rend() && (*it) * (*it) <= 0.00001f; ++it) ++quiet;
  return quiet * 1000 >= 6'720'000;
}

// Where a sign-off can begin at the earliest. A sign-off runs to the end of the text and
// its phrase has at most four words, so every match starts in the white space before one
// of the last few words: searching from there finds what a search of the whole text finds,
// without trying the phrases at every space of a long dictation.
size_t sign_off_search_start(std::string_view text) {
  constexpr size_t kWordsBack = 6;
  const auto words = split_white_space(text);
  if (words.size() <= kWordsBack) return 0;
  const std::string_view before = words[words.size() - kWordsBack - 1];
  return static_cast<size_t>(before.data() + before.size() - text.data());
}

// Whether a sign-off match (its leading white space included) opens a sentence or a line
// of its own: a line break in that white space, or a sentence end before it. "this one is
// the best" ends in an ordinary word, not a sign-off.
bool starts_own_sentence(std::string_view text, const Span& match) {
  const std::string_view blank = match.of(text);
  for (size_t pos = 0; pos < blank.size();) {
    const UChar32 c = next_char(blank, pos);
    if (c == '\n' || c == '\r') return true;
    if (!is_white_space(c)) break;
  }
  size_t before = match.begin;
  if (before == 0) return false;
  const UChar32 c = prev_char(text, before);
  return c == '.' || c == '!' || c == '?' || c == 0x2026;
}

std::string email_layout(std::string text) {
  Match m;
  std::optional<size_t> greeting_end;
  // Both greeting patterns begin with "^".
  if (match_regex_at_start(greeting_with_name(), text, m) &&
      !contains(kGreetingPronouns, to_lower(m.groups[2].of(text)))) {
    greeting_end = m.groups[0].end;
  } else if (match_regex_at_start(greeting_with_comma(), text, m)) {
    greeting_end = m.groups[0].end;
  }
  if (greeting_end) {
    std::string head(trim_end(std::string_view(text).substr(0, *greeting_end)));
    if (!head.ends_with(',')) head += ',';
    const std::string_view rest = trim_start(std::string_view(text).substr(*greeting_end));
    if (!rest.empty()) text = head + "\n\n" + capitalize_first_unprotected(rest);
  }
  if (find_regex(sign_off(), text, m, sign_off_search_start(text))) {
    const std::string_view body = trim_end(std::string_view(text).substr(0, m.groups[0].begin));
    if (!body.empty() && starts_own_sentence(text, m.groups[0]))
      text = std::string(body) + "\n\n" + capitalize_first(trim_unicode_whitespace(m.groups[0].of(text)));
  }
  return text;
}


// The question rules. Words are compared lower-cased, by their letters, digits,
// apostrophes and inner hyphens. They judge the last sentence; where they cannot tell
// — a long stretch without marks holds several clauses, and which of them asks is
// unknown; a question inside reported speech ("what is this he asked") — the sentence
// is a statement.
using WordList = std::span<const std::string_view>;

bool one_of(WordList words, std::string_view word) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

constexpr size_t kMaxQuestionWords = 12;

constexpr std::string_view kEnglishInterrogatives[] = {"what", "why", "how", "when", "where", "who", "which", "whose", "whom"};
constexpr std::string_view kEnglishInterrogativeContractions[] = {"what's", "where's", "who's", "how's", "when's", "why's",
                                                                  "what’s", "where’s", "who’s", "how’s", "when’s", "why’s"};
// Auxiliaries that ask a question before a subject pronoun or a determiner. "were",
// "should" and "had" also open conditions ("Were there no women, …"), "was" exclamations
// and fragments ("Was there ever such nonsense!"), "don't" orders.
constexpr std::string_view kEnglishAuxiliaries[] = {
    "is",      "are",     "does",    "did",     "can",     "could",   "will",     "would",
    "has",     "isn't",   "aren't",   "wasn't",  "weren't", "doesn't", "didn't",  "can't",    "couldn't",
    "won't",   "wouldn't", "hasn't",  "haven't", "isn’t",   "aren’t",  "doesn’t", "didn’t",   "can’t",
    "won’t"};
// Auxiliaries that open a question only before a subject pronoun ("do you", but "do the
// dishes" is an order; "may the force…" a wish).
constexpr std::string_view kEnglishPronounAuxiliaries[] = {"do", "have", "may", "shall", "must", "might"};
// The pronouns each of them asks of. "it" after "do" or "have" is their object, in an
// order ("do it now", "have it ready by noon"); "may" asks only for the speaker ("may I
// come in") and wishes for everyone else ("may you live long", "may we together become
// greater", "may it please the court").
constexpr std::string_view kEnglishAskedPronouns[] = {"i", "you", "he", "she", "we", "they"};
constexpr std::string_view kEnglishSpeakers[] = {"i", "we"};

bool pronoun_asked(std::string_view auxiliary, std::string_view pronoun) {
  if (auxiliary == "may") return pronoun == "i";
  if (auxiliary == "shall" || auxiliary == "might") return one_of(kEnglishSpeakers, pronoun);
  return one_of(kEnglishAskedPronouns, pronoun);
}
constexpr std::string_view kEnglishSubjects[] = {"i", "you", "he", "she", "it", "we", "they", "there"};
constexpr std::string_view kEnglishDeterminers[] = {"the",  "a",    "an",    "my",    "your", "his",
                                                    "her",  "its",  "our",   "their", "this", "that",
                                                    "these", "those", "any", "anyone", "anybody", "anything"};
constexpr std::string_view kEnglishQuantities[] = {"many", "much", "long", "often", "far", "old", "big", "soon"};
// Words that cannot be the noun of "what/which/whose <noun> is…".
constexpr std::string_view kEnglishNotNouns[] = {"if", "a", "an", "the", "of", "for", "and", "or", "but", "to",
                                                 "in", "on", "as", "that", "this", "else", "about"};
// The verbs of reported speech: the question was in the quote, not in the sentence.
constexpr std::string_view kEnglishSpeechVerbs[] = {"asked", "asks", "inquired", "enquired", "said", "says",
                                                    "replied", "continued", "answered", "cried", "exclaimed",
                                                    "wondered", "demanded", "added", "whispered", "shouted"};

// Past forms that tell a speaker's words apart from the tale around them when a subject
// stands before them ("he bridled hoarsely", "the captain called out") or "the" after them
// ("grumbled the boss"). Besides these, a word of five letters or more ending in "ed".
constexpr std::string_view kEnglishIrregularPasts[] = {"began", "said", "told", "spoke", "cried", "wrote",
                                                       "thought", "asked", "went", "sang", "swore"};
constexpr std::string_view kEnglishTellers[] = {"he", "she", "they"};
constexpr std::string_view kEnglishParticles[] = {"out", "up", "back", "again"};

bool english_past(std::string_view word) {
  return (word.size() >= 5 && word.ends_with("ed")) || one_of(kEnglishIrregularPasts, word);
}

// Whether a tale goes on after the question: "… he bridled hoarsely", "… the drifter
// stammered", "… the captain called out", "… grumbled the boss".
bool english_told(const std::vector<std::string>& w) {
  const size_t n = w.size();
  for (size_t i = 2; i + 1 < n; ++i)
    if (one_of(kEnglishTellers, w[i]) && english_past(w[i + 1])) return true;
  auto at = [&](size_t back) -> std::string_view { return back <= n ? std::string_view(w[n - back]) : ""; };
  if (n >= 5 && at(3) == "the" && english_past(at(1))) return true;
  if (n >= 6 && at(4) == "the" && english_past(at(2)) && one_of(kEnglishParticles, at(1))) return true;
  return n >= 5 && english_past(at(3)) && at(2) == "the";
}

// Auxiliaries that are also the main verb after an auxiliary and its subject.
constexpr std::string_view kEnglishMainVerbs[] = {"do", "have"};
// Words that may open a question before its interrogative or auxiliary.
constexpr std::string_view kEnglishOpeners[] = {"so", "and"};

bool english_question(const std::vector<std::string>& w, const std::vector<bool>& capital) {
  const size_t n = w.size();
  auto word = [&](size_t i) -> std::string_view { return i < n ? std::string_view(w[i]) : std::string_view(); };
  auto subject = [&](size_t i) {
    return i < n && (one_of(kEnglishSubjects, w[i]) || one_of(kEnglishDeterminers, w[i]));
  };
  auto aux = [&](size_t i) {
    return i < n && (one_of(kEnglishAuxiliaries, w[i]) || one_of(kEnglishPronounAuxiliaries, w[i]));
  };
  if (n < 2) return false;
  for (size_t i = 2; i < n; ++i)
    if (one_of(kEnglishSpeechVerbs, w[i])) return false;
  if (english_told(w)) return false;
  if (one_of(kEnglishInterrogatives, w[0])) {
    // "when is the meeting", "where is Paul", "how do you…"
    if (aux(1) && (subject(2) || (2 < n && capital[2]))) return true;
    // "how many people are coming", "how long will it take"
    if (word(0) == "how" && one_of(kEnglishQuantities, word(1)) && (aux(2) || aux(3))) return true;
    // "what time is it", "which one do you want"
    if ((word(0) == "what" || word(0) == "which" || word(0) == "whose") && !one_of(kEnglishNotNouns, word(1)) &&
        aux(2) && subject(3))
      return true;
    return false;
  }
  if (one_of(kEnglishInterrogativeContractions, w[0])) return subject(1) || (1 < n && capital[1]);
  // Yes/no questions: the auxiliary, its subject, then no second auxiliary ("Will, I
  // wouldn't…" is an address). "do" and "have" after the subject are the main verb
  // ("do you have a minute", "can you do it", "do they do refunds").
  if (w[0] == "would" && w[1] == "that") return false;  // a wish: "Would that it were so"
  // A request in a question's words is an order: "Would you mind not bobbing your head".
  if (w[0] == "would" && w[1] == "you" && word(2) == "mind") return false;
  // "Does the same as …" describes; it does not ask.
  if ((w[0] == "does" || w[0] == "do" || w[0] == "did") && w[1] == "the" && word(2) == "same") return false;
  const bool asks = (one_of(kEnglishAuxiliaries, w[0]) && subject(1)) ||
                    (one_of(kEnglishPronounAuxiliaries, w[0]) && pronoun_asked(w[0], w[1]));
  return asks && (!aux(2) || one_of(kEnglishMainVerbs, w[2]));
}

// A question opened by "so" or "and" ("so what do you think", "and can you send it"). An
// inversion that ends at its subject is an answer, not a question: "so do I", "and so
// can we".
bool english_question_after_opener(const std::vector<std::string>& w, const std::vector<bool>& capital) {
  if (w.size() < 3 || !one_of(kEnglishOpeners, w[0])) return false;
  const std::vector<std::string> rest(w.begin() + 1, w.end());
  const std::vector<bool> rest_capital(capital.begin() + 1, capital.end());
  const bool wh = one_of(kEnglishInterrogatives, rest[0]) || one_of(kEnglishInterrogativeContractions, rest[0]);
  if (!wh && rest.size() < 3) return false;
  return english_question(rest, rest_capital);
}

constexpr std::string_view kFrenchInterrogatives[] = {"pourquoi", "comment", "quand",    "où",         "combien",
                                                      "quel",     "quelle",  "quels",    "quelles",    "qui",
                                                      "lequel",   "laquelle", "lesquels", "lesquelles"};
constexpr std::string_view kFrenchBe[] = {"est", "sont", "était", "étaient", "sera", "seront"};
constexpr std::string_view kFrenchSubjectPronouns[] = {"je", "tu", "il", "elle", "on", "nous", "vous", "ils", "elles", "ce"};
// Verbs that ask when their subject pronoun follows them; an order joined to its pronoun
// ("Reportez-vous", "Rappelez-vous", "Rendez-vous") is none of them.
constexpr std::string_view kFrenchAskingVerbs[] = {
    "as",      "a",        "avez",     "avons",   "ont",      "es",      "est",      "êtes",     "sommes",
    "sont",    "peux",     "peut",     "pouvez",  "pouvons",  "peuvent", "pourrais", "pourrait", "pourriez",
    "veux",    "veut",     "voulez",   "voulons", "veulent",  "voudrais", "voudriez", "sais",    "sait",
    "savez",   "vas",      "va",       "allez",   "allons",   "vont",    "dois",     "doit",     "devez",
    "devons",  "fais",     "fait",     "faites",  "vois",     "voit",    "voyez",    "crois",    "croit",
    "croyez",  "penses",   "pense",    "pensez",  "aurais",   "aurait",  "auriez",   "serais",   "serait",
    "seriez",  "connais",  "connaissez", "viens", "vient",    "venez",   "prends",   "prend",    "prenez",
    "aimes",   "aime",     "aimez",    "comprends", "comprenez", "était", "avais",   "avait",    "aviez"};

// The subjects a question names right after "comment" or "où" ("comment tu fais").
constexpr std::string_view kFrenchAskedSubjects[] = {"tu", "vous", "il", "elle", "on", "ils", "elles", "ça"};

// "avez-vous", "va-t-il", "est-ce": an asking verb joined to its subject pronoun.
bool french_inverted(std::string_view word) {
  const size_t dash = word.find('-');
  if (dash == std::string_view::npos || dash == 0) return false;
  const std::string_view verb = word.substr(0, dash);
  std::string_view rest = word.substr(dash + 1);
  if (rest.starts_with("t-")) rest.remove_prefix(2);
  return one_of(kFrenchAskingVerbs, verb) && one_of(kFrenchSubjectPronouns, rest);
}

bool french_question(const std::vector<std::string>& w) {
  const size_t n = w.size();
  if (n == 0) return false;
  if (w[0] == "est-ce" || w[0].starts_with("qu'est-ce") || w[0].starts_with("qu’est-ce")) return true;
  if (n >= 2 && w[0] == "est" && w[1] == "ce") return true;
  if (n >= 2 && (w[0] == "c'est" || w[0] == "c’est") && w[1] == "quoi") return true;
  if (french_inverted(w[0])) return true;
  if (one_of(kFrenchInterrogatives, w[0]) && n >= 2) {
    if (french_inverted(w[1]) || one_of(kFrenchBe, w[1]) || (n >= 3 && w[1] == "est" && w[2] == "ce")) return true;
    // Spoken French asks without inverting: "pourquoi le serveur ne répond plus" ("pourquoi
    // pas" answers), "comment tu fais", "où il habite", "combien ça coûte".
    if (w[0] == "pourquoi") return w[1] != "pas" && n >= 3;
    if ((w[0] == "comment" || w[0] == "où") && n >= 3) return one_of(kFrenchAskedSubjects, w[1]);
    if (w[0] == "combien") return w[1] == "ça" || w[1] == "de" || w[1] == "coûte" || w[1] == "coûtent";
  }
  // A sentence opening with its subject pronoun ("tu viens ce soir") asks by its tone
  // alone, which the text does not carry: it stays a statement.
  return false;
}

constexpr std::string_view kGermanInterrogatives[] = {"wer",     "was",   "wann",  "wo",     "warum",   "wie",
                                                      "wieso",   "weshalb", "wohin", "woher", "welche", "welcher",
                                                      "welches", "wem",   "wen",   "wessen"};
constexpr std::string_view kGermanVerbs[] = {
    "ist",    "sind",   "war",    "waren",  "bist",   "hast",   "hat",    "habt",   "haben",  "kann",
    "kannst", "können", "wird",   "wirst",  "werden", "soll",   "sollst", "sollen", "will",   "willst",
    "wollen", "darf",   "darfst", "dürfen", "muss",   "musst",  "müssen", "geht",   "gehst",  "heißt",
    "weißt",  "machst", "kommst", "kommt",  "mußt",   "muß",    "laß",    "läßt"};
// Interrogatives that are the subject of their sentence.
constexpr std::string_view kGermanWho[] = {"wer", "wem", "wen", "wessen"};
// Subjects that follow the verb of a question ("wie funktioniert das").
constexpr std::string_view kGermanSubjects[] = {"der", "die", "das", "den", "ein", "eine", "du",  "ihr",
                                                "sie", "er",  "es",  "man", "ich", "wir",  "dein", "deine"};

// A finite verb that opens a second clause ("wird" in "Was wollen Sie werden wird der
// Rekrut gefragt"); an infinitive ("werden") may close the first.
bool german_second_verb(std::string_view word) { return one_of(kGermanVerbs, word) && !word.ends_with("en"); }
// A verb first opens a condition as often as a question ("Hast du Microsoft im Haus,
// bricht gleich Unheil aus"; "Kann man machen"): only a short one asked of "du", "ihr"
// or "Sie" counts.
constexpr std::string_view kGermanAddressed[] = {"du", "ihr", "sie"};
constexpr size_t kMaxGermanVerbFirstWords = 6;
constexpr std::string_view kGermanSpeechVerbs[] = {"fragt",  "fragte", "sagt",   "sagte",   "antwortet", "antwortete",
                                                    "empört", "ruft",   "rief",   "meint",   "meinte",    "erwidert",
                                                    "staunt", "seufzt", "brüllt", "schreit", "gefragt"};

// Words that open the main clause after a condition ("Bist du nicht willig, so brauch
// ich Gewalt").
constexpr std::string_view kGermanThen[] = {"so", "dann", "da"};

// A past participle ("geschickt", "gegessen") or an infinitive ("schicken", "ändern").
bool german_verb_at_end(std::string_view word) {
  if (word.size() >= 5 && word.starts_with("ge") && (word.ends_with("t") || word.ends_with("en"))) return true;
  return word.size() >= 4 && (word.ends_with("en") || word.ends_with("ern") || word.ends_with("eln"));
}

// `comma`: the sentence holds a comma.
bool german_question(const std::vector<std::string>& w, bool comma) {
  const size_t n = w.size();
  if (n < 2) return false;
  for (size_t i = 2; i < n; ++i)
    if (one_of(kGermanSpeechVerbs, w[i])) return false;
  if (one_of(kGermanInterrogatives, w[0])) {
    if (comma) return one_of(kGermanVerbs, w[1]);
    // "nur" and "schon" make a question's words an exclamation ("Wie können Sie nur so gut
    // schreiben!", "Was kann schon gedeihen").
    for (size_t i = 2; i < n; ++i)
      if (w[i] == "nur" || w[i] == "schon") return false;
    for (size_t i = 3; i < n; ++i)
      if (german_second_verb(w[i])) return false;
    if (one_of(kGermanVerbs, w[1])) return true;
    // A verb in "-t" before its subject, in a short sentence: "warum funktioniert der Build
    // nicht", "wie funktioniert das". "wer" is the subject itself ("Wer schreit, der lügt"
    // says), and a longer sentence may be a tale ("Wie bekommt man … fragte er").
    return !one_of(kGermanWho, w[0]) && n >= 3 && n <= kMaxGermanVerbFirstWords && w[1].size() >= 3 &&
           w[1].ends_with("t") && one_of(kGermanSubjects, w[2]);
  }
  if (!one_of(kGermanVerbs, w[0]) || !one_of(kGermanAddressed, w[1])) return false;
  if (n <= kMaxGermanVerbFirstWords) return true;
  // Longer: a yes/no question closes on its infinitive or participle ("Kannst du mir die
  // Datei bis Montag schicken"); a condition goes on with a clause of its own, after a
  // comma, a "so" or a second verb ("Hast du was, bist du was").
  if (comma || !german_verb_at_end(w.back())) return false;
  for (size_t i = 2; i < n; ++i) {
    std::string_view word = w[i];
    for (std::string_view es : {"'s", "’s"})  // "wird's"
      if (word.ends_with(es)) word.remove_suffix(es.size());
    if (one_of(kGermanVerbs, word) || one_of(kGermanThen, word)) return false;
  }
  return true;
}

constexpr std::string_view kSpanishVerbs[] = {
    "es",      "son",     "está",   "están",  "estás",   "era",    "fue",       "eres",   "hay",    "tienes",
    "tiene",   "tienen",  "tengo",  "puedo",  "puedes",  "puede",  "pueden",    "podemos", "quieres", "quiere",
    "quieren", "vas",     "va",     "van",    "vamos",   "hace",   "haces",     "hacen",  "hago",   "sabes",
    "sabe",    "saben",   "sé",     "has",    "ha",      "han",    "hemos",     "estoy",  "soy",    "somos",
    "cuesta",  "cuestan", "vale",   "valen",  "pasa",    "pasó",   "dices",     "dice",   "piensas", "crees",
    "será",    "sería",   "llega",  "llegas", "viene",   "vienes", "significa", "debo",   "debes",  "llamas",
    "llama"};
// Object pronouns that stand before the verb ("qué te parece", "cómo se llama").
constexpr std::string_view kSpanishClitics[] = {"me", "te", "se", "nos", "os", "le", "les", "lo", "la", "los", "las"};
// Interrogatives that are never followed by a noun: what follows is the verb, its
// pronoun or its subject ("cuándo llega el tren", "dónde vives", "quién sabe").
constexpr std::string_view kSpanishAdverbialInterrogatives[] = {"cuándo",  "dónde", "adónde", "quién",
                                                                "quiénes", "cuál",  "cuáles"};
constexpr std::string_view kSpanishHowMuch[] = {"cuánto", "cuánta", "cuántos", "cuántas"};

// Interrogatives written without their accent, as a recogniser may give them, with the
// verbs after which they ask in a short sentence ("donde está la estación", "cuanto
// cuesta"); "donde hay…", "quien…", "cuando…" and "como…" without it open proverbs and
// clauses of statements ("Donde hay amor hay dolor", "cuando llegues avísame").
constexpr std::string_view kSpanishWhere[] = {"está", "están", "estás", "queda", "quedan", "vives", "vive"};
constexpr std::string_view kSpanishCost[] = {"cuesta", "cuestan", "vale", "valen"};

bool spanish_unaccented_question(std::string_view first, std::string_view verb) {
  if (first == "donde") return one_of(kSpanishWhere, verb);
  if (first == "cuanto" || first == "cuanta" || first == "cuantos" || first == "cuantas")
    return one_of(kSpanishCost, verb);
  return (first == "cual" || first == "cuales") && (verb == "es" || verb == "son");
}
constexpr size_t kMaxSpanishUnaccentedWords = 5;
// Verbs of "tú" that ask when they open a short sentence ("tienes tiempo", "puedes
// llamarme mañana"); "tienes que …" and "sabes que …" say what must be or is known.
constexpr std::string_view kSpanishAskingVerbs[] = {"tienes", "puedes", "podrías", "quieres", "vienes", "sabes",
                                                    "conoces"};
constexpr size_t kMaxSpanishVerbFirstWords = 6;

// An interrogative with its accent opens the question; without it ("cuando", "donde")
// it opens a clause of a statement. `opened`: the sentence opens with "¿". `comma`: the
// sentence holds a comma.
bool spanish_question(const std::vector<std::string>& w, bool opened, bool comma) {
  const size_t n = w.size();
  if (opened && n >= 1) return true;
  if (n < 2) return false;
  if (!comma && n <= kMaxSpanishUnaccentedWords && spanish_unaccented_question(w[0], w[1])) return true;
  if (!comma && n <= kMaxSpanishVerbFirstWords && one_of(kSpanishAskingVerbs, w[0]) && w[1] != "que") return true;
  if (w[0] == "por" && n >= 3 && w[1] == "qué") return true;
  auto listed_verb = [&](size_t i) { return i < n && one_of(kSpanishVerbs, w[i]); };
  auto pronoun = [&](size_t i) { return i < n && one_of(kSpanishClitics, w[i]); };
  // "Quién" asks before a verb of the list or its pronoun ("quién sabe", "quién te lo
  // dijo"); before another verb, or "no", it is the subject of a proverb as often ("Quién
  // lee y escribe nunca pide pan", "Quién no gusta del vino…"). "Cuándo más…" exclaims.
  if (w[0] == "quién" || w[0] == "quiénes") return listed_verb(1) || pronoun(1);
  if (w[0] == "cuándo" && w[1] == "más") return false;
  if (one_of(kSpanishAdverbialInterrogatives, w[0])) return true;
  // "Cómo" also opens exclamations ("¡Cómo te pareces al agua!", "¡Cómo no!"): only a verb
  // of the list right after it, or after its pronoun, asks ("cómo puedo", "cómo te llamas").
  if (w[0] == "cómo") return listed_verb(1) || (pronoun(1) && listed_verb(2));
  // "Cuánto cuesta", "cuántos años tienes"; "qué es", "qué te parece". "¡Qué bonito día!",
  // "¡Qué loco eres!" and "¡Cuánto tiempo!" have no verb right after the interrogative.
  // Its pronoun alone does not ask: "¡Cuántas te tendrán envidia!" exclaims, as "cómo"
  // does; a verb of the list after the pronoun asks ("cuánto te debo").
  if (one_of(kSpanishHowMuch, w[0])) return listed_verb(1) || listed_verb(2) || pronoun(2);
  if (w[0] == "qué") return listed_verb(1) || pronoun(1);
  return false;
}

// The words of the text's last sentence, lower-cased, whether each was written with a
// capital, and whether a comma stands inside the sentence.
void last_sentence_words(std::string_view text, std::vector<std::string>& words, std::vector<bool>& capital,
                         bool& comma, bool& opened) {
  const auto tokens = word_tokens(text);
  size_t start = 0;
  for (size_t i = 0; i < tokens.size(); ++i) {
    if (tokens[i].line_break_before) start = i;
    // A token of marks alone ("?!" in "is it ?! no") ends its sentence as the marks after a word do.
    const std::string_view marks = tokens[i].core(text).empty() ? tokens[i].text(text) : tokens[i].trailing(text);
    if (i + 1 < tokens.size() && ends_sentence(marks)) start = i + 1;
  }
  for (size_t i = start; i < tokens.size(); ++i) {
    const std::string_view core = tokens[i].core(text);
    if (words.empty() && tokens[i].text(text).find("\u00bf") != std::string_view::npos) opened = true;  // "¿"
    if (core.empty()) continue;
    words.push_back(to_lower(core));
    capital.push_back(is_capitalised_word(core));
    if (i + 1 < tokens.size() && tokens[i].trailing(text).find(',') != std::string_view::npos) comma = true;
  }
}

}  // namespace

std::vector<std::string> cleaned_lowercase_words(std::string_view text) {
  std::vector<std::string> out;
  for (std::string_view piece : split_white_space(text)) {
    std::string word = clean_word(piece);
    if (!word.empty()) out.push_back(std::move(word));
  }
  return out;
}

bool is_question(std::string_view text, std::string_view language) {
  std::vector<std::string> words;
  std::vector<bool> capital;
  bool comma = false, opened = false;
  last_sentence_words(text, words, capital, comma, opened);
  if (words.size() > kMaxQuestionWords) return false;
  const std::string base = language_base(language);
  auto english = [](const std::vector<std::string>& w, const std::vector<bool>& c) {
    return english_question(w, c) || english_question_after_opener(w, c);
  };
  if (base == "en") return english(words, capital);
  if (base == "fr") return french_question(words);
  if (base == "de") return german_question(words, comma);
  if (base == "es") return spanish_question(words, opened, comma);
  if (!base.empty()) return false;
  return english(words, capital) || french_question(words) || german_question(words, comma) ||
         spanish_question(words, opened, comma);
}

std::string fix_punctuation(std::string_view input, AppContextCategory category,
                            std::optional<std::span<const float>> samples, std::string_view language,
                            std::optional<std::string_view> dictated) {
  if (category == AppContextCategory::code || trim_unicode_whitespace(input).empty()) return std::string(input);

  std::string text(trim_unicode_whitespace(input));
  // Each pattern runs only where it can match: on two spaces in a row, on a space before a mark.
  if (text.find("  ") != std::string::npos)
    text = replace_all_regex(multiple_spaces(), text, [](const Match&) { return std::string(" "); });
  // French sets "!", "?", ";" and ":" apart with a space; it stays as the recogniser gave it.
  // A mark that starts a word (".env", "to .8") or is a word of its own ("cd .") keeps its
  // space too.
  const bool french = language_base(language) == "fr";
  const bool punctuated = ends_sentence_mark(text);
  if (has_space_before_mark(text))
    text = replace_all_regex(space_before_punctuation(), text, [&text, french, punctuated](const Match& m) {
      const std::string_view mark = m.groups[1].of(text);
      if ((french && std::string_view("!?;:").find(mark[0]) != std::string_view::npos) ||
          mark_stands_alone(text, m.groups[1].begin, punctuated) || mark_starts_word(text, m.groups[1].begin))
        return std::string(m.groups[0].of(text));
      return std::string(mark);
    });
  if (category == AppContextCategory::chat) return text;

  // A shell command ("git commit -m") gets no mark: a "." would become part of its last
  // argument.
  if (!ends_with_mark(text) && !ends_unfinished(text) && !opens_with_command(text)) {
    const bool hedge = ends_in_hedge(text);
    const bool pause = !samples || ends_on_pause(*samples);
    if (pause && !hedge) text += is_question(dictated.value_or(text), language) ? "?" : ".";
  }
  text = capitalize_first_unprotected(text);
  if (category == AppContextCategory::email) text = email_layout(std::move(text));
  return text;
}

}  // namespace quillora::text
