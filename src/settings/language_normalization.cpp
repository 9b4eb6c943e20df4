/*
 * Reduces language tags to the few supported codes; only the dictation variant forgives case and
 * spaces, so " FR" gives "fr" there but "en" for the interface.
 */
#include "settings/language_normalization.h"

#include <algorithm>
#include <array>

#include "core/text.h"

namespace quillora::settings {

std::string normalize_transcription_language(std::string_view language) {
  const std::string text = ascii_lower(trim_unicode_whitespace(language));
  if (text.empty() || text == "auto") return "auto";
  constexpr std::array<std::string_view, 5> kFrench = {"fr", "fr-fr", "fr-ca", "fr-be", "fr-ch"};
  if (std::find(kFrench.begin(), kFrench.end(), text) != kFrench.end()) return "fr";
  return "en";
}

std::string normalize_app_language(std::string_view language) {
  // Without a hyphen find() gives npos, and substr() keeps the whole text.
  const std::string_view base = language.substr(0, language.find('-'));
  return base == "fr" ? "fr" : "en";
}

}  // namespace quillora::settings
