// The learned stores' files (correction_counts.json, voice_profile.json,
// adaptive_vocabulary.json, session_glossary.json) and the clipboard texts the glossary
// scans. The first byte picks the reader; the rest is the file or the text.
//
// Beyond not crashing: whatever a reader accepts, the text the store writes for it reads
// back as the same value; glossary terms are never secret-shaped, short acronyms or
// repeated.
#include <string>
#include <unordered_set>

#include "fuzz_support.h"
#include "text/correction_tracker.h"
#include "text/session_glossary.h"
#include "text/vocabulary_store.h"
#include "text/voice_profile.h"

using namespace quillora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::prepare_process();
  if (size == 0) return 0;
  const std::string_view text = fuzz::as_text(data + 1, size - 1);
  switch (data[0] % 5) {
    case 0:
      if (auto counts = text::parse_correction_counts(text)) {
        auto again = text::parse_correction_counts(text::correction_counts_json_text(*counts));
        FUZZ_CHECK(again && *again == *counts, "correction counts do not read back");
      }
      break;
    case 1:
      if (auto profile = text::parse_voice_profile(text)) {
        const std::string written = text::voice_profile_json_text(*profile);
        auto again = text::parse_voice_profile(written);
        FUZZ_CHECK(again.has_value(), "a written voice profile is unreadable:\n" + written);
        FUZZ_CHECK(text::voice_profile_json_text(*again) == written, "the voice profile does not read back");
      }
      break;
    case 2:
      if (auto store = text::parse_vocabulary_store(text)) {
        auto again = text::parse_vocabulary_store(text::vocabulary_json_text(*store));
        FUZZ_CHECK(again && *again == *store, "the vocabulary store does not read back");
      }
      break;
    case 3:
      if (auto terms = text::parse_glossary_file(text)) {
        auto again = text::parse_glossary_file(text::glossary_json_text(*terms));
        FUZZ_CHECK(again && *again == *terms, "the glossary file does not read back");
      }
      break;
    default: {
      std::unordered_set<std::string> seen;
      for (const auto& term : text::extract_glossary_terms(text)) {
        FUZZ_CHECK(!text::is_secret_shaped(term), "a secret-shaped term was taken: " + term);
        FUZZ_CHECK(term.size() >= 4, "a short term was taken: " + term);
        FUZZ_CHECK(seen.insert(term).second, "a term was taken twice: " + term);
      }
      break;
    }
  }
  return 0;
}
