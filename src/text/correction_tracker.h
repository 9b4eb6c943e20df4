#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/clock.h"
#include "core/json.h"
#include "core/result.h"
#include "text/dictionary_manager.h"
#include "core/members_of.h"
#include "core/type_collection.h"

// Correction learning: which words the user replaced by which, counted in
// correction_counts.json, and the word diff that finds them.
namespace quillora::text {

inline constexpr std::string_view kCorrectionCountsFileName = "correction_counts.json";
inline constexpr uint32_t kAutoAddThreshold = 3;
// Texts with more words than this on either side are not compared.
inline constexpr size_t kMaxCorrectionTokens = 2000;

// Lower-cased from, U+0000, lower-cased to (full Unicode lower-casing).
std::string correction_pair_key(std::string_view from, std::string_view to);

struct CorrectionPair {
  std::string from;
  std::string to;
  bool operator==(const CorrectionPair&) const = default;
};

struct CorrectionToken {
  std::string text;
  std::string lowered;
};
std::vector<CorrectionToken> tokenize_correction_words(std::string_view text);
// The replaced words, from the last difference in the text to the first.
std::vector<CorrectionPair> diff_correction_pairs(std::string_view original, std::string_view corrected);

struct CorrectionSuggestion {
  std::string from;
  std::string to;
  uint32_t count = 0;
  bool already_in_dict = false;
  bool auto_add = false;
};
OrderedJson suggestion_json(const CorrectionSuggestion& suggestion);

struct TopCorrection {
  std::string from;
  std::string to;
  uint32_t count = 0;
};
struct LearningStats {
  uint32_t total_corrections_recorded = 0;
  uint64_t distinct_corrections = 0;
  uint64_t dictionary_entries = 0;
  uint64_t auto_learned_pairs = 0;
  std::vector<TopCorrection> top_corrections;
};
OrderedJson learning_stats_json(const LearningStats& stats);

// The type descriptions of the suggestion and the stats for the pages (see
// core/type_collection.h).
TypeRef correction_suggestion_type_info(TypeCollection& types);
TypeRef top_correction_type_info(TypeCollection& types);
TypeRef learning_stats_type_info(TypeCollection& types);

using CorrectionCounts = std::unordered_map<std::string, uint32_t>;
std::string correction_counts_json_text(const CorrectionCounts& counts);
Result<CorrectionCounts> parse_correction_counts(std::string_view text);

class CorrectionTracker {
 public:
  explicit CorrectionTracker(std::filesystem::path path, const Clock& clock = system_clock());
  static std::filesystem::path default_path();

  // Adds one to the pair's count and saves, under the lock. A failed save is the error
  // (the count in memory keeps the increment).
  Result<uint32_t> record(std::string_view from, std::string_view to);
  uint32_t count_for(const std::string& key) const;
  CorrectionCounts snapshot() const;

 private:
  std::filesystem::path path_;
  mutable std::mutex mutex_;
  CorrectionCounts counts_;
};

std::vector<CorrectionSuggestion> analyze_correction(const CorrectionTracker& tracker, const DictionaryManager* dictionary,
                                                     std::string_view original, std::string_view corrected);
LearningStats learning_stats(const CorrectionTracker& tracker, size_t dictionary_entries);
// An accepted correction ("Always replace from with to?" answered yes) becomes the user's
// dictionary entry from → to, so the next dictations write `to` where `from` was heard and
// the user sees it, and can remove it, among their replacements. An entry for the same
// `from` (ignoring case) takes the new `to`; one that already says so is left as it is.
Status learn_accepted_correction(DictionaryManager& dictionary, std::string_view from, std::string_view to);
// The dictionary's `to` values fit to become learned terms and not yet among `custom_words`,
// appended to it; the number added.
size_t sync_dictionary_terms(const std::vector<DictionaryEntry>& entries, std::vector<std::string>& custom_words);
// Removes every element equal to `term` ignoring ASCII case; the number removed.
size_t remove_profile_term(std::vector<std::string>& custom_words, std::string_view term);

}  // namespace quillora::text

// The page records' members, listed once (core/member_table.h).
QUILLORA_MEMBER_TABLE(quillora::text::CorrectionSuggestion);
QUILLORA_MEMBER_TABLE(quillora::text::TopCorrection);
QUILLORA_MEMBER_TABLE(quillora::text::LearningStats);
