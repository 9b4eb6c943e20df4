#include "text/punctuation.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include <unicode/regex.h>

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

constexpr std::array<std::string_view, 46> kQuestionOpeners = {
    "pourquoi ", "comment ",  "quand ",     "ou ",        "où ",       "combien ",   "quel ",     "quelle ",
    "quels ",    "quelles ",  "est ce que ", "est-ce que ", "c'est quoi ", "tu peux ", "peux tu ",  "peux-tu ",
    "why ",      "how ",      "when ",      "where ",     "what ",     "who ",       "which ",    "can you ",
    "could you ", "would you ", "do you ",  "did you ",   "are you ",  "is it ",     "will you ", "por que ",
    "por qué ",  "como ",     "cómo ",      "cuando ",    "cuándo ",   "donde ",     "dónde ",    "cuanto ",
    "cuánto ",   "que ",      "qué ",       "quien ",     "quién ",    "puedes "};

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

bool ends_with_mark(std::string_view text) {
  size_t end = text.size();
  switch (prev_char(text, end)) {
    case '.': case '!': case '?': case 0x2026: case ',': case ':': case ';':
      return true;
    default:
      return false;
  }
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

bool starts_with_question_opener(std::string_view text) {
  const std::string lowered = to_lower(trim_unicode_whitespace(text));
  for (std::string_view opener : kQuestionOpeners)
    if (std::string_view(lowered).starts_with(opener)) return true;
  return false;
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

}  // namespace

std::vector<std::string> cleaned_lowercase_words(std::string_view text) {
  std::vector<std::string> out;
  for (std::string_view piece : split_white_space(text)) {
    std::string word = clean_word(piece);
    if (!word.empty()) out.push_back(std::move(word));
  }
  return out;
}

std::string fix_punctuation(std::string_view input, AppContextCategory category,
                            std::optional<std::span<const float>> samples) {
  if (category == AppContextCategory::code || trim_unicode_whitespace(input).empty()) return std::string(input);

  std::string text(trim_unicode_whitespace(input));
  // Each pattern runs only where it can match: on two spaces in a row, on a space before a mark.
  if (text.find("  ") != std::string::npos)
    text = replace_all_regex(multiple_spaces(), text, [](const Match&) { return std::string(" "); });
  if (has_space_before_mark(text))
    text = replace_all_regex(space_before_punctuation(), text,
                             [&text](const Match& m) { return std::string(m.groups[1].of(text)); });
  if (category == AppContextCategory::chat) return text;

  if (!ends_with_mark(text) && !ends_unfinished(text)) {
    const bool hedge = ends_in_hedge(text);
    const bool pause = !samples || ends_on_pause(*samples);
    if (pause && !hedge) text += starts_with_question_opener(text) ? "?" : ".";
  }
  text = capitalize_first_unprotected(text);
  if (category == AppContextCategory::email) text = email_layout(std::move(text));
  return text;
}

}  // namespace quillora::text
