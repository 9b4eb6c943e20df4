/*
 * Connects the learned-word states (vocabulary, session glossary, voice profile) to the
 * application. The manage_ functions create a state from its file under the data folder and
 * register it; the make_ functions return adapters and callbacks through which other subsystems
 * read or feed those states. Most of them hold the application weakly and look a state up when
 * called, so a missing one gives an empty or false answer instead of an error. The glossary also
 * has a watcher, which is registered, started and later stopped here.
 */
#include "shell/learning_startup.h"

#include "core/executor.h"
#include "core/log.h"
#include "framework/app_event_sink.h"
#include "framework/app.h"
#include "framework/clipboard.h"
#include "history/history_manager.h"
#include "insertion/app_context_detection.h"
#include "insertion/app_context_state.h"
#include "llm/llama_server.h"
#include "text/custom_words.h"
#include "text/session_glossary.h"
#include "text/vocabulary_store.h"
#include "text/voice_profile.h"
#include "transcription/transcription_manager.h"

namespace quillora::shell {

namespace {

// Looks its states up again on every call, so one registered after this object was made is still
// found. The weak pointers keep neither the application nor the settings store alive.
class LearnedVocabularySources final : public transcription::VocabularySources {
 public:
  LearnedVocabularySources(std::weak_ptr<framework::App> app, std::weak_ptr<settings::SettingsStore> store)
      : app_(std::move(app)), store_(std::move(store)) {}

  std::vector<std::string> voice_profile_terms(const std::string& model_id, const std::string& language) override {
    auto app = app_.lock();
    auto profile = app ? app->state<text::VoiceProfileState>() : nullptr;
    if (!profile) return {};
    return profile->lookup_segment_of(model_id, language).preferred_terms;
  }

  std::vector<transcription::LearnedWord> adaptive_words(const std::string& language) override {
    auto app = app_.lock();
    auto store = store_.lock();
    if (!app || !store) return {};
    // The switch is read from the stored settings on every call, so a change applies from the next
    // call without rebuilding this object.
    if (!stored_setting_flag(*store, "adaptive_vocabulary_enabled", settings::AppSettings{}.adaptive_vocabulary_enabled))
      return {};
    // The context and the model id stay empty when their state is absent, and the two stores may
    // be passed as null. The local shared pointers keep both stores alive until the collection
    // returns.
    std::optional<context::AppTranscriptionContext> context;
    if (auto contexts = app->state<insertion::AppContextState>()) context = contexts->last_context();
    std::optional<std::string> model_id;
    if (auto engine = app->state<transcription::TranscriptionManager>()) model_id = engine->current_model_id();
    auto vocabulary = app->state<text::VocabularyStoreState>();
    auto glossary = app->state<text::SessionGlossaryState>();
    return text::collect_adaptive_learned_words(vocabulary.get(), glossary.get(), context, model_id, language);
  }

 private:
  std::weak_ptr<framework::App> app_;
  std::weak_ptr<settings::SettingsStore> store_;
};

class VocabularyForCustomWords final : public commands::CustomWordsVocabulary {
 public:
  explicit VocabularyForCustomWords(std::shared_ptr<text::VocabularyStoreState> store) : store_(std::move(store)) {}

  void record_custom_words_in_vocabulary(const std::vector<std::string>& added,
                                         const std::optional<context::AppTranscriptionContext>& last) override {
    // The custom words themselves are saved already; a vocabulary that cannot be saved
    // is logged and the list change stands.
    if (auto saved = store_->record_custom_words(added, last); !saved)
      log::warn(log::kAppTarget, "Failed to record custom words in the adaptive vocabulary: {}",
                saved.error().message);
  }

 private:
  std::shared_ptr<text::VocabularyStoreState> store_;
};

class TrackerCorrectionCounts final : public meetings::CorrectionCountsPort {
 public:
  explicit TrackerCorrectionCounts(std::shared_ptr<text::CorrectionTracker> tracker) : tracker_(std::move(tracker)) {}

  std::vector<uint32_t> correction_counts() const override {
    std::vector<uint32_t> counts;
    // The keys are dropped: the receiver gets bare counts in the snapshot's order and cannot tell
    // which correction one belongs to.
    for (const auto& [key, count] : tracker_->snapshot()) counts.push_back(count);
    return counts;
  }

 private:
  std::shared_ptr<text::CorrectionTracker> tracker_;
};

}  // namespace

std::shared_ptr<commands::CustomWordsVocabulary> make_custom_words_vocabulary(
    std::shared_ptr<text::VocabularyStoreState> store) {
  return std::make_shared<VocabularyForCustomWords>(std::move(store));
}

std::shared_ptr<meetings::CorrectionCountsPort> make_correction_counts(std::shared_ptr<text::CorrectionTracker> tracker) {
  return std::make_shared<TrackerCorrectionCounts>(std::move(tracker));
}

// Answers `fallback` when the read fails, nothing is stored, the stored value is not an object, or
// the member is missing or not a JSON boolean. A member stored as 1 or as the text "true"
// therefore gives the fallback, not true.
bool stored_setting_flag(settings::SettingsStore& store, const char* member, bool fallback) {
  auto stored = store.read_stored_settings_value();
  if (!stored || !*stored || !(*stored)->is_object()) return fallback;
  auto it = (*stored)->find(member);
  return it != (*stored)->end() && it->is_boolean() ? it->get<bool>() : fallback;
}

void manage_vocabulary_store(framework::App& app, const std::filesystem::path& data_dir) {
  auto store = std::make_shared<text::VocabularyStoreState>(data_dir / text::kVocabularyFileName);
  // The custom-words adapter shares this same store object, so words the user adds land in the
  // vocabulary that adaptive_words reads.
  app.manage<text::VocabularyStoreState>(store);
  app.manage<commands::CustomWordsVocabulary>(make_custom_words_vocabulary(store));
}

// Builds the watcher's ports as closures over the application and the settings store, then hands
// them over with the glossary the watcher fills.
void manage_session_glossary(framework::App& app, const std::filesystem::path& data_dir,
                             std::shared_ptr<settings::SettingsStore> store) {
  auto glossary = std::make_shared<text::SessionGlossaryState>(data_dir / text::kGlossaryFileName);
  app.manage<text::SessionGlossaryState>(glossary);

  // The application will own the watcher, and the watcher owns these ports. A strong pointer to
  // the application in a port would close that ring and neither would ever be freed.
  std::weak_ptr<framework::App> weak = app.weak_from_this();
  std::weak_ptr<settings::SettingsStore> weak_store = store;
  // Unlike the other states this one is fetched once, here. The foreground window must be
  // registered before this call, or the category port answers nothing for the whole run.
  std::shared_ptr<platform::ForegroundWindow> foreground = app.state<platform::ForegroundWindow>();
  text::GlossaryWatcherPorts ports;
  ports.llm_auto_mode = [weak_store] {
    auto s = weak_store.lock();
    return s && stored_setting_flag(*s, "llm_auto_mode", settings::AppSettings{}.llm_auto_mode);
  };
  // The caller gets the store's watch handle, or null when the store has gone and there is nothing
  // to watch.
  ports.watch_settings = [weak_store](std::function<void()> changed) -> std::shared_ptr<void> {
    auto s = weak_store.lock();
    return s ? s->watch_changes(std::move(changed)) : nullptr;
  };
  ports.foreground_category = [foreground]() -> std::optional<context::AppContextCategory> {
    if (!foreground) return std::nullopt;
    return insertion::detect_app_context(*foreground).category;
  };
  // The clipboard is read in a task for the main loop, and the text arrives through `reply`, not
  // as the return value. False when the application has gone means that no reply will come.
  ports.request_clipboard_text = [weak](std::function<void(std::string)> reply) {
    auto owner = weak.lock();
    if (!owner) return false;
    return owner->run_on_main([weak, reply = std::move(reply)] {
      auto target = weak.lock();
      auto clipboard = target ? target->state<framework::Clipboard>() : nullptr;
      // A missing clipboard and a failed read both become an empty text, so once the task runs
      // `reply` is called in either case and the requester is not left waiting.
      auto text = clipboard ? clipboard->read_text() : Result<std::string>(std::string());
      reply(text ? std::move(*text) : std::string());
    });
  };
  ports.prewarm = [weak] {
    auto owner = weak.lock();
    auto executor = owner ? owner->state<Executor>() : nullptr;
    if (!executor) return;
    // Posted to the executor so that the watcher does not wait for the server's start. The task
    // takes the weak pointer again, so while queued it does not keep the application alive.
    executor->post([weak] {
      log::debug(log::kAppTarget, "[session_glossary] code context detected — pre-warming llama-server");
      auto target = weak.lock();
      auto slot = target ? target->state<llm::LlamaServerSlot>() : nullptr;
      if (!slot) {
        log::debug(log::kAppTarget, "[session_glossary] llama-server pre-warm failed: no local server slot");
        return;
      }
      auto config = target->state<llm::LocalLlmConfig>();
      // The environment points at this local sink, which lives only until the pre-warm call
      // returns; `target` keeps the application alive for the same span.
      framework::AppEventSink events(target);
      llm::prewarm_llama_server(
          llm::LlamaServerEnv{config ? config->llama : llm::LocalLlmConfig{}.llama, &events, slot});
    });
  };
  auto watcher = std::make_shared<text::SessionGlossaryWatcher>(glossary, std::move(ports),
                                                                text::make_steady_watcher_timer());
  // Registered before it starts, because stop_session_glossary_watcher finds the watcher through
  // the application's state.
  app.manage<text::SessionGlossaryWatcher>(watcher);
  watcher->start();
}

void stop_session_glossary_watcher(framework::App& app) {
  if (auto watcher = app.state<text::SessionGlossaryWatcher>()) watcher->stop();
}

void manage_voice_profile(framework::App& app, const std::filesystem::path& data_dir) {
  auto profile = std::make_shared<text::VoiceProfileState>(data_dir / text::kVoiceProfileFileName);
  app.manage<text::VoiceProfileState>(profile);
  // The same object is registered under a second type, so diagnostics look at the live profile and
  // not at a copy.
  app.manage<diagnostics::VoiceProfileView>(profile);
}

std::shared_ptr<transcription::VocabularySources> make_learned_vocabulary_sources(
    std::weak_ptr<framework::App> app, std::weak_ptr<settings::SettingsStore> store) {
  return std::make_shared<LearnedVocabularySources>(std::move(app), std::move(store));
}

// Tells whether an earlier dictation holds the word with a capital. The history search narrows the
// entries and holds_capitalised_word decides on their text. At most 200 entries are asked for, so
// a capitalised use outside that page is not seen and the answer is false.
text::DictatedNames make_dictated_names(std::weak_ptr<framework::App> app) {
  return [app](std::string_view lowered_word) {
    constexpr uint64_t kEntriesAsked = 200;
    auto owner = app.lock();
    auto history = owner ? owner->state<history::HistoryManager>() : nullptr;
    if (!history || lowered_word.empty()) return false;
    history::HistoryPageQuery query;
    query.limit = kEntriesAsked;
    query.search = std::string(lowered_word);
    auto page = history->list_page(query);
    // A failed query counts as "not dictated before": the caller gets a plain false and only the
    // log tells the two apart.
    if (!page) {
      log::warn(log::kAppTarget, "The history could not be asked for the names dictated before: {}",
                page.error().message);
      return false;
    }
    for (const auto& entry : page->entries)
      if (text::holds_capitalised_word(entry.transcription_text, lowered_word)) return true;
    return false;
  };
}

// The returned flag says that a profile was there to record into; the outcome of record_session is
// not part of it.
std::function<bool(const settings::AppSettings&, std::span<const float>, std::string_view)> make_voice_profile_update(
    std::weak_ptr<framework::App> app) {
  return [app](const settings::AppSettings& settings, std::span<const float> audio, std::string_view final_text) {
    auto owner = app.lock();
    auto profile = owner ? owner->state<text::VoiceProfileState>() : nullptr;
    if (!profile) return false;
    // The session is filed under the engine's current model, or under the selected model from the
    // settings when the engine is absent or reports none.
    std::optional<std::string> model_id;
    if (auto engine = owner->state<transcription::TranscriptionManager>()) model_id = engine->current_model_id();
    (void)profile->record_session(model_id.value_or(settings.selected_model), settings.selected_language, audio,
                                  final_text, text::merged_custom_words(settings));
    return true;
  };
}

std::function<std::vector<std::string>()> make_session_glossary_terms(std::weak_ptr<framework::App> app) {
  return [app]() -> std::vector<std::string> {
    auto owner = app.lock();
    auto glossary = owner ? owner->state<text::SessionGlossaryState>() : nullptr;
    return glossary ? glossary->terms() : std::vector<std::string>{};
  };
}

}  // namespace quillora::shell
