#include "settings/machine_profile.h"

#include <array>
#include <cmath>

#include <fmt/format.h>

#include "core/json_read.h"

namespace quillora::settings {

using namespace json_read;

namespace {

constexpr std::array<std::string_view, 10> kDetailKeys = {
    "ram_score",       "cpu_threads_score", "cpu_family_score", "gpu_prebench_bonus", "npu_prebench_bonus",
    "low_power_penalty", "power_penalty",   "thermal_penalty",  "final_score",        "tier_reason"};
constexpr std::array<bool, 10> kDetailRequired = {};

constexpr std::array<std::string_view, 23> kProfileKeys = {"profile_schema_version",
                                                           "app_version",
                                                           "backend_version",
                                                           "machine_score_details",
                                                           "machine_tier",
                                                           "cpu_brand",
                                                           "logical_cores",
                                                           "total_memory_gb",
                                                           "low_power_cpu",
                                                           "gpu_detected",
                                                           "gpu_kind",
                                                           "gpu_name",
                                                           "npu_detected",
                                                           "npu_kind",
                                                           "npu_name",
                                                           "copilot_plus_detected",
                                                           "on_battery",
                                                           "power_mode",
                                                           "thermal_degraded",
                                                           "runtime_power_snapshot_at",
                                                           "recommended_model_id",
                                                           "secondary_model_id",
                                                           "active_runtime_model_id"};
constexpr std::array<bool, 23> kProfileRequired = {false, false, false, false, true,  true,  true,  true,
                                                   true,  false, false, false, false, false, false, false,
                                                   false, false, false, false, true,  false, false};

Result<Json> widened(float value, std::string_view name) {
  if (!std::isfinite(value)) return fail(fmt::format("{} is not a finite number", name));
  return json_f32_widened(value);
}

template <typename T>
Status assign_unsigned(T& target, const Json& v, uint64_t max, std::string_view type_name) {
  auto n = read_unsigned(v, max, type_name);
  if (!n) return tl::unexpected(n.error());
  target = static_cast<T>(*n);
  return ok();
}

Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

}  // namespace

const RecordShape& machine_score_details_shape() {
  static const RecordShape shape{"MachineScoreDetails", kDetailKeys, kDetailRequired, false};
  return shape;
}

const RecordShape& adaptive_machine_profile_shape() {
  static const RecordShape shape{"AdaptiveMachineProfile", kProfileKeys, kProfileRequired, false};
  return shape;
}

std::optional<size_t> match_machine_score_details_field(std::string_view name) {
  return match_field(kDetailKeys, name);
}

std::optional<size_t> match_adaptive_machine_profile_field(std::string_view name) {
  return match_field(kProfileKeys, name);
}

Result<Json> machine_score_details_to_json(const MachineScoreDetails& v) {
  Json out = Json::object();
  out["ram_score"] = v.ram_score;
  out["cpu_threads_score"] = v.cpu_threads_score;
  out["cpu_family_score"] = v.cpu_family_score;
  const std::pair<std::string_view, float> floats[] = {
      {"gpu_prebench_bonus", v.gpu_prebench_bonus}, {"npu_prebench_bonus", v.npu_prebench_bonus},
      {"low_power_penalty", v.low_power_penalty},   {"power_penalty", v.power_penalty},
      {"thermal_penalty", v.thermal_penalty},       {"final_score", v.final_score}};
  for (const auto& [name, value] : floats) {
    auto number = widened(value, fmt::format("machine_score_details.{}", name));
    if (!number) return number;
    out[std::string(name)] = std::move(*number);
  }
  out["tier_reason"] = v.tier_reason;
  return out;
}

Result<Json> machine_profile_to_json(const AdaptiveMachineProfile& v) {
  auto details = machine_score_details_to_json(v.machine_score_details);
  if (!details) return details;
  Json out = Json::object();
  out["profile_schema_version"] = v.profile_schema_version;
  out["app_version"] = v.app_version;
  out["backend_version"] = v.backend_version;
  out["machine_score_details"] = std::move(*details);
  out["machine_tier"] = enum_to_json(v.machine_tier);
  out["cpu_brand"] = v.cpu_brand;
  out["logical_cores"] = v.logical_cores;
  out["total_memory_gb"] = v.total_memory_gb;
  out["low_power_cpu"] = v.low_power_cpu;
  out["gpu_detected"] = v.gpu_detected;
  out["gpu_kind"] = enum_to_json(v.gpu_kind);
  out["gpu_name"] = optional_text(v.gpu_name);
  out["npu_detected"] = v.npu_detected;
  out["npu_kind"] = enum_to_json(v.npu_kind);
  out["npu_name"] = optional_text(v.npu_name);
  out["copilot_plus_detected"] = v.copilot_plus_detected;
  out["on_battery"] = v.on_battery ? Json(*v.on_battery) : Json(nullptr);
  out["power_mode"] = enum_to_json(v.power_mode);
  out["thermal_degraded"] = v.thermal_degraded;
  out["runtime_power_snapshot_at"] =
      v.runtime_power_snapshot_at ? Json(*v.runtime_power_snapshot_at) : Json(nullptr);
  out["recommended_model_id"] = v.recommended_model_id;
  out["secondary_model_id"] = optional_text(v.secondary_model_id);
  out["active_runtime_model_id"] = optional_text(v.active_runtime_model_id);
  return out;
}

Result<MachineScoreDetails> read_machine_score_details(const Json& value) {
  MachineScoreDetails out;
  float* floats[] = {&out.gpu_prebench_bonus, &out.npu_prebench_bonus, &out.low_power_penalty,
                     &out.power_penalty,      &out.thermal_penalty,    &out.final_score};
  auto status = read_record(
      value, {"MachineScoreDetails", kDetailKeys, kDetailRequired, false},
      [&](size_t i, const Json& v) -> Status {
        switch (i) {
          case 0: return assign_unsigned(out.ram_score, v, 255, "u8");
          case 1: return assign_unsigned(out.cpu_threads_score, v, 255, "u8");
          case 2: return assign_unsigned(out.cpu_family_score, v, 255, "u8");
          case 9: return assign(out.tier_reason, read_string(v));
          default: return assign(*floats[i - 3], read_f32(v));
        }
      },
      [](size_t) {});
  if (!status) return tl::unexpected(status.error());
  return out;
}

Result<AdaptiveMachineProfile> read_machine_profile(const Json& value) {
  AdaptiveMachineProfile out;
  auto status = read_record(
      value, {"AdaptiveMachineProfile", kProfileKeys, kProfileRequired, false},
      [&](size_t i, const Json& v) -> Status {
        switch (i) {
          case 0: return assign_unsigned(out.profile_schema_version, v, 65535, "u16");
          case 1: return assign(out.app_version, read_string(v));
          case 2: return assign(out.backend_version, read_string(v));
          case 3: return assign(out.machine_score_details, read_machine_score_details(v));
          case 4: return assign(out.machine_tier, read_enum<MachineTier>(v));
          case 5: return assign(out.cpu_brand, read_string(v));
          case 6: return assign_unsigned(out.logical_cores, v, 255, "u8");
          case 7: return assign_unsigned(out.total_memory_gb, v, 65535, "u16");
          case 8: return assign(out.low_power_cpu, read_bool(v));
          case 9: return assign(out.gpu_detected, read_bool(v));
          case 10: return assign(out.gpu_kind, read_enum<GpuKind>(v));
          case 11: return assign(out.gpu_name, read_optional_string(v));
          case 12: return assign(out.npu_detected, read_bool(v));
          case 13: return assign(out.npu_kind, read_enum<NpuKind>(v));
          case 14: return assign(out.npu_name, read_optional_string(v));
          case 15: return assign(out.copilot_plus_detected, read_bool(v));
          case 16:
            if (v.is_null()) {
              out.on_battery.reset();
              return ok();
            } else {
              auto flag = read_bool(v);
              if (!flag) return tl::unexpected(flag.error());
              out.on_battery = *flag;
              return ok();
            }
          case 17: return assign(out.power_mode, read_enum<PowerMode>(v));
          case 18: return assign(out.thermal_degraded, read_bool(v));
          case 19:
            if (v.is_null()) {
              out.runtime_power_snapshot_at.reset();
              return ok();
            } else {
              auto at = read_unsigned(v, UINT64_MAX, "u64");
              if (!at) return tl::unexpected(at.error());
              out.runtime_power_snapshot_at = *at;
              return ok();
            }
          case 20: return assign(out.recommended_model_id, read_string(v));
          case 21: return assign(out.secondary_model_id, read_optional_string(v));
          default: return assign(out.active_runtime_model_id, read_optional_string(v));
        }
      },
      [](size_t) {});  // every optional member starts at its absent value
  if (!status) return tl::unexpected(status.error());
  return out;
}

}  // namespace quillora::settings
