/*
 * Appends dictated text to one process-wide active meeting or note, creating that document on
 * demand. Each append trims the text, locks the matching ActiveDocument, creates a document when
 * no id is set, writes the text through the manager and emits an event. If the stored id turns out
 * to be gone, it is dropped and a second round starts a fresh document. The other functions set,
 * read or clear the same id under the same mutex, and supply the application name and local date
 * used in titles.
 */
#include "meetings/dictation_actions.h"

#include <ctime>

#include <fmt/format.h>

#include "core/log.h"
#include "core/page_events.h"
#include "core/text.h"
#include "meetings/stores.h"
#include "platform/process_list.h"
#include "text/unicode_text.h"

namespace quillora::meetings {

namespace {

constexpr std::string_view kMeetingLog = "quillora_app_lib::actions::meeting";
constexpr std::string_view kNoteLog = "quillora_app_lib::actions::note";
constexpr const char* kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Both strings are searched for in a lowercased executable name, so table entries must be
// lowercase themselves. The second one narrows a common word: "meet" alone is not enough, "google"
// has to occur too.
struct MeetingApp {
  std::string_view fragment;
  std::string_view second;  // must occur as well when not empty
  std::string_view name;
};
constexpr MeetingApp kMeetingApps[] = {
    {"zoom", "", "Zoom"},       {"teams", "", "Microsoft Teams"}, {"webex", "", "Webex"},
    {"facetime", "", "FaceTime"}, {"meet", "google", "Google Meet"}, {"slack", "", "Slack"},
    {"discord", "", "Discord"}, {"skype", "", "Skype"},
};

// A lock whose holder ended abnormally is still a plain std::mutex here: an exception
// unwinds the guard, so the next holder finds the value as it was left.
std::unique_lock<std::mutex> hold(ActiveDocument& active) { return std::unique_lock(active.mutex); }

// type_identity_t keeps the payload out of template deduction, so P comes from the event alone and
// callers can pass a braced list such as {id, appended}.
template <typename P>
void emit(const DocumentDictation& to, const Event<P>& event, const std::type_identity_t<P>& payload) {
  if (to.events) to.events->emit(event, payload);
}

}  // namespace

ActiveDocument& active_meeting() {
  static ActiveDocument active;
  return active;
}

ActiveDocument& active_note() {
  static ActiveDocument active;
  return active;
}

void set_active(ActiveDocument& active, std::optional<int64_t> id) {
  auto lock = hold(active);
  active.id = id;
}

std::optional<int64_t> get_active(ActiveDocument& active) {
  auto lock = hold(active);
  return active.id;
}

// Comparison and reset share one lock, so an id set in between by another thread cannot be wiped.
// An empty optional equals no id, which makes the call harmless when nothing is active.
void clear_active_if(ActiveDocument& active, int64_t id) {
  auto lock = hold(active);
  if (active.id == id) active.id.reset();
}

// Process order decides before table order: the first executable matching any entry wins. Table
// order only matters for a name that matches several entries.
std::optional<std::string> detect_meeting_app(const platform::ProcessList& processes) {
  for (const std::string& name : processes.executable_names()) {
    const std::string lower = text::to_lower(name);
    for (const MeetingApp& app : kMeetingApps) {
      if (lower.find(app.fragment) == std::string::npos) continue;
      if (!app.second.empty() && lower.find(app.second) == std::string::npos) continue;
      return std::string(app.name);
    }
  }
  return std::nullopt;
}

std::optional<std::string> detect_meeting_app(const std::shared_ptr<const platform::ProcessList>& processes) {
  return processes ? detect_meeting_app(*processes) : detect_meeting_app(*platform::make_os_process_list());
}

std::string local_title_date(int64_t unix_ms) {
  // Rounds down for times before the epoch: -1 ms gives (-1 - 999) / 1000 = -1 s, where plain
  // division would give 0.
  const std::time_t secs = static_cast<std::time_t>(unix_ms >= 0 ? unix_ms / 1000 : (unix_ms - 999) / 1000);
  std::tm tm{};
  if (!::localtime_r(&secs, &tm)) return "";
  return fmt::format("{} {:02}, {:02}:{:02}", kMonths[tm.tm_mon], tm.tm_mday, tm.tm_hour, tm.tm_min);
}

void append_transcription_to_meeting(const DocumentDictation& to, std::string_view text) {
  const std::string_view trimmed = trim_unicode_whitespace(text);
  // Blank dictations stop here, before a document could be created for them.
  if (trimmed.empty()) return;
  const auto& manager = to.meetings;
  if (!manager) {
    log::warn(kMeetingLog, "meeting: MeetingManager not found in app state");
    return;
  }
  const std::string appended = std::string(trimmed) + "\n";
  ActiveDocument& active = active_meeting();
  // Taken before the id is read and held to the end, so two simultaneous dictations cannot both
  // find it empty and create two meetings. The mutex is not recursive: an event sink must not call
  // set_active or get_active for this document synchronously from emit.
  auto lock = hold(active);
  // A second round only when the active meeting turned out to be gone.
  for (int round = 0; round < 2; ++round) {
    if (!active.id) {
      const std::string app_name = detect_meeting_app(to.processes).value_or("Meeting");
      const std::string title = fmt::format("{} \u2014 {}", app_name, local_title_date(manager->now_ms()));
      auto created = manager->create_meeting(title, app_name);
      if (!created) {
        log::warn(kMeetingLog, "meeting: failed to create meeting: {}", created.error().message);
        return;
      }
      log::debug(kMeetingLog, "meeting: created meeting #{} ({})", created->id, title);
      // Stored before the segment is added, so if that write fails the next dictation reuses this
      // meeting instead of creating another.
      active.id = created->id;
      emit(to, page_events::kMeetingCreated, *created);
    }
    const int64_t id = *active.id;
    auto segment = manager->add_segment(id, appended, manager->now_ms(), "");
    if (segment) {
      log::debug(kMeetingLog, "meeting: appended segment to meeting #{}", id);
      emit(to, page_events::kMeetingSegmentAdded, {id, segment->id, appended, segment->timestamp_ms});
      return;
    }
    // Only a missing meeting earns a retry, and only once. Any other error, or a second miss, is
    // logged below and the id stays set.
    if (segment.error().code == kMeetingNotFound && round == 0) {
      log::warn(kMeetingLog, "meeting: active meeting #{} no longer exists; starting a new meeting", id);
      active.id.reset();
      continue;
    }
    log::warn(kMeetingLog, "meeting: failed to append segment: {}", segment.error().message);
    return;
  }
}

void append_transcription_to_note(const DocumentDictation& to, std::string_view text) {
  const std::string_view trimmed = trim_unicode_whitespace(text);
  if (trimmed.empty()) return;
  const auto& manager = to.notes;
  if (!manager) {
    log::warn(kNoteLog, "note: NoteManager not found in app state");
    return;
  }
  const std::string appended = std::string(trimmed) + "\n";
  ActiveDocument& active = active_note();
  auto lock = hold(active);
  for (int round = 0; round < 2; ++round) {
    if (!active.id) {
      const std::string title = "Note - " + local_title_date(manager->now_ms());
      auto created = manager->create_note(title, "");
      if (!created) {
        log::warn(kNoteLog, "note: failed to create note: {}", created.error().message);
        return;
      }
      log::debug(kNoteLog, "note: created note #{}", created->id);
      active.id = created->id;
      emit(to, page_events::kNoteCreated, *created);
    }
    const int64_t id = *active.id;
    // Two outcomes are told apart: an error ends the action, while a successful result holding a
    // false value means the note is gone and leads to the retry.
    auto appended_row = manager->append(id, appended);
    if (!appended_row) {
      log::warn(kNoteLog, "note: failed to append segment: {}", appended_row.error().message);
      return;
    }
    if (*appended_row) {
      log::debug(kNoteLog, "note: appended segment to note #{}", id);
      emit(to, page_events::kNoteSegmentAdded, {id, appended});
      return;
    }
    if (round == 0) {
      log::warn(kNoteLog, "note: active note #{} no longer exists; starting a new note", id);
      active.id.reset();
      continue;
    }
    log::warn(kNoteLog, "note: failed to append segment: {}", kNoteNotFound);
    return;
  }
}

}  // namespace quillora::meetings
