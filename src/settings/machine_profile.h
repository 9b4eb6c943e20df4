#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/json.h"
#include "core/json_read.h"
#include "core/result.h"
#include "settings/enums.h"

// What the program knows about the machine it runs on: the detected hardware and
// power facts, the tier with its score breakdown, and the recommended speech model.
namespace quillora::settings {

struct MachineScoreDetails {
  uint8_t ram_score = 0;
  uint8_t cpu_threads_score = 0;
  uint8_t cpu_family_score = 0;
  float gpu_prebench_bonus = 0.0f;
  float npu_prebench_bonus = 0.0f;
  float low_power_penalty = 0.0f;
  float power_penalty = 0.0f;
  float thermal_penalty = 0.0f;
  float final_score = 0.0f;
  std::string tier_reason;
  bool operator==(const MachineScoreDetails&) const = default;
};

struct AdaptiveMachineProfile {
  uint16_t profile_schema_version = 0;
  std::string app_version;
  std::string backend_version;
  MachineScoreDetails machine_score_details;
  MachineTier machine_tier = MachineTier::Low;
  std::string cpu_brand;
  uint8_t logical_cores = 0;
  uint16_t total_memory_gb = 0;
  bool low_power_cpu = false;
  bool gpu_detected = false;
  GpuKind gpu_kind = GpuKind::Unknown;
  std::optional<std::string> gpu_name;
  bool npu_detected = false;
  NpuKind npu_kind = NpuKind::Unknown;
  std::optional<std::string> npu_name;
  bool copilot_plus_detected = false;
  std::optional<bool> on_battery;
  PowerMode power_mode = PowerMode::Unknown;
  bool thermal_degraded = false;
  std::optional<uint64_t> runtime_power_snapshot_at;
  std::string recommended_model_id;
  std::optional<std::string> secondary_model_id;
  std::optional<std::string> active_runtime_model_id;
  bool operator==(const AdaptiveMachineProfile&) const = default;
};

// The keys in declaration order and which are required, from the records' member
// tables (settings_members.cpp).
const json_read::RecordShape& machine_score_details_shape();
const json_read::RecordShape& adaptive_machine_profile_shape();

// The stored forms. The 32-bit floats are written widened to double precision; a
// non-finite float has no stored form and fails the write.
Result<Json> machine_score_details_to_json(const MachineScoreDetails& value);
Result<Json> machine_profile_to_json(const AdaptiveMachineProfile& value);

Result<AdaptiveMachineProfile> read_machine_profile(const Json& value);

}  // namespace quillora::settings
