/*
 * Handles the page commands that edit the language-model and cloud transcription settings, from
 * the choice of provider to prompts, actions, saved models and custom words. Edits are lambdas run
 * on AppSettings: save_settings_change takes those that cannot be refused,
 * save_checked_settings_change those that look at the current settings and may return a message
 * instead. API keys go to the credential store before the settings are touched, and model lists
 * are fetched without changing any setting. Four functions build groups of commands, which
 * register_llm_config_commands adds to the table.
 */
#include "commands/llm_config_commands.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "commands/command.h"
#include "commands/settings_access.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/text.h"
#include "insertion/app_context_state.h"
#include "llm/chat_target.h"
#include "llm/provider_models.h"
#include "settings/builtin_entries.h"
#include "settings/secure_store.h"
#include "settings/settings_members.h"
#include "settings/settings_store.h"
#include "settings/settings_value.h"
#include "text/vocabulary_store.h"

namespace quillora::commands {

// Has to come before the command that takes this mode as an argument, and outside the unnamed
// namespace below, because it specialises a template of the enclosing one.
template <>
struct JsonReader<settings::TranscriptionEngineMode> {
  static ReadResult<settings::TranscriptionEngineMode> read(const Json& v) {
    using settings::TranscriptionEngineMode;
    // The names must match exactly: "groq_cloud" gives GroqCloud, while "Groq" is answered with
    // "unknown variant `Groq`, expected `local` or `groq_cloud`".
    return read_enum<TranscriptionEngineMode>(
        v, {{"local", TranscriptionEngineMode::Local}, {"groq_cloud", TranscriptionEngineMode::GroqCloud}});
  }
};

namespace {

using settings::AppSettings;
using settings::SettingsStore;
using AppPtr = std::shared_ptr<framework::App>;
using Store = std::shared_ptr<SettingsStore>;
using Refusal = std::optional<std::string>;

// The label of the one window from which store_api_key accepts keys.
constexpr std::string_view kMainWindow = "main";
constexpr std::string_view kSecureSettingsWindowError = "Secure settings command is not available from this window";
// The only provider id that store_api_key accepts for cloud transcription.
constexpr std::string_view kGroqProviderId = "groq";

std::string provider_not_found(const std::string& id) { return fmt::format("Provider '{}' not found", id); }

// A clock managed by the app takes precedence over the system clock, so the time behind new prompt
// ids can be replaced. The result is a reference, so the managed clock must stay registered while
// it is in use.
const Clock& clock_of(const AppPtr& app) {
  if (auto clock = app->state<Clock>()) return *clock;
  return system_clock();
}

// Absent, null or blank after trimming: none; anything else unchanged.
std::optional<std::string> optional_text(const std::optional<std::string>& value) {
  // Trimming only decides whether there is a value: "   " gives none, but " x " is returned with
  // its spaces.
  if (!value || trim_unicode_whitespace(*value).empty()) return std::nullopt;
  return value;
}

// Shared by both API key commands; cloud_transcription selects the provider check, the credential
// entry and the settings map together, so the two kinds of key stay apart.
Status store_api_key(const AppPtr&, SettingsStore& store, const CallingWindow& window, const std::string& provider_id,
                     const std::string& key, bool cloud_transcription) {
  // The window is checked before anything else, so a call from another window learns nothing about
  // which providers exist.
  if (window.label != kMainWindow) return fail(std::string(kSecureSettingsWindowError));
  if (cloud_transcription && provider_id != kGroqProviderId)
    return fail(fmt::format("Cloud transcription provider '{}' not found", provider_id));
  // The settings copy lives only for this expression, which is enough because the provider is
  // merely tested for presence.
  if (!cloud_transcription && !llm::chat_provider(store.get_settings(), provider_id))
    return fail(provider_not_found(provider_id));
  // The credential store first: a key that did not get there leaves the settings alone.
  Status stored = cloud_transcription
                      ? settings::store_cloud_transcription_api_key(store.credentials(), provider_id, key)
                      : settings::store_post_process_api_key(store.credentials(), provider_id, key);
  if (!stored) return stored;
  // Runs only after the credential store has accepted the key. The flag picks the map, and
  // operator[] adds an entry for a provider that had none.
  return save_settings_change(store, [&](AppSettings& s) {
    (cloud_transcription ? s.cloud_transcription_api_keys : s.post_process_api_keys)[provider_id] = "";
  });
}

// Lists the models a provider offers. The built-in provider uses the signed-in session as its key
// and falls back to a fixed list when the fetch fails; other providers use their configured key
// and pass the error on.
Result<std::vector<std::string>> fetch_models(AppPtr app, Store store, std::string provider_id) {
  // The snapshot is a named local so that it outlives the provider pointer looked up from it.
  const AppSettings s = store->get_settings();
  const settings::PostProcessProvider* provider = llm::chat_provider(s, provider_id);
  if (!provider) return fail(provider_not_found(provider_id));
  std::string key;
  if (provider->id == settings::kBuiltinProviderId) {
    // Two failures are kept apart: a store that cannot be read reports its own error, while a
    // missing or blank token asks the user to sign in.
    auto token = settings::secure_store_get(store->credentials(), settings::kAuthTokenEntry);
    if (!token) return fail(fmt::format("Failed to read Quillora Cloud session: {}", token.error().message));
    if (!*token || trim_unicode_whitespace(**token).empty())
      return fail("Sign in to Quillora Cloud to list available cloud models.");
    // The first dereference opens the result, the second the optional inside it; both were checked
    // above. The token is passed on untrimmed.
    key = **token;
  } else {
    key = *llm::chat_key(s, *provider, nullptr);
  }
  auto source = app->state<ProviderModelSource>();
  // A ProviderModelSource managed by the app with its fetch function set replaces the regular
  // request; otherwise llm::fetch_provider_models is called.
  auto models = source && source->fetch ? source->fetch(*provider, key) : llm::fetch_provider_models(*provider, key);
  // Other providers leave here with their own result, even an empty list; the fallbacks below are
  // for the built-in provider alone.
  if (provider->id != settings::kBuiltinProviderId) {
    if (!models) return fail(models.error());
    return *models;
  }
  if (!models) {
    log::warn(kShortcutTarget, "Quillora Cloud model discovery failed ({}), using built-in fallback models",
              models.error());
    return llm::cloud_fallback_models();
  }
  // An empty list counts as a failed discovery, so that the page still has models to offer.
  if (models->empty()) {
    log::warn(kShortcutTarget, "Quillora Cloud returned an empty model list, using built-in fallback models");
    return llm::cloud_fallback_models();
  }
  return *models;
}

std::string action_not_found(uint8_t key) { return fmt::format("Action with key {} not found", key); }
std::string prompt_not_found(const std::string& id) { return fmt::format("Prompt with id '{}' not found", id); }

// Saves the new word list first, then passes the words that were not there before to the adaptive
// vocabulary. Once the save has succeeded the command reports success, whether or not a vocabulary
// is there to take them.
Status update_custom_words(AppPtr app, Store store, std::vector<std::string> words) {
  std::vector<std::string> added;
  bool adaptive = false;
  auto saved = save_settings_change(*store, [&](AppSettings& s) {
    // Must run before custom_words is overwritten two lines down; afterwards old and new lists
    // would be equal and no word would count as added.
    added = text::added_custom_words(s.custom_words, words);
    // Read within the same change, so the switch and the word list come from the same state of the
    // settings.
    adaptive = s.adaptive_vocabulary_enabled;
    s.custom_words = words;
  });
  if (!saved) return saved;
  // An edit that only removes words ends here, as does any edit while the adaptive vocabulary is
  // off.
  if (!adaptive || added.empty()) return ok();
  auto vocabulary = app->state<CustomWordsVocabulary>();
  if (!vocabulary) return ok();
  // Stays without a value when no application context state is managed; the words are recorded all
  // the same.
  std::optional<context::AppTranscriptionContext> last;
  if (auto contexts = app->state<insertion::AppContextState>()) last = contexts->last_context();
  vocabulary->record_custom_words_in_vocabulary(added, last);
  return ok();
}

// The providers of post-processing and cloud transcription: which one, its address, key
// and model, and the models it offers.
std::vector<Command> provider_commands() {
  return {
    sync_command("set_post_process_provider",
                 params(state<SettingsStore>("settings"), arg<std::string>("provider_id")),
                 [](Store store, std::string id) -> Status {
                   // The lambda's result decides the outcome: a message refuses the change,
                   // std::nullopt lets it be saved.
                   return save_checked_settings_change(*store, [&](AppSettings& s) -> Refusal {
                     // An empty id skips the lookup and is stored as it is; any other id must name
                     // a known chat provider.
                     if (!id.empty() && !llm::chat_provider(s, id)) return provider_not_found(id);
                     s.post_process_provider_id = id;
                     return std::nullopt;
                   });
                 }),
    sync_command("change_post_process_base_url_setting",
                 params(state<SettingsStore>("settings"), arg<std::string>("provider_id"),
                        arg<std::string>("base_url")),
                 [](Store store, std::string id, std::string) -> Status {
                   // No path here saves anything: an unknown id is reported as not found, and a
                   // known provider answers that its base URL cannot be edited. The URL argument
                   // is still read, but left unnamed because it is not used.
                   const AppSettings s = store->get_settings();
                   const auto* provider = llm::chat_provider(s, id);
                   if (!provider) return fail(provider_not_found(id));
                   return fail(fmt::format("Provider '{}' does not allow editing the base URL", provider->label));
                 }),
    sync_command("change_post_process_api_key_setting",
                 params(app(), state<SettingsStore>("settings"), window(), arg<std::string>("provider_id"),
                        arg<std::string>("api_key")),
                 [](AppPtr app, Store store, CallingWindow w, std::string id, std::string key) -> Status {
                   return store_api_key(app, *store, w, id, key, false);
                 }),
    sync_command("change_transcription_engine_mode_setting",
                 params(state<SettingsStore>("settings"), arg<settings::TranscriptionEngineMode>("mode")),
                 [](Store store, settings::TranscriptionEngineMode mode) -> Status {
                   // The cloud engine needs the account service; without one it can never run.
                   if (mode == settings::TranscriptionEngineMode::GroqCloud && !settings::account_service_available())
                     return fail(std::string(settings::kNoAccountServiceText));
                   return save_settings_change(*store, [&](AppSettings& s) { s.transcription_engine_mode = mode; });
                 }),
    sync_command("change_groq_transcription_model_setting",
                 params(state<SettingsStore>("settings"), arg<std::string>("model")),
                 [](Store store, std::string model) -> Status {
                   // The trimmed text is both checked and saved, so " m1 " is stored as "m1" and a
                   // text of blanks only is refused.
                   const std::string trimmed(trim_unicode_whitespace(model));
                   if (trimmed.empty()) return fail("Groq transcription model cannot be empty");
                   return save_settings_change(*store, [&](AppSettings& s) { s.groq_transcription_model = trimmed; });
                 }),
    sync_command("change_cloud_transcription_api_key_setting",
                 params(app(), state<SettingsStore>("settings"), window(), arg<std::string>("provider_id"),
                        arg<std::string>("api_key")),
                 [](AppPtr app, Store store, CallingWindow w, std::string id, std::string key) -> Status {
                   return store_api_key(app, *store, w, id, key, true);
                 }),
    sync_command("change_post_process_model_setting",
                 params(state<SettingsStore>("settings"), arg<std::string>("provider_id"), arg<std::string>("model")),
                 [](Store store, std::string id, std::string model) -> Status {
                   return save_checked_settings_change(*store, [&](AppSettings& s) -> Refusal {
                     if (!llm::chat_provider(s, id)) return provider_not_found(id);
                     // Models are kept per provider, so switching providers does not lose the
                     // choice made for another. The model name is not checked against the
                     // provider's list.
                     s.post_process_models[id] = model;
                     return std::nullopt;
                   });
                 }),
    async_command("fetch_post_process_models",
                  params(app(), state<SettingsStore>("settings"), arg<std::string>("provider_id")), fetch_models),

  };
}

// The post-processing prompts.
std::vector<Command> prompt_commands() {
  return {
    sync_command("add_post_process_prompt", returns<settings::LLMPrompt>(),
                 params(app(), state<SettingsStore>("settings"), arg<std::string>("name"), arg<std::string>("prompt")),
                 [](AppPtr app, Store store, std::string name, std::string prompt) -> Result<OrderedJson> {
                   // The id is built from the clock's milliseconds: a reading of 1700000000000
                   // gives "prompt_1700000000000".
                   settings::LLMPrompt added{fmt::format("prompt_{}", clock_of(app).now_ms()), name, prompt};
                   auto saved = save_settings_change(*store, [&](AppSettings& s) { s.post_process_prompts.push_back(added); });
                   if (!saved) return tl::unexpected(saved.error());
                   // Returns the whole prompt, since the page does not yet know the id it needs
                   // for later updates, selection or deletion.
                   return settings::serialize_llm_prompt(added);
                 }),
    sync_command("update_post_process_prompt",
                 params(state<SettingsStore>("settings"), arg<std::string>("id"), arg<std::string>("name"),
                        arg<std::string>("prompt")),
                 [](Store store, std::string id, std::string name, std::string prompt) -> Status {
                   return save_checked_settings_change(*store, [&](AppSettings& s) -> Refusal {
                     auto& prompts = s.post_process_prompts;
                     auto it = std::find_if(prompts.begin(), prompts.end(), [&](const auto& p) { return p.id == id; });
                     // Checked before either field is written, so a refused update leaves the
                     // prompt untouched.
                     if (it == prompts.end()) return prompt_not_found(id);
                     it->name = name;
                     it->prompt = prompt;
                     return std::nullopt;
                   });
                 }),
    sync_command("delete_post_process_prompt", params(state<SettingsStore>("settings"), arg<std::string>("id")),
                 [](Store store, std::string id) -> Status {
                   return save_checked_settings_change(*store, [&](AppSettings& s) -> Refusal {
                     auto& prompts = s.post_process_prompts;
                     // Comes before the search, so with a single prompt left even an unknown id
                     // gets this message rather than "not found".
                     if (prompts.size() < 2) return std::string("Cannot delete the last prompt");
                     // The size before erasing is compared with the size after it; equal sizes
                     // mean that no prompt had this id.
                     const size_t before = prompts.size();
                     std::erase_if(prompts, [&](const auto& p) { return p.id == id; });
                     if (prompts.size() == before) return prompt_not_found(id);
                     // Keeps the selection from pointing at a deleted prompt. With prompts a, b
                     // and c and a selected, deleting a selects b, while deleting c leaves a
                     // selected.
                     if (s.post_process_selected_prompt_id == id)
                       s.post_process_selected_prompt_id =
                           prompts.empty() ? std::nullopt : std::optional<std::string>(prompts.front().id);
                     return std::nullopt;
                   });
                 }),
    sync_command("set_post_process_selected_prompt", params(state<SettingsStore>("settings"), arg<std::string>("id")),
                 [](Store store, std::string id) -> Status {
                   return save_checked_settings_change(*store, [&](AppSettings& s) -> Refusal {
                     const auto& prompts = s.post_process_prompts;
                     // Only an existing prompt can be selected, and the check runs on the same
                     // settings that are about to be saved.
                     if (std::none_of(prompts.begin(), prompts.end(), [&](const auto& p) { return p.id == id; }))
                       return prompt_not_found(id);
                     s.post_process_selected_prompt_id = id;
                     return std::nullopt;
                   });
                 }),
  };
}

// The post-processing actions.
std::vector<Command> action_commands() {
  return {
    sync_command("add_post_process_action", returns<settings::PostProcessAction>(),
                 params(state<SettingsStore>("settings"), arg<uint8_t>("key"), arg<std::string>("name"),
                        arg<std::string>("prompt"), arg<std::optional<std::string>>("model"),
                        arg<std::optional<std::string>>("provider_id")),
                 [](Store store, uint8_t key, std::string name, std::string prompt, std::optional<std::string> model,
                    std::optional<std::string> provider_id) -> Result<OrderedJson> {
                   // The argument reader already refuses numbers that do not fit uint8_t, such as
                   // 300; this check turns away 0 and 10 to 255.
                   if (key < 1 || key > 9) return fail("Action key must be between 1 and 9");
                   // The third member starts without a value because the command has no argument
                   // for it. A blank model or provider id is stored as none.
                   settings::PostProcessAction action{key, name, std::nullopt, prompt, optional_text(model),
                                                      optional_text(provider_id)};
                   // The search for a taken key happens inside the change, next to the insertion,
                   // so both see the same list and a key is not added twice.
                   auto saved = save_checked_settings_change(*store, [&](AppSettings& s) -> Refusal {
                     for (const auto& a : s.post_process_actions)
                       if (a.key == key) return fmt::format("Action with key {} already exists", key);
                     s.post_process_actions.push_back(action);
                     return std::nullopt;
                   });
                   if (!saved) return tl::unexpected(saved.error());
                   return settings::serialize_post_process_action(action);
                 }),
    sync_command("update_post_process_action",
                 params(state<SettingsStore>("settings"), arg<uint8_t>("key"), arg<std::string>("name"),
                        arg<std::string>("prompt"), arg<std::optional<std::string>>("model"),
                        arg<std::optional<std::string>>("provider_id")),
                 [](Store store, uint8_t key, std::string name, std::string prompt, std::optional<std::string> model,
                    std::optional<std::string> provider_id) -> Status {
                   return save_checked_settings_change(*store, [&](AppSettings& s) -> Refusal {
                     auto& actions = s.post_process_actions;
                     // The key identifies the action and is not changed here; moving an action to
                     // another key takes a deletion and an addition.
                     auto it = std::find_if(actions.begin(), actions.end(), [&](const auto& a) { return a.key == key; });
                     if (it == actions.end()) return action_not_found(key);
                     it->name = name;
                     it->prompt = prompt;
                     // Model and provider are replaced even when left out or blank, which clears
                     // the stored values. A page that wants to keep them must send them again.
                     it->model = optional_text(model);
                     it->provider_id = optional_text(provider_id);
                     return std::nullopt;
                   });
                 }),
    sync_command("delete_post_process_action", params(state<SettingsStore>("settings"), arg<uint8_t>("key")),
                 [](Store store, uint8_t key) -> Status {
                   return save_checked_settings_change(*store, [&](AppSettings& s) -> Refusal {
                     // std::erase_if returns how many entries it removed, so zero means that no
                     // action has this key.
                     if (std::erase_if(s.post_process_actions, [&](const auto& a) { return a.key == key; }) == 0)
                       return action_not_found(key);
                     return std::nullopt;
                   });
                 }),
  };
}

// The saved processing models, and the custom words.
std::vector<Command> saved_model_commands() {
  return {
    sync_command("add_saved_processing_model", returns<settings::SavedProcessingModel>(),
                 params(state<SettingsStore>("settings"), arg<std::string>("provider_id"),
                        arg<std::string>("model_id"), arg<std::string>("label")),
                 [](Store store, std::string provider_id, std::string model_id,
                    std::string label) -> Result<OrderedJson> {
                   // The id joins provider and model with a colon: "groq" and "m1" give "groq:m1".
                   // The delete command takes it apart again, so the two must agree on this form.
                   settings::SavedProcessingModel model{provider_id + ":" + model_id, provider_id, model_id, label};
                   auto saved = save_checked_settings_change(*store, [&](AppSettings& s) -> Refusal {
                     for (const auto& m : s.saved_processing_models)
                       if (m.id == model.id) return fmt::format("Model '{}' is already saved", label);
                     s.saved_processing_models.push_back(model);
                     return std::nullopt;
                   });
                   if (!saved) return tl::unexpected(saved.error());
                   return settings::serialize_saved_processing_model(model);
                 }),
    sync_command("delete_saved_processing_model", params(state<SettingsStore>("settings"), arg<std::string>("id")),
                 [](Store store, std::string id) -> Status {
                   return save_checked_settings_change(*store, [&](AppSettings& s) -> Refusal {
                     if (std::erase_if(s.saved_processing_models, [&](const auto& m) { return m.id == id; }) == 0)
                       return fmt::format("Saved model '{}' not found", id);
                     // Splits at the first colon, so a model name may contain colons itself:
                     // "groq:a:b" gives provider "groq" and model "a:b".
                     const size_t colon = id.find(':');
                     const std::string provider = id.substr(0, colon);
                     // Without a colon the whole id counts as the provider and there is no model,
                     // which matches only actions that have no model set.
                     const std::optional<std::string> model =
                         colon == std::string::npos ? std::nullopt : std::optional<std::string>(id.substr(colon + 1));
                     for (auto& action : s.post_process_actions) {
                       // Both parts must match: after "groq:m1" is deleted, an action using "groq"
                       // with "m2" keeps its settings.
                       if (action.provider_id == provider && action.model == model) {
                         // The action itself stays; it only loses its own model and provider, and
                         // both go together so that no half of the pair is left.
                         action.model.reset();
                         action.provider_id.reset();
                       }
                     }
                     return std::nullopt;
                   });
                 }),
    sync_command("update_custom_words",
                 params(app(), state<SettingsStore>("settings"), arg<std::vector<std::string>>("words")),
                 update_custom_words),
  };
}

}  // namespace

Status register_llm_config_commands(CommandTable& table) {
  // The groups are function names, so each list is built when the loop reaches it and its commands
  // can be moved into the table. The first refusal ends the registration; commands added before it
  // are not taken out here.
  for (auto group : {provider_commands, prompt_commands, action_commands, saved_model_commands})
    for (auto& command : group())
      if (auto added = table.add(std::move(command)); !added) return added;
  return ok();
}

}  // namespace quillora::commands
