#include "diagnostics/voice_feedback.h"

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "core/json_read.h"
#include "core/text.h"
#include "core/utf8.h"

// Voice feedback reports: the submission as the pages send it, the entry it becomes, and
// the summary of many entries.

namespace quillora::diagnostics {

namespace {

// Top (count desc, name asc) `keep` pairs of a tally.
std::vector<std::pair<std::string, uint64_t>> top_of(const std::map<std::string, uint64_t>& tally, size_t keep) {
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

}  // namespace

Result<VoiceFeedbackInput> read_voice_feedback_input(const Json& value) {
  // Read as it came: members are found through the object's own index, never by a walk.
  VoiceFeedbackInput in;
  using Read = std::function<Status(const Json&)>;
  auto text = [](std::string& out) -> Read {
    return [&out](const Json& v) -> Status {
      if (!v.is_string()) return fail("expected a string");
      out = v.get<std::string>();
      return ok();
    };
  };
  auto optional_text = [](std::optional<std::string>& out) -> Read {
    return [&out](const Json& v) -> Status {
      if (v.is_null()) return ok();
      if (!v.is_string()) return fail("expected a string");
      out = v.get<std::string>();
      return ok();
    };
  };
  auto texts = [](std::vector<std::string>& out) -> Read {
    return [&out](const Json& v) -> Status {
      if (!v.is_array()) return fail("invalid type: expected a sequence");
      out.clear();
      for (const auto& item : v) {
        if (!item.is_string()) return fail("invalid type: expected a string");
        out.push_back(item.get<std::string>());
      }
      return ok();
    };
  };
  auto boolean = [](bool& out) -> Read {
    return [&out](const Json& v) -> Status {
      if (!v.is_boolean()) return fail("expected a boolean");
      out = v.get<bool>();
      return ok();
    };
  };
  // null is refused for the required members, tags and keep_audio_reference.
  auto strict = [](Read read) -> Read {
    return [read](const Json& v) -> Status {
      if (v.is_null()) return fail("invalid type: null");
      return read(v);
    };
  };
  const std::vector<std::pair<std::string_view, Read>> fields = {
      {"expected_text", strict(text(in.expected_text))},
      {"actual_text", strict(text(in.actual_text))},
      {"notes", optional_text(in.notes)},
      {"selected_language", optional_text(in.selected_language)},
      {"tags", strict(texts(in.tags))},
      {"keep_audio_reference", strict(boolean(in.keep_audio_reference))}};
  if (value.is_array()) {
    if (value.size() < 2 || value.size() > fields.size())
      return tl::unexpected(json_read::invalid_length(value.size(), "2 to 6 values"));
    for (size_t i = 0; i < value.size(); ++i)
      if (auto st = fields[i].second(value[i]); !st) return tl::unexpected(st.error());
    return in;
  }
  if (!value.is_object()) return fail("invalid type: expected struct VoiceFeedbackInput");
  if (value.size() > kMaxFeedbackMembersPerObject)
    return tl::unexpected(
        json_read::invalid_length(value.size(), fmt::format("at most {} members", kMaxFeedbackMembersPerObject)));
  for (size_t i = 0; i < fields.size(); ++i) {
    auto it = value.find(std::string(fields[i].first));
    if (it == value.end()) {
      if (i < 2) return tl::unexpected(json_read::missing_field(fields[i].first));
      continue;
    }
    if (auto st = fields[i].second(*it); !st)
      return fail(fmt::format("{}: {}", fields[i].first, st.error().message));
  }
  return in;
}

std::vector<std::string> normalize_feedback_tags(const std::vector<std::string>& tags) {
  std::vector<std::string> kept;
  for (const auto& tag : tags) {
    const std::string t = ascii_lower(trim_unicode_whitespace(tag));
    if (t.empty()) continue;
    const size_t chars = utf8_code_points(t).size();
    if (chars < 2 || chars > 48) continue;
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

Result<VoiceFeedbackEntry> normalize_voice_feedback(const VoiceFeedbackInput& input, uint64_t now_ms,
                                                    const std::function<RuntimeDiagnostics()>& capture) {
  VoiceFeedbackEntry entry;
  entry.expected_text =
      std::string(utf8_prefix(trim_unicode_whitespace(input.expected_text), kMaxFeedbackTextChars));
  entry.actual_text =
      std::string(utf8_prefix(trim_unicode_whitespace(input.actual_text), kMaxFeedbackTextChars));
  if (entry.expected_text.empty() && entry.actual_text.empty())
    return fail("Voice feedback requires expected_text or actual_text");
  if (input.notes) {
    std::string notes(utf8_prefix(trim_unicode_whitespace(*input.notes), kMaxFeedbackNotesChars));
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
  if (capture) entry.runtime = capture();
  return entry;
}

VoiceFeedbackSummary summarize_voice_feedback(const std::vector<VoiceFeedbackEntry>& entries) {
  std::map<std::string, uint64_t> languages, tags, levels, issues;
  for (const auto& e : entries) {
    // The newest finished quality record stands for the dictation the report is about.
    const auto& sessions = e.runtime.parakeet_diagnostics.recent_sessions;
    const ParakeetSessionDiagnostics* newest = sessions.empty() ? nullptr : &sessions.back();
    if (e.selected_language)
      ++languages[ascii_lower(*e.selected_language)];
    else if (newest)
      ++languages[ascii_lower(newest->selected_language)];
    for (const auto& tag : e.tags) ++tags[ascii_lower(tag)];
    ++levels[std::string(to_string(e.runtime.input_level_state))];
    if (newest) ++issues[ascii_lower(debug_name(newest->estimated_issue))];
  }
  VoiceFeedbackSummary s;
  s.total_entries = entries.size();
  s.top_languages = top_of(languages, 5);
  s.top_tags = top_of(tags, 8);
  s.top_input_levels = top_of(levels, 5);
  s.top_issues = top_of(issues, 6);
  return s;
}

OrderedJson to_json(const VoiceFeedbackSummary& s) {
  OrderedJson j = OrderedJson::object();
  j["total_entries"] = s.total_entries;
  j["top_languages"] = pairs_json(s.top_languages);
  j["top_tags"] = pairs_json(s.top_tags);
  j["top_input_levels"] = pairs_json(s.top_input_levels);
  j["top_issues"] = pairs_json(s.top_issues);
  return j;
}

uint64_t feedback_summary_count(std::optional<uint64_t> limit) {
  return limit && *limit > kMinFeedbackSummaryLimit ? *limit : kMinFeedbackSummaryLimit;
}

TypeRef voice_feedback_input_type_info(TypeCollection& types) {
  using namespace type_builders;
  return describe_type(types, {"VoiceFeedbackInput", "quillora::diagnostics::VoiceFeedbackInput"},
                       {"src/diagnostics/voice_feedback.h", 33, 8}, [] {
                         return RecordDescription{{
                             field("expected_text", str()),
                             field("actual_text", str()),
                             field("notes", nullable(str()), {}, true),
                             field("selected_language", nullable(str()), {}, true),
                             field("tags", list(str()), {}, true),
                             field("keep_audio_reference", boolean(), {}, true)}};
                       });
}

TypeRef voice_feedback_summary_type_info(TypeCollection& types) {
  using namespace type_builders;
  return describe_type(types, {"VoiceFeedbackSummary", "quillora::diagnostics::VoiceFeedbackSummary"},
                       {"src/diagnostics/voice_feedback.h", 68, 8}, [] {
                         const DataType counted = list(tuple({str(), prim(Kind::Usize)}));
                         return record_of({{"total_entries", prim(Kind::Usize)},
                                                     {"top_languages", counted},
                                                     {"top_tags", counted},
                                                     {"top_input_levels", counted},
                                                     {"top_issues", counted}});
                       });
}

}  // namespace quillora::diagnostics
