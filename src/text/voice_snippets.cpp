/*
 * Finds the stored expansion for a dictated text and edits the list of snippets it is looked up
 * in. A lookup normalizes the text and each trigger in turn, then compares them word by word,
 * allowing a limited number of spelling slips. Adding, updating and syncing share one order of
 * work: trim and validate, look for clashing triggers, and only then touch the caller's list,
 * which is what keeps it unchanged on an error. The functions keep no state between calls and take
 * no lock on the list.
 */
#include "text/voice_snippets.h"

#include <algorithm>

#include <fmt/format.h>
#include <openssl/rand.h>

#include "core/log.h"
#include "text/text_normalization.h"
#include "text/unicode_text.h"

namespace quillora::text {

namespace {

constexpr std::string_view kPostProcessingLogTarget = "quillora_app_lib::actions::post_processing";
constexpr double kMinWordSimilarity = 0.72;

// Edits one word may differ by, from its length in characters: "send" (4) must be exact, "email"
// (5) may have one slip, "signature" (9) two. Short words get none because a single edit often
// makes another real word.
size_t word_allowance(size_t chars) {
  if (chars <= 4) return 0;
  if (chars <= 8) return 1;
  if (chars <= 14) return 2;
  return 3;
}

// Both arguments must already be normalized. Words are compared by position, so a missing or extra
// word rules the trigger out however close the rest is.
bool trigger_matches(std::string_view text, std::string_view trigger) {
  if (trigger == text) return true;
  const auto text_words = split_white_space(text);
  const auto trigger_words = split_white_space(trigger);
  if (text_words.empty() || text_words.size() != trigger_words.size()) return false;
  size_t fuzzy = 0, edits = 0;
  for (size_t i = 0; i < text_words.size(); ++i) {
    if (text_words[i] == trigger_words[i]) continue;
    const size_t a = char_count(text_words[i]), b = char_count(trigger_words[i]);
    // The longer word sets the allowance: "signture" (8) against "signature" (9) may differ by two
    // edits, and its one missing letter passes.
    const size_t allowance = std::max(word_allowance(a), word_allowance(b));
    if (allowance == 0) return false;
    const size_t distance = edit_distance(text_words[i], trigger_words[i]);
    if (distance > allowance) return false;
    if (1.0 - static_cast<double>(distance) / static_cast<double>(std::max(a, b)) < kMinWordSimilarity) return false;
    ++fuzzy;
    edits += distance;
  }
  // The per-word limits alone would let slips add up over a phrase, so the totals are capped too.
  // A trigger of one to three words may have one inexact word with at most two edits, even where a
  // word of 15 characters would by itself be allowed three.
  if (text_words.size() >= 4) return fuzzy <= 2 && edits <= 3;
  return fuzzy <= 1 && edits <= 2;
}

// The form in which triggers are compared for duplicates. It ignores case and outer white space
// only; a lookup compares the normalize_snippet_text form instead.
std::string trigger_key(std::string_view trigger) { return to_lower(trim_unicode_whitespace(trigger)); }

struct Trimmed {
  std::string trigger;
  std::string expansion;
};

// Trims before counting, so a trigger of nothing but spaces fails as empty and the limits apply to
// the text that will be stored.
Result<Trimmed> trimmed_and_valid(std::string_view trigger, std::string_view expansion) {
  Trimmed out{std::string(trim_unicode_whitespace(trigger)), std::string(trim_unicode_whitespace(expansion))};
  if (auto valid = validate_voice_snippet(char_count(out.trigger), char_count(out.expansion)); !valid)
    return tl::unexpected(valid.error());
  return out;
}

}  // namespace

std::optional<std::string> match_voice_snippet(std::string_view text, std::span<const settings::VoiceSnippet> snippets) {
  const std::string normalized = normalize_snippet_text(text);
  if (normalized.empty()) return std::nullopt;
  // List order decides: an earlier near match is taken before a later exact one. A trigger that
  // normalizes to nothing has no words and so cannot match the non-empty text.
  for (const auto& snippet : snippets) {
    if (!trigger_matches(normalized, normalize_snippet_text(snippet.trigger))) continue;
    log::debug(kPostProcessingLogTarget, "Voice snippet matched — expanding to {} chars", char_count(snippet.expansion));
    return snippet.expansion;
  }
  return std::nullopt;
}

Status validate_voice_snippet(size_t trigger_chars, size_t expansion_chars) {
  if (trigger_chars == 0) return fail("Trigger cannot be empty");
  if (trigger_chars > kMaxTriggerChars)
    return fail(fmt::format("Trigger too long ({} chars, max {})", trigger_chars, kMaxTriggerChars));
  if (expansion_chars == 0) return fail("Expansion cannot be empty");
  if (expansion_chars > kMaxExpansionChars)
    return fail(fmt::format("Expansion too long ({} chars, max {})", expansion_chars, kMaxExpansionChars));
  return ok();
}

Result<std::string> new_snippet_id() {
  unsigned char bytes[8];
  // RAND_bytes returns 1 on success; after any other result the buffer must not be used, so no id
  // is made from it.
  if (RAND_bytes(bytes, sizeof bytes) != 1) return fail("Failed to generate a snippet id");
  std::string id = "snip_";
  for (unsigned char b : bytes) id += fmt::format("{:02x}", b);
  return id;
}

Result<settings::VoiceSnippet> add_voice_snippet(std::vector<settings::VoiceSnippet>& snippets,
                                                 std::string_view trigger, std::string_view expansion) {
  auto checked = trimmed_and_valid(trigger, expansion);
  if (!checked) return tl::unexpected(checked.error());
  // The trigger is already trimmed here, so lower-casing alone gives the same key as trigger_key
  // does for the stored ones.
  const std::string key = to_lower(checked->trigger);
  for (const auto& existing : snippets)
    if (trigger_key(existing.trigger) == key)
      return fail(fmt::format("A snippet with trigger '{}' already exists", checked->trigger));
  // The id is the last step that can fail, and it comes before the list is changed.
  auto id = new_snippet_id();
  if (!id) return tl::unexpected(id.error());
  settings::VoiceSnippet snippet{std::move(*id), std::move(checked->trigger), std::move(checked->expansion)};
  snippets.push_back(snippet);
  return snippet;
}

Status remove_voice_snippet(std::vector<settings::VoiceSnippet>& snippets, std::string_view id) {
  // The number of erased entries tells whether the id was known; zero is the error.
  if (std::erase_if(snippets, [&](const settings::VoiceSnippet& s) { return s.id == id; }) == 0)
    return fail(fmt::format("Snippet not found: {}", id));
  return ok();
}

Status update_voice_snippet(std::vector<settings::VoiceSnippet>& snippets, std::string_view id,
                            std::string_view trigger, std::string_view expansion) {
  auto checked = trimmed_and_valid(trigger, expansion);
  if (!checked) return tl::unexpected(checked.error());
  const std::string key = to_lower(checked->trigger);
  for (const auto& existing : snippets)
    if (existing.id != id && trigger_key(existing.trigger) == key)
      return fail(fmt::format("A snippet with trigger '{}' already exists", checked->trigger));
  // The id is looked up after the trigger check, so an unknown id with a trigger already in use
  // reports the duplicate.
  auto it = std::find_if(snippets.begin(), snippets.end(), [&](const settings::VoiceSnippet& s) { return s.id == id; });
  if (it == snippets.end()) return fail(fmt::format("Snippet not found: {}", id));
  it->trigger = std::move(checked->trigger);
  it->expansion = std::move(checked->expansion);
  return ok();
}

Status sync_workspace_voice_snippets(std::vector<settings::VoiceSnippet>& snippets,
                                     std::span<const settings::VoiceSnippet> batch) {
  // The batch is built up here in full, so an error in its last entry still leaves `snippets`
  // untouched. Ids and triggers are compared within the batch only.
  std::vector<settings::VoiceSnippet> incoming;
  std::vector<std::string> keys;
  for (const auto& snippet : batch) {
    auto checked = trimmed_and_valid(snippet.trigger, snippet.expansion);
    if (!checked) return tl::unexpected(checked.error());
    // The prefix is what the next sync finds its old entries by; a snippet stored without it would
    // stay in the list after the workspace dropped it.
    if (!snippet.id.starts_with(kWorkspaceSnippetPrefix))
      return fail(fmt::format("Workspace-managed snippet ids must start with '{}'", kWorkspaceSnippetPrefix));
    if (std::any_of(incoming.begin(), incoming.end(), [&](const auto& s) { return s.id == snippet.id; }))
      return fail(fmt::format("Duplicate workspace snippet id '{}'", snippet.id));
    std::string key = to_lower(checked->trigger);
    if (std::find(keys.begin(), keys.end(), key) != keys.end())
      return fail(fmt::format("Duplicate workspace snippet trigger '{}'", checked->trigger));
    keys.push_back(std::move(key));
    incoming.push_back({snippet.id, std::move(checked->trigger), std::move(checked->expansion)});
  }
  // An empty batch passes the checks and so removes every workspace snippet. The new ones go in at
  // the end, behind the snippets that were kept, which therefore win a lookup that both would
  // match.
  std::erase_if(snippets, [](const settings::VoiceSnippet& s) { return s.id.starts_with(kWorkspaceSnippetPrefix); });
  snippets.insert(snippets.end(), std::make_move_iterator(incoming.begin()), std::make_move_iterator(incoming.end()));
  return ok();
}

void add_distinct_words(std::vector<std::string>& out, std::span<const std::string> words) {
  for (const std::string& word : words) {
    const std::string_view trimmed = trim_unicode_whitespace(word);
    if (trimmed.empty()) continue;
    // Compares with what `out` held before the call as well as with words added by it: " Tokyo "
    // and then "tokyo" leave just "Tokyo".
    if (std::any_of(out.begin(), out.end(), [&](const std::string& kept) { return ascii_iequal(kept, trimmed); }))
      continue;
    out.emplace_back(trimmed);
  }
}

std::vector<std::string> clean_workspace_words(std::span<const std::string> words) {
  std::vector<std::string> out;
  add_distinct_words(out, words);
  return out;
}

}  // namespace quillora::text
