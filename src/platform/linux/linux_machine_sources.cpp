/*
 * Answers questions about the machine's hardware by reading the kernel's text files under a root
 * directory and a PCI ID list. Small readers turn a file into trimmed text or a number, and the
 * source methods build their rows from those. Nothing is cached, so each call sees the present
 * state. The two PCI queries share one path: list all devices, pick some by class, then look up
 * names for just those.
 */
#include <sched.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <fmt/format.h>

#include "core/text.h"
#include "platform/machine_sources.h"

namespace quillora::platform {
namespace fs = std::filesystem;

namespace {

// Empty optional for a file that cannot be opened, empty string for one with no text; callers tell
// the two apart.
std::optional<std::string> read_trimmed(const fs::path& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return std::string(trim_chars(text, " \t\r\n"));
}

std::optional<long long> read_number(const fs::path& path, int base = 10) {
  auto text = read_trimmed(path);
  if (!text || text->empty()) return std::nullopt;
  try {
    size_t used = 0;
    long long value = std::stoll(*text, &used, base);
    // The whole text has to be the number, so "12abc" is refused and not read as 12. In base 16 a
    // leading "0x" is accepted.
    if (used != text->size()) return std::nullopt;
    return value;
  } catch (...) {
    return std::nullopt;
  }
}

// Directory order is arbitrary, so sorting keeps the rows stable between calls. The order is by
// text: thermal_zone10 comes before thermal_zone2. A directory that cannot be opened gives an
// empty list.
std::vector<fs::path> sorted_entries(const fs::path& dir) {
  std::vector<fs::path> entries;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) entries.push_back(e.path());
  std::sort(entries.begin(), entries.end());
  return entries;
}

// Counts the CPUs of a kernel CPU list such as "0-3,6,8-9".
uint32_t count_cpu_list(const std::string& list) {
  // "0-3,6,8-9" adds 4, 1 and 2 and gives 7. A part that is no number makes the whole answer 0,
  // and a range that runs backwards adds nothing.
  uint32_t count = 0;
  std::stringstream ranges(list);
  std::string range;
  while (std::getline(ranges, range, ',')) {
    try {
      auto dash = range.find('-');
      if (dash == std::string::npos) {
        std::stoul(range);
        ++count;
      } else {
        unsigned long first = std::stoul(range.substr(0, dash)), last = std::stoul(range.substr(dash + 1));
        if (last >= first) count += static_cast<uint32_t>(last - first + 1);
      }
    } catch (...) {
      return 0;
    }
  }
  return count;
}

// Millidegrees Celsius as tenths of a kelvin, rounded.
std::optional<uint32_t> tenths_kelvin(long long millidegrees) {
  // 45000 millidegrees become 450 + 2731.5 = 3181.5, rounded to 3182, that is 318.2 K. Values that
  // do not fit the unsigned result give none.
  double tenths = std::round(static_cast<double>(millidegrees) / 100.0 + 2731.5);
  if (tenths < 0 || tenths > 4294967295.0) return std::nullopt;
  return static_cast<uint32_t>(tenths);
}

// Names from Debian's PCI ID list, looked up for the few devices asked about.
class PciNames {
 public:
  // Reads the list once, top to bottom. A line without a tab names a vendor, and the lines below
  // it with one tab are that vendor's devices, so `vendor` carries over from line to line. All
  // vendor names are kept, but device names only for the wanted pairs.
  PciNames(const fs::path& file, const std::set<std::pair<int, int>>& wanted) {
    std::ifstream in(file);
    std::string line;
    int vendor = -1;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#') continue;
      if (line[0] != '\t') {
        if (line.rfind("C ", 0) == 0) break;  // the device class list follows the vendors
        // An unreadable heading sets this to -1, which keeps the device lines below it from being
        // credited to the vendor before.
        vendor = parse_id(line);
        if (vendor >= 0) vendors_[vendor] = name_after_id(line);
        continue;
      }
      if (line.size() > 1 && line[1] == '\t') continue;  // subsystems
      int device = parse_id(line.substr(1));
      if (vendor >= 0 && device >= 0 && wanted.contains({vendor, device}))
        devices_[{vendor, device}] = name_after_id(line.substr(1));
    }
  }
  std::optional<std::string> vendor(int id) const {
    auto it = vendors_.find(id);
    return it == vendors_.end() ? std::nullopt : std::optional(it->second);
  }
  std::optional<std::string> device(int vendor, int device) const {
    auto it = devices_.find({vendor, device});
    return it == devices_.end() ? std::nullopt : std::optional(it->second);
  }

 private:
  // Takes exactly four hex digits from the start of the text; -1 stands for anything else and
  // cannot clash with a real id.
  static int parse_id(const std::string& text) {
    if (text.size() < 4) return -1;
    try {
      size_t used = 0;
      int id = std::stoi(text.substr(0, 4), &used, 16);
      return used == 4 ? id : -1;
    } catch (...) {
      return -1;
    }
  }
  static std::string name_after_id(const std::string& text) {
    // Position 4 is just behind the id, so "1a2b  Some Name" gives "Some Name".
    auto start = text.find_first_not_of(' ', 4);
    return start == std::string::npos ? std::string() : text.substr(start);
  }
  std::map<int, std::string> vendors_;
  std::map<std::pair<int, int>, std::string> devices_;
};

struct PciDevice {
  std::string address;
  long long class_code = 0;
  int vendor = 0;
  int device = 0;
};

// With a root other than "/" the same code reads a copied or made-up tree, so every path below has
// to be built from root_.
class LinuxMachineSources final : public MachineSources {
 public:
  LinuxMachineSources(fs::path root, fs::path pci_ids) : root_(std::move(root)), pci_ids_(std::move(pci_ids)) {}

  std::vector<std::string> processor_brands() override {
    std::vector<std::string> brands;
    std::ifstream in(root_ / "proc/cpuinfo");
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("model name", 0) != 0) continue;
      auto colon = line.find(':');
      // One entry for each logical processor, with the blank after the colon left in place.
      brands.push_back(colon == std::string::npos ? std::string() : line.substr(colon + 1));
    }
    return brands;
  }

  uint32_t logical_processors() override {
    // The affinity mask counts the CPUs this process may run on, which says something only about
    // the running system. For another root, or if the call fails, the list of online CPUs is
    // counted.
    if (root_ == "/") {
      cpu_set_t set;
      if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<uint32_t>(CPU_COUNT(&set));
    }
    auto online = read_trimmed(root_ / "sys/devices/system/cpu/online");
    return online ? count_cpu_list(*online) : 0;
  }

  uint64_t total_memory_bytes() override {
    std::ifstream in(root_ / "proc/meminfo");
    std::string key;
    unsigned long long kib = 0;
    std::string unit;
    while (in >> key) {
      // The file gives the amount in units of 1024 bytes: 16384 becomes 16777216.
      if (key == "MemTotal:" && (in >> kib >> unit)) return kib * 1024;
      // Skips the rest of a line that was not asked for, so the next word read is a key again.
      std::getline(in, unit);
    }
    return 0;
  }

  std::optional<PowerStatus> power_status() override {
    if (!fs::is_directory(root_ / "sys")) return std::nullopt;
    PowerStatus status;
    std::optional<uint8_t> mains, battery;
    for (const auto& supply : sorted_entries(root_ / "sys/class/power_supply")) {
      auto type = read_trimmed(supply / "type");
      if (type == "Mains") {
        auto online = read_number(supply / "online");
        // One supply that is online is enough: once mains is 1, a later one that is offline does
        // not reset it.
        if (online) mains = (mains.value_or(0) == 1 || *online == 1) ? 1 : 0;
      } else if (type == "Battery" && !battery) {
        auto state = read_trimmed(supply / "status");
        if (state == "Discharging") battery = 0;
        else if (state == "Charging" || state == "Full" || state == "Not charging") battery = 1;
      }
    }
    // A mains supply's own report outranks what the battery's status suggests. With neither, the
    // field keeps its default.
    if (mains) status.ac_line_status = *mains;
    else if (battery) status.ac_line_status = *battery;
    if (read_trimmed(root_ / "sys/firmware/acpi/platform_profile") == "low-power") status.system_status_flag = 1;
    return status;
  }

  SourceResult<std::vector<ThermalZoneRow>> thermal_zones() override {
    const fs::path dir = root_ / "sys/class/thermal";
    if (!fs::is_directory(dir))
      return tl::unexpected(SourceError{SourceError::Stage::connect, dir.string() + " is not there"});
    std::vector<ThermalZoneRow> rows;
    for (const auto& zone : sorted_entries(dir)) {
      if (zone.filename().string().rfind("thermal_zone", 0) != 0) continue;
      ThermalZoneRow row;
      // A zone without this file still gets a row, only without a temperature; a file that is
      // there but unreadable fails the whole query.
      if (fs::exists(zone / "temp")) {
        auto temp = read_number(zone / "temp");
        if (!temp)
          return tl::unexpected(SourceError{SourceError::Stage::query, "unreadable " + (zone / "temp").string()});
        row.current_temperature = tenths_kelvin(*temp);
      }
      // Trip points are numbered without gaps from 0, so the first missing number ends the loop.
      // One with an unreadable temperature is skipped, and the first usable one of each type is
      // kept.
      for (int i = 0; fs::exists(zone / fmt::format("trip_point_{}_type", i)); ++i) {
        auto type = read_trimmed(zone / fmt::format("trip_point_{}_type", i));
        auto temp = read_number(zone / fmt::format("trip_point_{}_temp", i));
        if (!temp) continue;
        if (type == "critical" && !row.critical_trip_point) row.critical_trip_point = tenths_kelvin(*temp);
        if (type == "passive" && !row.passive_trip_point) row.passive_trip_point = tenths_kelvin(*temp);
      }
      rows.push_back(row);
    }
    return rows;
  }

  SourceResult<std::vector<VideoControllerRow>> video_controllers() override {
    auto devices = pci_devices();
    if (!devices) return tl::unexpected(devices.error());
    std::vector<PciDevice> displays;
    // The class code has three bytes with the base class on top: 0x030000 >> 16 is 0x03, a display
    // controller.
    for (const auto& d : *devices)
      if ((d.class_code >> 16) == 0x03) displays.push_back(d);
    auto names = pci_names(displays);
    std::vector<VideoControllerRow> rows;
    for (const auto& d : displays)
      rows.push_back({names.device(d.vendor, d.device), names.vendor(d.vendor), pnp_id(d)});
    return rows;
  }

  SourceResult<std::vector<PnpEntityRow>> neural_processor_candidates() override {
    auto devices = pci_devices();
    if (!devices) return tl::unexpected(devices.error());
    // Processing accelerators by PCI class, and whatever the kernel's accelerator class holds.
    std::set<std::string> accel_addresses;
    for (const auto& accel : sorted_entries(root_ / "sys/class/accel")) {
      std::error_code ec;
      auto target = fs::read_symlink(accel / "device", ec);
      // The link ends in the device's PCI address, the same text that pci_devices takes from its
      // directory names, so the two can be compared.
      if (!ec) accel_addresses.insert(target.filename().string());
    }
    std::vector<PciDevice> candidates;
    for (const auto& d : *devices)
      if ((d.class_code >> 16) == 0x12 || accel_addresses.contains(d.address)) candidates.push_back(d);
    auto names = pci_names(candidates);
    std::vector<PnpEntityRow> rows;
    for (const auto& d : candidates)
      rows.push_back({names.device(d.vendor, d.device), names.vendor(d.vendor), std::string("System"), pnp_id(d)});
    return rows;
  }

 private:
  SourceResult<std::vector<PciDevice>> pci_devices() {
    const fs::path dir = root_ / "sys/bus/pci/devices";
    if (!fs::is_directory(dir))
      return tl::unexpected(SourceError{SourceError::Stage::connect, dir.string() + " is not there"});
    std::vector<PciDevice> devices;
    for (const auto& entry : sorted_entries(dir)) {
      auto class_code = read_number(entry / "class", 16);
      auto vendor = read_number(entry / "vendor", 16);
      auto device = read_number(entry / "device", 16);
      // One unreadable device fails the whole list, so callers never get a list that silently
      // lacks a device.
      if (!class_code || !vendor || !device)
        return tl::unexpected(SourceError{SourceError::Stage::query, "unreadable PCI device " + entry.string()});
      devices.push_back({entry.filename().string(), *class_code, static_cast<int>(*vendor), static_cast<int>(*device)});
    }
    return devices;
  }

  PciNames pci_names(const std::vector<PciDevice>& devices) const {
    // A set, so several equal cards cost one lookup.
    std::set<std::pair<int, int>> wanted;
    for (const auto& d : devices) wanted.insert({d.vendor, d.device});
    return PciNames(pci_ids_, wanted);
  }

  // Four upper-case hex digits each, padded with zeros: vendor 0x1a2b and device 0x3c give
  // PCI\VEN_1A2B&DEV_003C.
  static std::string pnp_id(const PciDevice& d) { return fmt::format("PCI\\VEN_{:04X}&DEV_{:04X}", d.vendor, d.device); }

  fs::path root_;
  fs::path pci_ids_;
};

}  // namespace

std::shared_ptr<MachineSources> make_linux_machine_sources(fs::path root, fs::path pci_ids) {
  return std::make_shared<LinuxMachineSources>(std::move(root), std::move(pci_ids));
}

}  // namespace quillora::platform
