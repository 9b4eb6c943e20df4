/*
 * Exposes the transcription history to pages: reading, editing, audio import, reprocessing, totals
 * and export. Handlers receive the shared managers as parameters, pass the work to the history
 * layer and turn its results into JSON or text, returning errors unchanged for the most part.
 * Imports and reprocessing go through on_blocking_pool, as recognition can hold a thread for long.
 * A running import is listed in the shared AudioImportJobs, which is how a separate cancel command
 * reaches it. Post-processing reaches the language-model layer through LlmPostProcessor.
 */
#include "commands/history_commands.h"

#include <limits>
#include <vector>

#include "commands/command.h"
#include "core/async_runtime.h"
#include "framework/app_event_sink.h"
#include "core/page_events.h"
#include "history/audio_pieces.h"
#include "history/file_transcription.h"
#include "history/history_manager.h"
#include "history/history_names.h"
#include "history/post_process.h"
#include "llm/post_processing.h"
#include "platform/credential_store.h"
#include "settings/settings_store.h"
#include "transcription/transcription_manager.h"

namespace quillora::commands {

namespace {

using history::HistoryManager;
using settings::SettingsStore;
using transcription::TranscriptionManager;

// The post-processing actions of history run through the language-model layer.
class LlmPostProcessor final : public history::PostProcessor {
 public:
  // events_ is built from the member app_, not from the parameter, which has been moved from by
  // then. This relies on app_ being declared before events_, because members are initialized in
  // order of declaration.
  explicit LlmPostProcessor(std::shared_ptr<framework::App> app) : app_(std::move(app)), events_(app_) {}
  std::optional<std::string> process(const settings::AppSettings& settings, std::string_view text,
                                     const settings::PostProcessAction& action) override {
    // Held for the whole call: env carries only a raw pointer to the store, and this shared
    // pointer keeps it alive until process_action returns.
    auto credentials = app_->state<platform::CredentialStore>();
    llm::LlmEnvironment env;
    env.credentials = credentials.get();
    env.events = &events_;
    // The prompt, model and provider come from the action, while the settings are passed along
    // whole.
    return llm::process_action(settings, text, action.prompt, env, action.model, action.provider_id);
  }

 private:
  // Must stay above events_, whose construction reads it.
  std::shared_ptr<framework::App> app_;
  framework::AppEventSink events_;
};

// Runs `fn` on the runtime's pool for blocking work and waits for it; without a
// registered runtime it runs on the calling task.
template <typename F>
auto on_blocking_pool(const std::shared_ptr<framework::App>& app, F fn) -> decltype(fn()) {
  // A null app is treated like an absent runtime, and `fn` then runs right here. The local pointer
  // also keeps the runtime alive during the wait.
  auto runtime = app ? app->state<AsyncRuntime>() : nullptr;
  if (!runtime) return fn();
  try {
    // The wait on get() is what allows callers to capture locals by reference in `fn`; without it
    // they could be gone while the pool still uses them.
    return runtime->submit_blocking(std::move(fn)).get();
  } catch (const std::exception& e) {
    // An exception from the submission or from get() becomes an error, so `fn` has to return a
    // type that fail() converts to, such as Result or Status. On the path without a runtime,
    // exceptions are not caught.
    return fail(std::string("Task cancelled: ") + e.what());
  }
}

Result<history::AudioTranscriptionDetail> import_file(const std::shared_ptr<framework::App>& app,
                                                      const HistoryManager& history,
                                                      const std::shared_ptr<TranscriptionManager>& engine,
                                                      std::string_view path, bool detailed) {
  // The whole import runs on the blocking pool: reading a long file is blocking work too.
  auto handle = history::AudioImportJobs::begin(history::AudioImportJobs::shared());
  const uint64_t id = handle.job().id;
  const std::shared_ptr<EventSink> events = std::make_shared<framework::AppEventSink>(app);
  history::ImportControl control;
  control.stop = &handle.job().stop;
  // Captures its own copy of the path and a share of the event sink, so it does not depend on the
  // caller's string_view. Each event carries the job id, which is the value cancel_audio_import
  // expects.
  control.progress = [events, id, page_path = std::string(path)](const history::PieceProgress& at) {
    events->emit(page_events::kAudioImportProgress, {id, page_path, "file", "transcribing", at.done_ms, at.total_ms});
  };
  // Capturing everything by reference works only because on_blocking_pool returns after the work
  // has ended; `control`, `handle` and `path` all live in this frame.
  return on_blocking_pool(app, [&]() -> Result<history::AudioTranscriptionDetail> {
    return history::import_audio_file(
        history, path, history::engine_ready(*engine),
        [&engine](std::span<const float> piece, speech::StopSignal* stop) {
          // Hands on the stop signal received for the piece, so a cancel reaches the recognition
          // and not just the gap between two pieces. No language or other override is given: the
          // second argument is left empty.
          return engine->recognize_in_turn(piece, std::nullopt, transcription::TranscribeCaller::FileImport, stop);
        },
        detailed, control);
  });
}

// Reading the history.
std::vector<Command> reading_commands() {
  return {
    async_command("get_history_entries", returns<std::vector<history::HistoryEntry>>(), params(state<HistoryManager>("history")),
                  [](std::shared_ptr<HistoryManager> history) -> Result<OrderedJson> {
                    // Texts are cut to kListedTextChars to keep the list small; get_history_entry
                    // delivers the whole text.
                    auto entries = history->list_entries(nullptr, history::kListedTextChars);
                    if (!entries) return tl::unexpected(entries.error());
                    return history::to_json(std::move(*entries));
                  }),
    // [entries, more, unreadable]: the page after the entry (beforeTimestamp, beforeId)
    // when both are given, of the entries holding `search` when it is not empty.
    async_command("get_history_entries_paginated", returns("[array of HistoryEntry, boolean, u64]"),
                  params(state<HistoryManager>("history"), arg<uint64_t>("limit", "usize"),
                         arg<uint64_t>("offset", "usize"),
                         arg<std::optional<int64_t>>("before_timestamp"), arg<std::optional<int64_t>>("before_id"),
                         arg<std::optional<std::string>>("search")),
                  [](std::shared_ptr<HistoryManager> history, uint64_t limit, uint64_t offset,
                     std::optional<int64_t> before_timestamp, std::optional<int64_t> before_id,
                     std::optional<std::string> search) -> Result<OrderedJson> {
                    // A missing search becomes an empty string, which means no filter. The cursor
                    // starts out empty and by_rows false; the lines below change at most one of
                    // them.
                    history::HistoryPageQuery query{limit, offset, std::nullopt, search.value_or(""), false};
                    // The cursor needs both halves: a timestamp without an id is ignored and the
                    // query falls back to the offset. With both given, by_rows stays false even
                    // for an offset of 100; with no cursor, offset 0 also leaves it false and
                    // offset 100 sets it.
                    if (before_timestamp && before_id) query.before = history::HistoryCursor{*before_timestamp, *before_id};
                    // A client that pages by offset gets pages of rows, so its pages never overlap.
                    else query.by_rows = offset > 0;
                    auto page = history->list_page(query);
                    if (!page) return tl::unexpected(page.error());
                    // Only the entries are moved out of the page, so `more` and `unreadable` are
                    // still valid to read in the same expression.
                    return OrderedJson::array({history::to_json(std::move(page->entries)), page->more, page->unreadable});
                  }),
    // One entry whole (list answers cut long texts); null when there is none.
    async_command("get_history_entry", returns<std::optional<history::HistoryEntry>>(),
                  params(state<HistoryManager>("history"), arg<int64_t>("id")),
                  [](std::shared_ptr<HistoryManager> history, int64_t id) -> Result<OrderedJson> {
                    auto entry = history->get_entry_by_id(id);
                    if (!entry) return tl::unexpected(entry.error());
                    // Two layers are taken apart here: a failed lookup has already returned as an
                    // error, while a lookup that found nothing is a success and answers JSON null.
                    return *entry ? history::to_json(std::move(**entry)) : OrderedJson();
                  }),
  };
}

// Changing and removing entries, and what post-processing did to them.
std::vector<Command> editing_commands() {
  return {
    async_command("toggle_history_entry_saved", params(state<HistoryManager>("history"), arg<int64_t>("id")),
                  [](std::shared_ptr<HistoryManager> history, int64_t id) -> Status {
                    return history->toggle_saved(id);
                  }),
    async_command("get_audio_file_path", params(state<HistoryManager>("history"), arg<std::string>("file_name")),
                  [](std::shared_ptr<HistoryManager> history, std::string file_name) -> Result<std::string> {
                    auto path = history->recording_path(file_name);
                    if (!path) return tl::unexpected(path.error());
                    return path->string();
                  }),
    async_command("delete_history_entry", params(state<HistoryManager>("history"), arg<int64_t>("id")),
                  [](std::shared_ptr<HistoryManager> history, int64_t id) -> Status {
                    return history->delete_entry(id);
                  }),
    async_command("clear_all_history", params(state<HistoryManager>("history")),
                  [](std::shared_ptr<HistoryManager> history) -> Status { return history->clear_all(); }),
    async_command("update_recording_retention_period",
                  params(state<HistoryManager>("history"), state<SettingsStore>("settings"),
                         arg<std::string>("period")),
                  [](std::shared_ptr<HistoryManager> history, std::shared_ptr<SettingsStore> store,
                     std::string period) -> Status {
                    // Parsed before anything is written, so an unknown period leaves the settings
                    // as they were.
                    auto parsed = history::parse_retention_period(period);
                    if (!parsed) return fail("Invalid retention period: " + period);
                    // The new period must be stored first, since apply_stored_retention takes no
                    // period and works from the stored one. In the other order the cleanup would
                    // follow the old period.
                    auto updated = store->update_settings(
                        [&](settings::AppSettings& s) { s.recording_retention_period = *parsed; });
                    if (!updated) return tl::unexpected(updated.error());
                    auto cleaned = history->apply_stored_retention();
                    // An error here concerns the cleanup alone; the new period has been saved by
                    // this point and is not rolled back.
                    if (!cleaned) return tl::unexpected(cleaned.error());
                    return ok();
                  }),
    async_command("update_history_entry_text", doc(" Replaces the text of an entry after a manual edit."),
                  params(state<HistoryManager>("history"), arg<int64_t>("id"), arg<std::string>("new_text")),
                  [](std::shared_ptr<HistoryManager> history, int64_t id, std::string new_text) -> Status {
                    return history->update_transcription_text(id, new_text, std::nullopt, std::nullopt);
                  }),
    async_command("apply_history_post_process_action",
                  params(app(), state<HistoryManager>("history"), state<SettingsStore>("settings"),
                         arg<int64_t>("id"), arg<uint8_t>("action_key")),
                  [](std::shared_ptr<framework::App> app, std::shared_ptr<HistoryManager> history,
                     std::shared_ptr<SettingsStore> store, int64_t id, uint8_t action_key) -> Result<std::string> {
                    // Lives on the stack for this one action. The history layer gets only a
                    // pointer to it, which is valid until the call below returns.
                    LlmPostProcessor processor(app);
                    return history::apply_post_process_action(*history, store->get_settings(), id, action_key,
                                                              &processor);
                  }),
    async_command("clear_history_post_process_action", params(state<HistoryManager>("history"), arg<int64_t>("id")),
                  [](std::shared_ptr<HistoryManager> history, int64_t id) -> Status {
                    return history->clear_post_processed_text(id);
                  }),
  };
}

// Transcribing audio files into the history, reprocessing, the totals and the export.
std::vector<Command> file_commands() {
  return {
    async_command("transcribe_audio_file",
                  params(app(), state<HistoryManager>("history"), state<TranscriptionManager>("transcription"),
                         arg<std::string>("path")),
                  [](std::shared_ptr<framework::App> app, std::shared_ptr<HistoryManager> history,
                     std::shared_ptr<TranscriptionManager> engine, std::string path) -> Result<std::string> {
                    // The same import as the detailed command, with the flag off; the page gets
                    // just the text, and errors are identical in both.
                    auto detail = import_file(app, *history, engine, path, false);
                    if (!detail) return tl::unexpected(detail.error());
                    return std::move(detail->text);
                  }),
    async_command("transcribe_audio_file_detailed", returns<&history::audio_transcription_detail_type_info>(),
                  params(app(), state<HistoryManager>("history"), state<TranscriptionManager>("transcription"),
                         arg<std::string>("path")),
                  [](std::shared_ptr<framework::App> app, std::shared_ptr<HistoryManager> history,
                     std::shared_ptr<TranscriptionManager> engine, std::string path) -> Result<OrderedJson> {
                    auto detail = import_file(app, *history, engine, path, true);
                    if (!detail) return tl::unexpected(detail.error());
                    return history::to_json(*detail);
                  }),
    // Stops audio import `id` within moments, the recognition it runs or waits for
    // included (the import then answers "Audio import cancelled"); false when none such runs.
    sync_command("cancel_audio_import", params(arg<uint64_t>("id")),
                 [](uint64_t id) { return history::AudioImportJobs::shared()->cancel(id); }),
    async_command("reprocess_history_entry",
                  params(app(), state<HistoryManager>("history"), state<TranscriptionManager>("transcription"),
                         arg<int64_t>("id"), arg<std::string>("model_id")),
                  [](std::shared_ptr<framework::App> app, std::shared_ptr<HistoryManager> history,
                     std::shared_ptr<TranscriptionManager> engine, int64_t id,
                     std::string model_id) -> Result<std::string> {
                    // The model loads and the recognition block: all of it on the blocking pool.
                    return on_blocking_pool(app, [history, engine, id, model_id]() -> Result<std::string> {
                      return history::reprocess_entry(*history, *engine, id, model_id);
                    });
                  }),
    async_command("get_history_stats", returns<&history::history_stats_type_info>(), params(state<HistoryManager>("history")),
                  [](std::shared_ptr<HistoryManager> history) -> Result<OrderedJson> {
                    auto stats = history->stats();
                    if (!stats) return tl::unexpected(stats.error());
                    return history::to_json(*stats);
                  }),
    async_command("export_history_entries", params(state<HistoryManager>("history"), arg<std::string>("format")),
                  [](std::shared_ptr<HistoryManager> history, std::string format) -> Result<std::string> {
                    // The format is checked before the first row is read, so an unknown one costs
                    // no walk through the history.
                    auto as = history::history_export_format(format);
                    if (!as) return tl::unexpected(as.error());
                    // Rows are written out as they are read: only the document is held.
                    history::HistoryExportWriter writer(*as);
                    // Each entry is moved into the writer, which must therefore be created before
                    // the walk and finished after it.
                    auto walked = history->for_each_entry([&](history::HistoryEntry& e) { writer.add(std::move(e)); });
                    // A walk that breaks off returns its error and the partly built document is
                    // dropped, so a page does not receive a shortened export as if it were
                    // complete.
                    if (!walked) return tl::unexpected(walked.error());
                    return writer.finish();
                  }),
  };
}

}  // namespace

Status register_history_commands(CommandTable& table) {
  // The groups are plain functions of one type, which is what lets them stand in a braced list; a
  // new group needs the same signature and an entry here, or its commands are never registered.
  // Each list is built just before it is added, and the first refusal ends the registration with
  // the earlier commands still in the table.
  for (auto group : {reading_commands, editing_commands, file_commands})
    for (auto& command : group())
      if (auto added = table.add(std::move(command)); !added) return added;
  return ok();
}

}  // namespace quillora::commands
