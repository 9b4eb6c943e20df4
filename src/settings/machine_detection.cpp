/*
 * Gathers the hardware and power facts that the machine rating uses and turns each failure into a
 * fallback value. detect_machine reads the quick facts on the calling thread, then runs the
 * thermal, graphics and neural-processor probes one after another, each on a detached thread with
 * its own deadline. Each probe joins a device row's texts into one upper-case string and sorts it
 * by substring. The upper-cased processor brand feeds the low-power test, the family class and the
 * neural-processor probe, so it must be ready before those steps.
 */
#include "settings/machine_detection.h"

#include <cmath>
#include <future>
#include <initializer_list>
#include <thread>

#include "core/log.h"
#include "core/text.h"
#include "core/utf8.h"

namespace quillora::settings {

namespace {

constexpr std::string_view kTarget = "quillora_app_lib::settings::adaptive";

// Matches plain substrings, case-sensitively and without regard to word boundaries. The needles
// here are upper case, so the text has to be upper-cased first.
bool contains_any(std::string_view text, std::initializer_list<std::string_view> needles) {
  for (auto needle : needles)
    if (text.find(needle) != std::string_view::npos) return true;
  return false;
}

// An absent part adds no text but keeps its separator, so the fields stay apart: three absent
// parts give two spaces, not an empty string.
std::string joined_upper(std::initializer_list<const std::optional<std::string>*> parts) {
  std::string text;
  bool first = true;
  for (const auto* part : parts) {
    if (!first) text += ' ';
    first = false;
    if (*part) text += **part;
  }
  return to_upper(text);
}

// A thermal value in degrees Celsius when it counts: finite and above zero.
std::optional<float> celsius(const std::optional<uint32_t>& tenths_kelvin) {
  if (!tenths_kelvin) return std::nullopt;
  // A raw 3482 gives 348.2 - 273.15, about 75 degrees. A raw 0 gives -273.15 and is dropped by the
  // next check, so an unset trip point is not taken for a real limit.
  float c = static_cast<float>(*tenths_kelvin) / 10.0f - 273.15f;
  if (!std::isfinite(c) || c <= 0.0f) return std::nullopt;
  return c;
}

GpuProbe gpu_fallback() { return GpuProbe{true, GpuKind::Unknown, std::nullopt}; }
NpuProbe npu_fallback() { return NpuProbe{}; }

// Runs `probe` on a detached thread and waits for its one result until the deadline.
template <typename T, typename F>
std::optional<T> run_with_deadline(F probe, std::chrono::milliseconds deadline) {
  // The promise is shared because the detached thread may outlive this call and still has to store
  // its late result somewhere valid.
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  try {
    std::thread([promise, probe = std::move(probe)]() mutable {
      try {
        promise->set_value(probe());
      } catch (...) {
        // The channel closes without a result.
      }
    }).detach();
  } catch (const std::system_error&) {
    return std::nullopt;  // a thread that cannot start counts as a missed deadline
  }
  if (future.wait_for(deadline) != std::future_status::ready) return std::nullopt;
  try {
    // If the probe threw, the promise was destroyed without a value. That makes the future ready
    // at once with a broken-promise error, so a failing probe ends the wait early and lands in the
    // catch below.
    return future.get();
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace

bool classify_low_power_cpu(std::string_view upper_brand) {
  return contains_any(upper_brand, {" CELERON", " PENTIUM", " N100", " N200", " N305", " U", " Y"});
}

// The order of the tests decides: low power and the budget names win over the high-end marks.
// "CORE(TM) I7-13700HX" has no budget mark and gets 2 through "HX"; a brand that matches nothing
// gets 1.
uint8_t classify_cpu_family(std::string_view upper_brand, bool low_power_cpu) {
  if (low_power_cpu) return 0;
  if (contains_any(upper_brand, {"CELERON", "PENTIUM", "N100", "N200", "ATHLON", "SILVER"})) return 0;
  if (contains_any(upper_brand, {"HX", "HS", "H ", "DESKTOP", "RYZEN 9", "CORE I9"})) return 2;
  if (contains_any(upper_brand, {"XEON"})) return 2;
  return 1;
}

PowerState read_power_state(platform::MachineSources& sources) {
  auto status = sources.power_status();
  if (!status) return PowerState{std::nullopt, PowerMode::Unknown};
  PowerState state;
  // A line status other than 0 or 1 leaves on_battery empty, which means not known rather than on
  // mains.
  if (status->ac_line_status == 0) state.on_battery = true;
  else if (status->ac_line_status == 1) state.on_battery = false;
  state.power_mode = status->system_status_flag == 1 ? PowerMode::Saver : PowerMode::Normal;
  return state;
}

// Any one of three limits is enough: 75 degrees outright, 2 below the passive trip point, or 10
// below the critical one. With a passive point of 70 the zone is hot from 68. The trip points
// therefore matter only when they put the limit under 75.
bool thermal_zone_is_hot(const platform::ThermalZoneRow& row) {
  auto current = celsius(row.current_temperature);
  if (!current) return false;
  if (*current >= 75.0f) return true;
  if (auto passive = celsius(row.passive_trip_point); passive && *current >= *passive - 2.0f) return true;
  if (auto critical = celsius(row.critical_trip_point); critical && *current >= *critical - 10.0f) return true;
  return false;
}

// A source that cannot be read counts as not hot, so a machine without thermal data gets no
// penalty. One hot zone is enough.
bool detect_thermal_degraded(platform::MachineSources& sources) {
  auto zones = sources.thermal_zones();
  if (!zones) {
    if (zones.error().stage == platform::SourceError::Stage::connect)
      log::warn(kTarget, "Failed to connect to WMI thermal namespace: {}", zones.error().message);
    else
      log::debug(kTarget, "Thermal WMI query unavailable: {}", zones.error().message);
    return false;
  }
  for (const auto& row : *zones)
    if (thermal_zone_is_hot(row)) return true;
  return false;
}

// A failed query reports a detected GPU of unknown kind, while a successful query with no
// recognised row reports none. Callers can tell "could not look" from "looked and found nothing".
GpuProbe detect_gpu(platform::MachineSources& sources) {
  auto rows = sources.video_controllers();
  if (!rows) {
    if (rows.error().stage == platform::SourceError::Stage::connect)
      log::warn(kTarget, "Failed to connect to WMI for GPU detection: {}", rows.error().message);
    else
      log::warn(kTarget, "Failed to query Win32_VideoController: {}", rows.error().message);
    return gpu_fallback();
  }
  int held_rank = 0;
  GpuProbe best{false, GpuKind::None, std::nullopt};
  for (const auto& row : *rows) {
    const std::string text = joined_upper({&row.name, &row.adapter_compatibility, &row.pnp_device_id});
    // The separators alone make the text non-empty, hence the trim before the test for a row
    // without any data.
    if (trim_ascii_whitespace(text).empty() || contains_any(text, {"MICROSOFT BASIC"})) continue;
    GpuKind kind;
    // Dedicated names are tested first because "INTEL ARC" also contains "INTEL" and would
    // otherwise end up as integrated.
    if (contains_any(text, {"NVIDIA", "GEFORCE", "RTX", "GTX", "QUADRO", "TESLA", "TITAN", "RADEON RX",
                            "RADEON PRO", " AMD RX", " AMD PRO", "INTEL ARC"}))
      kind = GpuKind::Dedicated;
    else if (contains_any(text, {"INTEL", "UHD", "IRIS", "HD GRAPHICS", "RADEON GRAPHICS", "VEGA 8", "VEGA 7", "680M",
                                 "780M"}))
      kind = GpuKind::Integrated;
    else
      continue;
    int rank = kind == GpuKind::Dedicated ? 3 : 2;
    // The strict comparison keeps the first row of equal rank. With an integrated row followed by
    // two dedicated ones, rank 2 is replaced by 3 and the second dedicated row changes nothing.
    if (rank > held_rank) {
      held_rank = rank;
      best = GpuProbe{true, kind, row.name};
    }
  }
  return best;
}

// Picks the best device row first and only then judges copilot_plus_detected, which needs the
// vendor of the winning row together with the processor brand. `upper_brand` must already be upper
// case.
NpuProbe detect_npu(platform::MachineSources& sources, std::string_view upper_brand) {
  auto rows = sources.neural_processor_candidates();
  if (!rows) {
    if (rows.error().stage == platform::SourceError::Stage::connect)
      log::warn(kTarget, "Failed to connect to WMI for NPU detection: {}", rows.error().message);
    else
      log::warn(kTarget, "Failed to query Win32_PnPEntity for NPU detection: {}", rows.error().message);
    return npu_fallback();
  }
  int held_rank = 0;
  NpuProbe best = npu_fallback();
  for (const auto& row : *rows) {
    const std::string text = joined_upper({&row.name, &row.manufacturer, &row.pnp_class, &row.device_id});
    if (!contains_any(text, {"NPU", "AI BOOST", "HEXAGON", "RYZEN AI", "AMD IPU", "IPU DEVICE", "NEURAL PROCESSING"}))
      continue;
    NpuKind kind = NpuKind::Unknown;
    if (contains_any(text, {"QUALCOMM", "HEXAGON"})) kind = NpuKind::Qualcomm;
    else if (contains_any(text, {"INTEL", "AI BOOST"})) kind = NpuKind::Intel;
    else if (contains_any(text, {"AMD", "RYZEN AI", "AMD IPU"})) kind = NpuKind::Amd;
    // A recognised vendor outranks an unknown one, so a generic row listed first gives way to a
    // later vendor row.
    int rank = kind == NpuKind::Unknown ? 1 : 2;
    if (rank > held_rank) {
      held_rank = rank;
      best = NpuProbe{true, kind, row.name, false};
    }
  }
  if (!best.npu_detected) return best;
  switch (best.npu_kind) {
    case NpuKind::Qualcomm: best.copilot_plus_detected = contains_any(upper_brand, {"SNAPDRAGON X"}); break;
    case NpuKind::Intel:
      best.copilot_plus_detected =
          contains_any(upper_brand, {"CORE ULTRA"}) &&
          contains_any(upper_brand, {"226V", "228V", "236V", "238V", "258V", "268V", "288V"});
      break;
    // For an AMD device, "AMD RYZEN AI 9 HX 370" sets the flag, while a brand without "RYZEN AI"
    // leaves it false.
    case NpuKind::Amd: best.copilot_plus_detected = contains_any(upper_brand, {"RYZEN AI"}); break;
    default: best.copilot_plus_detected = false;
  }
  return best;
}

// `sources` must not be null. The three waits add up, so with the default deadline of 5000 ms they
// can take about 15 seconds together. A late probe keeps running while the next one starts, so the
// source object has to bear calls from several threads at once.
MachineProbe detect_machine(std::shared_ptr<platform::MachineSources> sources, const DetectOptions& options) {
  const Clock& clock = options.clock ? *options.clock : system_clock();
  MachineProbe probe;
  const auto brands = sources->processor_brands();
  probe.total_memory_bytes = sources->total_memory_bytes();
  const int64_t now = clock.now_ms();
  // A negative time would wrap to a huge number in the unsigned field, so it is stored as 0.
  probe.probed_at_ms = now > 0 ? static_cast<uint64_t>(now) : 0;

  const PowerState power = read_power_state(*sources);
  probe.on_battery = power.on_battery;
  probe.power_mode = power.power_mode;
  // The lambda holds its own shared pointer, which keeps the sources alive for a probe that
  // finishes after this function has returned.
  if (auto hot = run_with_deadline<bool>([sources] { return detect_thermal_degraded(*sources); },
                                         options.probe_deadline)) {
    probe.thermal_degraded = *hot;
  } else {
    log::warn(kTarget, "WMI thermal detection timed out, assuming not degraded");
    probe.thermal_degraded = false;
  }

  if (auto gpu = run_with_deadline<GpuProbe>([sources] { return detect_gpu(*sources); }, options.probe_deadline)) {
    probe.gpu = *gpu;
  } else {
    log::warn(kTarget, "WMI GPU detection timed out, using Unknown fallback");
    probe.gpu = gpu_fallback();
  }

  probe.cpu_brand = brands.empty() ? std::string() : std::string(trim_ascii_whitespace(brands.front()));
  // The placeholder goes through the same rules as a real brand: "UNKNOWN CPU" matches no list and
  // is rated as family class 1, not low power.
  if (probe.cpu_brand.empty()) probe.cpu_brand = "Unknown CPU";
  const uint32_t logical = sources->logical_processors();
  // An unknown count of 0 becomes 4.
  probe.logical_processors = logical == 0 ? 4 : logical;
  const std::string upper = to_upper(probe.cpu_brand);
  probe.low_power_cpu = classify_low_power_cpu(upper);

  // `upper` is captured by copy for the same reason as the sources: the thread may still read it
  // after this frame is gone.
  if (auto npu = run_with_deadline<NpuProbe>([sources, upper] { return detect_npu(*sources, upper); },
                                             options.probe_deadline)) {
    probe.npu = *npu;
  } else {
    log::warn(kTarget, "WMI NPU detection timed out, using default fallback");
    probe.npu = npu_fallback();
  }
  probe.cpu_family_class = classify_cpu_family(upper, probe.low_power_cpu);
  return probe;
}

}  // namespace quillora::settings
