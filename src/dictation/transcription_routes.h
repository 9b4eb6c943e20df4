#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "context/app_context.h"
#include "core/clock.h"
#include "core/result.h"
#include "dictation/cloud_transcription.h"
#include "dictation/dictation_ports.h"
#include "dictation/task_helpers.h"
#include "transcription/first_pass_assessment.h"
#include "transcription/transcription_output.h"

namespace quillora::settings {
struct AppSettings;
}

// The ways a finished recording is turned into text after the stop: the built-in cloud
// service, the local engine on the whole recording, the model switched in for the
// selected language and back, the French recordings cut in pause-aligned segments, and
// the second look at a doubtful first pass. Each writes its steps to the profile.
namespace quillora::dictation {

// What a route works on. Every member outlives the call.
struct RouteContext {
  DictationEngine& engine;
  const std::vector<float>& samples;  // mono 16 kHz
  const std::optional<context::AppTranscriptionContext>& app_context;
  const settings::AppSettings& settings;
  diagnostics::SharedProfiler& profile;
  const Clock& clock;
  float duration_s = 0.0f;
};

// The built-in cloud service transcribes when it exists and the settings choose it, or
// choose no local model.
bool cloud_route_chosen(const settings::AppSettings& settings);

struct CloudAttempt {
  std::optional<std::string> text;  // none: the service failed
  std::string error;
  bool local_fallback = false;  // the local engine has a model to take over with
};
CloudAttempt transcribe_in_cloud(const RouteContext& r, const TokenReader& token, const CloudTranscriptionConfig& cloud);

// A model loaded in place of the current one for the selected language, and put back.
class ModelSwitch {
 public:
  // Loads the fallback model when the current one does not serve the selected language;
  // a load that fails is logged and leaves the current model.
  static ModelSwitch for_language(const RouteContext& r,
                                  const std::function<std::optional<models::ModelInfo>(const std::string&)>& model_info,
                                  const FallbackFinder& find_fallback);
  // Loads the model switched from again. `record`: the step goes to the profile and a
  // failed load is logged.
  void restore(const RouteContext& r, bool record) const;

 private:
  std::optional<std::string> switched_from_;
};

// French recordings of 18 s or more in pause-aligned segments, the whole recording tried
// again when the tail stays doubtful; none: no segment route applies, or it failed.
std::optional<std::string> transcribe_french_segments(const RouteContext& r,
                                                      std::chrono::steady_clock::time_point started);

// The local engine on the whole recording.
Result<transcription::TranscriptionOutput> transcribe_whole(const RouteContext& r,
                                                            std::chrono::steady_clock::time_point started);

// A doubtful French first pass transcribed again in 14 s segments: the retry's text when
// it scores better.
std::optional<std::string> retry_doubtful_first_pass(const RouteContext& r, const std::string& text,
                                                     const transcription::FirstPassAssessment& first_pass);

}  // namespace quillora::dictation
