#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "history/audio_pieces.h"
#include "transcription/transcription_output.h"
#include "core/type_collection.h"

namespace quillora::transcription {
class TranscriptionManager;
}

namespace quillora::history {

class HistoryManager;

struct AudioTranscriptSegment {
  int64_t start_ms = 0;
  int64_t end_ms = 0;
  std::string text;
  bool operator==(const AudioTranscriptSegment&) const = default;
};

struct AudioTranscriptionDetail {
  std::string text;
  std::vector<AudioTranscriptSegment> segments;
};
OrderedJson to_json(const AudioTranscriptionDetail& detail);
// Its type description for the pages, with the segment's (see core/type_collection.h).
TypeRef audio_transcription_detail_type_info(TypeCollection& types);

// Seconds as whole milliseconds: rounded half away from zero, saturated, NaN gives 0.
int64_t seconds_to_ms(float seconds);
// The engine's segments trimmed, blank ones dropped; none left: one 0..0 segment with `text`.
std::vector<AudioTranscriptSegment> transcript_segments(const std::optional<std::vector<transcription::TimedSegment>>& segments,
                                                        const std::string& text);

// Runs a recognition of one piece of 16 kHz mono samples.
using Recognizer = PieceRecognizer;
// Whether a recognition could run now (a model is loaded); its error is the answer.
using RecognizerReady = std::function<Status()>;
// Ready while the engine has a model loaded, or one loading (it is there when the
// recognition's turn comes); else "Model is not loaded for transcription.".
RecognizerReady engine_ready(const transcription::TranscriptionManager& engine);

// How an import reports and stops: its progress, its stop and its piece sizes.
struct ImportControl {
  ProgressSink progress;
  speech::StopSignal* stop = nullptr;
  PieceOptions pieces;
};

// Checks the path, asks `ready`, and only then reads the file's header (a file past
// kMaxImportSeconds is refused here), recognises it piece by piece and stores a "file::"
// row (a failed store is logged, never the command's failure). `detailed` picks the
// warning's wording. What the pieces took is given back to the system at the end.
Result<AudioTranscriptionDetail> import_audio_file(const HistoryManager& history, std::string_view path,
                                                   const RecognizerReady& ready, const Recognizer& recognize,
                                                   bool detailed, const ImportControl& control = {});

// Transcribes entry `id`'s recording again with `model_id` and stores the new text, payload
// and the model's display name. The model loaded before comes back on every exit; with
// none loaded before, the chosen one stays.
Result<std::string> reprocess_entry(const HistoryManager& history, transcription::TranscriptionManager& engine,
                                    int64_t id, const std::string& model_id);

}  // namespace quillora::history
