/*
 * Times the text processing that follows a dictation, first as a whole chain and then as separate
 * parts: compiling a dictionary rule, matching custom words, and parsing a word list. Inputs are
 * built before each timing loop, so file reads and dictionary setup stay out of the measured time.
 * The chain and both custom-word benchmarks start from the same transcript, which keeps their
 * figures comparable. Dictionary entries live in a per-process temporary folder that is removed
 * when the benchmark function returns.
 */
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "text/custom_words.h"
#include "text/dictionary.h"
#include "text/dictionary_manager.h"
#include "text/text_stages.h"
#include "text/word_lists.h"
#include "core/files.h"

namespace {

using namespace quillora;
using namespace quillora::text;

// A 100-word dictated transcript; `with_keys` puts built-in dictionary spoken forms in it.
std::string transcript(bool with_keys) {
  // Holds the fillers "euh" and "um" and no punctuation, so those stages have input to work on.
  const std::string plain =
      "euh so I wanted to check in about the quarterly numbers before the meeting on thursday because the team "
      "still needs the final figures from finance and I think we should also review the onboarding plan for the "
      "new hires um maybe we can move the call to friday afternoon if that works for everyone and then send the "
      "summary to the whole group right after so nobody misses anything important about the budget or the hiring "
      "timeline and please let me know what you think about the proposal and whether the draft looks good to you "
      "before I share it with the wider organisation tomorrow";
  if (!with_keys) return plain;
  std::string keyed = plain;
  // The lengths must equal the searched phrases: "quarterly numbers" is 17 characters, "onboarding
  // plan" 15. If an edit to the plain text drops either phrase, find() gives npos and replace()
  // throws std::out_of_range.
  keyed.replace(keyed.find("quarterly numbers"), 17, "github api");
  keyed.replace(keyed.find("onboarding plan"), 15, "sales force crm");
  return keyed;
}

class DictionaryFixture {
 public:
  explicit DictionaryFixture(int user_entries)
      : folder_(std::filesystem::temp_directory_path() / ("quillora-bench-" + std::to_string(::getpid()))),
        manager_(folder_ / "dictionary.json") {
    // Entry 0 maps "phrase number 0" to "P0". The transcript contains none of these phrases, so
    // user entries add matching cost without replacing anything.
    for (int i = 0; i < user_entries; ++i) (void)manager_.add_entry("phrase number " + std::to_string(i), "P" + std::to_string(i));
  }
  ~DictionaryFixture() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
  const DictionaryManager* manager() const { return &manager_; }

 private:
  // Must stay declared before manager_, whose path is built from it during initialisation.
  std::filesystem::path folder_;
  DictionaryManager manager_;
};

// Chinese conversion (skipped for "en"), fillers, punctuation, dictionary, snippets.
void BM_TextStages(benchmark::State& state) {
  const bool with_keys = state.range(0) != 0;
  DictionaryFixture dictionary(static_cast<int>(state.range(1)));
  // Neither trigger occurs in the transcript, so this measures the search for snippets, not their
  // insertion.
  const std::vector<settings::VoiceSnippet> snippets = {{"s1", "sign off", "Best regards"},
                                                        {"s2", "insert my address", "1 Main Street"}};
  const std::string text = transcript(with_keys);
  TextStageInputs inputs{.selected_language = "en",
                         .category = context::AppContextCategory::email,
                         .recording = {},
                         .dictionary = dictionary.manager(),
                         .snippets = snippets};
  for (auto _ : state) benchmark::DoNotOptimize(run_text_stages(text, inputs));
}
BENCHMARK(BM_TextStages)->ArgNames({"builtin_keys", "user_entries"})->Args({0, 0})->Args({1, 0})->Args({1, 20});

// One dictionary rule compiled: the time, and the heap the compiled pattern keeps (the
// 52 built-in rules and every user entry each hold one for the program's life).
void BM_CompileDictionaryRule(benchmark::State& state) {
  // Keeps every compiled pattern alive until the heap is read again; otherwise freed patterns
  // would drop out of the difference. The vector's own storage is counted too.
  std::vector<SharedPattern> kept;
  const size_t before = mallinfo2().uordblks;
  for (auto _ : state) kept.push_back(compile_dictionary_pattern("follow up"));
  state.counters["heap_bytes_per_rule"] =
      static_cast<double>(mallinfo2().uordblks - before) / static_cast<double>(kept.size());
}
BENCHMARK(BM_CompileDictionaryRule);

// Terms here carry false and no language is passed, unlike the learned-word benchmark below; the
// 0.18 argument is the same in both.
void BM_ApplyCustomWords(benchmark::State& state) {
  std::vector<CustomWordTerm> terms;
  for (const char* word : {"OpenAI", "Kubernetes", "Figma", "Jira", "NASA", "Salesforce", "PostgreSQL", "Grafana",
                           "Terraform", "Datadog", "Snowflake", "Quillora", "Anna", "Marseille", "HubSpot", "Notion",
                           "Confluence", "Kafka", "Redis", "GraphQL", "Vercel", "Supabase", "Stripe", "Zendesk"})
    terms.push_back({word, false});
  const std::string text = transcript(false);
  for (auto _ : state) benchmark::DoNotOptimize(apply_custom_words(text, terms, 0.18));
}
BENCHMARK(BM_ApplyCustomWords);

// Learned terms next to words and names of the English list: each near match asks the
// list (read once, before the timing).
void BM_ApplyLearnedWords(benchmark::State& state) {
  std::vector<CustomWordTerm> terms;
  for (const char* word : {"Katrin", "Corinna", "Marlen", "Carolin", "Christin", "Madelin", "Figma", "Quillora"})
    terms.push_back({word, true});
  std::string text = transcript(false);
  // The leading space keeps "Katrina" from joining "tomorrow". Six names sit close to a term, as
  // Katrina does to Katrin; the last two words misspell Figma and Quillora.
  text += " Katrina Corina Marlene Caroline Christine Madeline figmaa Quilora";
  (void)listed_word("warm", "en");
  for (auto _ : state) benchmark::DoNotOptimize(apply_custom_words(text, terms, 0.18, "en"));
}
BENCHMARK(BM_ApplyLearnedWords);

// Reading one installed word list: what the first learned near match of a language costs.
void BM_ReadWordList(benchmark::State& state) {
  const char* bases[] = {"en", "fr", "de", "es", "it", "pt"};
  const auto text = read_file(word_list_path(bases[state.range(0)]));
  if (!text) {
    state.SkipWithError("word list not installed");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(WordList::parse(*text).size());
  state.SetLabel(bases[state.range(0)]);
}
// The range indexes bases, 0 for "en" to 5 for "pt", so both must change together: a larger index
// would read past the array.
BENCHMARK(BM_ReadWordList)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);

}  // namespace
