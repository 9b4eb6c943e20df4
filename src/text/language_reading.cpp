/*
 * Packs an unsure language detection into one string and unpacks it again, so that the two word
 * checks can choose between one language's list and several. Builder and parser must keep the same
 * separators.
 */
#include "text/language_reading.h"

#include <algorithm>

#include "text/language_words.h"

namespace quillora::text {

namespace {
constexpr std::string_view kAuto = "auto";
constexpr std::string_view kWordListLanguages[] = {"en", "fr", "de", "es", "it", "pt"};
}  // namespace

std::string unsure_language(std::span<const std::string> candidates) {
  std::string out(kAuto);
  for (size_t i = 0; i < candidates.size(); ++i) {
    out += i == 0 ? ':' : ',';
    out += candidates[i];
  }
  return out;
}

std::optional<std::vector<std::string>> unsure_candidates(std::string_view language) {
  if (!language.starts_with(kAuto)) return std::nullopt;
  std::string_view rest = language.substr(kAuto.size());
  std::vector<std::string> out;
  if (rest.empty()) return out;
  if (rest[0] != ':') return std::nullopt;
  rest.remove_prefix(1);
  while (true) {
    const size_t comma = rest.find(',');
    // With no comma left, substr takes the whole rest; empty pieces are dropped, so "auto:" gives
    // an empty list.
    if (std::string_view code = rest.substr(0, comma); !code.empty()) out.emplace_back(code);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return out;
}

bool is_stutter_by(std::string_view lowered_core, std::string_view language) {
  const auto candidates = unsure_candidates(language);
  if (!candidates) return is_stutter_word(lowered_core, language_base(language));
  // all_of holds on an empty list, so without the emptiness test a bare "auto" would make every
  // word a stutter. With "auto:en,de", "in" passes and "the" fails.
  return !candidates->empty() && std::all_of(candidates->begin(), candidates->end(), [&](const std::string& code) {
    return is_stutter_word(lowered_core, language_base(code));
  });
}

bool spoken_form_is_word(std::string_view lowered_key, std::string_view language) {
  // Tests the optional, not its list, so a bare "auto" also reaches the check across languages.
  if (!unsure_candidates(language)) return builtin_key_is_word(lowered_key, language_base(language));
  return std::any_of(std::begin(kWordListLanguages), std::end(kWordListLanguages),
                     [&](std::string_view base) { return builtin_key_is_word(lowered_key, base); });
}

}  // namespace quillora::text
