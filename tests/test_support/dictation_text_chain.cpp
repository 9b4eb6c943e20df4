#include "test_support/dictation_text_chain.h"

#include <stdexcept>

#include "insertion/smart_paste.h"
#include "llm/text_processing_stages.h"
#include "llm/transcription_post_processing.h"
#include "platform/fake/fake_credential_store.h"
#include "platform/fake/fake_insertion_services.h"
#include "settings/settings_store.h"
#include "test_support/temp_dir.h"
#include "text/custom_word_stage.h"
#include "text/dictionary_manager.h"
#include "transcription/service_hooks.h"

namespace quillora::test_support {

namespace {

// The program's stages, each output noted as it leaves.
class RecordingStages final : public llm::PostProcessTextStages {
 public:
  explicit RecordingStages(std::shared_ptr<const text::DictionaryManager> dictionary) : stages_(std::move(dictionary)) {}

  std::string convert_chinese_variant(std::string_view text, std::string_view language) override {
    return stages_.convert_chinese_variant(text, language);
  }
  // Keeps the answer as well as returning it, since run() reports the language after processing
  // has finished.
  std::string text_language(std::string_view text, std::string_view selected) override {
    language = stages_.text_language(text, selected);
    return language;
  }
  std::string remove_fillers(std::string_view text, std::string_view language_used) override {
    return note("filler removal", stages_.remove_fillers(text, language_used));
  }
  std::string fix_punctuation(std::string_view text, context::AppContextCategory category,
                              std::optional<std::span<const float>> audio, std::string_view language_used,
                              std::string_view dictated) override {
    return note("punctuation", stages_.fix_punctuation(text, category, audio, language_used, dictated));
  }
  std::string apply_dictionary_rules(std::string_view text, std::string_view language_used) override {
    return note("dictionary", stages_.apply_dictionary_rules(text, language_used));
  }
  // Forwarded without a note, so a snippet match adds no step of its own to the run.
  std::optional<std::string> match_voice_snippet(std::string_view text,
                                                 const std::vector<settings::VoiceSnippet>& snippets) override {
    return stages_.match_voice_snippet(text, snippets);
  }

  std::vector<ChainStep> steps;
  std::string language;

 private:
  // Copies the text into the step before handing it on, so the recorded step and the pipeline each
  // have their own string.
  std::string note(std::string_view stage, std::string text) {
    steps.push_back({std::string(stage), text});
    return text;
  }
  llm::TextProcessingStages stages_;
};

}  // namespace

// Member order matters: `dir` comes first so that the directory exists before the store and
// dictionary get paths in it and outlasts them both, and `dictionary` precedes `stages`, which is
// built from it.
struct DictationTextChain::Parts {
  TempDir dir;
  settings::SettingsStore store;
  settings::AppSettings settings;
  std::shared_ptr<text::DictionaryManager> dictionary;
  RecordingStages stages;
  std::string written_language;  // the language the stored settings hold
  bool written = false;

  explicit Parts(ChainSetup setup)
      : store(dir.path() / "settings_store.json", std::make_shared<platform::FakeCredentialStore>()),
        dictionary(std::make_shared<text::DictionaryManager>(dir.path() / "dictionary.json")),
        stages(dictionary) {
    settings.custom_words = std::move(setup.custom_words);
    settings.voice_snippets = std::move(setup.snippets);
    // A refused entry throws out of the constructor, so a test never runs with part of its
    // dictionary missing.
    for (const auto& [from, to] : setup.dictionary)
      if (!dictionary->add_entry(from, to)) throw std::runtime_error("dictionary entry refused: " + from);
  }
};

DictationTextChain::DictationTextChain(ChainSetup setup) : parts_(std::make_unique<Parts>(std::move(setup))) {}
DictationTextChain::~DictationTextChain() = default;

ChainRun DictationTextChain::run(std::string_view said, std::string_view language, context::AppContextCategory where,
                                 std::string_view before_caret) {
  Parts& p = *parts_;
  // Settings are written on the first run and when the language changes: runs in "de", "de", "en"
  // write twice. The `written` flag is needed because an empty first language would equal the
  // initial `written_language` and skip the write.
  if (!p.written || p.written_language != language) {
    p.settings.selected_language = std::string(language);
    if (!p.store.write_settings(p.settings.clone())) throw std::runtime_error("settings not written");
    p.written_language = std::string(language);
    p.written = true;
  }
  ChainRun out;
  // The stages outlive a run, so steps left from the one before must go first.
  p.stages.steps.clear();

  // The transcription run applies the custom words only when it has terms.
  std::string recognised(said);
  const auto terms =
      transcription::gather_vocabulary_terms(p.settings.custom_words, {}, std::vector<std::string>{});
  if (!terms.empty()) {
    text::CustomWordStage custom_words([&p] { return p.settings.word_correction_threshold; });
    recognised = custom_words.apply_custom_words(recognised, terms, language);
  }
  // Recorded even when there are no terms, in which case it holds the words as said; a run's steps
  // therefore start with this entry.
  out.steps.push_back({"custom words", recognised});

  llm::PostProcessingServices services;
  services.settings = &p.store;
  services.stages = &p.stages;
  llm::TranscriptionInput input;
  input.transcription = recognised;
  context::AppTranscriptionContext app;
  app.category = where;
  input.app_context = app;
  const std::string processed = llm::process_transcription_text(services, input).text;
  // Stage outputs go in after processing, in the order the stages were called, which puts them
  // between "custom words" and "smart paste".
  for (auto& step : p.stages.steps) out.steps.push_back(std::move(step));
  out.language = p.stages.language;

  // Smart paste sees the text before the caret through this reader, so the result can depend on
  // `before_caret` without a real text field.
  platform::fake::FakeCaretTextReader caret;
  caret.before = std::string(before_caret);
  out.pasted = insertion::apply_smart_paste(processed, where, &caret);
  out.steps.push_back({"smart paste", out.pasted});
  return out;
}

}  // namespace quillora::test_support
