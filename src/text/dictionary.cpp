#include "text/dictionary.h"

#include <algorithm>
#include <array>
#include <future>

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include "core/log.h"
#include "text/dictionary_manager.h"
#include "text/language_reading.h"
#include "text/language_words.h"
#include "text/protected_tokens.h"
#include "text/unicode_text.h"

namespace quillora::text {

namespace {

constexpr std::string_view kDictionaryLogTarget = "quillora_app_lib::processing::dictionary";

struct BuiltinPair {
  std::string_view from;
  std::string_view to;
};

// In the order applied, grouped by replacement.
constexpr std::array<BuiltinPair, 52> kBuiltinPairs = {{
    {"a p i", "API"},           {"api", "API"},
    {"j w t", "JWT"},           {"jwt", "JWT"},           {"json web token", "JWT"},
    {"s d k", "SDK"},           {"sdk", "SDK"},
    {"c l i", "CLI"},           {"cli", "CLI"},
    {"s q l", "SQL"},           {"sql", "SQL"},           {"sequel", "SQL"},
    {"o auth", "OAuth"},        {"oauth", "OAuth"},
    {"react", "React"},
    {"typescript", "TypeScript"},
    {"javascript", "JavaScript"},
    {"node js", "Node.js"},
    {"next js", "Next.js"},
    {"user id", "userId"},      {"user identifier", "userId"},
    {"auth token", "authToken"},
    {"access token", "accessToken"},
    {"refresh token", "refreshToken"},
    {"use state", "useState"},
    {"use effect", "useEffect"},
    {"n p m", "npm"},           {"npm", "npm"},
    {"git hub", "GitHub"},      {"github", "GitHub"},
    {"sales force", "Salesforce"}, {"salesforce", "Salesforce"},
    {"hub spot", "HubSpot"},    {"hubspot", "HubSpot"},
    {"gain sight", "Gainsight"}, {"gainsight", "Gainsight"},
    {"sales loft", "Salesloft"}, {"salesloft", "Salesloft"},
    {"out reach", "Outreach"},  {"outreach", "Outreach"},
    {"zo ho", "Zoho"},          {"zoho", "Zoho"},
    {"gong", "Gong"},
    {"intercom", "Intercom"},
    {"zendesk", "Zendesk"},
    {"linked in", "LinkedIn"},  {"linkedin", "LinkedIn"},
    {"c r m", "CRM"},           {"crm", "CRM"},
    {"o t e", "OTE"},           {"ote", "OTE"},
    {"follow up", "follow-up"},
}};

constexpr std::array<std::string_view, 52> kBuiltinKeys = [] {
  std::array<std::string_view, 52> keys{};
  for (size_t i = 0; i < kBuiltinPairs.size(); ++i) keys[i] = kBuiltinPairs[i].from;
  return keys;
}();

bool is_regex_meta(char ch) {
  switch (ch) {
    case '\\': case '.': case '+': case '*': case '?': case '(': case ')': case '|': case '[': case ']':
    case '{': case '}': case '^': case '$': case '#': case '&': case '-': case '~':
      return true;
    default:
      return false;
  }
}

}  // namespace

SharedPattern compile_dictionary_pattern(std::string_view from) {
  const std::string_view trimmed = trim_unicode_whitespace(from);
  if (trimmed.empty()) return nullptr;
  std::string escaped;
  for (char ch : trimmed) {
    if (is_regex_meta(ch)) escaped += '\\';
    escaped += ch;
  }
  std::string error;
  // The phrase, in any case, between two places that are not inside a word. The
  // boundaries look around rather than match a character: a pattern that starts by
  // matching "[^\pL\pN_]" keeps that class (most of Unicode) as its set of first
  // characters, about 60 KB in every compiled rule, the user's and the 52 built-in ones
  // alike. The class of word characters is the one a case-insensitive pattern uses,
  // closed over case: letters, digits, "_" and U+0345 (the combining iota, whose case
  // folds to a letter), written out so that only the phrase is compared without case
  // (closing a class that large over case takes milliseconds for each rule).
  SharedPattern pattern =
      compile_regex(R"((?<![\p{L}\p{N}_\u0345])((?i))" + escaped + R"()(?![\p{L}\p{N}_\u0345]))", &error);
  if (!pattern) log::warn(kDictionaryLogTarget, "dictionary: failed to compile pattern for '{}': {}", from, error);
  return pattern;
}

std::string fold_case(std::string_view text) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
      .foldCase()
      .toUTF8String(out);
  return out;
}

namespace {
bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char ch) { return static_cast<unsigned char>(ch) < 0x80; });
}
}  // namespace

std::string apply_dictionary_rule(const DictionaryRule& rule, std::string_view text) {
  if (!rule.pattern) return std::string(text);
  // In ASCII text the phrase's occurrences sit at the same offsets in the lower-cased
  // copy, and a match holds one with at most one boundary character on each side: the
  // search only visits the stretch from the first to the last occurrence.
  const bool narrow = !rule.folded_phrase.empty() && is_ascii(text) && is_ascii(rule.folded_phrase);
  const std::string lowered = narrow ? ascii_lower(text) : std::string();
  const ProtectedTokens tokens(text);
  std::string out;
  size_t copied = 0;
  size_t from = 0;
  Match m;
  while (from <= text.size()) {
    size_t begin = from, limit = std::string_view::npos;
    if (narrow) {
      const size_t first = lowered.find(rule.folded_phrase, from);
      if (first == std::string::npos) break;
      begin = std::max(from, first == 0 ? 0 : first - 1);
      limit = std::min(text.size(), lowered.rfind(rule.folded_phrase) + rule.folded_phrase.size() + 1);
    }
    if (!find_regex(*rule.pattern, text, m, begin, limit)) break;
    const Span term = m.groups[1];
    if (tokens.overlaps(term.begin, term.end)) {  // inside a URL, an address, a path or an identifier
      from = term.end;
      continue;
    }
    out.append(text.substr(copied, term.begin - copied));  // up to and with the left boundary
    out += rule.to;
    copied = term.end;
    // The right boundary stays in the text and may be the next match's left boundary.
    from = term.end;  // the term is never empty, so the search moves on
  }
  out.append(text.substr(copied));
  return out;
}

std::span<const std::string_view> builtin_term_keys() { return kBuiltinKeys; }

namespace {
// Set on the thread that compiles the built-in rules. A flag of the thread's own, not its
// id: ids of finished threads are given to new ones.
thread_local bool t_compiled_builtin_rules = false;

std::vector<DictionaryRule> compile_builtin_rules() {
  t_compiled_builtin_rules = true;
  std::vector<DictionaryRule> built;
  for (const auto& pair : kBuiltinPairs)
    if (SharedPattern pattern = compile_dictionary_pattern(pair.from))
      built.push_back({std::move(pattern), std::string(pair.to), fold_case(pair.from)});
  return built;
}

// Compiling the 52 patterns takes 15-20 ms: it runs on a thread of its own, never on
// the thread of whoever asks first (a dictation's text stages).
const std::shared_future<std::vector<DictionaryRule>>& builtin_rules_future() {
  static const std::shared_future<std::vector<DictionaryRule>> future =
      std::async(std::launch::async, compile_builtin_rules).share();
  return future;
}
}  // namespace

void prepare_builtin_term_rules() { (void)builtin_rules_future(); }

const std::vector<DictionaryRule>& builtin_term_rules() { return builtin_rules_future().get(); }

bool builtin_term_rules_compiled_here() {
  (void)builtin_rules_future().get();
  return t_compiled_builtin_rules;
}

namespace {

// A built-in term written as several spoken words that become one ("user id" → "userId",
// "node js" → "Node.js", "git hub" → "GitHub").
bool joins_words(const DictionaryRule& rule) {
  return rule.folded_phrase.find(' ') != std::string::npos && rule.to.find(' ') == std::string::npos;
}

// Whether the dictation is in a language other than English, the built-in terms' own, or
// may be by an unsure reading.
bool other_than_english(std::string_view language) {
  if (const auto candidates = unsure_candidates(language))
    return std::any_of(candidates->begin(), candidates->end(),
                       [](const std::string& candidate) { return language_base(candidate) != "en"; });
  const std::string base = language_base(language);
  return !base.empty() && base != "en";
}

// The folded text without white space and sentence marks at its ends.
std::string_view bare(std::string_view folded) {
  constexpr std::string_view kEdges = " \t\r\n.,;:!?";
  const size_t begin = folded.find_first_not_of(kEdges);
  if (begin == std::string_view::npos) return {};
  return folded.substr(begin, folded.find_last_not_of(kEdges) - begin + 1);
}

}  // namespace

std::string apply_dictionary_rules(std::string_view text, const DictionaryManager* manager, std::string_view language) {
  if (!manager || text.empty()) return std::string(text);
  const DictionaryRules user_rules = manager->rules();
  const std::string lowered = to_lower(text);
  bool has_key = false;
  for (std::string_view key : kBuiltinKeys) {
    if (lowered.find(key) != std::string::npos) {
      has_key = true;
      break;
    }
  }
  if (!has_key && (!user_rules || user_rules->empty())) return std::string(text);
  std::string out(text);
  std::string folded = fold_case(out);
  auto apply = [&](const DictionaryRule& rule) {
    if (!rule.folded_phrase.empty() && folded.find(rule.folded_phrase) == std::string::npos) return;
    std::string replaced = apply_dictionary_rule(rule, out);
    if (replaced == out) return;
    out = std::move(replaced);
    folded = fold_case(out);
  };
  if (has_key) {
    // In prose of another language, words that would make one English term stay words
    // ("la configuración de set user ID") unless the dictation is the term alone.
    const bool other_language = other_than_english(language);
    for (const DictionaryRule& rule : builtin_term_rules()) {
      if (spoken_form_is_word(rule.folded_phrase, language)) continue;  // "sequel" stays a sequel
      if (other_language && joins_words(rule) && bare(folded) != rule.folded_phrase) continue;
      apply(rule);
    }
  }
  if (user_rules)
    for (const DictionaryRule& rule : *user_rules) apply(rule);
  return out;
}

}  // namespace quillora::text
