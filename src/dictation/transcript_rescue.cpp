/*
 * Decides how a dictation ends when its transcript is incomplete or empty, and builds the matching
 * end. The two settle functions choose among keeping the text, rescuing it from the preview and
 * giving up; the end builders then record the reason and, where it is worth keeping, the audio.
 */
#include "dictation/transcript_rescue.h"

#include <fmt/format.h>

#include "core/log.h"
#include "core/text.h"
#include "dictation/task_helpers.h"

namespace quillora::dictation {

using Stage = diagnostics::RuntimeErrorStage;

Settling settle_chunked_outcome(std::optional<ChunkedOutcomeKind> kind, std::string_view text, bool has_preview) {
  if (kind == ChunkedOutcomeKind::Partial)
    return trim_ascii_whitespace(text).empty() && has_preview ? Settling::rescue : Settling::skip_partial;
  if (kind == ChunkedOutcomeKind::NoChunks) return has_preview ? Settling::rescue : Settling::no_speech;
  // Also reached when there is no chunked outcome at all.
  return Settling::keep;
}

Settling settle_empty_text(std::string_view text, bool has_preview) {
  // Compared without trimming, unlike the partial case above: a text of one space counts as text
  // here.
  if (!text.empty()) return Settling::keep;
  return has_preview ? Settling::rescue : Settling::no_speech;
}

OperationEnd no_speech_end(const std::vector<float>& samples) {
  log::warn("quillora_app_lib::actions::transcribe", "Empty transcription result; skipping automatic paste");
  auto outcome = no_speech_outcome(samples);
  auto end = OperationEnd::completed(outcome.detail, OperationEnd::Report(outcome.code, Stage::transcription,
                                                                          outcome.message));
  end.empty_transcript = true;
  // This code must stay spelled as no_speech_outcome writes it, or an audible recording would lose
  // its kept audio.
  if (outcome.code == "AUDIO_CAPTURED_EMPTY_TRANSCRIPT") end.keep(samples);
  return end;
}

OperationEnd skipped_partial_end(const std::vector<float>& samples, std::string text, uint64_t failed_chunks) {
  auto end = OperationEnd::completed(
      "partial-result-skipped",
      OperationEnd::Report("TRANSCRIPTION_PARTIAL", Stage::transcription,
                           fmt::format("One or more chunks failed during transcription (failed_chunks={})",
                                       failed_chunks)));
  end.keep(samples, std::move(text));
  return end;
}

bool keeps_history_entry(bool rescued, std::string_view text, float duration_s) {
  // The bound is strict: a rescued text of exactly 1.0 s gets no entry, while an ordinary one of
  // that length still gets one for its text.
  return rescued ? duration_s > 1.0f : (!text.empty() || duration_s > 1.0f);
}

}  // namespace quillora::dictation
