#pragma once

#include <memory>
#include <string_view>

#include "core/json.h"

namespace quillora::framework {
class App;
}

namespace quillora::models {

// Event names of model management.
inline constexpr std::string_view kEventDownloadProgress = "model-download-progress";
inline constexpr std::string_view kEventDownloadComplete = "model-download-complete";
inline constexpr std::string_view kEventDownloadCancelled = "model-download-cancelled";
inline constexpr std::string_view kEventExtractionStarted = "model-extraction-started";
inline constexpr std::string_view kEventExtractionCompleted = "model-extraction-completed";
inline constexpr std::string_view kEventExtractionFailed = "model-extraction-failed";
inline constexpr std::string_view kEventModelDeleted = "model-deleted";

// Where model management's events go: to every page, through the application object in
// the program, to a recorder in tests. Emission never fails the caller.
class ModelEventSink {
 public:
  virtual ~ModelEventSink() = default;
  virtual void emit(std::string_view name, OrderedJson payload) = 0;
};

// Emits through the application object while it lives; nothing afterwards.
std::shared_ptr<ModelEventSink> app_event_sink(std::weak_ptr<framework::App> app);

}  // namespace quillora::models
