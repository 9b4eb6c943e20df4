#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

// What the operating system tells about the machine, in the shape the machine rating
// reads it: processor brands, memory, power, thermal zones, graphics adapters and
// neural processors. Each read answers for itself; the caller applies the rules.
namespace quillora::platform {

struct VideoControllerRow {
  std::optional<std::string> name;
  std::optional<std::string> adapter_compatibility;  // the vendor
  std::optional<std::string> pnp_device_id;          // "PCI\VEN_10DE&DEV_25A2..."
};

struct PnpEntityRow {
  std::optional<std::string> name;
  std::optional<std::string> manufacturer;
  std::optional<std::string> pnp_class;
  std::optional<std::string> device_id;
};

// Temperatures in tenths of a kelvin.
struct ThermalZoneRow {
  std::optional<uint32_t> current_temperature;
  std::optional<uint32_t> critical_trip_point;
  std::optional<uint32_t> passive_trip_point;
};

struct PowerStatus {
  uint8_t ac_line_status = 255;      // 0 on battery, 1 on mains, 255 unknown
  uint8_t system_status_flag = 0;    // 1 while the power saver is on
};

// A failed read says whether the source itself could not be reached (connect) or
// could not be read (query).
struct SourceError {
  enum class Stage { connect, query };
  Stage stage;
  std::string message;
};
template <typename T>
using SourceResult = tl::expected<T, SourceError>;

class MachineSources {
 public:
  virtual ~MachineSources() = default;
  // Brand strings of the processors as they report them, first processor first.
  virtual std::vector<std::string> processor_brands() = 0;
  // Logical processors this process may run on; 0 when unknown.
  virtual uint32_t logical_processors() = 0;
  // Total physical memory; 0 when unknown.
  virtual uint64_t total_memory_bytes() = 0;
  // None when the power status cannot be read at all.
  virtual std::optional<PowerStatus> power_status() = 0;
  virtual SourceResult<std::vector<ThermalZoneRow>> thermal_zones() = 0;
  virtual SourceResult<std::vector<VideoControllerRow>> video_controllers() = 0;
  virtual SourceResult<std::vector<PnpEntityRow>> neural_processor_candidates() = 0;
};

// Reads /proc and /sys below `root` ("/" for the real machine; a fixture tree in tests)
// and names PCI devices from the PCI ID list at `pci_ids` (Debian's pci.ids).
std::shared_ptr<MachineSources> make_linux_machine_sources(std::filesystem::path root = "/",
                                                           std::filesystem::path pci_ids = "/usr/share/misc/pci.ids");

}  // namespace quillora::platform
