#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/event_sink.h"
#include "core/json.h"

namespace quillora::platform {
class ProcessList;
}

namespace quillora::meetings {

class MeetingManager;
class NoteManager;

// The document that dictations of one kind go into: process-wide, never stored. The
// mutex is held across a whole dictation action, so a set or close waits for it.
struct ActiveDocument {
  std::mutex mutex;
  std::optional<int64_t> id;
};
ActiveDocument& active_meeting();
ActiveDocument& active_note();

void set_active(ActiveDocument& active, std::optional<int64_t> id);
std::optional<int64_t> get_active(ActiveDocument& active);
// Clears the active id when it is `id` (the document was deleted).
void clear_active_if(ActiveDocument& active, int64_t id);

// The display name of the first known meeting application among the running processes.
std::optional<std::string> detect_meeting_app(const platform::ProcessList& processes);
// The same over `processes`, the system's when none are given.
std::optional<std::string> detect_meeting_app(const std::shared_ptr<const platform::ProcessList>& processes);

// "Oct 09, 14:07" in local time, English month names.
std::string local_title_date(int64_t unix_ms);

// What a dictation into a document works with.
struct DocumentDictation {
  std::shared_ptr<MeetingManager> meetings;  // none: a warning only
  std::shared_ptr<NoteManager> notes;        // none: a warning only
  std::shared_ptr<const platform::ProcessList> processes;  // none: the system's
  std::shared_ptr<EventSink> events;                       // none: events are dropped
};

// Appends a dictation to the active meeting (creating "<app> — <date>" when none is
// active, or when the active one was deleted). Never fails: problems are logged.
void append_transcription_to_meeting(const DocumentDictation& to, std::string_view text);
// The same for notes ("Note - <date>").
void append_transcription_to_note(const DocumentDictation& to, std::string_view text);

}  // namespace quillora::meetings
