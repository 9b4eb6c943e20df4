/*
 * Turns a schema-bound reply into the text to use. A missing reply gives none, while a reply that
 * cannot be used gives back the dictation, so a caller sees that fallback as an ordinary answer
 * and only the log tells them apart.
 */
#include "llm/structured_answer.h"

#include "core/json.h"
#include "core/log.h"
#include "llm/post_processing.h"
#include "llm/prompts.h"

namespace quillora::llm {

namespace {
constexpr std::string_view kTarget = kPostProcessingLogTarget;
}  // namespace

std::optional<std::string> structured_answer(const std::optional<std::string>& reply, std::string_view text,
                                             std::string_view provider_id) {
  if (!reply) {
    log::error(kTarget, "LLM API response has no content");
    return std::nullopt;
  }
  auto parsed = parse_json(*reply);
  if (!parsed) {
    log::warn(kTarget, "Failed to parse structured output JSON: {}. Using original transcription.",
              parsed.error().message);
    return strip_zero_width_chars(text);
  }
  if (parsed->is_object()) {
    auto member = parsed->find("transcription");
    // The type is checked before the value is read as a string. An empty string still counts as an
    // answer and does not bring the dictation back.
    if (member != parsed->end() && member->is_string()) {
      std::string result = strip_zero_width_chars(member->get<std::string>());
      log::debug(kTarget, "Structured output post-processing succeeded for provider '{}'. Output length: {} chars",
                 provider_id, result.size());
      return result;
    }
  }
  // Reached by valid JSON of the wrong shape, such as an array or {"transcription": 5}.
  log::warn(kTarget, "Structured output response missing '{}' field; using original transcription", "transcription");
  return strip_zero_width_chars(text);
}

}  // namespace quillora::llm
