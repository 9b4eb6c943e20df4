#pragma once

#include <string>
#include <string_view>

namespace quillora::platform {
class TextLanguageIdentifier;
}

namespace quillora::text {

// The filler-removal stage: drops hesitation sounds, one copy of a doubled first word,
// leading discourse words and the words a spoken self-correction takes back, keeping
// the capital of the text's first letter. Never fails; a text of white space only is
// returned as given. URLs, e-mail addresses, paths and code identifiers are never
// touched (text/protected_tokens.h).
//
// `language` is the dictation's language code ("fr", "en-US", …). The English
// hesitations ("um", "uh", "erm") go in every dictation; the French ones ("euh", "heu",
// "ben", "bah", "hein", "nan") only in a French one, as they are names or words in other
// languages ("Ben said hello"). A hesitation written with a capital after the first word
// of its sentence is a name ("avec Ben et Nan") and stays; a comma right after a removed
// hesitation goes with it when the hesitation opened its sentence or followed a comma.
//
// The correction markers are "je veux dire", "veux dire" and "I mean". One counts only
// as whole words with a comma, semicolon or dash right before it, or a comma right after
// it (which goes with it), and only with words before it in its own sentence: it takes
// back those words, from the start of its sentence to the marker, and nothing across a
// sentence end or a line break ("We met. Send it to the office, I mean the client" gives
// "We met. The client"; "I await your reply" and "I mean it" stay whole).
std::string remove_fillers(std::string_view text, std::string_view language);

// The language filler removal goes by: the dictation's language, or the one the
// identifier reads in the text when it is "auto" (or not set).
std::string filler_language(std::string_view text, std::string_view selected_language,
                            const platform::TextLanguageIdentifier& identifier);

// Whether a language code names French ("fr", "fr-CA", "fr_BE"; case ignored).
bool is_french_language(std::string_view language);

}  // namespace quillora::text
