/*
 * Turns requests by name into calls on the shared note store, and hands back what the store
 * answers or its error. Handlers that read or change notes receive the store from the managed
 * state under "notes"; close_note and set_active_note touch only the active-note slot that
 * meetings::active_note() gives. The two meet in delete_note, which removes the note first and
 * then releases the slot. The summary, actions and title tasks share one factory, which moves
 * their work to the blocking pool.
 */
#include "commands/note_commands.h"

#include "commands/command.h"
#include "commands/document_llm.h"
#include "meetings/dictation_actions.h"
#include "meetings/documents.h"
#include "meetings/stores.h"

namespace quillora::commands {

using meetings::NoteEntry;
using meetings::NoteManager;

namespace {
using Manager = std::shared_ptr<NoteManager>;

// Builds one document-task command. The commands made here take the same id and answer text, so
// they differ only in their name and in the task value, which the handler keeps as its own copy.
Command note_task(std::string name, meetings::DocumentTask task) {
  return async_command(std::move(name), params(app(), state<NoteManager>("notes"), arg<int64_t>("id")),
                       [task](std::shared_ptr<framework::App> app, Manager notes, int64_t id) -> Result<std::string> {
                         // The closure holds its own shared pointers to the app and the store, so
                         // both stay alive until the pool has finished, even if the outer handler
                         // has returned by then. The document settings are read inside the
                         // closure, that is when the work runs and not when the command is called.
                         return on_blocking_pool_text(app, [app, notes, id, task] {
                           return meetings::run_note_task(*notes, id, task, document_settings(app),
                                                          document_process_action(app));
                         });
                       });
}
}  // namespace

Status register_note_commands(CommandTable& table) {
  Command commands[] = {
      // Texts cut as history's lists are; get_note reads one whole.
      async_command("get_notes", params(state<NoteManager>("notes")),
                    [](Manager notes) -> Result<std::vector<NoteEntry>> { return notes->list_notes(); }),
      // [entries, more, unreadable]: the page after the note (afterArchived, afterPinned,
      // afterUpdatedAt, afterId) when all four are given, of the notes `search` finds
      // when it is not empty.
      async_command("get_notes_paginated", returns("[array of NoteEntry, boolean, u64]"),
                    params(state<NoteManager>("notes"), arg<uint64_t>("limit", "usize"),
                           arg<std::optional<bool>>("after_archived"),
                           arg<std::optional<bool>>("after_pinned"), arg<std::optional<int64_t>>("after_updated_at"),
                           arg<std::optional<int64_t>>("after_id"), arg<std::optional<std::string>>("search")),
                    [](Manager notes, uint64_t limit, std::optional<bool> archived, std::optional<bool> pinned,
                       std::optional<int64_t> updated_at, std::optional<int64_t> after_id,
                       std::optional<std::string> search) -> Result<OrderedJson> {
                      // A missing search becomes an empty one, so both mean no filter. The four
                      // position arguments go through list_cursor together, because a position is
                      // only usable when it is complete.
                      auto page = notes->list_notes_page(
                          {limit, meetings::list_cursor(archived, pinned, updated_at, after_id), search.value_or("")});
                      if (!page) return tl::unexpected(page.error());
                      // The answer is an array read by position, so its order must match the
                      // returns(...) text above. Two notes with more to come and none unreadable
                      // give [[first, second], true, 0].
                      OrderedJson entries = OrderedJson::array();
                      for (const NoteEntry& note : page->entries) entries.push_back(meetings::to_json(note));
                      return OrderedJson::array({std::move(entries), page->more, page->unreadable});
                    }),
      async_command("get_note", doc(" One note whole (lists cut long texts)."),
                    params(state<NoteManager>("notes"), arg<int64_t>("id")),
                    [](Manager notes, int64_t id) -> Result<NoteEntry> {
                      auto note = notes->find_note(id);
                      if (!note) return tl::unexpected(note.error());
                      // The lookup answers in two layers: an error means that the read failed,
                      // while an empty optional means that no note has this id. Both must be ruled
                      // out before the double dereference below.
                      if (!*note) return fail(std::string(meetings::kNoteNotFound));
                      return std::move(**note);
                    }),
      async_command("create_note",
                    params(state<NoteManager>("notes"), arg<std::string>("title"), arg<std::string>("content")),
                    [](Manager notes, std::string title, std::string content) -> Result<NoteEntry> {
                      return notes->create_note(title, content);
                    }),
      async_command("duplicate_note", params(state<NoteManager>("notes"), arg<int64_t>("id")),
                    [](Manager notes, int64_t id) -> Result<NoteEntry> { return notes->duplicate_note(id); }),
      async_command("update_note",
                    params(state<NoteManager>("notes"), arg<int64_t>("id"), arg<std::string>("title"),
                           arg<std::string>("content")),
                    [](Manager notes, int64_t id, std::string title, std::string content) -> Status {
                      // Title and content are both required, so an edit of the title alone must
                      // send the content too. Take it from get_note, as a listed note may carry
                      // cut text.
                      return notes->update_note(id, title, content);
                    }),
      async_command("set_note_pinned", params(state<NoteManager>("notes"), arg<int64_t>("id"), arg<bool>("pinned")),
                    [](Manager notes, int64_t id, bool pinned) -> Status { return notes->set_pinned(id, pinned); }),
      async_command("set_note_archived",
                    params(state<NoteManager>("notes"), arg<int64_t>("id"), arg<bool>("archived")),
                    [](Manager notes, int64_t id, bool archived) -> Status { return notes->set_archived(id, archived); }),
      async_command("set_note_category",
                    params(state<NoteManager>("notes"), arg<int64_t>("id"), arg<std::string>("category")),
                    [](Manager notes, int64_t id, std::string category) -> Status {
                      return notes->set_category(id, category);
                    }),
      async_command("delete_note", params(state<NoteManager>("notes"), arg<int64_t>("id")),
                    [](Manager notes, int64_t id) -> Status {
                      // The outcome is kept until the active note has been dealt with. A failed
                      // delete leaves the active note as it was, since the note may still exist.
                      auto deleted = notes->delete_note(id);
                      // Dictations must not go on into a note that no longer exists.
                      if (deleted) meetings::clear_active_if(meetings::active_note(), id);
                      return deleted;
                    }),
      async_command("search_notes", params(state<NoteManager>("notes"), arg<std::string>("query")),
                    [](Manager notes, std::string query) -> Result<std::vector<NoteEntry>> {
                      // The matches come back in one list with no limit or position;
                      // get_notes_paginated is the paged way to search.
                      return notes->search_notes(query);
                    }),
      async_command("export_note",
                    params(state<NoteManager>("notes"), arg<int64_t>("id"), arg<std::string>("format")),
                    [](Manager notes, int64_t id, std::string format) -> Result<std::string> {
                      // The format is parsed before the store is read, so an unknown format fails
                      // at once, and is the error reported even when the id is unknown as well.
                      auto as = meetings::document_format(format);
                      if (!as) return tl::unexpected(as.error());
                      auto note = notes->find_note(id);
                      if (!note) return tl::unexpected(note.error());
                      if (!*note) return fail(std::string(meetings::kNoteNotFound));
                      return meetings::export_note_text(**note, *as);
                    }),
      note_task("summarize_note", meetings::DocumentTask::Summary),
      note_task("extract_note_actions", meetings::DocumentTask::Actions),
      note_task("generate_note_title", meetings::DocumentTask::Title),
      async_command("close_note", params(), [] { meetings::set_active(meetings::active_note(), std::nullopt); }),
      async_command("set_active_note", params(arg<std::optional<int64_t>>("id")),
                    [](std::optional<int64_t> id) { meetings::set_active(meetings::active_note(), id); }),
  };
  // Each command is moved out of the array, which is not used again. The first one refused ends
  // the loop with its error, and those added before it stay in the table.
  for (auto& command : commands)
    if (auto added = table.add(std::move(command)); !added) return added;
  return ok();
}

}  // namespace quillora::commands
