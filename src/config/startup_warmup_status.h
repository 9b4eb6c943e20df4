#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/json.h"
#include "core/members_of.h"
#include "core/type_collection.h"

// The start-up warm-up status as the pages receive it: whether a dictation can start now
// and, if not, why. The shell computes it (shell/startup_warmup.h); it is declared here,
// below the commands, so that its one member table serves the shell's writer, the page
// event and the commands' type description alike.
namespace quillora::config {

enum class StartupWarmupPhase { idle, preparing, ready, failed };
enum class StartupWarmupReason {
  no_model_selected,
  model_not_downloaded,
  preparing_microphone,
  preparing_model,
  ready,
  microphone_error,
  model_error,
};

struct StartupWarmupStatus {
  StartupWarmupPhase phase = StartupWarmupPhase::idle;
  StartupWarmupReason reason = StartupWarmupReason::no_model_selected;
  bool can_record = false;
  bool microphone_checked = false;
  bool microphone_ready = false;
  bool model_ready = false;
  std::optional<std::string> blocking_reason;
  std::string message;
  std::optional<std::string> detail;
  uint64_t updated_at_ms = 0;
  bool operator==(const StartupWarmupStatus&) const = default;
};

// The ten keys in member order; enums in their lowercase spellings, absent texts null.
OrderedJson to_json(const StartupWarmupStatus& status);

TypeRef startup_warmup_status_type_info(TypeCollection& types);

}  // namespace quillora::config

QUILLORA_MEMBER_TABLE(quillora::config::StartupWarmupStatus);
