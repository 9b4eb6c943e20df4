#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "settings/records.h"

// Voice snippets: a whole dictation that matches a trigger (exactly or within a few
// small spelling slips) is replaced by the stored expansion. The list lives in the
// settings; the edits below are pure functions over it, which the commands run inside
// one settings update.
namespace quillora::text {

inline constexpr size_t kMaxTriggerChars = 200;
inline constexpr size_t kMaxExpansionChars = 10000;
inline constexpr std::string_view kWorkspaceSnippetPrefix = "workspace:";

// The expansion of the first snippet whose trigger matches the whole text, or none.
std::optional<std::string> match_voice_snippet(std::string_view text, std::span<const settings::VoiceSnippet> snippets);

// Lengths in characters, after trimming: "Trigger cannot be empty", "Trigger too long
// (N chars, max 200)", "Expansion cannot be empty", "Expansion too long (N chars, max
// 10000)", in that order.
Status validate_voice_snippet(size_t trigger_chars, size_t expansion_chars);

// "snip_" and 16 lower-case hex digits from the system's cryptographic generator.
Result<std::string> new_snippet_id();

// The edits of the snippet commands on a settings list. Each either changes `snippets`
// and succeeds, or leaves it as it was and gives the command's error text.
Result<settings::VoiceSnippet> add_voice_snippet(std::vector<settings::VoiceSnippet>& snippets, std::string_view trigger,
                                                 std::string_view expansion);
Status remove_voice_snippet(std::vector<settings::VoiceSnippet>& snippets, std::string_view id);
Status update_voice_snippet(std::vector<settings::VoiceSnippet>& snippets, std::string_view id,
                            std::string_view trigger, std::string_view expansion);
// Replaces every "workspace:" snippet by the batch (checked whole first).
Status sync_workspace_voice_snippets(std::vector<settings::VoiceSnippet>& snippets,
                                     std::span<const settings::VoiceSnippet> batch);

// Appends the words trimmed to `out`, dropping empty ones and any equal to a word already
// there (ASCII case ignored): the first spelling wins.
void add_distinct_words(std::vector<std::string>& out, std::span<const std::string> words);
// add_distinct_words into an empty list.
std::vector<std::string> clean_workspace_words(std::span<const std::string> words);

}  // namespace quillora::text
