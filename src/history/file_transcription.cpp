/*
 * Turns audio into text and keeps the result in the history, either from a file the user imports
 * or from the recording of an entry already stored. An import checks the path and the recognizer
 * before decoding, recognises piece by piece, trims the text and saves a new row. A reprocess
 * finds the entry, switches models, recognises and overwrites that row. Both stop at the first
 * failed step and pass its error up, except that a failed save after an import is only logged.
 */
#include "history/file_transcription.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <cmath>
#include <limits>
#include <system_error>

#include "core/log.h"
#include "core/text.h"
#include "core/utf8.h"
#include "history/audio_import.h"
#include "history/history_manager.h"
#include "history/history_names.h"
#include "transcription/transcription_manager.h"

namespace quillora::history {

namespace fs = std::filesystem;

namespace {
constexpr std::string_view kLog = "quillora_app_lib::commands::history";

// glibc keeps the pages a long import freed; they go back to the system here.
struct GiveBackHeap {
  // Runs from a destructor so that error returns trim the heap just as success does; without glibc
  // it does nothing.
  ~GiveBackHeap() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
  }
};

}  // namespace

OrderedJson to_json(const AudioTranscriptionDetail& detail) {
  OrderedJson segments = OrderedJson::array();
  for (const auto& s : detail.segments)
    segments.push_back(OrderedJson{{"start_ms", s.start_ms}, {"end_ms", s.end_ms}, {"text", s.text}});
  return OrderedJson{{"text", detail.text}, {"segments", std::move(segments)}};
}

int64_t seconds_to_ms(float seconds) {
  // For example 0.0625 s gives 62.5, which becomes 63, and -0.0625 s becomes -63.
  const float ms = seconds * 1000.0f;
  if (std::isnan(ms)) return 0;
  const float r = std::round(ms);  // halves away from zero
  // The bound is 2^63, which a float holds exactly while INT64_MAX is not representable, hence >=
  // and not >. Casting a value outside the range would be undefined behaviour; infinities end here
  // too.
  if (r >= 9.2233720368547758e18f) return std::numeric_limits<int64_t>::max();
  if (r <= -9.2233720368547758e18f) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(r);
}

std::vector<AudioTranscriptSegment> transcript_segments(
    const std::optional<std::vector<transcription::TimedSegment>>& segments, const std::string& text) {
  std::vector<AudioTranscriptSegment> out;
  if (segments)
    for (const auto& s : *segments) {
      std::string t(trim_ascii_whitespace(s.text));
      if (t.empty()) continue;
      out.push_back({seconds_to_ms(s.start), seconds_to_ms(s.end), std::move(t)});
    }
  // Reached both for an absent list and for one whose texts were all blank, so the result holds at
  // least one segment.
  if (out.empty()) out.push_back({0, 0, text});
  return out;
}

RecognizerReady engine_ready(const transcription::TranscriptionManager& engine) {
  // Holds the engine by reference and asks it anew on each call: the engine must outlive the
  // returned function.
  return [&engine]() -> Status {
    if (!engine.is_model_loaded() && !engine.is_model_loading())
      return fail(std::string(transcription::kModelNotLoadedError));
    return ok();
  };
}

Result<AudioTranscriptionDetail> import_audio_file(const HistoryManager& history, std::string_view path,
                                                   const RecognizerReady& ready, const Recognizer& recognize,
                                                   bool detailed, const ImportControl& control) {
  auto canonical = validate_audio_import_path(path);
  if (!canonical) return tl::unexpected(canonical.error());
  // No file is decoded for a recognition that cannot run.
  if (ready)
    if (auto can = ready(); !can) return tl::unexpected(can.error());
  // Declared before the output and the detail so that it is destroyed after them, when their
  // buffers are already freed and can be trimmed.
  GiveBackHeap give_back;
  // The reader lives only inside this lambda, so it is gone before the text is saved.
  auto output = [&]() -> Result<transcription::TranscriptionOutput> {
    auto reader = AudioPieceReader::open(*canonical);
    if (!reader) return tl::unexpected(reader.error());
    return recognize_in_pieces(*reader, recognize, control.pieces, control.progress, control.stop);
  }();
  if (!output) return tl::unexpected(output.error());
  AudioTranscriptionDetail detail;
  detail.text = trim_ascii_whitespace(output->text);
  if (detail.text.empty()) return fail("No transcription produced");
  std::string name = canonical->filename().string();
  // A Linux file name is plain bytes and need not be UTF-8; the name goes into the row's text
  // columns.
  if (name.empty() || !is_valid_utf8(name)) name = "file";
  if (auto saved = history.save_file_transcription(name, detail.text, output->confidence_payload); !saved)
    log::warn(kLog, "[history] Failed to save {}file transcription to history: {}", detailed ? "detailed " : "",
              saved.error().message);
  // Without `detailed` the segments stay empty. The trimmed text is passed so that a fallback
  // segment equals detail.text.
  if (detailed) detail.segments = transcript_segments(output->segments, detail.text);
  return detail;
}

Result<std::string> reprocess_entry(const HistoryManager& history, transcription::TranscriptionManager& engine,
                                    int64_t id, const std::string& model_id) {
  auto entry = history.get_entry_by_id(id);
  if (!entry) return tl::unexpected(entry.error());
  // The outer result tells of a failed query, the inner optional of an id with no row.
  if (!*entry) return fail("History entry not found");
  auto path = history.recording_path((*entry)->file_name);
  if (!path) return tl::unexpected(path.error());
  std::error_code ec;
  // Only a regular file of the recordings folder itself; a link there leads elsewhere.
  if (!fs::is_regular_file(fs::symlink_status(*path, ec))) return fail("Audio file not found");
  auto samples = read_wav_samples(*path);
  if (!samples) return tl::unexpected(samples.error());

  // Copied before load_model below, which changes what the engine reports as current.
  const std::optional<std::string> previous = engine.current_model_id();
  // The model that was current comes back however this ends.
  struct Restore {
    transcription::TranscriptionManager& engine;
    const std::optional<std::string>& previous;
    const std::string& chosen;
    ~Restore() {
      // Nothing is loaded when no model was current, when the chosen one was, or when the old one
      // is still in place. With "a" before and "b" chosen, "a" is loaded again after a finished
      // run, but not if loading "b" failed and left "a" current.
      if (previous && *previous != chosen && engine.current_model_id() != previous) {
        if (auto back = engine.load_model(*previous); !back)
          log::warn(kLog, "[history] Failed to load the previous model {} again: {}", *previous, back.error().message);
      }
    }
  } restore{engine, previous, model_id};

  if (auto loaded = engine.load_model(model_id); !loaded) return tl::unexpected(loaded.error());
  auto output = engine.recognize_in_turn(*samples, std::nullopt, transcription::TranscribeCaller::Reprocess);
  if (!output) return tl::unexpected(output.error());
  std::optional<std::string> model_name;
  // Read while the chosen model is still current, since `restore` acts only on return. With no
  // model info the row's model name is set to NULL.
  if (auto info = engine.current_model_info()) model_name = info->name;
  if (auto stored = history.update_transcription_text(id, output->text, output->confidence_payload, model_name); !stored)
    return tl::unexpected(stored.error());
  return output->text;
}

TypeRef audio_transcription_detail_type_info(TypeCollection& types) {
  using namespace type_builders;
  // The field names and their nesting mirror to_json above; a key changed there must change here
  // too.
  return describe_type(
      types, {"AudioTranscriptionDetail", "quillora::history::AudioTranscriptionDetail"},
      {"src/history/file_transcription.h", 30, 8}, [&types] {
        const TypeRef segment = describe_type(
            types, {"AudioTranscriptSegment", "quillora::history::AudioTranscriptSegment"},
            {"src/history/file_transcription.h", 23, 8}, [] {
              return record_of({{"start_ms", prim(Kind::I64)}, {"end_ms", prim(Kind::I64)}, {"text", str()}});
            });
        return record_of({{"text", str()}, {"segments", list(named(segment))}});
      });
}

}  // namespace quillora::history
