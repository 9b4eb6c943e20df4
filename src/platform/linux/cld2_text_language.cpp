#include <algorithm>
#include <climits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

  // The best-effort ranking: CLD2 then ranks short texts too, which its ordinary reading
  // leaves unknown ("the the report", "sequel"). A best language of a weaker fit than
  // kMinRankedScore is no ranking at all.
  std::vector<std::string> candidate_languages(std::string_view text) const override {
    const Detection d = detect(text, CLD2::kCLDFlagBestEffort);
    std::vector<std::string> out;
    if (d.score < kMinRankedScore) return out;
    for (int i = 0; i < 3; ++i) {
      if (d.top[i] == CLD2::UNKNOWN_LANGUAGE || d.percent[i] <= 0) continue;
      const std::string_view known = class_of(d.top[i]);
      std::string code(known.empty() ? std::string_view(CLD2::LanguageCode(d.top[i])) : known);
      if (std::find(out.begin(), out.end(), code) == out.end()) out.push_back(std::move(code));
    }
    return out;
  }

 private:
  static constexpr double kMinSureScore = 750;
  // On the sentences of Debian's prose packages that it is not sure of, the best-effort
  // answer names the right language 59 % of the time below this normalised score and 89 %
  // above it ("a a" scores 256, "de de" 170, "le le rapport" 512, "the the report" 1228).
  static constexpr double kMinRankedScore = 400;

  struct Detection {
    CLD2::Language top[3] = {CLD2::UNKNOWN_LANGUAGE, CLD2::UNKNOWN_LANGUAGE, CLD2::UNKNOWN_LANGUAGE};
    int percent[3] = {0, 0, 0};  // of the text's bytes
    bool reliable = false;
    double score = 0;  // the best language's normalised score
  };

  static Detection detect(std::string_view text, int flags = 0) {
    Detection d;
    if (text.empty()) return d;
    const int length = static_cast<int>(std::min<size_t>(text.size(), INT_MAX));
    CLD2::CLDHints hints{nullptr, nullptr, CLD2::UNKNOWN_ENCODING, CLD2::UNKNOWN_LANGUAGE};
    double scores[3] = {0, 0, 0};
    int text_bytes = 0;
    int valid_prefix = 0;
    // The checking form: a text that is not valid UTF-8 answers "unknown" instead of
    // being read past its broken bytes.
    CLD2::ExtDetectLanguageSummaryCheckUTF8(text.data(), length, true, &hints, flags, d.top, d.percent, scores, nullptr,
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
