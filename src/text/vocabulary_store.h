#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "context/app_context.h"
#include "core/clock.h"
#include "core/result.h"
#include "transcription/service_hooks.h"

// The adaptive vocabulary: words that matter to the user, grouped by scope (all
// applications, category, process, and language/model combinations), kept in
// adaptive_vocabulary.json and read by every local recognition.
namespace quillora::text {

class SessionGlossaryState;

inline constexpr std::string_view kVocabularyFileName = "adaptive_vocabulary.json";
inline constexpr size_t kMaxScopeEntries = 64;
inline constexpr size_t kMaxCollectedPerPass = 24;

struct VocabularyEntry {
  std::string canonical_word;
  std::vector<std::string> observed_variants;
  std::unordered_map<std::string, uint32_t> observed_variant_counts;
  uint32_t promotion_count = 0;
  uint64_t last_used_at_ms = 0;
  bool operator==(const VocabularyEntry&) const = default;
};

using VocabularyScope = std::unordered_map<std::string, VocabularyEntry>;

struct VocabularyStore {
  std::unordered_map<std::string, VocabularyScope> scopes;
  bool operator==(const VocabularyStore&) const = default;
};

using OptionalContext = std::optional<context::AppTranscriptionContext>;

// The file's written form: indented by two spaces, no trailing newline.
std::string vocabulary_json_text(const VocabularyStore& store);
// The strict reader of that form (also the array forms of the store and its entries).
Result<VocabularyStore> parse_vocabulary_store(std::string_view text);

// "global", then "category:<c>" and "process:<p>" when the context gives them.
std::vector<std::string> context_scopes(const OptionalContext& context);
// The language-qualified keys: language, model_language, category_language,
// model_category_language, process_language, model_process_language (model keys only
// with a model id).
std::vector<std::string> language_scope_keys(const OptionalContext& context, std::string_view model_id,
                                             std::string_view language);
// Entry order: promotion count, then last use, both highest first.
bool vocabulary_entry_before(const VocabularyEntry& a, const VocabularyEntry& b);
// Cuts the scope down to its first kMaxScopeEntries entries in entry order.
void prune_vocabulary_scope(VocabularyScope& scope);
// Records words the user just added to the custom-word list under the context's scopes.
void record_custom_words_in_vocabulary(VocabularyStore& store, const std::vector<std::string>& added_words,
                                       const OptionalContext& context, uint64_t now_ms);
// The words of `next` that `previous` does not hold (compared exactly), in the order of
// `next`: what a change of the custom-word list records.
std::vector<std::string> added_custom_words(const std::vector<std::string>& previous,
                                            const std::vector<std::string>& next);
// The canonical words of at most kMaxCollectedPerPass entries merged over `keys`.
std::vector<std::string> merged_scope_words(const VocabularyStore& store, const std::vector<std::string>& keys);
// The same entries, each with the variants it was paired with (its observed variants but
// the canonical word): the forms it was learned from.
std::vector<transcription::LearnedWord> merged_scope_learned_words(const VocabularyStore& store,
                                                                   const std::vector<std::string>& keys);

// The managed store: one mutex around the store; every change saves the file while
// holding it. An unreadable file is logged and kept aside before anything replaces it.
class VocabularyStoreState {
 public:
  explicit VocabularyStoreState(std::filesystem::path path, const Clock& clock = system_clock());
  static std::filesystem::path default_path();

  // Runs `change` on the store and saves it, all under the lock; the save's outcome.
  Status change(const std::function<void(VocabularyStore&)>& change);
  // Empties the store and saves it.
  Status clear();
  Status record_custom_words(const std::vector<std::string>& added_words, const OptionalContext& context);
  // The two passes of the collection (context scopes, then, with a model id, language
  // scopes), taken under the lock.
  std::vector<std::string> collect_words(const OptionalContext& context, const std::optional<std::string>& model_id,
                                         std::string_view selected_language) const;
  // The same words with the forms each was learned from.
  std::vector<transcription::LearnedWord> collect_learned_words(const OptionalContext& context,
                                                                const std::optional<std::string>& model_id,
                                                                std::string_view selected_language) const;
  VocabularyStore snapshot() const;
  const std::filesystem::path& path() const { return path_; }
  const Clock& clock() const { return clock_; }

 private:
  Status save_locked() const;

  std::filesystem::path path_;
  const Clock& clock_;
  mutable std::mutex mutex_;
  VocabularyStore store_;
};

// The learned words for one recognition: the store's two passes (lock released), then
// the glossary's terms (its own lock). Either may be null.
std::vector<std::string> collect_adaptive_words(const VocabularyStoreState* store, const SessionGlossaryState* glossary,
                                                const OptionalContext& context,
                                                const std::optional<std::string>& model_id,
                                                std::string_view selected_language);
// The same words with the forms each was learned from (glossary terms have none).
std::vector<transcription::LearnedWord> collect_adaptive_learned_words(const VocabularyStoreState* store,
                                                                       const SessionGlossaryState* glossary,
                                                                       const OptionalContext& context,
                                                                       const std::optional<std::string>& model_id,
                                                                       std::string_view selected_language);

}  // namespace quillora::text
