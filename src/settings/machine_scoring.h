#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "settings/app_settings.h"
#include "settings/machine_detection.h"
#include "settings/machine_profile.h"

// Rating the machine into a tier, and keeping the stored machine profile current.
namespace quillora::settings {

inline constexpr uint16_t kMachineProfileSchemaVersion = 4;
inline constexpr std::string_view kSpeechBackendVersion = "parakeet-v3";
inline constexpr std::string_view kRecommendedModelId = "parakeet-tdt-0.6b-v3-multilingual";

struct MachineScore {
  MachineScoreDetails details;
  MachineTier tier = MachineTier::Low;
};

MachineScore score_machine(const MachineProbe& probe);

// The profile a full refresh stores for this probe.
AdaptiveMachineProfile build_machine_profile(const MachineProbe& probe, std::string_view app_version);

// Whether the stored profile is current enough for the cheap check: applied, present,
// of the current schema or newer, made by this application version and backend. When
// false, only a full refresh (a hardware detection) brings it up to date.
bool adaptive_profile_quick_check_applies(const AppSettings& settings, std::string_view app_version);

// Keeps `settings.adaptive_machine_profile` current: a cheap check on every read, a full
// hardware detection (`detect`) only when the profile is missing, not applied, or made by
// another application version, backend or older schema. Returns true when it changed
// the record; the caller saves it then.
bool refresh_adaptive_machine_profile(AppSettings& settings, std::string_view app_version,
                                      const std::function<MachineProbe()>& detect);

}  // namespace quillora::settings
