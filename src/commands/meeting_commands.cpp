/*
 * Gives the page its commands over stored meetings, from simple calls into the MeetingManager to
 * language-model jobs and the import of an audio file. The commands are built in four groups that
 * register_meeting_commands adds to the table. Model jobs go to the runtime's blocking pool and
 * read the settings there. The import takes the longest path: one job handle supplies the stop
 * flag, an ImportReport carries it and the progress events, and import_steps packs recognition and
 * diarization as callbacks for import_audio_to_meeting. The active meeting is shared state, which
 * deleting a meeting can also clear.
 */
#include "commands/meeting_commands.h"

#include <vector>

#include "commands/command.h"
#include "commands/document_llm.h"
#include "platform/process_list.h"
#include "meetings/dictation_actions.h"
#include "meetings/documents.h"
#include "meetings/stores.h"
#include "meetings/audio_import.h"
#include "core/async_runtime.h"
#include "core/page_events.h"
#include "framework/app_event_sink.h"
#include "history/audio_import.h"
#include "history/audio_pieces.h"
#include "speech/onnx_session.h"
#include "speech/sortformer_diarizer.h"
#include "transcription/transcription_manager.h"
#include "meetings/weekly_report.h"
#include "core/clock.h"
#include "framework/app.h"
#include "history/history_manager.h"
#include "settings/settings_store.h"
#include "text/custom_words.h"
#include "text/dictionary_manager.h"

namespace quillora::commands {

using meetings::MeetingEntry;
using meetings::MeetingManager;

namespace {
using Manager = std::shared_ptr<MeetingManager>;

// Builds the command for a task whose result is one text. Summary, actions and title differ just
// in the name and the DocumentTask captured here, so another such task needs one more line in
// report_commands.
Command meeting_task(std::string name, meetings::DocumentTask task) {
  return async_command(std::move(name), params(app(), state<MeetingManager>("meetings"), arg<int64_t>("id")),
                       [task](std::shared_ptr<framework::App> app, Manager meetings, int64_t id) -> Result<std::string> {
                         // App and manager are captured as shared pointers by value, which keeps
                         // both alive while the job runs. Settings and process action are looked
                         // up inside the job, so they are those in force when it runs, not when
                         // the page asked.
                         return on_blocking_pool_text(app, [app, meetings, id, task] {
                           return meetings::run_meeting_task(*meetings, id, task, document_settings(app),
                                                             document_process_action(app));
                         });
                       });
}
// Runs `fn` on the runtime's pool for blocking work (on the calling task without a
// runtime); an abnormal end becomes `prefix` + its text.
template <typename T>
Result<T> blocking_job(const std::shared_ptr<framework::App>& app, std::function<Result<T>()> fn,
                       std::string_view prefix) {
  // A failure that fn returns passes through with its text unchanged; the prefix marks just what
  // was thrown.
  auto runtime = app->state<AsyncRuntime>();
  try {
    if (!runtime) return fn();
    // get() holds the calling task until the job is done and rethrows what the job threw, which is
    // why one catch covers the pooled and the inline run alike.
    return runtime->submit_blocking(std::move(fn)).get();
  } catch (const std::exception& e) {
    return fail(std::string(prefix) + e.what());
  }
}

// What the two passes over an import's file share: its stop flag and its progress.
struct ImportReport {
  // Borrowed from the handle in transcribe_audio_to_meeting, so copies of this report must not be
  // used after that handle is gone; copying the report does not extend the job's life.
  history::AudioImportJobs::Job* job = nullptr;
  // Shared because the report is copied into the step callbacks, which then emit through the same
  // sink.
  std::shared_ptr<EventSink> events;
  std::string path;  // as the page gave it

  // Const so that the copies held by the non-mutable step lambdas can call it. The job id goes
  // along so that a listener can tell one import's events from another's.
  void operator()(std::string_view stage, const history::PieceProgress& at) const {
    events->emit(page_events::kAudioImportProgress,
                 {job->id, path, "meeting", std::string(stage), at.done_ms, at.total_ms});
  }
};

// The piece of audio the diarization reads at a time.
constexpr size_t kDiarizationReadSamples = 30 * 16000;

// Works out who speaks when by streaming the file through the diarizer, so that the samples are
// held one piece at a time and not as a whole recording. The reader's errors go back as they are,
// those of the diarizer get a prefix; an error or a stop gives up the result as a whole, with no
// partial list of turns.
Result<std::vector<meetings::SpeakerTurn>> diarize_file(const std::filesystem::path& audio,
                                                        const std::filesystem::path& model, const ImportReport& report) {
  auto reader = history::AudioPieceReader::open(audio);
  if (!reader) return tl::unexpected(reader.error());
  auto diarizer = speech::SortformerDiarizer::open(model);
  if (!diarizer) return fail("Diarization failed: " + diarizer.error().message);
  speech::StreamingDiarization run(*diarizer);
  // Whole milliseconds, with 0.5 added so that the cast rounds instead of cutting: 12.3456 s gives
  // 12345.6 + 0.5 = 12346.1, stored as 12346.
  history::PieceProgress at{0, static_cast<uint64_t>(reader->duration_secs() * 1000.0 + 0.5)};
  // Reported at zero before the first read, so the page can show the new stage while the first
  // piece is still being worked on.
  report("diarizing", at);
  std::vector<float> piece;
  // clear() keeps the capacity, so this one buffer serves the reads that follow.
  piece.reserve(kDiarizationReadSamples + 4096);
  uint64_t done = 0;
  while (!reader->finished()) {
    // Looked at once per piece: a cancel that comes during a piece takes effect when that piece
    // has been fed, so it can wait for the work on about 30 s of audio.
    if (report.job->stop.stopped()) return fail(std::string(history::kImportCancelled));
    // Emptied so that piece holds just the coming read; leftovers would be fed to the diarizer
    // twice and counted twice in done.
    piece.clear();
    if (auto read = reader->read(piece, kDiarizationReadSamples); !read) return tl::unexpected(read.error());
    if (auto fed = run.feed(piece); !fed) return fail("Diarization failed: " + fed.error().message);
    // Counts what the read really gave, which at the end of the file can be less than was asked
    // for.
    done += piece.size();
    // 16 samples make a millisecond, so a full piece of 480000 adds 30000. For a file of 70 s the
    // reports go 30000, 60000, 70000; the cap keeps done from passing a total that was worked out
    // separately from the duration.
    at.done_ms = std::min<uint64_t>(done / 16, at.total_ms);
    report("diarizing", at);
  }
  // Must follow the last feed: the segments are taken from here, and none are read while pieces
  // are still going in.
  auto segments = run.finish();
  if (!segments) return fail("Diarization failed: " + segments.error().message);
  std::vector<meetings::SpeakerTurn> turns;
  for (const auto& s : *segments) turns.push_back({s.speaker, s.start, s.end});
  return turns;
}

// The callbacks hold copies of the pointers they need, so the returned steps stay usable after
// this function's arguments are gone. The job behind report is the exception: it is borrowed and
// must outlive the steps. data_dir and its error text are left for the caller to fill in.
meetings::AudioImportSteps import_steps(const std::shared_ptr<framework::App>& app,
                                        std::shared_ptr<transcription::TranscriptionManager> engine,
                                        const ImportReport& report) {
  meetings::AudioImportSteps steps;
  steps.validate = [](std::string_view path) { return history::validate_audio_import_path(path); };
  steps.transcribe = [app, engine, report](const std::filesystem::path& audio) -> Result<meetings::RecognizedAudio> {
    auto output = blocking_job<transcription::TranscriptionOutput>(
        app,
        [engine, audio, report]() -> Result<transcription::TranscriptionOutput> {
          // Opened inside the job, so that with a runtime the file access stays off the calling
          // task as well. A file that cannot be opened gives the reader's own error.
          auto reader = history::AudioPieceReader::open(audio);
          if (!reader) return tl::unexpected(reader.error());
          // Both callbacks refer to engine and report inside the job's closure, which lives until
          // this call returns. The stop flag goes in by address, so it is the job's own flag that
          // is watched and not a copy.
          return history::recognize_in_pieces(
              *reader,
              [&engine](std::span<const float> piece, speech::StopSignal* stop) {
                return engine->recognize_in_turn(piece, std::nullopt, transcription::TranscribeCaller::MeetingImport,
                                                 stop);
              },
              {}, [&report](const history::PieceProgress& at) { report("transcribing", at); }, &report.job->stop);
        },
        "Transcription task cancelled: ");
    if (!output) return tl::unexpected(output.error());
    meetings::RecognizedAudio recognized{std::move(output->text), std::nullopt};
    // Missing segments stay nullopt, while an empty list becomes a present but empty one, so the
    // importer can tell the two apart.
    if (output->segments) {
      recognized.segments.emplace();
      // Moves the texts out of output, which is not read again afterwards.
      for (auto& s : *output->segments) recognized.segments->push_back({std::move(s.text), s.start, s.end});
    }
    return recognized;
  };
  steps.diarize = [app, report](const std::filesystem::path& audio,
                                const std::filesystem::path& model) -> Result<std::vector<meetings::SpeakerTurn>> {
    // The result type has to be spelled out: blocking_job takes a std::function, and the compiler
    // cannot deduce T from a lambda.
    return blocking_job<std::vector<meetings::SpeakerTurn>>(
        app, [audio, model, report] { return diarize_file(audio, model, report); }, "Diarization task cancelled: ");
  };
  // A source managed by the application (tests serve their own) replaces the build's.
  auto source = app->state<meetings::DiarizationModelSource>();
  // Chosen once per import and copied into the steps, so a source registered later counts from the
  // next import on.
  steps.model = source ? *source : meetings::default_diarization_model_source();
  return steps;
}

// Reading the meetings.
std::vector<Command> reading_commands() {
  // Commands in a braced list are copied into the vector, as an initializer list cannot be moved
  // from; what their lambdas capture therefore has to be copyable. The same holds for the other
  // three builders.
  return {
    // Texts and segments cut as history's lists are; get_meeting reads one whole.
    async_command("get_meetings", params(state<MeetingManager>("meetings")),
                  [](Manager meetings) -> Result<std::vector<MeetingEntry>> { return meetings->list_meetings(); }),
    // [entries, more, unreadable]: the page after the meeting (afterArchived,
    // afterPinned, afterUpdatedAt, afterId) when all four are given, of the meetings
    // `search` finds when it is not empty; each with its segments, cut as the list's.
    async_command("get_meetings_paginated", returns("[array of MeetingEntry, boolean, u64]"),
                  params(state<MeetingManager>("meetings"), arg<uint64_t>("limit", "usize"),
                         arg<std::optional<bool>>("after_archived"), arg<std::optional<bool>>("after_pinned"),
                         arg<std::optional<int64_t>>("after_updated_at"), arg<std::optional<int64_t>>("after_id"),
                         arg<std::optional<std::string>>("search")),
                  [](Manager store, uint64_t limit, std::optional<bool> archived, std::optional<bool> pinned,
                     std::optional<int64_t> updated_at, std::optional<int64_t> after_id,
                     std::optional<std::string> search) -> Result<OrderedJson> {
                    // A missing search is turned into the empty text here, so the store sees one
                    // form of "no search" and not two.
                    auto page = store->list_meetings_page(
                        {limit, meetings::list_cursor(archived, pinned, updated_at, after_id), search.value_or("")});
                    if (!page) return tl::unexpected(page.error());
                    OrderedJson entries = OrderedJson::array();
                    for (const MeetingEntry& meeting : page->entries) entries.push_back(meetings::to_json(meeting));
                    // The places of this array have to match the type text given to returns()
                    // above; a change to one needs the same change to the other.
                    return OrderedJson::array({std::move(entries), page->more, page->unreadable});
                  }),
    async_command("get_meeting", doc(" One meeting whole with all its segments (lists cut long texts and segments)."),
                  params(state<MeetingManager>("meetings"), arg<int64_t>("id")),
                  [](Manager meetings, int64_t id) -> Result<MeetingEntry> {
                    auto meeting = meetings->find_meeting(id);
                    // Two layers to take apart: the outer result fails when the lookup itself
                    // failed, and its error is passed on; the inner optional is empty when the
                    // lookup worked but found no meeting, which needs an error text of its own.
                    if (!meeting) return tl::unexpected(meeting.error());
                    if (!*meeting) return fail(std::string(meetings::kMeetingNotFound));
                    // Moves the entry out of the optional inside the result, which spares a copy
                    // of a whole transcript with its segments.
                    return std::move(**meeting);
                  }),
  };
}

// Creating, changing and removing meetings.
std::vector<Command> editing_commands() {
  // Thin calls into the manager, whose result goes back to the page unchanged; delete_meeting
  // alone also touches state outside the store.
  return {
    async_command("create_meeting",
                  params(state<MeetingManager>("meetings"), arg<std::string>("title"), arg<std::string>("app_name")),
                  [](Manager meetings, std::string title, std::string app_name) -> Result<MeetingEntry> {
                    return meetings->create_meeting(title, app_name);
                  }),
    async_command("duplicate_meeting", params(state<MeetingManager>("meetings"), arg<int64_t>("id")),
                  [](Manager meetings, int64_t id) -> Result<MeetingEntry> { return meetings->duplicate_meeting(id); }),
    async_command("update_meeting",
                  params(state<MeetingManager>("meetings"), arg<int64_t>("id"), arg<std::string>("title"),
                         arg<std::string>("transcript")),
                  [](Manager meetings, int64_t id, std::string title, std::string transcript) -> Status {
                    return meetings->update_meeting(id, title, transcript);
                  }),
    async_command("set_meeting_pinned",
                  params(state<MeetingManager>("meetings"), arg<int64_t>("id"), arg<bool>("pinned")),
                  [](Manager meetings, int64_t id, bool pinned) -> Status { return meetings->set_pinned(id, pinned); }),
    async_command("set_meeting_archived",
                  params(state<MeetingManager>("meetings"), arg<int64_t>("id"), arg<bool>("archived")),
                  [](Manager meetings, int64_t id, bool archived) -> Status {
                    return meetings->set_archived(id, archived);
                  }),
    async_command("set_meeting_category",
                  params(state<MeetingManager>("meetings"), arg<int64_t>("id"), arg<std::string>("category")),
                  [](Manager meetings, int64_t id, std::string category) -> Status {
                    return meetings->set_category(id, category);
                  }),
    async_command("delete_meeting", params(state<MeetingManager>("meetings"), arg<int64_t>("id")),
                  [](Manager meetings, int64_t id) -> Status {
                    // The active meeting is looked at after the delete has succeeded, so a failed
                    // delete leaves it as it was. The id goes along so that deleting meeting 7
                    // while meeting 3 is active leaves 3 in place.
                    auto deleted = meetings->delete_meeting(id);
                    // Dictations must not go on into a meeting that no longer exists.
                    if (deleted) meetings::clear_active_if(meetings::active_meeting(), id);
                    return deleted;
                  }),
  };
}

// Search, export, chapter titles and the weekly report.
std::vector<Command> report_commands() {
  return {
    async_command("search_meetings", params(state<MeetingManager>("meetings"), arg<std::string>("query")),
                  [](Manager meetings, std::string query) -> Result<std::vector<MeetingEntry>> {
                    return meetings->search_meetings(query);
                  }),
    async_command("export_meeting",
                  params(state<MeetingManager>("meetings"), arg<int64_t>("id"), arg<std::string>("format")),
                  [](Manager meetings, int64_t id, std::string format) -> Result<std::string> {
                    // The format is checked before the store is read, so an unknown one fails
                    // without loading a meeting.
                    auto as = meetings::document_format(format);
                    if (!as) return tl::unexpected(as.error());
                    auto meeting = meetings->find_meeting(id);
                    if (!meeting) return tl::unexpected(meeting.error());
                    if (!*meeting) return fail(std::string(meetings::kMeetingNotFound));
                    return meetings::export_meeting_text(**meeting, *as);
                  }),
    meeting_task("summarize_meeting", meetings::DocumentTask::Summary),
    meeting_task("extract_meeting_actions", meetings::DocumentTask::Actions),
    meeting_task("generate_meeting_title", meetings::DocumentTask::Title),
    async_command("generate_meeting_chapter_titles",
                  params(app(), state<MeetingManager>("meetings"), arg<int64_t>("id")),
                  [](std::shared_ptr<framework::App> app, Manager meetings,
                     int64_t id) -> Result<std::vector<std::string>> {
                    // Same path as in meeting_task, but through the list variant, since the result
                    // is a list of titles and not one text.
                    return on_blocking_pool_list(app, [app, meetings, id] {
                      return meetings::generate_meeting_chapter_titles(*meetings, id, document_settings(app),
                                                                       document_process_action(app));
                    });
                  }),
    async_command("get_weekly_report", returns<&meetings::weekly_report_type_info>(),
                  params(app(), state<history::HistoryManager>("history")),
                  [](std::shared_ptr<framework::App> app,
                     std::shared_ptr<history::HistoryManager> history) -> Result<meetings::WeeklyReport> {
                    // The history manager is a declared parameter, the other sources are optional:
                    // without a settings store, correction counts or a dictionary, the inputs
                    // concerned keep their defaults and the report is still built.
                    meetings::WeeklyReportInputs inputs;
                    inputs.history_db = history->db_path();
                    // Whole seconds by integer division: 1700000000999 ms becomes 1700000000.
                    inputs.now_secs = system_clock().now_ms() / 1000;
                    auto store = app->state<settings::SettingsStore>();
                    // Without a store, default settings stand in, so profile_terms below is then
                    // counted over the defaults.
                    const settings::AppSettings settings = store ? store->get_settings() : settings::AppSettings{};
                    if (auto corrections = app->state<meetings::CorrectionCountsPort>())
                      inputs.correction_counts = corrections->correction_counts();
                    inputs.profile_terms = text::merged_custom_words(settings).size();
                    if (auto dictionary = app->state<text::DictionaryManager>())
                      inputs.dictionary_entries = dictionary->entries().size();
                    return meetings::build_weekly_report(inputs);
                  }),
  };
}

// Meetings from audio files, and the active meeting.
std::vector<Command> active_meeting_commands() {
  return {
    async_command("transcribe_audio_to_meeting", doc(" Creates a new meeting with speakers from a WAV file."),
                  params(app(), state<MeetingManager>("meetings"),
                         state<transcription::TranscriptionManager>("transcription"), arg<std::string>("path")),
                  [](std::shared_ptr<framework::App> app, Manager meetings,
                     std::shared_ptr<transcription::TranscriptionManager> engine,
                     std::string path) -> Result<MeetingEntry> {
                    // Declared first so that it is destroyed last: report and steps hold a pointer
                    // to its job and have to go before it.
                    auto handle = history::AudioImportJobs::begin(history::AudioImportJobs::shared());
                    const ImportReport report{&handle.job(), std::make_shared<framework::AppEventSink>(app), path};
                    auto steps = import_steps(app, std::move(engine), report);
                    // The folder meetings.db lives in: the application data directory.
                    steps.data_dir = meetings->db_path().parent_path();
                    steps.data_dir_error = "no application data directory";
                    auto meeting = meetings::import_audio_to_meeting(*meetings, path, steps);
                    // Runs after a failed import as well. By now the readers and the diarizer,
                    // being locals of steps that have returned, are destroyed, so the memory they
                    // freed can be given back.
                    speech::release_freed_heap();
                    return meeting;
                  }),
    async_command("detect_active_meeting_app", doc(" The name of a running meeting application, or null."),
                  params(app()),
                  [](std::shared_ptr<framework::App> app) -> std::optional<std::string> {
                    return meetings::detect_meeting_app(app->state<platform::ProcessList>());
                  }),
    async_command("close_meeting", doc(" Forgets the active meeting."),
                  params(), [] { meetings::set_active(meetings::active_meeting(), std::nullopt); }),
    async_command("set_active_meeting", params(arg<std::optional<int64_t>>("id")),
                  [](std::optional<int64_t> id) { meetings::set_active(meetings::active_meeting(), id); }),
  };
}

}  // namespace

Status register_meeting_commands(CommandTable& table) {
  // The braces hold function pointers, so a group's commands are built when its turn comes and not
  // before. The first refused command ends both loops with its error; commands added until then
  // are not removed here, so after a failure the table may be partly filled.
  for (auto group : {reading_commands, editing_commands, report_commands, active_meeting_commands})
    for (auto& command : group())
      if (auto added = table.add(std::move(command)); !added) return added;
  return ok();
}

}  // namespace quillora::commands
