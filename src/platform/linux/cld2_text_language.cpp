#include <algorithm>
#include <climits>
#include <optional>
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
    const Detection d = detect(text);
    for (auto language : d.top)
      if (auto code = class_of(language); !code.empty()) return std::string(code);
    return "en";
  }

  std::optional<std::string> identify_reliably(std::string_view text) const override {
    const Detection d = detect(text);
    // CLD2 calls some short texts reliable on a weak fit (Portuguese read as English at a
    // normalised score of 400-700, where texts of the language itself score over 900).
    if (!d.reliable || d.score < kMinSureScore) return std::nullopt;
    if (auto code = class_of(d.top[0]); !code.empty()) return std::string(code);
    return std::nullopt;
  }

 private:
  static constexpr double kMinSureScore = 750;

  struct Detection {
    CLD2::Language top[3] = {CLD2::UNKNOWN_LANGUAGE, CLD2::UNKNOWN_LANGUAGE, CLD2::UNKNOWN_LANGUAGE};
    bool reliable = false;
    double score = 0;  // the best language's normalised score
  };

  static Detection detect(std::string_view text) {
    Detection d;
    if (text.empty()) return d;
    const int length = static_cast<int>(std::min<size_t>(text.size(), INT_MAX));
    CLD2::CLDHints hints{nullptr, nullptr, CLD2::UNKNOWN_ENCODING, CLD2::UNKNOWN_LANGUAGE};
    int percent[3] = {0, 0, 0};
    double scores[3] = {0, 0, 0};
    int text_bytes = 0;
    int valid_prefix = 0;
    // The checking form: a text that is not valid UTF-8 answers "unknown" instead of
    // being read past its broken bytes.
    CLD2::ExtDetectLanguageSummaryCheckUTF8(text.data(), length, true, &hints, 0, d.top, percent, scores, nullptr,
                                            &text_bytes, &d.reliable, &valid_prefix);
    d.score = scores[0];
    return d;
  }
};

}  // namespace

std::shared_ptr<const TextLanguageIdentifier> make_cld2_text_language_identifier() {
  return std::make_shared<const Cld2Identifier>();
}

}  // namespace quillora::platform
