#include <algorithm>
#include <climits>
#include <string>
#include <string_view>

#include <cld2/public/compact_lang_det.h>
#include <cld2/public/encodings.h>

#include "platform/text_language.h"

namespace quillora::platform {
namespace {

// CLD2's code for a language, reduced to one of the sixteen answers; empty for others.
std::string_view class_of(CLD2::Language language) {
  const std::string_view code = CLD2::LanguageCode(language);
  if (code == "zh" || code == "zh-Hant") return "zh";
  for (std::string_view known : {"ar", "de", "en", "fr", "hi", "it", "ja", "ko", "nl", "pt", "ru", "es", "sv", "tr",
                                 "vi"})
    if (code == known) return known;
  return {};
}

class Cld2Identifier final : public TextLanguageIdentifier {
 public:
  std::string identify(std::string_view text) const override {
    if (text.empty()) return "en";
    const int length = static_cast<int>(std::min<size_t>(text.size(), INT_MAX));
    CLD2::CLDHints hints{nullptr, nullptr, CLD2::UNKNOWN_ENCODING, CLD2::UNKNOWN_LANGUAGE};
    CLD2::Language top[3] = {CLD2::UNKNOWN_LANGUAGE, CLD2::UNKNOWN_LANGUAGE, CLD2::UNKNOWN_LANGUAGE};
    int percent[3] = {0, 0, 0};
    double scores[3] = {0, 0, 0};
    int text_bytes = 0;
    bool reliable = false;
    int valid_prefix = 0;
    // The checking form: a text that is not valid UTF-8 answers "unknown" instead of
    // being read past its broken bytes.
    CLD2::ExtDetectLanguageSummaryCheckUTF8(text.data(), length, true, &hints, 0, top, percent, scores, nullptr,
                                            &text_bytes, &reliable, &valid_prefix);
    for (auto language : top)
      if (auto code = class_of(language); !code.empty()) return std::string(code);
    return "en";
  }
};

}  // namespace

std::shared_ptr<const TextLanguageIdentifier> make_cld2_text_language_identifier() {
  return std::make_shared<const Cld2Identifier>();
}

}  // namespace quillora::platform
