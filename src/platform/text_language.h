#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillora::platform {

// Tells which language a text is written in, as one of the sixteen codes "ar", "zh",
// "de", "en", "fr", "hi", "it", "ja", "ko", "nl", "pt", "ru", "es", "sv", "tr", "vi".
// Any text gets an answer: an empty text, one with no recognisable language or one in
// a language outside the sixteen answers "en".
class TextLanguageIdentifier {
 public:
  virtual ~TextLanguageIdentifier() = default;
  virtual std::string identify(std::string_view text) const = 0;
  // The language only when the detector is sure of it; nothing for a text it cannot tell
  // (a short one, a mix, one outside the sixteen). The rules that remove or change words
  // go by this answer, so an unsure guess never deletes a word of another language.
  virtual std::optional<std::string> identify_reliably(std::string_view text) const { return identify(text); }
  // The languages a text may be in when identify_reliably has no answer for it, best
  // first: the detector's best-effort ranking, the sixteen as identify names them and any
  // other by the detector's own code. Empty when it ranks none. A rule that removes a
  // word by such a reading needs every one of them to agree.
  virtual std::vector<std::string> candidate_languages(std::string_view) const { return {}; }
};

// The compact language detector (CLD2): its best-ranked answer that is one of the
// sixteen codes. Stateless; one instance serves every thread.
std::shared_ptr<const TextLanguageIdentifier> make_cld2_text_language_identifier();

}  // namespace quillora::platform
