/*
 * Stores voice feedback sent by a page and answers queries over the stored log. A submission is
 * checked and completed with runtime diagnostics, appended to the log, used to teach the adaptive
 * vocabulary and then returned as stored. Each handler opens the log anew in its default folder,
 * so no log object is shared between commands. Listing and summarizing read the same log and
 * differ in how a missing limit is filled in.
 */
#include "commands/feedback_commands.h"

#include "commands/command.h"
#include "commands/diagnostics_sources.h"
#include "context/app_context.h"
#include "diagnostics/voice_feedback.h"
#include "settings/settings_store.h"
#include "text/adaptive_learning.h"
#include "text/custom_words.h"
#include "text/vocabulary_store.h"

namespace quillora::commands {

// Lets arg<VoiceFeedbackInput> read its JSON through the diagnostics reader. The specialization
// has to stand before the command table below, where arg first needs it.
template <>
struct JsonReader<diagnostics::VoiceFeedbackInput> {
  static ReadResult<diagnostics::VoiceFeedbackInput> read(const Json& v) {
    auto input = diagnostics::read_voice_feedback_input(v);
    // A malformed input ends here as a read error, so the submit handler only runs with a complete
    // value.
    if (!input) return read_error(std::move(input.error().message));
    return std::move(*input);
  }
};

namespace {

using diagnostics::RuntimeDiagnostics;
using diagnostics::VoiceFeedbackEntry;
using diagnostics::VoiceFeedbackLog;

std::optional<context::AppTranscriptionContext> context_of(const RuntimeDiagnostics& runtime) {
  // The context of the last transcription comes first, as the current one may belong to another
  // application by the time feedback is sent.
  const auto& json = runtime.last_transcription_app_context ? runtime.last_transcription_app_context
                                                            : runtime.current_app_context;
  if (!json) return std::nullopt;
  // The stored context is written out and parsed again to get the Json type the reader takes; a
  // context that cannot be read counts as none.
  auto context = context::app_context_from_json(Json::parse(json->dump()));
  if (!context) return std::nullopt;
  return std::move(*context);
}

// Teaches the adaptive vocabulary from a stored entry; its outcome never changes the reply.
void learn_from_entry(framework::App& app, const VoiceFeedbackEntry& entry) {
  auto store = app.state<settings::SettingsStore>();
  auto vocabulary = app.state<text::VocabularyStoreState>();
  // Learning needs both services; when either is not registered the entry stays in the log and
  // nothing is learned.
  if (!store || !vocabulary) return;
  const auto settings = store->get_settings();
  if (!settings.adaptive_vocabulary_enabled || entry.expected_text.empty()) return;
  const auto& runtime = entry.runtime;
  // The model that was loaded goes before the one selected in the settings, and with neither the
  // id is empty. The language below falls back in the same way, from the entry to the runtime to
  // an empty string.
  const std::string model_id = runtime.loaded_model_id.value_or(runtime.selected_model.value_or(""));
  const std::string language = entry.selected_language.value_or(runtime.selected_language.value_or(""));
  const auto context = context_of(runtime);
  const auto custom_words = text::merged_custom_words(settings);
  // The clock is the vocabulary's own, not the system clock that stamps the entry. A time of zero
  // or below becomes 0, since casting -1 to uint64_t would give a huge timestamp.
  const int64_t now = vocabulary->clock().now_ms();
  (void)vocabulary->change([&](text::VocabularyStore& s) {
    text::learn_from_voice_feedback(s, context, model_id, language, entry.expected_text, entry.actual_text,
                                    custom_words, now > 0 ? static_cast<uint64_t>(now) : 0);
  });
}

}  // namespace

Status register_feedback_commands(CommandTable& table) {
  Command commands[] = {
      sync_command("submit_voice_feedback_command", returns<diagnostics::VoiceFeedbackEntry>(),
                   params(app(), arg<diagnostics::VoiceFeedbackInput>("input", "VoiceFeedbackInput")),
                   [](std::shared_ptr<framework::App> app, diagnostics::VoiceFeedbackInput input)
                       -> Result<OrderedJson> {
                     const int64_t now = system_clock().now_ms();
                     // The diagnostics are handed over as a function, so normalize_voice_feedback
                     // decides when they are captured.
                     auto entry = diagnostics::normalize_voice_feedback(
                         input, now > 0 ? static_cast<uint64_t>(now) : 0, [&] {
                           return diagnostics::capture_runtime_diagnostics(
                               diagnostics_sources(*app));
                         });
                     if (!entry) return tl::unexpected(entry.error());
                     // The append comes before learning: an entry that could not be stored is
                     // reported as an error and teaches nothing.
                     if (auto appended = VoiceFeedbackLog(VoiceFeedbackLog::default_dir()).append(*entry); !appended)
                       return tl::unexpected(appended.error());
                     learn_from_entry(*app, *entry);
                     return diagnostics::to_json(*entry);
                   }),
      sync_command("list_voice_feedback_command", returns<std::vector<diagnostics::VoiceFeedbackEntry>>(),
                   params(arg<std::optional<uint64_t>>("limit", "usize or null")),
                   [](std::optional<uint64_t> limit) -> Result<OrderedJson> {
                     // Only a null limit gets the default; an explicit 0 is passed on as 0.
                     auto entries = VoiceFeedbackLog(VoiceFeedbackLog::default_dir())
                                        .read(limit.value_or(diagnostics::kDefaultFeedbackListLimit));
                     if (!entries) return tl::unexpected(entries.error());
                     OrderedJson out = OrderedJson::array();
                     for (const auto& e : *entries) out.push_back(diagnostics::to_json(e));
                     return out;
                   }),
      sync_command("summarize_voice_feedback_command", returns<&diagnostics::voice_feedback_summary_type_info>(),
                   params(arg<std::optional<uint64_t>>("limit", "usize or null")),
                   [](std::optional<uint64_t> limit) -> Result<OrderedJson> {
                     auto entries = VoiceFeedbackLog(VoiceFeedbackLog::default_dir())
                                        .read(diagnostics::feedback_summary_count(limit));
                     if (!entries) return tl::unexpected(entries.error());
                     return diagnostics::to_json(diagnostics::summarize_voice_feedback(*entries));
                   }),
  };
  // Stops at the first command the table refuses and returns that error; the ones added before it
  // are not taken out again.
  for (auto& command : commands)
    if (auto added = table.add(std::move(command)); !added) return added;
  return ok();
}

}  // namespace quillora::commands
