// The user's dictionary: the text of dictionary.json (also what the dictionary import
// command reads), its entries compiled into rules, and the rules applied.
//
// Beyond not crashing: the entries read back the same from the text the store writes for
// them; and a rule gives the same text whether its search is narrowed to the stretch
// where its phrase occurs (the quick path for ASCII texts) or runs over the whole text.
// The texts the rules run on are made of the entries themselves, so that they match.
#include <string>
#include <vector>

#include "core/text.h"
#include "fuzz_support.h"
#include "text/dictionary.h"
#include "text/dictionary_manager.h"
#include "text/unicode_text.h"

using namespace quillora;

namespace {

constexpr size_t kMaxEntries = 8;

void check_rule(const text::DictionaryRule& rule, const std::vector<std::string>& texts) {
  text::DictionaryRule whole = rule;
  whole.folded_phrase.clear();  // no phrase to look for: the search covers the whole text
  for (const auto& t : texts) {
    const std::string narrowed = text::apply_dictionary_rule(rule, t);
    const std::string full = text::apply_dictionary_rule(whole, t);
    FUZZ_CHECK(narrowed == full, "the narrowed search gives \"" + narrowed + "\", the whole one \"" + full +
                                     "\" for the text \"" + t + "\"");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::prepare_process();
  auto entries = text::parse_dictionary_entries(fuzz::as_text(data, size));
  if (!entries) return 0;

  auto stored = text::dictionary_json_text(*entries);
  FUZZ_CHECK(stored.has_value(), "entries read from JSON cannot be written: " + stored.error().message);
  auto again = text::parse_dictionary_entries(*stored);
  FUZZ_CHECK(again.has_value() && *again == *entries, "written entries read back as other entries:\n" + *stored);

  if (entries->size() > kMaxEntries) entries->resize(kMaxEntries);
  std::vector<std::string> texts = {"please send the api docs to the crm team, ok?"};
  std::string all;
  for (const auto& e : *entries) {
    texts.push_back(e.from);
    texts.push_back("say " + e.from + ", then " + e.to + " and " + e.from + e.from);
    all += e.from + " " + e.to + " ";
  }
  texts.push_back(all);
  for (const auto& e : *entries) {
    // As the dictionary builds its rules.
    text::DictionaryRule rule{text::compile_dictionary_pattern(e.from), e.to,
                              text::fold_case(trim_unicode_whitespace(e.from))};
    if (rule.pattern) check_rule(rule, texts);
  }
  return 0;
}
