#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "platform/text_language.h"

namespace quillora::platform {

// Answers from a table of exact texts; any other text answers the default ("en").
class FakeTextLanguageIdentifier final : public TextLanguageIdentifier {
 public:
  explicit FakeTextLanguageIdentifier(std::map<std::string, std::string, std::less<>> table = {},
                                      std::string fallback = "en")
      : table_(std::move(table)), fallback_(std::move(fallback)) {}
  std::string identify(std::string_view text) const override {
    if (auto it = table_.find(text); it != table_.end()) return it->second;
    return fallback_;
  }

 private:
  std::map<std::string, std::string, std::less<>> table_;
  std::string fallback_;
};

}  // namespace quillora::platform
