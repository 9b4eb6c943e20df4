/*
 * Reads a machine's hardware, power and thermal state from a directory tree and turns it into a
 * probe. The sources object gives raw answers or errors, and detect_machine() combines them and
 * fills in fallbacks, so the tests look at both layers. One test uses a fixture tree, one an empty
 * folder, and one the host it runs on, where only loose bounds can hold.
 */
#include <gtest/gtest.h>

#include "platform/machine_sources.h"
#include "settings/machine_detection.h"
#include "test_support/temp_dir.h"

namespace quillora::settings {
namespace {

const std::filesystem::path kFixtures = std::filesystem::path(QUILLORA_FIXTURE_DIR) / "machine";

// A laptop's /proc and /sys as files: on battery with the power saver on, a hot zone,
// an Intel integrated and an NVIDIA dedicated adapter, an Intel NPU and a sound card.
TEST(LinuxMachineSources, ReadsAWholeMachineFromItsFileTree) {
  auto sources = platform::make_linux_machine_sources(kFixtures / "laptop", kFixtures / "pci.ids");

  auto video = sources->video_controllers();
  ASSERT_TRUE(video);
  ASSERT_EQ(video->size(), 2u);
  EXPECT_EQ((*video)[0].name, "Meteor Lake-P [Intel Graphics]");
  EXPECT_EQ((*video)[0].adapter_compatibility, "Intel Corporation");
  EXPECT_EQ((*video)[0].pnp_device_id, "PCI\\VEN_8086&DEV_7D55");

  auto zones = sources->thermal_zones();
  ASSERT_TRUE(zones);
  ASSERT_EQ(zones->size(), 2u);
  // Temperatures are tenths of a kelvin: 3232 is 323.2 K, and 323.2 - 273.15 = 50.05 C. The
  // passive trip point below is 1 K higher.
  EXPECT_EQ((*zones)[0].current_temperature, 3232u);  // 50.05 C
  EXPECT_EQ((*zones)[0].passive_trip_point, 3242u);
  EXPECT_EQ((*zones)[0].critical_trip_point, 3782u);

  auto probe = detect_machine(sources);
  EXPECT_EQ(probe.cpu_brand, "Intel(R) Core(TM) Ultra 7 165H");
  EXPECT_EQ(probe.logical_processors, 8u);
  // The ull keeps the product, 16709632000, out of 32-bit arithmetic, where it would overflow.
  EXPECT_EQ(probe.total_memory_bytes, 16318000ull * 1024);
  EXPECT_EQ(probe.on_battery, true);
  EXPECT_EQ(probe.power_mode, PowerMode::Saver);
  EXPECT_TRUE(probe.thermal_degraded);
  // The Intel adapter comes first in the list above, yet the dedicated one is reported.
  EXPECT_EQ(probe.gpu, (GpuProbe{true, GpuKind::Dedicated, "GA107M [GeForce RTX 3050 Mobile]"}));
  EXPECT_EQ(probe.npu, (NpuProbe{true, NpuKind::Intel, "Meteor Lake NPU", false}));
}

TEST(LinuxMachineSources, AnEmptyTreeGivesEveryFallback) {
  test_support::TempDir empty;
  auto sources = platform::make_linux_machine_sources(empty.path(), empty.path() / "no-pci.ids");
  EXPECT_TRUE(sources->processor_brands().empty());
  EXPECT_EQ(sources->total_memory_bytes(), 0u);
  EXPECT_FALSE(sources->power_status());
  // Stops the test if zones are returned, since the next line reads error().
  ASSERT_FALSE(sources->thermal_zones());
  EXPECT_EQ(sources->thermal_zones().error().stage, platform::SourceError::Stage::connect);
  EXPECT_EQ(sources->video_controllers().error().stage, platform::SourceError::Stage::connect);

  auto probe = detect_machine(sources);
  EXPECT_EQ(probe.cpu_brand, "Unknown CPU");
  // Comes from the fallback, not from the host that runs the test.
  EXPECT_EQ(probe.logical_processors, 4u);
  EXPECT_EQ(probe.power_mode, PowerMode::Unknown);
  EXPECT_EQ(probe.gpu.gpu_kind, GpuKind::Unknown);
  EXPECT_FALSE(probe.npu.npu_detected);
}

TEST(LinuxMachineSources, TheRealMachineAnswersWithoutFailing) {
  auto probe = detect_machine(platform::make_linux_machine_sources());
  EXPECT_FALSE(probe.cpu_brand.empty());
  EXPECT_GE(probe.logical_processors, 1u);
  EXPECT_GT(probe.total_memory_bytes, 0u);
  EXPECT_GT(probe.probed_at_ms, 0u);
}

}  // namespace
}  // namespace quillora::settings
