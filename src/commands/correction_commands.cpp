/*
 * Registers the commands that compare a transcript with its corrected form, count a correction
 * pair, report what was learned, and read, extend or clear the learned terms. The handlers hold no
 * state of their own: counts live in the CorrectionTracker, replacements in the DictionaryManager
 * and learned terms in custom_words of the settings. Handlers that change custom_words go through
 * the settings store's update calls and return a failed update as their error. Dictionary,
 * vocabulary store and glossary are looked up when a handler runs and may be absent.
 */
#include "commands/correction_commands.h"

#include "commands/command.h"
#include "settings/settings_store.h"
#include "text/correction_tracker.h"
#include "text/session_glossary.h"
#include "text/vocabulary_store.h"

namespace quillora::commands {

OrderedJson user_profile_json(const std::vector<std::string>& custom_words) {
  OrderedJson out = OrderedJson::object();
  out["learned_terms"] = custom_words;
  out["auto_synced_count"] = 0;
  return out;
}

// The field names have to match the keys user_profile_json writes, because the pages' typed client
// is generated from this description while the answer itself is plain JSON.
TypeRef user_profile_type_info(TypeCollection& types) {
  using namespace type_builders;
  return describe_type(
      types, {"UserProfile", "quillora::commands::UserProfile"}, {"src/commands/correction_commands.h", 22, 9},
      [] {
        return RecordDescription{
            {field("learned_terms", list(str()), " Words the model knows to look for (custom_words in settings)."),
             field("auto_synced_count", prim(Kind::Usize),
                   " How many of those were synced automatically from the dictionary.")}};
      },
      " The user's learned vocabulary profile.");
}

namespace {

using settings::AppSettings;
using settings::SettingsStore;
using text::CorrectionTracker;

// Drops the updated settings record and keeps only success or the error, for a command that
// answers nothing.
Status settings_saved(const Result<AppSettings>& updated) {
  if (!updated) return tl::unexpected(updated.error());
  return ok();
}

}  // namespace

Status register_correction_commands(CommandTable& table) {
  // The items of params stand in the order of the handler's parameters, so the two lists have to
  // be changed together.
  Command commands[] = {
      sync_command("analyze_correction",
                   doc(" Finds the word substitutions between a transcript and its correction.\n Records nothing."),
                   returns<std::vector<text::CorrectionSuggestion>>(),
                   params(app(), state<CorrectionTracker>("tracker"), arg<std::string>("original"),
                          arg<std::string>("corrected")),
                   [](std::shared_ptr<framework::App> app, std::shared_ptr<CorrectionTracker> tracker,
                      std::string original, std::string corrected) -> Result<OrderedJson> {
                     // A missing dictionary is passed on as a null pointer; the shared pointer
                     // held here keeps an existing one alive until the suggestions are built.
                     const auto dictionary = app->state<text::DictionaryManager>();
                     OrderedJson out = OrderedJson::array();
                     for (const auto& s : text::analyze_correction(*tracker, dictionary.get(), original, corrected))
                       out.push_back(text::suggestion_json(s));
                     return out;
                   }),
      sync_command("record_correction",
                   doc(" Counts a correction pair and returns the new count; an accepted one (addToDict) also becomes "
                       "one of the user's dictionary replacements."),
                   params(app(), state<CorrectionTracker>("tracker"), arg<std::string>("from"), arg<std::string>("to"),
                          arg<bool>("_add_to_dict")),
                   [](std::shared_ptr<framework::App> app, std::shared_ptr<CorrectionTracker> tracker, std::string from,
                      std::string to, bool accepted) -> Result<uint32_t> {
                     // The count comes first, so an error from the dictionary step below is
                     // returned with the pair already counted.
                     auto count = tracker->record(from, to);
                     if (!count || !accepted) return count;
                     // Accepted: the question promised "always", so the pair becomes one of
                     // the user's replacements.
                     auto dictionary = app->state<text::DictionaryManager>();
                     if (!dictionary) return fail("The dictionary is not available");
                     if (auto learned = text::learn_accepted_correction(*dictionary, from, to); !learned)
                       return tl::unexpected(learned.error());
                     return count;
                   }),
      sync_command("get_learning_stats", doc(" What has been learned from corrections."),
                   returns<text::LearningStats>(),
                   params(app(), state<CorrectionTracker>("tracker")),
                   [](std::shared_ptr<framework::App> app, std::shared_ptr<CorrectionTracker> tracker)
                       -> Result<OrderedJson> {
                     const auto dictionary = app->state<text::DictionaryManager>();
                     // Without a dictionary the statistics are still answered, with zero entries.
                     const size_t entries = dictionary ? dictionary->entries().size() : 0;
                     return text::learning_stats_json(text::learning_stats(*tracker, entries));
                   }),
      sync_command("get_user_profile", doc(" The learned terms."),
                   returns<&user_profile_type_info>(),
                   params(state<SettingsStore>("settings")),
                   [](std::shared_ptr<SettingsStore> store) -> Result<OrderedJson> {
                     return user_profile_json(store->get_settings().custom_words);
                   }),
      sync_command("sync_dictionary_to_profile",
                   doc(" Promotes dictionary names into `custom_words`.\n Returns how many were added."),
                   returns("usize"),
                   params(app(), state<SettingsStore>("settings")),
                   [](std::shared_ptr<framework::App> app, std::shared_ptr<SettingsStore> store) -> Result<uint64_t> {
                     const auto dictionary = app->state<text::DictionaryManager>();
                     // A missing dictionary counts as an empty one. The entries are copied before
                     // the settings update starts, so the callback works only on data at hand.
                     const auto entries = dictionary ? dictionary->entries() : std::vector<text::DictionaryEntry>{};
                     size_t added = 0;
                     // The callback leaves the number of new terms in added and returns whether
                     // there were any: two new names give 2 and true, none gives 0 and false,
                     // which tells the store that nothing changed.
                     auto updated = store->update_settings_if([&](AppSettings& s) {
                       added = text::sync_dictionary_terms(entries, s.custom_words);
                       return added > 0;
                     });
                     if (!updated) return tl::unexpected(updated.error());
                     return static_cast<uint64_t>(added);
                   }),
      sync_command("remove_profile_term", doc(" Removes a learned term."),
                   params(state<SettingsStore>("settings"), arg<std::string>("term")),
                   [](std::shared_ptr<SettingsStore> store, std::string term) -> Status {
                     return settings_saved(store->update_settings(
                         [&](AppSettings& s) { text::remove_profile_term(s.custom_words, term); }));
                   }),
      sync_command("clear_adaptive_learning", params(app(), state<SettingsStore>("settings")),
                   [](std::shared_ptr<framework::App> app, std::shared_ptr<SettingsStore> store) -> Status {
                     // Each of the three steps runs even when an earlier one failed, so one
                     // failing store does not keep the others from being cleared; outcome keeps
                     // the first error and later ones are dropped.
                     Status outcome = ok();
                     if (auto vocabulary = app->state<text::VocabularyStoreState>())
                       if (auto cleared = vocabulary->clear(); !cleared) outcome = cleared;
                     if (auto glossary = app->state<text::SessionGlossaryState>())
                       if (auto cleared = glossary->clear(); !cleared && outcome) outcome = cleared;
                     // Emptying the learned terms and turning the feature off go into one update,
                     // so they are saved together.
                     auto updated = store->update_settings([](AppSettings& s) {
                       s.custom_words.clear();
                       s.adaptive_vocabulary_enabled = false;
                     });
                     if (!updated && outcome) outcome = tl::unexpected(updated.error());
                     return outcome;
                   }),
  };
  // Stops at the first command the table refuses and returns that error. Commands are moved out of
  // the array, which is not used again.
  for (auto& command : commands)
    if (auto added = table.add(std::move(command)); !added) return added;
  return ok();
}

}  // namespace quillora::commands
