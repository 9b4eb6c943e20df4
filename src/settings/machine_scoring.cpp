/*
 * Rates a machine probe into a tier and keeps the profile stored in the settings up to date.
 * score_machine adds up small points, bonuses and penalties, and build_machine_profile combines
 * that score with the probe's facts. refresh_adaptive_machine_profile decides between patching the
 * identifiers of a usable profile and calling `detect` for a new one. Power and thermal facts, and
 * the score built on them, change only on the second path.
 */
#include "settings/machine_scoring.h"

#include <algorithm>

#include <fmt/format.h>

namespace quillora::settings {

namespace {

// The shift rounds down to whole GiB, so a machine reporting 15.8 GiB counts as 15 and scores 1,
// while a full 16 scores 2.
uint8_t ram_score(uint64_t total_memory_bytes) {
  const uint64_t gib = total_memory_bytes >> 30;
  if (gib <= 8) return 0;
  if (gib <= 15) return 1;
  if (gib <= 23) return 2;
  return 3;
}

uint8_t cpu_threads_score(uint32_t logical_processors) {
  if (logical_processors <= 8) return 0;
  if (logical_processors <= 12) return 1;
  if (logical_processors <= 16) return 2;
  return 3;
}

}  // namespace

MachineScore score_machine(const MachineProbe& probe) {
  MachineScoreDetails d;
  d.ram_score = ram_score(probe.total_memory_bytes);
  d.cpu_threads_score = cpu_threads_score(probe.logical_processors);
  d.cpu_family_score = probe.cpu_family_class;
  d.gpu_prebench_bonus = probe.gpu.gpu_kind == GpuKind::Integrated  ? 0.05f
                         : probe.gpu.gpu_kind == GpuKind::Dedicated ? 0.10f
                                                                    : 0.0f;
  // The two bonuses do not add up: copilot_plus_detected replaces the plain 0.05 with 0.10.
  d.npu_prebench_bonus = probe.npu.copilot_plus_detected ? 0.10f : probe.npu.npu_detected ? 0.05f : 0.0f;
  d.low_power_penalty = probe.low_power_cpu ? -1.0f : 0.0f;
  // Saver mode and battery together still cost only 0.5. An empty on_battery does not equal true,
  // so an unknown power source costs nothing.
  d.power_penalty = (probe.power_mode == PowerMode::Saver || probe.on_battery == true) ? -0.5f : 0.0f;
  d.thermal_penalty = probe.thermal_degraded ? -1.0f : 0.0f;

  // 16 GiB, 16 threads and family class 1 give 2 + 2 + 1 = 5. A dedicated GPU lifts that to 5.10
  // and the tier to High; without any bonus it stays Medium, because High starts above 5.
  float score = static_cast<float>(d.ram_score + d.cpu_threads_score + d.cpu_family_score);
  score += d.gpu_prebench_bonus;
  score += d.npu_prebench_bonus;
  score += d.low_power_penalty;
  score += d.power_penalty;
  score += d.thermal_penalty;
  d.final_score = score;

  d.tier_reason = fmt::format(
      "ram={} cpu_threads={} cpu_family={} gpu_kind={} gpu_bonus={:.2f} npu_kind={} npu_bonus={:.2f} "
      "copilot_plus={} low_power={:.2f} power={:.2f} thermal={:.2f}",
      d.ram_score, d.cpu_threads_score, d.cpu_family_score, json_name(probe.gpu.gpu_kind), d.gpu_prebench_bonus,
      json_name(probe.npu.npu_kind), d.npu_prebench_bonus, probe.npu.copilot_plus_detected, d.low_power_penalty,
      d.power_penalty, d.thermal_penalty);

  MachineTier tier = score <= 2.0f ? MachineTier::Low : score > 5.0f ? MachineTier::High : MachineTier::Medium;
  return MachineScore{std::move(d), tier};
}

AdaptiveMachineProfile build_machine_profile(const MachineProbe& probe, std::string_view app_version) {
  MachineScore score = score_machine(probe);
  AdaptiveMachineProfile p;
  p.profile_schema_version = kMachineProfileSchemaVersion;
  p.app_version = std::string(app_version);
  p.backend_version = std::string(kSpeechBackendVersion);
  p.machine_score_details = std::move(score.details);
  p.machine_tier = score.tier;
  p.cpu_brand = probe.cpu_brand;
  // The field holds 8 bits, so larger counts are capped at 255 instead of wrapping: 256 would
  // otherwise be stored as 0.
  p.logical_cores = static_cast<uint8_t>(std::min<uint32_t>(probe.logical_processors, 255));
  // Clamped before narrowing to 16 bits. Less than 1 GiB, or an unreported 0, is shown as 1.
  p.total_memory_gb = static_cast<uint16_t>(std::clamp<uint64_t>(probe.total_memory_bytes >> 30, 1, 65535));
  p.low_power_cpu = probe.low_power_cpu;
  p.gpu_detected = probe.gpu.gpu_detected;
  p.gpu_kind = probe.gpu.gpu_kind;
  p.gpu_name = probe.gpu.gpu_name;
  p.npu_detected = probe.npu.npu_detected;
  p.npu_kind = probe.npu.npu_kind;
  p.npu_name = probe.npu.npu_name;
  p.copilot_plus_detected = probe.npu.copilot_plus_detected;
  p.on_battery = probe.on_battery;
  p.power_mode = probe.power_mode;
  p.thermal_degraded = probe.thermal_degraded;
  p.runtime_power_snapshot_at = probe.probed_at_ms;
  p.recommended_model_id = std::string(kRecommendedModelId);
  p.secondary_model_id.reset();
  // Left empty even when a model is selected. The next refresh sees the difference and fills it in
  // on the cheap path, so it reports a change once more.
  p.active_runtime_model_id.reset();
  return p;
}

// The test for a present profile comes before the fields are read, so a missing profile is never
// dereferenced.
bool adaptive_profile_quick_check_applies(const AppSettings& settings, std::string_view app_version) {
  const auto& profile = settings.adaptive_machine_profile;
  return settings.adaptive_profile_applied && profile &&
         profile->profile_schema_version >= kMachineProfileSchemaVersion && profile->app_version == app_version &&
         profile->backend_version == kSpeechBackendVersion;
}

bool refresh_adaptive_machine_profile(AppSettings& settings, std::string_view app_version,
                                      const std::function<MachineProbe()>& detect) {
  auto& profile = settings.adaptive_machine_profile;
  if (adaptive_profile_quick_check_applies(settings, app_version)) {
    // The quick check also admits newer schemas, but here the version must match exactly, so a
    // profile with schema 5 is rewritten to 4. With no selected model the active id is not
    // compared and keeps its value.
    const bool current = profile->profile_schema_version == kMachineProfileSchemaVersion &&
                         profile->recommended_model_id == kRecommendedModelId && !profile->secondary_model_id &&
                         (settings.selected_model.empty() ||
                          profile->active_runtime_model_id == settings.selected_model);
    if (current) return false;
    profile->profile_schema_version = kMachineProfileSchemaVersion;
    profile->app_version = std::string(app_version);
    profile->backend_version = std::string(kSpeechBackendVersion);
    profile->recommended_model_id = std::string(kRecommendedModelId);
    profile->secondary_model_id.reset();
    if (!settings.selected_model.empty()) profile->active_runtime_model_id = settings.selected_model;
    return true;
  }
  // `detect` is called only here, so a settings read with a usable profile does not pay for the
  // hardware probes.
  profile = build_machine_profile(detect(), app_version);
  settings.adaptive_profile_applied = true;
  return true;
}

}  // namespace quillora::settings
