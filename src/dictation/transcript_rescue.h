#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dictation/chunked_recording_end.h"
#include "dictation/operation_end.h"

// What becomes of a transcript that is incomplete or empty: rescued from the live
// preview, ended as "no speech", or kept out of the paste but saved in history.
namespace quillora::dictation {

enum class Settling {
  keep,          // the text stands
  rescue,        // the live preview replaces it
  skip_partial,  // ended unpasted (skipped_partial_end)
  no_speech,     // ended without text (no_speech_end)
};

// A partial chunked outcome is rescued when its text is blank and a viable preview
// exists, and skipped otherwise; an outcome without chunks is rescued from the preview,
// or had no speech. Any other outcome keeps its text.
Settling settle_chunked_outcome(std::optional<ChunkedOutcomeKind> kind, std::string_view text, bool has_preview);

// An empty final text is rescued from the preview, or had no speech.
Settling settle_empty_text(std::string_view text, bool has_preview);

// Nothing to paste; audible speech that gave no text keeps its audio in history.
OperationEnd no_speech_end(const std::vector<float>& samples);

// A partial outcome that could not be rescued: not pasted, but its text and audio are
// saved in history.
OperationEnd skipped_partial_end(const std::vector<float>& samples, std::string text, uint64_t failed_chunks);

// A pasted dictation gets a history entry when it has text or lasted over a second; a
// rescued one only when it lasted over a second.
bool keeps_history_entry(bool rescued, std::string_view text, float duration_s);

}  // namespace quillora::dictation
