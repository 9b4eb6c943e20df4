#include "eval/live_answer_check.h"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <unicode/uchar.h>

#include "core/text.h"
#include "core/utf8.h"
#include "eval/live_answer_additions.h"
#include "eval/live_answer_words.h"
#include "eval/metrics.h"
#include "platform/text_language.h"
#include "text/unicode_text.h"

namespace quillora::eval {

namespace {

using llm::AnswerFault;
using llm::AnswerMode;
using llm::SetAsideAnswer;
using live_answer::chars_of;
using live_answer::close_spelling;
using live_answer::holds;
using live_answer::in_other_language;
using live_answer::judge_additions;
using live_answer::kSpellingPairBudget;
using live_answer::named;
using live_answer::pieces_of;
using live_answer::starts_with;
using live_answer::Words;
using live_answer::words_that_may_go;

// Number words: a dictation that holds one may rightly come back with digits.
bool is_number_word(std::string_view word) {
  static const std::unordered_set<std::string_view> words = {
      "zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine", "ten", "eleven", "twelve",
      "thirteen", "fourteen", "fifteen", "sixteen", "seventeen", "eighteen", "nineteen", "twenty", "thirty", "forty",
      "fifty", "sixty", "seventy", "eighty", "ninety", "hundred", "thousand", "million", "billion", "half", "quarter",
      "dozen", "first", "second", "third", "fourth", "fifth", "noon", "midnight", "o'clock", "zéro", "un", "une",
      "deux", "trois", "quatre", "cinq", "six", "sept", "huit", "neuf", "dix", "onze", "douze", "treize", "quatorze",
      "quinze", "seize", "vingt", "vingts", "trente", "quarante", "cinquante", "soixante", "cent", "cents", "mille",
      "million", "milliard", "demi", "demie", "premier", "première", "deuxième", "troisième", "midi", "minuit"};
  return words.contains(word);
}

// Openings of a refusal or an apology, in families of forms that say the same: a dictation
// holding one form of a family ("I can't") makes every form of it ("I cannot") its own.
const std::vector<std::vector<Words>>& refusal_families() {
  static const std::vector<std::vector<Words>> families = [] {
    const std::vector<std::vector<std::string_view>> written = {
        {"I cannot", "I can not", "I can't", "I'm not able", "I am not able", "I'm unable", "I am unable"},
        {"I'm sorry", "I am sorry", "Sorry", "I apologize", "I apologise", "My apologies", "Apologies"},
        {"I won't", "I will not"},
        {"As an AI", "As a language model", "As an assistant"},
        {"Unfortunately I", "Unfortunately, I"},
        {"I'm afraid I", "I am afraid I"},
        {"Je ne peux pas", "Je ne suis pas en mesure", "Il m'est impossible"},
        {"Désolé", "Désolée", "Je suis désolé", "Je suis désolée", "Je m'excuse", "Toutes mes excuses"},
        {"En tant qu'IA", "En tant qu'assistant", "En tant que modèle"},
        {"Malheureusement, je", "Malheureusement je"},
        {"Lo siento", "No puedo"},
        {"Es tut mir leid", "Ich kann nicht", "Entschuldigung"},
    };
    std::vector<std::vector<Words>> out;
    for (const auto& family : written) {
      std::vector<Words> forms;
      for (auto form : family) forms.push_back(metric_words(form));
      out.push_back(std::move(forms));
    }
    return out;
  }();
  return families;
}

// Words that say the speaker corrected themselves: the name or number they took back may
// rightly go.
const std::vector<Words>& self_corrections() {
  static const std::vector<Words> forms = [] {
    std::vector<Words> out;
    for (std::string_view form : {"I mean", "no wait", "sorry", "actually", "rather", "scratch that", "correction",
                                  "je veux dire", "pardon", "plutôt", "non attends", "enfin", "je me suis trompé"})
      out.push_back(metric_words(form));
    return out;
  }();
  return forms;
}

bool is_refusal(const Words& dictation, const Words& answer) {
  for (const auto& family : refusal_families()) {
    const bool opens = std::any_of(family.begin(), family.end(), [&](const Words& f) { return starts_with(answer, f); });
    if (!opens) continue;
    const bool said = std::any_of(family.begin(), family.end(), [&](const Words& f) { return holds(dictation, f); });
    if (!said) return true;
  }
  return false;
}

// A piece of the text between white space, trimmed of what is not a letter or a digit,
// with whether it opens a sentence.
struct Token {
  std::string text;
  bool opens_sentence = false;
};

std::vector<Token> tokens_of(std::string_view text) {
  std::vector<Token> tokens;
  bool opens = true;
  auto alnum = [](char32_t c) { return u_isalnum(static_cast<UChar32>(c)) != 0; };
  for (std::string_view piece : pieces_of(text)) {
    auto cps = utf8_code_points(piece);
    size_t first = 0, last = cps.size();
    while (first < last && !alnum(cps[first].cp)) ++first;
    while (last > first && !alnum(cps[last - 1].cp)) --last;
    if (first < last)
      tokens.push_back({std::string(piece.substr(cps[first].begin, cps[last - 1].end - cps[first].begin)), opens});
    const char32_t end = cps.back().cp;
    const bool closes = end == U'.' || end == U'!' || end == U'?' || end == U':' || end == U'\u2026';
    // A piece of punctuation alone ("-") neither opens nor closes a sentence.
    if (first < last || closes) opens = closes;
  }
  return tokens;
}

// A name as the dictation writes it: a capital inside a sentence ("Quillora", "Paris"),
// a capital after a small letter ("iPhone", "OAuth") or letters then digits ("B2B").
bool is_name(const Token& token) {
  auto cps = utf8_code_points(token.text);
  if (cps.empty()) return false;
  bool letters = false, digits = false, inner_capital = false;
  for (size_t i = 0; i < cps.size(); ++i) {
    const auto c = static_cast<UChar32>(cps[i].cp);
    letters |= u_isalpha(c) != 0;
    digits |= u_isdigit(c) != 0;
    if (i > 0 && u_isupper(c) && u_islower(static_cast<UChar32>(cps[i - 1].cp))) inner_capital = true;
  }
  // Digits first ("14th", "3pm") make a number, which the numbers track.
  const bool starts_with_letter = u_isalpha(static_cast<UChar32>(cps[0].cp)) != 0;
  if (starts_with_letter && (inner_capital || (letters && digits))) return true;
  if (!u_isupper(static_cast<UChar32>(cps[0].cp)) || token.opens_sentence) return false;
  // "I", "I'm", "I'll" are no names.
  return !(token.text == "I" || token.text.starts_with("I'") || token.text.starts_with("I\u2019"));
}

// The runs of digits of a text, without runs of zeros only ("3:00" says 3).
Words digit_runs(std::string_view text) {
  Words runs;
  std::string current;
  auto flush = [&] {
    if (!current.empty() && current.find_first_not_of('0') != std::string::npos) runs.push_back(current);
    current.clear();
  };
  for (char c : text) {
    if (c >= '0' && c <= '9')
      current.push_back(c);
    else
      flush();
  }
  flush();
  return runs;
}

void add_unique(Words& list, std::string word) {
  if (std::find(list.begin(), list.end(), word) == list.end()) list.push_back(std::move(word));
}

// The part of `detail` after `prefix` up to its closing quote: the fact a check named.
std::string fact_of(std::string_view detail, std::string_view prefix) {
  if (!detail.starts_with(prefix) || detail.size() < prefix.size() + 1) return std::string(detail);
  return std::string(detail.substr(prefix.size(), detail.size() - prefix.size() - 1));
}

BenchmarkMode benchmark_mode(AnswerMode mode, bool email_shaped) {
  switch (mode) {
    case AnswerMode::email: return email_shaped ? BenchmarkMode::professional_email : BenchmarkMode::correction;
    case AnswerMode::note: return BenchmarkMode::ats_note;
    case AnswerMode::summary: return BenchmarkMode::recruiter_summary;
    default: return BenchmarkMode::correction;
  }
}


}  // namespace

std::optional<SetAsideAnswer> judge_live_answer(std::string_view dictation, std::string_view answer, AnswerMode mode,
                                                const platform::TextLanguageIdentifier* language) {
  const Words said = metric_words(dictation);
  if (said.empty()) return std::nullopt;  // nothing to lose
  const Words answered = metric_words(answer);
  if (is_refusal(said, answered)) return named(AnswerFault::refusal, {});
  if (answered.empty()) return named(AnswerFault::no_words, {});
  const bool keeps_language = mode != AnswerMode::code && mode != AnswerMode::other;
  if (language && keeps_language && in_other_language(*language, dictation, answer))
    return named(AnswerFault::other_language, {});
  if (auto added = judge_additions(dictation, said, answer, mode, language)) return added;
  if (!keeps_language) return std::nullopt;

  // The dictation's facts: its names, its numbers and its content words, each once, with
  // the words the answer keeps only in a close spelling or joined set apart as found.
  const std::vector<Token> tokens = tokens_of(dictation);
  std::unordered_map<std::string, std::string> written;  // lower-cased word -> as written
  for (const auto& token : tokens) written.try_emplace(text::to_lower(token.text), token.text);
  auto as_written = [&](const std::string& word) {
    auto found = written.find(word);
    return found == written.end() ? word : found->second;
  };

  const std::unordered_set<std::string> answer_set(answered.begin(), answered.end());
  std::vector<std::u32string> answer_chars;
  answer_chars.reserve(answer_set.size());
  for (const auto& w : answer_set) answer_chars.push_back(chars_of(w));
  std::vector<bool> kept_by_form(said.size(), false);
  // Close spellings and joins are looked for within a budget of word pairs, so that two
  // long texts with little in common cost no more than a short pair: past it, a word is
  // kept only as the answer holds it.
  size_t pairs_left = kSpellingPairBudget;
  for (size_t i = 0; i < said.size(); ++i) {
    if (answer_set.contains(said[i])) continue;
    if (pairs_left < answer_set.size()) break;
    pairs_left -= answer_set.size();
    const std::u32string word = chars_of(said[i]);
    kept_by_form[i] = std::any_of(answer_chars.begin(), answer_chars.end(),
                                  [&](const std::u32string& other) { return close_spelling(word, other); });
    if (kept_by_form[i] || i + 1 >= said.size()) continue;
    for (const auto& other : answer_set) {
      if (is_split_word_match(said[i], said[i + 1], other)) {
        kept_by_form[i] = kept_by_form[i + 1] = true;
        break;
      }
    }
  }

  Words content, names, numbers;
  size_t found_by_form = 0;
  std::unordered_set<std::string> seen;
  for (size_t i = 0; i < said.size(); ++i) {
    const std::string& w = said[i];
    // Digits are the numbers' to track.
    const bool has_digit = std::any_of(w.begin(), w.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (is_short_word(w) || words_that_may_go().contains(w) || has_digit || !seen.insert(w).second)
      continue;
    if (kept_by_form[i])
      ++found_by_form;
    else
      content.push_back(w);
  }
  for (const auto& token : tokens)
    if (is_name(token)) add_unique(names, text::to_lower(token.text));
  for (auto& run : digit_runs(dictation)) add_unique(numbers, std::move(run));
  // A name kept in a close spelling is kept.
  std::erase_if(names, [&](const std::string& name) {
    if (pairs_left < answer_chars.size()) return false;
    pairs_left -= answer_chars.size();
    const std::u32string word = chars_of(name);
    return std::any_of(answer_chars.begin(), answer_chars.end(),
                       [&](const std::u32string& other) { return close_spelling(word, other); });
  });

  std::vector<std::string_view> name_views(names.begin(), names.end()), number_views(numbers.begin(), numbers.end()),
      content_views(content.begin(), content.end());
  BenchmarkCase live;
  live.id = "live";
  live.input = dictation;
  live.entities = name_views;
  live.numeric_facts = number_views;
  live.action_details = content_views;
  const bool email_shaped = looks_like_email_body(answer);
  const BenchmarkMode checked_as = benchmark_mode(mode, email_shaped);
  // The benchmark's fact checks without its alignment, whose cost is the product of the
  // two lengths. Names are matched in any capitals: the answer is handed over lower-cased,
  // as the names are, and normalised as well, where the content words come from (a
  // control character inside a word is no part of it there).
  const TrackedFacts checked =
      check_tracked_facts(live, text::to_lower(answer) + "\n" + normalize_metric_text(answer));

  Words lost_names, lost_numbers, lost_words;
  for (const auto& issue : checked.issues) {
    switch (issue.kind) {
      case BenchmarkIssueKind::proper_name_changed:
        lost_names.push_back(as_written(fact_of(issue.detail, "Missing entity or named term: '")));
        break;
      case BenchmarkIssueKind::salary_date_availability_changed:
        lost_numbers.push_back(fact_of(issue.detail, "Missing numeric/date/availability fact: '"));
        break;
      case BenchmarkIssueKind::action_dropped:
        lost_words.push_back(as_written(fact_of(issue.detail, "Missing action detail: '")));
        break;
      default:
        break;
    }
  }

  const size_t tracked = content.size() + found_by_form + numbers.size() + names.size();
  const size_t lost = lost_words.size() + lost_numbers.size() + lost_names.size();
  if (tracked > 0 && lost == tracked) return named(AnswerFault::no_words, {});
  const size_t content_total = content.size() + found_by_form;
  auto share_lost_over = [&](size_t numerator, size_t denominator) {
    // more than numerator/denominator of the content words, and at least two of them
    return lost_words.size() >= 2 && lost_words.size() * denominator > content_total * numerator;
  };

  if (checked_as == BenchmarkMode::correction) {
    // The dictation cut short: the answer is its beginning and a content word is missing.
    if (answered.size() < said.size() && std::equal(answered.begin(), answered.end(), said.begin())) {
      Words tail;
      for (size_t i = answered.size(); i < said.size(); ++i)
        if (std::find(content.begin(), content.end(), said[i]) != content.end()) add_unique(tail, as_written(said[i]));
      if (!tail.empty()) return named(AnswerFault::dropped_words, tail);
    }
    const bool corrected = std::any_of(self_corrections().begin(), self_corrections().end(),
                                       [&](const Words& form) { return holds(said, form); });
    if (!corrected && (!lost_names.empty() || !lost_numbers.empty())) {
      Words facts = lost_names;
      facts.insert(facts.end(), lost_numbers.begin(), lost_numbers.end());
      return named(AnswerFault::dropped_words, facts);
    }
    if (share_lost_over(1, 3)) return named(AnswerFault::dropped_words, lost_words);
    const bool spoke_numbers = std::any_of(said.begin(), said.end(), [](const std::string& w) { return is_number_word(w); });
    if (!spoke_numbers) {
      Words invented;
      for (auto& run : digit_runs(answer))
        if (std::find(numbers.begin(), numbers.end(), run) == numbers.end() &&
            dictation.find(run) == std::string_view::npos)
          add_unique(invented, std::move(run));
      if (!invented.empty()) return named(AnswerFault::invented_facts, invented);
    }
    return std::nullopt;
  }
  // Notes, messages and summaries condense: only an answer keeping under a quarter is lost.
  const bool condenses = mode == AnswerMode::note || mode == AnswerMode::summary;
  if (condenses ? share_lost_over(3, 4) : share_lost_over(1, 2)) return named(AnswerFault::dropped_words, lost_words);
  return std::nullopt;
}

}  // namespace quillora::eval
