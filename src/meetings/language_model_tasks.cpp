/*
 * Runs language-model tasks on stored meetings and notes: summary, action list, title, and titles
 * for a meeting's chapters. Each entry point loads its document, checks that there is text to send
 * and that the selected provider exists in the settings, then calls the supplied process function
 * with a prompt in English or French. Replies are cleaned before use. Summaries, actions and
 * document titles are written back to the store, while chapter titles are only returned to the
 * caller.
 */
#include "meetings/language_model_tasks.h"

#include <unicode/uchar.h>

#include <fmt/format.h>

#include "core/text.h"
#include "meetings/documents.h"
#include "meetings/stores.h"
#include "text/unicode_text.h"

namespace quillora::meetings {

namespace {

// A case-sensitive prefix test: "fr" and "fr-CA" select French, while "FR" and anything shorter
// than two characters select English.
bool french(std::string_view language) { return language.size() >= 2 && language.substr(0, 2) == "fr"; }

struct Prompts {
  std::string_view english, french;
};

// Rows are picked by the numeric value of DocumentTask, so their order (summary, actions, title)
// must stay in step with that enum and with kNotePrompts. The ${output} marker is handed on as it
// stands; nothing here substitutes it.
const Prompts kMeetingPrompts[] = {
    {"Summarize this meeting into essential bullets with decisions, action items, and key information. No "
     "introduction. ${output}",
     "Resume cette reunion en points essentiels avec decisions, actions et informations importantes. Pas "
     "d'introduction. ${output}"},
    {"Extract the concrete decisions, action items, and follow-ups from this meeting. Return only a concise markdown "
     "checklist with one line per action. If no action is clear, return '- No clear actions'. ${output}",
     "Extrait les decisions, actions et suivis concrets de cette reunion. Retourne uniquement une checklist markdown "
     "concise avec une ligne par action. Si aucune action n'est claire, retourne '- Aucune action claire'. ${output}"},
    {"Generate a very short and clear title for this meeting. Maximum 6 words. No quotes, no ending punctuation, "
     "return only the title. ${output}",
     "Genere un titre tres court et clair pour cette reunion. Maximum 6 mots. Pas de guillemets, pas de ponctuation "
     "finale, retourne uniquement le titre. ${output}"},
};

const Prompts kNotePrompts[] = {
    {"Summarize the following text into clear, actionable bullet points. Keep only the essential information. Do not "
     "add any introduction. ${output}",
     "Resume le texte suivant en points clairs et actionnables. Garde uniquement l'essentiel. N'ajoute aucune "
     "introduction. ${output}"},
    {"Extract only the actions, tasks, or follow-ups implied by the following text. Return a concise markdown "
     "checklist with one line per action. If there are no clear actions, return '- No clear actions'. ${output}",
     "Extrait uniquement les actions, taches ou suivis implicites du texte suivant. Retourne une checklist concise en "
     "markdown avec une ligne par action. Si aucune action n'existe, retourne '- Aucune action claire'. ${output}"},
    {"Generate a very short and clear title for this note. Maximum 6 words. No quotes, no ending punctuation, return "
     "only the title. ${output}",
     "Genere un titre tres court et clair pour cette note. Maximum 6 mots. Pas de guillemets, pas de ponctuation "
     "finale, retourne uniquement le titre. ${output}"},
};

// One line per chapter in the same order is essential, because replies are matched to chapters by
// position alone.
const Prompts kChapterPrompts = {
    "For each chapter below, generate a very short and clear 2-5 word title. Return exactly one line per chapter, in "
    "the same order, without numbering, bullets, or ending punctuation. ${output}",
    "Pour chaque chapitre ci-dessous, genere un titre tres court et clair de 2 a 5 mots. Retourne exactement une "
    "ligne par chapitre, dans le meme ordre, sans numerotation, sans puces, sans ponctuation finale. ${output}"};

// Removes every leading and trailing c, paired or not. The result is a view into the argument and
// lives no longer than its text.
std::string_view strip_both(std::string_view text, char c) {
  while (!text.empty() && text.front() == c) text.remove_prefix(1);
  while (!text.empty() && text.back() == c) text.remove_suffix(1);
  return text;
}

// Checks only that the selected id occurs in the provider list, not that the provider's entry is
// complete or reachable.
bool provider_configured(const settings::AppSettings& s) {
  for (const auto& p : s.post_process_providers)
    if (p.id == s.post_process_provider_id) return true;
  return false;
}

const char* failure_text(DocumentTask task) {
  switch (task) {
    case DocumentTask::Summary: return "Failed to generate summary";
    case DocumentTask::Actions: return "Failed to extract actions";
    default: return "Failed to generate title";
  }
}

// Steps shared by both kinds once the entry's text is known.
template <typename Store>
Result<std::string> run_task(const Store& store, int64_t id, std::string_view body, bool meeting, DocumentTask task,
                             const SettingsSource& read_settings, const ProcessAction& process) {
  // The checks run from cheapest to dearest: blank text is refused before settings are read, and a
  // missing provider before the model is called. The view points into the caller's loaded entry,
  // which must outlive this call.
  const std::string_view input = trim_unicode_whitespace(body);
  if (input.empty()) return fail(meeting ? "MEETING_EMPTY" : "NOTE_EMPTY");
  // One snapshot serves the provider check, the model call and the choice of language, so a
  // settings change midway cannot mix two configurations.
  const settings::AppSettings s = read_settings();
  if (!provider_configured(s)) return fail("NO_AI_PROVIDER_CONFIGURED");
  auto reply = process(s, input, document_prompt(meeting, task, s.selected_language));
  // The cause reported by process is replaced by a fixed text for the task, whereas store errors
  // further down are passed on unchanged.
  if (!reply) return fail(failure_text(task));
  if (task == DocumentTask::Title) {
    std::string title = clean_title(*reply);
    // A reply made up only of quotes or whitespace is empty after cleaning; failing here keeps the
    // stored title from being overwritten with nothing.
    if (title.empty()) return fail(failure_text(task));
    if (auto stored = store.update_title(id, title); !stored) return tl::unexpected(stored.error());
    return title;
  }
  const std::string cleaned(trim_unicode_whitespace(*reply));
  if (cleaned.empty()) return fail(failure_text(task));
  // Exactly one of the two fields carries a value; nullopt stands for the one this task did not
  // produce.
  auto stored = task == DocumentTask::Summary ? store.update_summary(id, cleaned, std::nullopt)
                                              : store.update_summary(id, std::nullopt, cleaned);
  if (!stored) return tl::unexpected(stored.error());
  // The caller receives the reply as the model gave it, while the store received the trimmed copy.
  // For titles both are the same cleaned string.
  return std::move(*reply);
}

}  // namespace

// The returned view refers to string literals and stays valid for the life of the program.
std::string_view document_prompt(bool meeting, DocumentTask task, std::string_view selected_language) {
  const Prompts& p = (meeting ? kMeetingPrompts : kNotePrompts)[static_cast<int>(task)];
  return french(selected_language) ? p.french : p.english;
}

std::string_view chapter_titles_prompt(std::string_view selected_language) {
  return french(selected_language) ? kChapterPrompts.french : kChapterPrompts.english;
}

// The order matters: whitespace goes first, then double quotes, then single ones. "'Plan'" in
// double quotes outside becomes Plan, but with the single quotes outside, the inner double quotes
// remain. Spaces inside the quotes are kept.
std::string clean_title(std::string_view reply) {
  return std::string(strip_both(strip_both(trim_unicode_whitespace(reply), '"'), '\''));
}

// Splits the reply into lines and strips list markers and quotes from each. Blank lines are
// dropped rather than kept as empty titles, so blank separators between titles do not shift their
// positions.
std::vector<std::string> parse_chapter_titles(std::string_view reply) {
  std::vector<std::string> titles;
  size_t start = 0;
  // The bound includes reply.size() so that an empty reply, or one ending in a newline, still gets
  // a final empty line, which adds no title and ends the loop.
  while (start <= reply.size()) {
    size_t end = reply.find('\n', start);
    std::string_view line = reply.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = trim_unicode_whitespace(line);
    size_t pos = 0;
    while (pos < line.size()) {
      size_t next = pos;
      // Decodes whole code points and advances next past them, so multi-byte numerals such as "①"
      // are recognised as numbering too.
      const UChar32 c = text::next_char(line, next);
      const int8_t type = u_charType(c);
      const bool numeric = type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
      // Skipping stops at the first other character, including a space. "1. 2026 budget" therefore
      // loses only "1." and yields "2026 budget", while "2026 budget" without a marker yields
      // "budget".
      if (!numeric && c != '.' && c != ')' && c != '-') break;
      pos = next;
    }
    std::string_view title = strip_both(strip_both(trim_unicode_whitespace(line.substr(pos)), '"'), '\'');
    if (!title.empty()) titles.emplace_back(title);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return titles;
}

Result<std::string> run_meeting_task(const MeetingManager& meetings, int64_t id, DocumentTask task,
                                     const SettingsSource& settings, const ProcessAction& process) {
  // The lookup has two layers: an outer error means the read failed and is passed on, an empty
  // value inside means no such meeting exists.
  auto meeting = meetings.find_meeting(id);
  if (!meeting) return tl::unexpected(meeting.error());
  if (!*meeting) return fail("MEETING_NOT_FOUND");
  return run_task(meetings, id, (*meeting)->transcript, true, task, settings, process);
}

Result<std::string> run_note_task(const NoteManager& notes, int64_t id, DocumentTask task,
                                  const SettingsSource& settings, const ProcessAction& process) {
  auto note = notes.find_note(id);
  if (!note) return tl::unexpected(note.error());
  if (!*note) return fail("NOTE_NOT_FOUND");
  return run_task(notes, id, (*note)->content, false, task, settings, process);
}

// Returns one title per chapter, in chapter order. A meeting without segments gives an empty list,
// even when no provider is configured, because that case returns before the settings are read.
Result<std::vector<std::string>> generate_meeting_chapter_titles(const MeetingManager& meetings, int64_t id,
                                                                 const SettingsSource& read_settings,
                                                                 const ProcessAction& process) {
  auto meeting = meetings.find_meeting(id);
  if (!meeting) return tl::unexpected(meeting.error());
  if (!*meeting) return fail("MEETING_NOT_FOUND");
  const std::vector<MeetingChapter> chapters = group_segments_into_chapters((*meeting)->segments);
  if (chapters.empty()) return std::vector<std::string>{};
  std::string input;
  for (size_t i = 0; i < chapters.size(); ++i) {
    if (i) input += '\n';
    // Numbers start at 1 and separate the chapters for the model; parse_chapter_titles removes
    // such numbering if the reply repeats it.
    input += fmt::format("{}. {}", i + 1, chapters[i].text);
  }
  const settings::AppSettings s = read_settings();
  if (!provider_configured(s)) return fail("NO_AI_PROVIDER_CONFIGURED");
  auto reply = process(s, input, chapter_titles_prompt(s.selected_language));
  if (!reply) return fail("Failed to generate chapter titles");
  std::vector<std::string> proposed = parse_chapter_titles(*reply);
  std::vector<std::string> titles;
  // Chapters the model left without a line keep the title from grouping, and surplus lines are
  // ignored. With three chapters and two parsed titles, the third keeps its first six words, or
  // "Chapitre" if it has no text.
  for (size_t i = 0; i < chapters.size(); ++i) titles.push_back(i < proposed.size() ? proposed[i] : chapters[i].title);
  return titles;
}

}  // namespace quillora::meetings
