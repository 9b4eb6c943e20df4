/*
 * Gives the model code its event names as constants taken from the page event catalogue, so the
 * text of a name is written in one place; a changed text reaches users of these constants on the
 * next build, and a removed entry stops it.
 */
#pragma once

#include <string_view>

#include "core/page_events.h"

namespace quillora::models {

// The names of model management's events, as the catalogue declares them.
inline constexpr std::string_view kEventDownloadProgress = page_events::kModelDownloadProgress.name;
inline constexpr std::string_view kEventDownloadComplete = page_events::kModelDownloadComplete.name;
inline constexpr std::string_view kEventDownloadCancelled = page_events::kModelDownloadCancelled.name;
inline constexpr std::string_view kEventExtractionStarted = page_events::kModelExtractionStarted.name;
inline constexpr std::string_view kEventExtractionCompleted = page_events::kModelExtractionCompleted.name;
inline constexpr std::string_view kEventExtractionFailed = page_events::kModelExtractionFailed.name;
inline constexpr std::string_view kEventModelDeleted = page_events::kModelDeleted.name;

}  // namespace quillora::models
