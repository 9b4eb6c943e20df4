/*
 * Turns a submitted JSON value into an input record, that record into a log entry, and many
 * entries into a summary of counts. The reader is driven by the member table, which gives the
 * names, the required members and, through their description, the types to check. Normalizing then
 * trims and caps the texts, refuses a submission whose two texts are both blank, and stamps the
 * entry with time, id and runtime state. Summarizing only tallies entries, so it can run on
 * entries from any source. The one state kept between calls is the function-local tables, built on
 * first use and constant afterwards.
 */
#include "diagnostics/voice_feedback.h"

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "core/json_read.h"
#include "core/member_table.h"
#include "core/text.h"
#include "core/utf8.h"

// Voice feedback reports: the submission as the pages send it, the entry it becomes, and
// the summary of many entries.

// The members of a submission; the pages may leave out all but the two texts.
template <>
const quillora::MemberTable& quillora::members_of<quillora::diagnostics::VoiceFeedbackInput>() {
  using R = diagnostics::VoiceFeedbackInput;
  // The order is part of the contract: an array submission is read by position, and the two
  // required members come first so that an array may stop after them.
  static constexpr Member members[] = {
      QUILLORA_MEMBER(expected_text, kRequired),
      QUILLORA_MEMBER(actual_text, kRequired),
      QUILLORA_MEMBER(notes, kDefaulted),
      QUILLORA_MEMBER(selected_language, kDefaulted),
      QUILLORA_MEMBER(tags, kDefaulted),
      QUILLORA_MEMBER(keep_audio_reference, kDefaulted),
  };
  static const MemberTable table("VoiceFeedbackInput", members, Positional::read,
                                 diagnostics::voice_feedback_input_type_info);
  return table;
}

namespace quillora::diagnostics {

namespace {

// Top (count desc, name asc) `keep` pairs of a tally.
std::vector<std::pair<std::string, uint64_t>> top_of(const std::map<std::string, uint64_t>& tally, size_t keep) {
  // The map hands its pairs over in name order, so a stable sort on the count alone leaves ties
  // alphabetical: de 2, en 5, fr 2 becomes en, de, fr.
  std::vector<std::pair<std::string, uint64_t>> pairs(tally.begin(), tally.end());
  std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  if (pairs.size() > keep) pairs.resize(keep);
  return pairs;
}

OrderedJson pairs_json(const std::vector<std::pair<std::string, uint64_t>>& pairs) {
  OrderedJson out = OrderedJson::array();
  for (const auto& [name, count] : pairs) out.push_back(OrderedJson::array({name, count}));
  return out;
}

// The submission's fields as its member table describes them.
const std::vector<FieldDescription>& submission_fields() {
  // The collection is scratch space needed only while describing. The fields must keep the table's
  // order, because the reader uses one index for both.
  static const std::vector<FieldDescription> fields = [] {
    TypeCollection types;
    return describe_members(members_of<VoiceFeedbackInput>(), types).fields;
  }();
  return fields;
}

// The submission reader's own wording, by the member's type: a member that is not
// nullable is never null, a text is a string, the tags a list of strings, a flag a
// boolean.
Status check_submitted(const Json& v, const DataType& type) {
  using Kind = DataType::Kind;
  // A nullable member accepts null; any other value is held to the inner type, so a number in a
  // nullable text still fails.
  if (type.kind == Kind::Nullable) return v.is_null() ? ok() : check_submitted(v, *type.inner);
  // Leaving a member out and sending null differ: a missing list takes its default, while a null
  // one is refused here.
  if (v.is_null()) return fail("invalid type: null");
  switch (type.kind) {
    case Kind::Text:
      if (!v.is_string()) return fail("expected a string");
      return ok();
    case Kind::Boolean:
      if (!v.is_boolean()) return fail("expected a boolean");
      return ok();
    // Items are checked as strings whatever the list's inner type says, so a list of anything else
    // would need its own case. An empty list passes.
    case Kind::List:
      if (!v.is_array()) return fail("invalid type: expected a sequence");
      for (const auto& item : v)
        if (!item.is_string()) return fail("invalid type: expected a string");
      return ok();
    // Other kinds are left to the member's own reader, which runs next.
    default:
      return ok();
  }
}

}  // namespace

// Accepts an array read by position or an object read by name. Members absent from either keep the
// value a fresh VoiceFeedbackInput has.
Result<VoiceFeedbackInput> read_voice_feedback_input(const Json& value) {
  const MemberTable& table = members_of<VoiceFeedbackInput>();
  const auto members = table.members();
  const auto& fields = submission_fields();
  size_t required = 0;
  for (const Member& m : members) required += m.presence == Presence::required ? 1 : 0;
  VoiceFeedbackInput in;
  // The type check runs before the member's reader so that its wording is the one reported for a
  // wrong type.
  auto read = [&](size_t i, const Json& v) -> Status {
    if (auto st = check_submitted(v, fields[i].type); !st) return st;
    return members[i].read(&in, v);
  };
  if (value.is_array()) {
    // With two required members out of six, lengths 2 to 6 pass. An array of 3 sets the two texts
    // and the notes; one of 1 or 7 is refused.
    if (value.size() < required || value.size() > members.size())
      return tl::unexpected(
          json_read::invalid_length(value.size(), fmt::format("{} to {} values", required, members.size())));
    for (size_t i = 0; i < value.size(); ++i)
      if (auto st = read(i, value[i]); !st) return tl::unexpected(st.error());
    return in;
  }
  if (!value.is_object()) return fail(fmt::format("invalid type: expected struct {}", record_shape(table).type_name));
  // The cap counts unknown members too. Those under the cap are ignored, since only the table's
  // keys are looked up.
  if (value.size() > kMaxFeedbackMembersPerObject)
    return tl::unexpected(
        json_read::invalid_length(value.size(), fmt::format("at most {} members", kMaxFeedbackMembersPerObject)));
  // Read as it came: members are found through the object's own index, never by a walk.
  for (size_t i = 0; i < members.size(); ++i) {
    auto it = value.find(std::string(members[i].key));
    if (it == value.end()) {
      if (members[i].presence == Presence::required) return tl::unexpected(json_read::missing_field(members[i].key));
      continue;
    }
    // The key is put in front of the error, as in "expected_text: expected a string"; the array
    // form has no such prefix.
    if (auto st = read(i, *it); !st) return fail(fmt::format("{}: {}", members[i].key, st.error().message));
  }
  return in;
}

// Unfit tags are dropped without an error and the rest keep their first-seen order: " Noise ",
// "noise", "a", "too loud" gives just "noise".
std::vector<std::string> normalize_feedback_tags(const std::vector<std::string>& tags) {
  std::vector<std::string> kept;
  for (const auto& tag : tags) {
    const std::string t = ascii_lower(trim_unicode_whitespace(tag));
    if (t.empty()) continue;
    const size_t chars = utf8_code_points(t).size();
    if (chars < 2 || chars > 48) continue;
    // The test goes byte by byte, so one accented letter, whose UTF-8 bytes lie outside these
    // ranges, drops the whole tag.
    const bool allowed = std::all_of(t.begin(), t.end(), [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
             c == '_';
    });
    if (!allowed) continue;
    if (std::find(kept.begin(), kept.end(), t) != kept.end()) continue;
    kept.push_back(t);
  }
  return kept;
}

// The caller supplies the clock, so the id and the creation time come from the same value.
Result<VoiceFeedbackEntry> normalize_voice_feedback(const VoiceFeedbackInput& input, uint64_t now_ms,
                                                    const std::function<RuntimeDiagnostics()>& capture) {
  VoiceFeedbackEntry entry;
  // Trimming comes before the cap, so leading white space uses up none of the allowance.
  entry.expected_text =
      std::string(utf8_prefix(trim_unicode_whitespace(input.expected_text), kMaxFeedbackTextChars));
  entry.actual_text =
      std::string(utf8_prefix(trim_unicode_whitespace(input.actual_text), kMaxFeedbackTextChars));
  // One text is enough: an expected text with a blank actual text is accepted, as when nothing was
  // transcribed.
  if (entry.expected_text.empty() && entry.actual_text.empty())
    return fail("Voice feedback requires expected_text or actual_text");
  if (input.notes) {
    std::string notes(utf8_prefix(trim_unicode_whitespace(*input.notes), kMaxFeedbackNotesChars));
    // Blank notes stay unset, so the entry does not tell them from notes never sent. The language
    // below is treated alike.
    if (!notes.empty()) entry.notes = std::move(notes);
  }
  if (input.selected_language) {
    std::string language(trim_unicode_whitespace(*input.selected_language));
    if (!language.empty()) entry.selected_language = std::move(language);
  }
  entry.tags = normalize_feedback_tags(input.tags);
  entry.created_at_ms = now_ms;
  entry.id = "voice-feedback-" + std::to_string(now_ms);
  entry.keep_audio_reference = input.keep_audio_reference;
  // Captured last, so a refused submission never runs the callback; an empty callback leaves the
  // default runtime state.
  if (capture) entry.runtime = capture();
  return entry;
}

VoiceFeedbackSummary summarize_voice_feedback(const std::vector<VoiceFeedbackEntry>& entries) {
  std::map<std::string, uint64_t> languages, tags, levels, issues;
  for (const auto& e : entries) {
    // The newest finished quality record stands for the dictation the report is about.
    const auto& sessions = e.runtime.parakeet_diagnostics.recent_sessions;
    // Taking the last element relies on the sessions being stored oldest first.
    const ParakeetSessionDiagnostics* newest = sessions.empty() ? nullptr : &sessions.back();
    // The language chosen in the report wins over the session's. An entry with neither is not
    // counted, so these counts can add up to less than total_entries.
    if (e.selected_language)
      ++languages[ascii_lower(*e.selected_language)];
    else if (newest)
      ++languages[ascii_lower(newest->selected_language)];
    for (const auto& tag : e.tags) ++tags[ascii_lower(tag)];
    ++levels[std::string(to_string(e.runtime.input_level_state))];
    // Without a session there is no issue to count, whereas the input level above is counted for
    // every entry.
    if (newest) ++issues[ascii_lower(debug_name(newest->estimated_issue))];
  }
  VoiceFeedbackSummary s;
  s.total_entries = entries.size();
  // Names past each cap are dropped with no remainder, so the lists need not add up to the full
  // tallies.
  s.top_languages = top_of(languages, 5);
  s.top_tags = top_of(tags, 8);
  s.top_input_levels = top_of(levels, 5);
  s.top_issues = top_of(issues, 6);
  return s;
}

OrderedJson to_json(const VoiceFeedbackSummary& s) {
  OrderedJson j = OrderedJson::object();
  // These keys and shapes must stay in step with voice_feedback_summary_type_info, which describes
  // them separately.
  j["total_entries"] = s.total_entries;
  j["top_languages"] = pairs_json(s.top_languages);
  j["top_tags"] = pairs_json(s.top_tags);
  j["top_input_levels"] = pairs_json(s.top_input_levels);
  j["top_issues"] = pairs_json(s.top_issues);
  return j;
}

// The minimum is a floor as well as the default: a missing limit, zero or any smaller number all
// give it.
uint64_t feedback_summary_count(std::optional<uint64_t> limit) {
  return limit && *limit > kMinFeedbackSummaryLimit ? *limit : kMinFeedbackSummaryLimit;
}

TypeRef voice_feedback_input_type_info(TypeCollection& types) {
  return describe_record_type<VoiceFeedbackInput>(types, diagnostics_type_ref("VoiceFeedbackInput"),
                                                  {"src/diagnostics/voice_feedback.h", 33, 8});
}

TypeRef voice_feedback_summary_type_info(TypeCollection& types) {
  using namespace type_builders;
  return describe_type(types, {"VoiceFeedbackSummary", "quillora::diagnostics::VoiceFeedbackSummary"},
                       {"src/diagnostics/voice_feedback.h", 68, 8}, [] {
                         // A list of two-part tuples, matching the [name, count] arrays that
                         // pairs_json writes.
                         const DataType counted = list(tuple({str(), prim(Kind::Usize)}));
                         return record_of({{"total_entries", prim(Kind::Usize)},
                                                     {"top_languages", counted},
                                                     {"top_tags", counted},
                                                     {"top_input_levels", counted},
                                                     {"top_issues", counted}});
                       });
}

}  // namespace quillora::diagnostics
