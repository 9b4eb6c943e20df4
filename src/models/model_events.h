#pragma once

#include <string_view>

namespace quillora::models {

// Event names of model management.
inline constexpr std::string_view kEventDownloadProgress = "model-download-progress";
inline constexpr std::string_view kEventDownloadComplete = "model-download-complete";
inline constexpr std::string_view kEventDownloadCancelled = "model-download-cancelled";
inline constexpr std::string_view kEventExtractionStarted = "model-extraction-started";
inline constexpr std::string_view kEventExtractionCompleted = "model-extraction-completed";
inline constexpr std::string_view kEventExtractionFailed = "model-extraction-failed";
inline constexpr std::string_view kEventModelDeleted = "model-deleted";

}  // namespace quillora::models
