#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "diagnostics/observability_records.h"
#include "dictation/dictation_ports.h"

namespace quillora::dictation {

// What a dictation's operation ended as before its hand-off, with everything that goes
// with that end. The task applies it in one place: the report, the profile, the overlay
// and tray, the coordinator, then what is kept.
struct OperationEnd {
  enum class As {
    completed,
    failed,
    // Cancelled meanwhile: the cancel put everything visible back; only what the task
    // holds is let go.
    cancelled,
  };
  // The runtime error reported first; its code is the profile's error code.
  struct Report {
    Report(std::string code, diagnostics::RuntimeErrorStage stage, std::string message, bool with_model = true)
        : code(std::move(code)), stage(stage), message(std::move(message)), with_model(with_model) {}
    std::string code;
    diagnostics::RuntimeErrorStage stage;
    std::string message;
    bool with_model;  // the engine's current model is named
  };

  static OperationEnd completed(std::string detail, std::optional<Report> report = std::nullopt) {
    return OperationEnd(As::completed, std::move(detail), std::move(report));
  }
  static OperationEnd failed(std::string detail, Report report) {
    return OperationEnd(As::failed, std::move(detail), std::move(report));
  }
  static OperationEnd cancelled() { return OperationEnd(As::cancelled, {}, std::nullopt); }

  // The recording (and its text) saved in history after the end.
  OperationEnd& keep(const std::vector<float>& samples, std::string text = {}) {
    kept.emplace();
    kept->samples = samples;
    kept->saved.transcription_text = std::move(text);
    return *this;
  }

  As as;
  std::string detail;  // the coordinator's reason
  std::optional<Report> report;
  bool empty_transcript = false;  // the profile counts no characters
  bool finish_profile = true;
  // The binding's own end (note, meeting, agent), run once the overlay is hidden.
  std::function<void()> binding_end;
  bool restore_model = false;        // the model switched in for the language goes back
  bool drop_quality_record = false;  // the chunked session's record is never finished
  std::optional<TranscriptionToSave> kept;
  // Shown on the pill once it is hidden (code, message): a failure the user must see there.
  std::optional<std::pair<std::string, std::string>> pill_error;

 private:
  OperationEnd(As as, std::string detail, std::optional<Report> report)
      : as(as), detail(std::move(detail)), report(std::move(report)) {}
};

}  // namespace quillora::dictation
