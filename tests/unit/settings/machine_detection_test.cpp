/*
 * Feeds scripted machine data to the detection code and compares what comes back, so results don't
 * depend on the computer that runs the tests. Early tests are tables: a case fills one field of a
 * FakeMachineSources, a single probe function or detect_machine reads it, and the expected probe
 * is compared. Later tests drive detect_machine through failing and slow sources, where a
 * LogCapture made before the call collects the fallback records. The sources are passed as a
 * shared_ptr there, because a probe that missed its deadline can go on reading them after
 * detect_machine has returned.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/log.h"
#include "core/utf8.h"
#include "platform/fake/fake_machine_sources.h"
#include "settings/machine_detection.h"
#include "test_support/log_capture.h"

namespace quillora::settings {
namespace {

using platform::FakeMachineSources;
using platform::PnpEntityRow;
using platform::SourceError;
using platform::ThermalZoneRow;
using platform::VideoControllerRow;
using namespace std::chrono_literals;

using test_support::LogCapture;

}  // namespace

// Kept outside the unnamed namespace because googletest finds PrintTo by argument-dependent
// lookup, which would not look inside it. The kind is shown as its number.
void PrintTo(const GpuProbe& p, std::ostream* os) {
  *os << "{" << p.gpu_detected << ", kind " << static_cast<int>(p.gpu_kind) << ", " << p.gpu_name.value_or("(none)")
      << "}";
}
void PrintTo(const NpuProbe& p, std::ostream* os) {
  *os << "{" << p.npu_detected << ", kind " << static_cast<int>(p.npu_kind) << ", " << p.npu_name.value_or("(none)")
      << ", copilot+ " << p.copilot_plus_detected << "}";
}

namespace {

// One processor case: the brand texts a source reports and what the probe should hold for them.
struct BrandCase {
  std::vector<std::string> brands;
  // The brand after trimming, or the fallback text when nothing is left. It also labels the case
  // in the trace, so the two "Unknown CPU" rows look alike in a failure.
  const char* stored;
  bool low_power;
  uint8_t family;
};

// Blanks around the brand are trimmed before it is stored, and a list with no entry ends up like a
// blank entry: "Unknown CPU" with the middle class 1. With two entries the first one counts. Class
// 0 and the low-power flag are separate results: the Athlon row has class 0 and is still not low
// power.
TEST(MachineDetection, ProcessorBrandClasses) {
  const BrandCase cases[] = {
      {{"  Intel(R) Celeron(R) N4020 CPU  "}, "Intel(R) Celeron(R) N4020 CPU", true, 0},
      {{"Intel(R) Core(TM) Ultra 7 155H"}, "Intel(R) Core(TM) Ultra 7 155H", true, 0},
      {{}, "Unknown CPU", false, 1},
      {{"   "}, "Unknown CPU", false, 1},
      {{"AMD Ryzen 9 7940HS w/ Radeon 780M Graphics"}, "AMD Ryzen 9 7940HS w/ Radeon 780M Graphics", false, 2},
      {{"Intel(R) Xeon(R) W-2295 CPU"}, "Intel(R) Xeon(R) W-2295 CPU", false, 2},
      {{"AMD Ryzen 5 5600X 6-Core Processor"}, "AMD Ryzen 5 5600X 6-Core Processor", false, 1},
      {{"AMD Athlon Silver 3050U", "ignored second"}, "AMD Athlon Silver 3050U", false, 0},
      {{"Intel(R) Core(TM) i7-12700H"}, "Intel(R) Core(TM) i7-12700H", false, 1},  // "H" at the end, no blank after
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    auto sources = std::make_shared<FakeMachineSources>();
    sources->brands = c.brands;
    auto probe = detect_machine(sources);
    EXPECT_EQ(probe.cpu_brand, c.stored);
    EXPECT_EQ(probe.low_power_cpu, c.low_power);
    EXPECT_EQ(probe.cpu_family_class, c.family);
  }
}

// A null argument leaves the column unset, while "" sets it to an empty text. The table below uses
// both, since a row may lack a name and still be recognised by its vendor.
VideoControllerRow gpu(const char* name, const char* vendor = nullptr) {
  VideoControllerRow row;
  if (name) row.name = name;
  if (vendor) row.adapter_compatibility = vendor;
  return row;
}

struct GpuCase {
  const char* name;
  std::vector<VideoControllerRow> rows;
  GpuProbe expected;
};

// A dedicated adapter wins wherever it stands in the list; between two integrated ones the earlier
// row wins. A row recognised by vendor alone counts as detected but has no name to report. Rows
// that match no rule leave the result equal to that of an empty list.
TEST(MachineDetection, GraphicsAdapterPicksTheBestRowInOrder) {
  const GpuCase cases[] = {
      {"basic display only", {gpu("Microsoft Basic Display Adapter")}, {false, GpuKind::None, std::nullopt}},
      {"dedicated after integrated",
       {gpu("Intel(R) UHD Graphics 620"), gpu("NVIDIA GeForce RTX 3050 Laptop GPU")},
       {true, GpuKind::Dedicated, "NVIDIA GeForce RTX 3050 Laptop GPU"}},
      {"dedicated before integrated",
       {gpu("NVIDIA GeForce RTX 3050 Laptop GPU"), gpu("Intel(R) UHD Graphics 620")},
       {true, GpuKind::Dedicated, "NVIDIA GeForce RTX 3050 Laptop GPU"}},
      {"two integrated: the first", {gpu("Intel(R) UHD Graphics 620"), gpu("AMD Radeon Graphics")},
       {true, GpuKind::Integrated, "Intel(R) UHD Graphics 620"}},
      // The rules read the name as written: "(TM)" breaks "RADEON GRAPHICS".
      {"marks inside a name", {gpu("AMD Radeon(TM) Graphics")}, {false, GpuKind::None, std::nullopt}},
      {"vendor column decides", {gpu(nullptr, "Intel Corporation")}, {true, GpuKind::Integrated, std::nullopt}},
      {"unknown adapters are skipped", {gpu("Matrox G200eW"), gpu("")}, {false, GpuKind::None, std::nullopt}},
      {"no rows", {}, {false, GpuKind::None, std::nullopt}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh object for each case, so no rows carry over from the previous one.
    FakeMachineSources sources;
    sources.video = c.rows;
    EXPECT_EQ(detect_gpu(sources), c.expected);
  }
}

// The name is assigned without a null check, unlike in gpu() above, so pass a text. The
// manufacturer stays unset unless given.
PnpEntityRow entity(const char* name, const char* manufacturer = nullptr) {
  PnpEntityRow row;
  row.name = name;
  if (manufacturer) row.manufacturer = manufacturer;
  return row;
}

struct NpuCase {
  const char* name;
  std::vector<PnpEntityRow> rows;
  // Processor brand, not a device name: it takes part in the Copilot+ decision.
  const char* brand;
  NpuProbe expected;
};

// The device row supplies vendor and name, and the processor brand then settles Copilot+: the same
// "Intel(R) AI Boost" row gives true with a 258V and false with a 155H. The brand alone is not
// enough, as the Ryzen AI 9 brand gives true beside an AMD device but false beside one of unknown
// vendor. An unknown device is kept only until a known vendor turns up, so "unknown then qualcomm"
// reports the second row.
TEST(MachineDetection, NeuralProcessorVendorAndCopilotPlus) {
  const NpuCase cases[] = {
      {"intel with a 258V", {entity("Intel(R) AI Boost")}, "Intel Core Ultra 7 258V",
       {true, NpuKind::Intel, "Intel(R) AI Boost", true}},
      {"intel with a 155H", {entity("Intel(R) AI Boost")}, "Intel Core Ultra 7 155H",
       {true, NpuKind::Intel, "Intel(R) AI Boost", false}},
      {"(TM) between the words", {entity("Intel(R) AI Boost")}, "Intel(R) Core(TM) Ultra 7 258V",
       {true, NpuKind::Intel, "Intel(R) AI Boost", false}},
      {"snapdragon", {entity("Qualcomm(R) Hexagon(TM) NPU")}, "Snapdragon X Elite X1E80100",
       {true, NpuKind::Qualcomm, "Qualcomm(R) Hexagon(TM) NPU", true}},
      {"(R) between the words", {entity("Qualcomm(R) Hexagon(TM) NPU")}, "Snapdragon(R) X Elite",
       {true, NpuKind::Qualcomm, "Qualcomm(R) Hexagon(TM) NPU", false}},
      {"unknown then qualcomm", {entity("Neural Processing Device"), entity("Qualcomm(R) Hexagon(TM) NPU")},
       "Snapdragon X Plus", {true, NpuKind::Qualcomm, "Qualcomm(R) Hexagon(TM) NPU", true}},
      {"unknown only", {entity("Generic Neural Processing Unit")}, "AMD Ryzen AI 9 HX 370",
       {true, NpuKind::Unknown, "Generic Neural Processing Unit", false}},
      {"amd", {entity("NPU Compute Accelerator Device", "Advanced Micro Devices, Inc. [AMD]")}, "AMD Ryzen AI 9 HX 370",
       {true, NpuKind::Amd, "NPU Compute Accelerator Device", true}},
      {"no npu rows", {entity("PCI Express Root Port"), entity("High Definition Audio Controller")}, "x", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeMachineSources sources;
    sources.neural = c.rows;
    // The brand goes in already upper-cased, while the device names go in as written and come back
    // unchanged.
    EXPECT_EQ(detect_npu(sources, to_upper(c.brand)), c.expected);
  }
}

// The row holds the current temperature, the critical trip point and the passive trip point, in
// that order, in tenths of a kelvin.
struct ThermalCase {
  const char* name;
  ThermalZoneRow row;
  bool hot;
};

// Celsius is value / 10 - 273.15, so 3482 is 75.05 and hot with no trip point at all. 3232 against
// a passive point of 3242 is 1 degree away and hot; against a critical point of 3632 it is 40
// degrees away and not. 2731 lies above both of its trip points of 2700 and still doesn't count,
// because it is below 0 °C. Trip points of 0 are skipped, otherwise every zone would seem to be
// past them.
TEST(MachineDetection, ThermalZones) {
  const ThermalCase cases[] = {
      {"75.05 C", {3482, std::nullopt, std::nullopt}, true},
      {"within 2 degrees of passive", {3232, std::nullopt, 3242}, true},
      {"far below critical", {3232, 3632, std::nullopt}, false},
      {"within 10 degrees of critical", {3533, 3632, std::nullopt}, true},
      {"-0.05 C never counts", {2731, 2700, 2700}, false},
      {"no current temperature", {std::nullopt, 3000, 3000}, false},
      {"trip points that do not count are ignored", {3232, 0, 0}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(thermal_zone_is_hot(c.row), c.hot);
    FakeMachineSources sources;
    // The first zone is 26.85 °C without trip points, so it is cool and the answer depends on the
    // second. A scan that stopped at the first zone would fail the hot cases.
    sources.thermal = std::vector<ThermalZoneRow>{{3000, std::nullopt, std::nullopt}, c.row};
    EXPECT_EQ(detect_thermal_degraded(sources), c.hot) << "one hot zone is enough";
  }
}

// The first number of a status is the power line: 0 means battery, 1 mains, and 255 leaves
// on_battery unset. In the second, 1 gives Saver while 2 still gives Normal, so a plain non-zero
// test would be wrong. A missing status differs from an unknown line: its mode is Unknown, not
// Normal.
TEST(MachineDetection, PowerState) {
  struct Case {
    std::optional<platform::PowerStatus> status;
    std::optional<bool> on_battery;
    PowerMode mode;
  };
  const Case cases[] = {
      {platform::PowerStatus{255, 0}, std::nullopt, PowerMode::Normal},
      {platform::PowerStatus{0, 1}, true, PowerMode::Saver},
      {platform::PowerStatus{1, 0}, false, PowerMode::Normal},
      {platform::PowerStatus{1, 2}, false, PowerMode::Normal},
      {std::nullopt, std::nullopt, PowerMode::Unknown},
  };
  for (const auto& c : cases) {
    FakeMachineSources sources;
    sources.power = c.status;
    auto state = read_power_state(sources);
    EXPECT_EQ(state.on_battery, c.on_battery);
    EXPECT_EQ(state.power_mode, c.mode);
  }
}

// The stage of the error picks the wording and level of the record; a failed thermal query is the
// one logged at DEBUG.
TEST(MachineDetection, FailedSourcesFallBackWithTheirLogRecords) {
  using Stage = SourceError::Stage;
  struct Case {
    Stage stage;
    const char* thermal_log;
    const char* gpu_log;
    const char* npu_log;
  };
  const Case cases[] = {
      {Stage::connect, "WARN Failed to connect to WMI thermal namespace: boom",
       "WARN Failed to connect to WMI for GPU detection: boom", "WARN Failed to connect to WMI for NPU detection: boom"},
      {Stage::query, "DEBUG Thermal WMI query unavailable: boom", "WARN Failed to query Win32_VideoController: boom",
       "WARN Failed to query Win32_PnPEntity for NPU detection: boom"},
  };
  for (const auto& c : cases) {
    LogCapture capture;
    auto sources = std::make_shared<FakeMachineSources>();
    sources->thermal = tl::unexpected(SourceError{c.stage, "boom"});
    sources->video = tl::unexpected(SourceError{c.stage, "boom"});
    sources->neural = tl::unexpected(SourceError{c.stage, "boom"});
    // This brand gives Copilot+ beside an Intel device, yet the probe below must stay empty
    // because no device row could be read.
    sources->brands = {"Intel Core Ultra 7 258V"};
    auto probe = detect_machine(sources);
    EXPECT_FALSE(probe.thermal_degraded);
    // A failed read is not the same as finding no adapter: it reports detected with kind Unknown,
    // where an empty list gives false and None.
    EXPECT_EQ(probe.gpu, (GpuProbe{true, GpuKind::Unknown, std::nullopt}));
    EXPECT_EQ(probe.npu, NpuProbe{});
    // ElementsAre also fixes the order, thermal then graphics then neural, and allows no further
    // record.
    EXPECT_THAT(capture.leveled(), testing::ElementsAre(c.thermal_log, c.gpu_log, c.npu_log));
  }
}

TEST(MachineDetection, ASlowProbeFallsBackAndTheRunGoesOn) {
  // Each run reads sources of its own: the probe a run gave up on still reads its sources.
  auto make_sources = [] {
    auto made = std::make_shared<FakeMachineSources>();
    made->video = std::vector<VideoControllerRow>{gpu("NVIDIA GeForce RTX 4090")};
    made->neural = std::vector<PnpEntityRow>{entity("Intel(R) AI Boost")};
    // Zero stands for a failed count and is replaced by 4 in the probe, while a memory size of 0
    // is passed on as it is.
    made->logical = 0;
    made->memory = 0;
    return made;
  };
  LogCapture capture;
  auto sources = make_sources();
  // Far beyond the 100 ms deadline, so the timeout is reached even on a slow test machine.
  sources->video_delay = 2s;
  ManualClock clock(-5);
  auto probe = detect_machine(sources, {.probe_deadline = 100ms, .clock = &clock});
  EXPECT_EQ(probe.gpu, (GpuProbe{true, GpuKind::Unknown, std::nullopt}));
  EXPECT_EQ(probe.npu.npu_kind, NpuKind::Intel) << "the neural-processor probe still ran";
  EXPECT_EQ(probe.logical_processors, 4u);
  EXPECT_EQ(probe.total_memory_bytes, 0u);
  EXPECT_EQ(probe.probed_at_ms, 0u) << "a clock before 1970 gives 0";
  EXPECT_THAT(capture.leveled(), testing::Contains("WARN WMI GPU detection timed out, using Unknown fallback"));

  LogCapture npu_capture;
  // A new object, not a changed one: setting a delay on the old sources could race with the
  // graphics probe still reading them.
  sources = make_sources();
  sources->neural_delay = 2s;
  auto slow_npu = detect_machine(sources, {.probe_deadline = 100ms});
  EXPECT_EQ(slow_npu.npu, NpuProbe{});
  EXPECT_EQ(slow_npu.gpu.gpu_kind, GpuKind::Dedicated);
  EXPECT_THAT(npu_capture.leveled(), testing::Contains("WARN WMI NPU detection timed out, using default fallback"));

  LogCapture thermal_capture;
  sources = make_sources();
  // Hot enough by itself, so a false result below can only come from the timeout.
  sources->thermal = std::vector<ThermalZoneRow>{ThermalZoneRow{3731, std::nullopt, std::nullopt}};  // 100 °C
  sources->thermal_delay = 2s;
  auto slow_thermal = detect_machine(sources, {.probe_deadline = 100ms});
  EXPECT_FALSE(slow_thermal.thermal_degraded);
  EXPECT_EQ(slow_thermal.gpu.gpu_kind, GpuKind::Dedicated);
  EXPECT_THAT(thermal_capture.leveled(),
              testing::Contains("WARN WMI thermal detection timed out, assuming not degraded"));
}

}  // namespace
}  // namespace quillora::settings
