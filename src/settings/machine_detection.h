#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "platform/machine_sources.h"
#include "settings/enums.h"

// Machine detection: what the rating of the machine needs to know about the computer.
// Every facet has a fallback, so detection never fails; failures are only logged.
namespace quillora::settings {

struct GpuProbe {
  bool gpu_detected = false;
  GpuKind gpu_kind = GpuKind::None;
  std::optional<std::string> gpu_name;
  bool operator==(const GpuProbe&) const = default;
};

struct NpuProbe {
  bool npu_detected = false;
  NpuKind npu_kind = NpuKind::None;
  std::optional<std::string> npu_name;
  bool copilot_plus_detected = false;
  bool operator==(const NpuProbe&) const = default;
};

struct MachineProbe {
  std::string cpu_brand;
  uint32_t logical_processors = 0;
  uint64_t total_memory_bytes = 0;
  bool low_power_cpu = false;
  uint8_t cpu_family_class = 1;  // 0 budget, 1 mainstream, 2 high-end
  GpuProbe gpu;
  NpuProbe npu;
  std::optional<bool> on_battery;
  PowerMode power_mode = PowerMode::Unknown;
  bool thermal_degraded = false;
  uint64_t probed_at_ms = 0;
};

struct PowerState {
  std::optional<bool> on_battery;
  PowerMode power_mode = PowerMode::Unknown;
};

struct DetectOptions {
  // How long the graphics and neural-processor probes are each waited for.
  std::chrono::milliseconds probe_deadline{5000};
  const Clock* clock = nullptr;  // the system clock when none
};

// Runs the whole detection. The graphics and neural-processor probes run on threads of
// their own and are waited for at most `probe_deadline` each; a late probe is left to
// finish on its own and its result dropped.
MachineProbe detect_machine(std::shared_ptr<platform::MachineSources> sources, const DetectOptions& options = {});

PowerState read_power_state(platform::MachineSources& sources);
bool detect_thermal_degraded(platform::MachineSources& sources);
bool thermal_zone_is_hot(const platform::ThermalZoneRow& row);
GpuProbe detect_gpu(platform::MachineSources& sources);
NpuProbe detect_npu(platform::MachineSources& sources, std::string_view upper_brand);

// The rules on the upper-cased processor brand.
bool classify_low_power_cpu(std::string_view upper_brand);
uint8_t classify_cpu_family(std::string_view upper_brand, bool low_power_cpu);

}  // namespace quillora::settings
