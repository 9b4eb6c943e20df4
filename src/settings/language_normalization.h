#pragma once

#include <string>
#include <string_view>

namespace quillora::settings {

// A dictation language as the system supports it: "en", "fr" or "auto". Trimmed and
// lower-cased (ASCII letters only) first; "" and "auto" give "auto", "fr" and the
// regions fr-fr, fr-ca, fr-be and fr-ch give "fr", anything else "en".
std::string normalize_transcription_language(std::string_view language);

// A user-interface language: "fr" when the text before the first "-" is exactly "fr"
// (no trimming, no case change), "en" otherwise.
std::string normalize_app_language(std::string_view language);

}  // namespace quillora::settings
