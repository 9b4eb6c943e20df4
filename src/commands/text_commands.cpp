/*
 * Gives the pages access to the dictionary, the workspace words and the voice snippets. Dictionary
 * commands hand their arguments to the managed DictionaryManager and return its result. Snippet
 * changes go through edit_snippets, which runs a function from the text module on the stored list
 * inside one settings update, so reading, changing and saving belong together. Results that are
 * lists or records are turned into JSON by hand here.
 */
#include "commands/text_commands.h"

#include "commands/command.h"
#include "settings/settings_members.h"
#include "settings/settings_store.h"
#include "text/dictionary_manager.h"
#include "text/voice_snippets.h"

namespace quillora::commands {

// A voice snippet as a command argument; other members are ignored.
template <>
struct JsonReader<settings::VoiceSnippet> {
  // Reads the three members in order and stops at the first that is missing or of the wrong type,
  // so the error names one member at a time. The specialisation has to stand before its first use,
  // which is the batch argument of sync_workspace_voice_snippets below.
  static ReadResult<settings::VoiceSnippet> read(const Json& v) {
    auto record = RecordReader::open(v, "struct VoiceSnippet");
    if (!record) return read_error(std::move(record.error()));
    settings::VoiceSnippet out;
    if (auto e = record->required("id", out.id)) return read_error(std::move(*e));
    if (auto e = record->required("trigger", out.trigger)) return read_error(std::move(*e));
    if (auto e = record->required("expansion", out.expansion)) return read_error(std::move(*e));
    return out;
  }
};

namespace {

using settings::SettingsStore;
using settings::VoiceSnippet;
using text::DictionaryManager;

// Writes the same three keys that the reader above requires, so a snippet handed to a page can be
// sent back unchanged.
Json snippet_json(const VoiceSnippet& snippet) {
  return Json{{"id", snippet.id}, {"trigger", snippet.trigger}, {"expansion", snippet.expansion}};
}

Json snippets_json(const std::vector<VoiceSnippet>& snippets) {
  // Created as an array explicitly, so that no snippets gives [] and not null.
  Json out = Json::array();
  for (const auto& snippet : snippets) out.push_back(snippet_json(snippet));
  return out;
}

// Runs `edit` on the stored snippets inside one settings update; writes only when the
// edit succeeded. The edit's error, else the save's.
template <typename Edit>
Status edit_snippets(SettingsStore& store, Edit&& edit) {
  // The update only learns from the edit whether to write. The reason for a refusal is carried out
  // through this variable.
  Status outcome = ok();
  auto updated = store.update_settings_if([&](settings::AppSettings& s) {
    outcome = edit(s.voice_snippets);
    return outcome.has_value();
  });
  // Tested before `updated`, because after a refused edit the edit's own message is the useful
  // one. If the edit never ran, `outcome` is still ok and the update's error is returned.
  if (!outcome) return outcome;
  if (!updated) return tl::unexpected(updated.error());
  return ok();
}

}  // namespace

Status register_text_commands(CommandTable& table) {
  Command commands[] = {
      sync_command("get_dictionary", returns<std::vector<DescribedBy<&text::dictionary_entry_type_info>>>(),
                   params(state<DictionaryManager>("dictionary")),
                   [](std::shared_ptr<DictionaryManager> dictionary) -> Result<Json> {
                     // An empty dictionary is answered with an empty array, not null.
                     Json out = Json::array();
                     for (const auto& entry : dictionary->entries())
                       out.push_back(Json{{"from", entry.from}, {"to", entry.to}});
                     return out;
                   }),
      sync_command("add_dictionary_entry",
                   params(state<DictionaryManager>("dictionary"), arg<std::string>("from"), arg<std::string>("to")),
                   [](std::shared_ptr<DictionaryManager> dictionary, std::string from, std::string to) -> Status {
                     return dictionary->add_entry(from, to);
                   }),
      sync_command("remove_dictionary_entry", params(state<DictionaryManager>("dictionary"), arg<std::string>("from")),
                   [](std::shared_ptr<DictionaryManager> dictionary, std::string from) -> Status {
                     return dictionary->remove_entry(from);
                   }),
      sync_command("update_dictionary_entry",
                   params(state<DictionaryManager>("dictionary"), arg<std::string>("from"), arg<std::string>("to")),
                   [](std::shared_ptr<DictionaryManager> dictionary, std::string from, std::string to) -> Status {
                     return dictionary->update_entry(from, to);
                   }),
      sync_command("clear_dictionary", params(state<DictionaryManager>("dictionary")),
                   [](std::shared_ptr<DictionaryManager> dictionary) -> Status { return dictionary->clear(); }),
      sync_command("export_dictionary", params(state<DictionaryManager>("dictionary")),
                   [](std::shared_ptr<DictionaryManager> dictionary) -> Result<std::string> {
                     // The export travels as one string, the same form in which import_dictionary
                     // takes its `json` argument.
                     return dictionary->export_entries();
                   }),
      sync_command("import_dictionary",
                   params(state<DictionaryManager>("dictionary"), arg<std::string>("json"), arg<bool>("replace")),
                   [](std::shared_ptr<DictionaryManager> dictionary, std::string json, bool replace) -> Status {
                     return dictionary->import_entries(json, replace);
                   }),
      sync_command("sync_workspace_custom_words",
                   params(state<SettingsStore>("settings"), arg<std::vector<std::string>>("words")),
                   [](std::shared_ptr<SettingsStore> store, std::vector<std::string> words) -> Status {
                     // Cleaned before the update starts, so the edit only has to put the list in
                     // place. It replaces the stored words as a whole: a word from an earlier sync
                     // that is not in this list is gone.
                     auto cleaned = text::clean_workspace_words(words);
                     auto updated = store->update_settings(
                         [&](settings::AppSettings& s) { s.workspace_custom_words = std::move(cleaned); });
                     if (!updated) return tl::unexpected(updated.error());
                     return ok();
                   }),
      sync_command("get_voice_snippets", returns<std::vector<settings::VoiceSnippet>>(), params(state<SettingsStore>("settings")),
                   [](std::shared_ptr<SettingsStore> store) { return snippets_json(store->get_settings().voice_snippets); }),
      sync_command("add_voice_snippet", returns<settings::VoiceSnippet>(),
                   params(state<SettingsStore>("settings"), arg<std::string>("trigger"), arg<std::string>("expansion")),
                   [](std::shared_ptr<SettingsStore> store, std::string trigger, std::string expansion) -> Result<Json> {
                     // Filled inside the edit and read only after edit_snippets has succeeded, so
                     // a page never receives a snippet whose save failed.
                     VoiceSnippet added;
                     auto edited = edit_snippets(*store, [&](std::vector<VoiceSnippet>& snippets) -> Status {
                       auto snippet = text::add_voice_snippet(snippets, trigger, expansion);
                       // Leaving with the error here makes the edit refuse the write, and the same
                       // error becomes the command's answer.
                       if (!snippet) return tl::unexpected(snippet.error());
                       added = std::move(*snippet);
                       return ok();
                     });
                     if (!edited) return tl::unexpected(edited.error());
                     return snippet_json(added);
                   }),
      sync_command("remove_voice_snippet", params(state<SettingsStore>("settings"), arg<std::string>("id")),
                   [](std::shared_ptr<SettingsStore> store, std::string id) -> Status {
                     // The Status of the text function decides whether anything is written, so an
                     // id it refuses leaves the stored settings as they were.
                     return edit_snippets(*store, [&](std::vector<VoiceSnippet>& snippets) {
                       return text::remove_voice_snippet(snippets, id);
                     });
                   }),
      sync_command("update_voice_snippet",
                   params(state<SettingsStore>("settings"), arg<std::string>("id"), arg<std::string>("trigger"),
                          arg<std::string>("expansion")),
                   [](std::shared_ptr<SettingsStore> store, std::string id, std::string trigger,
                      std::string expansion) -> Status {
                     return edit_snippets(*store, [&](std::vector<VoiceSnippet>& snippets) {
                       return text::update_voice_snippet(snippets, id, trigger, expansion);
                     });
                   }),
      sync_command("sync_workspace_voice_snippets",
                   params(state<SettingsStore>("settings"),
                          arg<std::vector<VoiceSnippet>>("snippets", "array of VoiceSnippet")),
                   [](std::shared_ptr<SettingsStore> store, std::vector<VoiceSnippet> batch) -> Status {
                     // The whole batch is applied in a single update: either its result is saved
                     // in one write, or an error leaves the stored snippets untouched.
                     return edit_snippets(*store, [&](std::vector<VoiceSnippet>& snippets) {
                       return text::sync_workspace_voice_snippets(snippets, batch);
                     });
                   }),
  };
  // Each command is moved into the table, so the local array must not be used after this loop. A
  // refused command ends it early with the table's error.
  for (auto& command : commands)
    if (auto added = table.add(std::move(command)); !added) return added;
  return ok();
}

}  // namespace quillora::commands
