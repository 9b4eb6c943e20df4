#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "settings/app_settings.h"

namespace quillora::meetings {

class MeetingManager;
class NoteManager;

// What a stored meeting or note asks of the language model.
enum class DocumentTask { Summary, Actions, Title };

// Applies an instruction to a text through the configured provider: the reply, or none
// when the request was skipped or failed. The program passes llm::process_action.
using ProcessAction = std::function<std::optional<std::string>(const settings::AppSettings& settings,
                                                               std::string_view text, std::string_view prompt)>;
// A fresh copy of the settings, read only once the entry was found and is not empty.
using SettingsSource = std::function<settings::AppSettings()>;

// The prompt of a task: French when the selected language starts with "fr".
std::string_view document_prompt(bool meeting, DocumentTask task, std::string_view selected_language);
std::string_view chapter_titles_prompt(std::string_view selected_language);

// The reply trimmed, then stripped of double quotes, then of apostrophes at both ends.
std::string clean_title(std::string_view reply);
// One title per kept reply line, numbering and bullets removed.
std::vector<std::string> parse_chapter_titles(std::string_view reply);

// The summary, action checklist or title of a stored entry, stored and answered.
Result<std::string> run_meeting_task(const MeetingManager& meetings, int64_t id, DocumentTask task,
                                     const SettingsSource& settings, const ProcessAction& process);
Result<std::string> run_note_task(const NoteManager& notes, int64_t id, DocumentTask task,
                                  const SettingsSource& settings, const ProcessAction& process);
// One proposed title per chapter of the meeting (its default title where the reply gave
// none); nothing is stored.
Result<std::vector<std::string>> generate_meeting_chapter_titles(const MeetingManager& meetings, int64_t id,
                                                                 const SettingsSource& settings,
                                                                 const ProcessAction& process);

}  // namespace quillora::meetings
