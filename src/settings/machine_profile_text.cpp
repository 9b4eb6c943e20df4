#include "settings/machine_profile_text.h"

#include "settings/enum_text.h"

namespace quillora::settings {

namespace {

OrderedJson optional_text(const std::optional<std::string>& text) {
  return text ? OrderedJson(*text) : OrderedJson(nullptr);
}

using json_read::assign;

template <typename T>
TextStatus assign_unsigned(T& target, TextResult<uint64_t> read) {
  if (!read) return tl::unexpected(read.error());
  target = static_cast<T>(*read);
  return {};
}

}  // namespace

OrderedJson machine_score_details_value(const MachineScoreDetails& v) {
  OrderedJson out = OrderedJson::object();
  out["ram_score"] = v.ram_score;
  out["cpu_threads_score"] = v.cpu_threads_score;
  out["cpu_family_score"] = v.cpu_family_score;
  out["gpu_prebench_bonus"] = ordered_json_f32(v.gpu_prebench_bonus);
  out["npu_prebench_bonus"] = ordered_json_f32(v.npu_prebench_bonus);
  out["low_power_penalty"] = ordered_json_f32(v.low_power_penalty);
  out["power_penalty"] = ordered_json_f32(v.power_penalty);
  out["thermal_penalty"] = ordered_json_f32(v.thermal_penalty);
  out["final_score"] = ordered_json_f32(v.final_score);
  out["tier_reason"] = v.tier_reason;
  return out;
}

OrderedJson adaptive_machine_profile_value(const std::optional<AdaptiveMachineProfile>& profile) {
  if (!profile) return nullptr;
  const AdaptiveMachineProfile& v = *profile;
  OrderedJson out = OrderedJson::object();
  out["profile_schema_version"] = v.profile_schema_version;
  out["app_version"] = v.app_version;
  out["backend_version"] = v.backend_version;
  out["machine_score_details"] = machine_score_details_value(v.machine_score_details);
  out["machine_tier"] = std::string(json_name(v.machine_tier));
  out["cpu_brand"] = v.cpu_brand;
  out["logical_cores"] = v.logical_cores;
  out["total_memory_gb"] = v.total_memory_gb;
  out["low_power_cpu"] = v.low_power_cpu;
  out["gpu_detected"] = v.gpu_detected;
  out["gpu_kind"] = std::string(json_name(v.gpu_kind));
  out["gpu_name"] = optional_text(v.gpu_name);
  out["npu_detected"] = v.npu_detected;
  out["npu_kind"] = std::string(json_name(v.npu_kind));
  out["npu_name"] = optional_text(v.npu_name);
  out["copilot_plus_detected"] = v.copilot_plus_detected;
  out["on_battery"] = v.on_battery ? OrderedJson(*v.on_battery) : OrderedJson(nullptr);
  out["power_mode"] = std::string(json_name(v.power_mode));
  out["thermal_degraded"] = v.thermal_degraded;
  out["runtime_power_snapshot_at"] =
      v.runtime_power_snapshot_at ? OrderedJson(*v.runtime_power_snapshot_at) : OrderedJson(nullptr);
  out["recommended_model_id"] = v.recommended_model_id;
  out["secondary_model_id"] = optional_text(v.secondary_model_id);
  out["active_runtime_model_id"] = optional_text(v.active_runtime_model_id);
  return out;
}

void write_adaptive_machine_profile_field(OrderedJson& document,
                                          const std::optional<AdaptiveMachineProfile>& profile) {
  document["adaptive_machine_profile"] = adaptive_machine_profile_value(profile);
}

void serialize_adaptive_machine_profile(const std::optional<AdaptiveMachineProfile>& profile, std::string& out) {
  out += adaptive_machine_profile_value(profile).dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

TextResult<MachineScoreDetails> deserialize_machine_score_details(JsonTextReader& r) {
  MachineScoreDetails out;
  float* floats[] = {&out.gpu_prebench_bonus, &out.npu_prebench_bonus, &out.low_power_penalty,
                     &out.power_penalty,      &out.thermal_penalty,    &out.final_score};
  auto status = r.read_record(machine_score_details_shape(), [&](size_t i) -> TextStatus {
    switch (i) {
      case 0: return assign_unsigned(out.ram_score, r.read_unsigned(255, "u8"));
      case 1: return assign_unsigned(out.cpu_threads_score, r.read_unsigned(255, "u8"));
      case 2: return assign_unsigned(out.cpu_family_score, r.read_unsigned(255, "u8"));
      case 9: return assign(out.tier_reason, r.read_string());
      default: return assign(*floats[i - 3], r.read_f32());
    }
  });
  if (!status) return tl::unexpected(status.error());
  return out;
}

TextResult<std::optional<AdaptiveMachineProfile>> deserialize_adaptive_machine_profile(JsonTextReader& r) {
  auto null = r.read_null_if_next();
  if (!null) return tl::unexpected(null.error());
  if (*null) return std::optional<AdaptiveMachineProfile>();
  AdaptiveMachineProfile out;  // every optional member starts at its absent value
  auto status = r.read_record(adaptive_machine_profile_shape(), [&](size_t i) -> TextStatus {
    switch (i) {
      case 0: return assign_unsigned(out.profile_schema_version, r.read_unsigned(65535, "u16"));
      case 1: return assign(out.app_version, r.read_string());
      case 2: return assign(out.backend_version, r.read_string());
      case 3: return assign(out.machine_score_details, deserialize_machine_score_details(r));
      case 4: return assign(out.machine_tier, read_enum<MachineTier>(r));
      case 5: return assign(out.cpu_brand, r.read_string());
      case 6: return assign_unsigned(out.logical_cores, r.read_unsigned(255, "u8"));
      case 7: return assign_unsigned(out.total_memory_gb, r.read_unsigned(65535, "u16"));
      case 8: return assign(out.low_power_cpu, r.read_bool());
      case 9: return assign(out.gpu_detected, r.read_bool());
      case 10: return assign(out.gpu_kind, read_enum<GpuKind>(r));
      case 11: return assign(out.gpu_name, r.read_optional_string());
      case 12: return assign(out.npu_detected, r.read_bool());
      case 13: return assign(out.npu_kind, read_enum<NpuKind>(r));
      case 14: return assign(out.npu_name, r.read_optional_string());
      case 15: return assign(out.copilot_plus_detected, r.read_bool());
      case 16: {
        auto absent = r.read_null_if_next();
        if (!absent) return tl::unexpected(absent.error());
        if (*absent) {
          out.on_battery.reset();
          return {};
        }
        auto flag = r.read_bool();
        if (!flag) return tl::unexpected(flag.error());
        out.on_battery = *flag;
        return {};
      }
      case 17: return assign(out.power_mode, read_enum<PowerMode>(r));
      case 18: return assign(out.thermal_degraded, r.read_bool());
      case 19: {
        auto absent = r.read_null_if_next();
        if (!absent) return tl::unexpected(absent.error());
        if (*absent) {
          out.runtime_power_snapshot_at.reset();
          return {};
        }
        auto at = r.read_unsigned(UINT64_MAX, "u64");
        if (!at) return tl::unexpected(at.error());
        out.runtime_power_snapshot_at = *at;
        return {};
      }
      case 20: return assign(out.recommended_model_id, r.read_string());
      case 21: return assign(out.secondary_model_id, r.read_optional_string());
      default: return assign(out.active_runtime_model_id, r.read_optional_string());
    }
  });
  if (!status) return tl::unexpected(status.error());
  return std::optional<AdaptiveMachineProfile>(std::move(out));
}

Result<std::optional<AdaptiveMachineProfile>> read_adaptive_machine_profile_text(std::string_view text) {
  JsonTextReader reader(text);
  auto profile = deserialize_adaptive_machine_profile(reader);
  if (!profile) return tl::unexpected(reader.to_error(profile.error()));
  if (auto end = reader.end(); !end) return tl::unexpected(reader.to_error(end.error()));
  return std::move(*profile);
}

}  // namespace quillora::settings
