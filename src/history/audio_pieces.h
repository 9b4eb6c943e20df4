#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "core/result.h"
#include "speech/stop_signal.h"
#include "transcription/transcription_output.h"

// Long audio files recognised a piece at a time: the file is read in pieces, each piece
// cut at a quiet point and recognised on its own, and the pieces' outputs are put back
// together on the file's clock. Memory stays at a few pieces whatever the length; the
// work reports how far it got and stops when asked.
namespace quillora::history {

class AudioPieceReader;

inline constexpr std::string_view kImportCancelled = "Audio import cancelled";

struct PieceOptions {
  size_t max_samples = 120 * 16000;    // the longest piece handed to the engine
  size_t search_samples = 20 * 16000;  // how far before that limit a cut may go
  size_t window = 8000;                // the stretch whose energy finds the quiet point
  size_t align = 1280;                 // cuts fall on the engine's frames (80 ms)
};

// How far an import got, in milliseconds of audio.
struct PieceProgress {
  uint64_t done_ms = 0;
  uint64_t total_ms = 0;
};

// Recognises one piece of 16 kHz mono samples; timings are from the piece's start. The
// stop, when there is one, is the import's: the recognition is to end soon once it is given.
using PieceRecognizer =
    std::function<Result<transcription::TranscriptionOutput>(std::span<const float>, speech::StopSignal*)>;
using ProgressSink = std::function<void(const PieceProgress&)>;

// Reads `reader` to its end a piece at a time and recognises each piece with `recognize`:
// texts joined by a space (blank ones left out), segments and words moved onto the file's
// clock, the confidence words in order with the overall confidence weighted by words.
// `progress` hears 0 first and then the end of each piece recognised. `stop`, when
// given, goes to each piece's recognition, which it ends while it runs, and is looked at
// before each piece and after it: once it is given the answer is kImportCancelled, also
// when the recognition it ended answered otherwise.
Result<transcription::TranscriptionOutput> recognize_in_pieces(AudioPieceReader& reader,
                                                               const PieceRecognizer& recognize,
                                                               const PieceOptions& options = {},
                                                               const ProgressSink& progress = {},
                                                               speech::StopSignal* stop = nullptr);

// The audio imports running now, each with its id (for the page's progress and its stop
// control) and its stop, which reaches the recognition running for it.
class AudioImportJobs {
 public:
  struct Job {
    uint64_t id = 0;
    speech::StopSignal stop;
  };
  // A job registered until the handle is dropped.
  class Handle {
   public:
    Handle(std::shared_ptr<AudioImportJobs> owner, std::shared_ptr<Job> job);
    Handle(Handle&&) noexcept = default;
    Handle& operator=(Handle&&) noexcept = delete;
    ~Handle();
    Job& job() const { return *job_; }

   private:
    std::shared_ptr<AudioImportJobs> owner_;
    std::shared_ptr<Job> job_;
  };

  // The program's one list, which the import commands and their stop command share.
  static const std::shared_ptr<AudioImportJobs>& shared();
  static Handle begin(const std::shared_ptr<AudioImportJobs>& jobs);
  // Stops import `id`, the recognition it runs included; false when no such import runs.
  bool cancel(uint64_t id);
  size_t running() const;

 private:
  mutable std::mutex mutex_;
  uint64_t next_id_ = 1;
  std::vector<std::shared_ptr<Job>> jobs_;
};

}  // namespace quillora::history
