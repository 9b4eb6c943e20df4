/*
 * Pins how a machine probe becomes a score, a tier and a stored profile, and when a stored profile
 * is refreshed. The scoring tests build probes by hand, run score_machine over band edges and
 * whole machines, and compare the sum, the tier and the reason text. The refresh tests keep one
 * AppSettings across several calls and count how often the detection callback runs. That count
 * separates a full probe from a quick check that merely corrects fields, so the order of calls
 * within those tests matters.
 */
#include <gtest/gtest.h>

#include "settings/machine_scoring.h"

namespace quillora::settings {
namespace {

// 64-bit, because multiples such as 9 * GiB don't fit in 32 bits.
constexpr uint64_t GiB = 1ull << 30;

// A probe on mains in normal mode, so power takes nothing off the score. The detected flag follows
// from the kind; a case that needs detected with kind Unknown can pass that kind or set the field
// itself.
MachineProbe probe(uint64_t memory, uint32_t threads, uint8_t family, GpuKind gpu = GpuKind::None) {
  MachineProbe p;
  p.cpu_brand = "Test CPU";
  p.total_memory_bytes = memory;
  p.logical_processors = threads;
  p.cpu_family_class = family;
  p.gpu = GpuProbe{gpu != GpuKind::None, gpu, std::nullopt};
  p.power_mode = PowerMode::Normal;
  p.on_battery = false;
  return p;
}

// Memory is compared in bytes without rounding: 17179869184 is exactly 16 GiB and scores 2, one
// byte less scores 1. The thread bands include their upper edge: up to 8 gives 0, 9 to 12 gives 1,
// 13 to 16 gives 2, and 17 or more gives 3.
TEST(MachineScoring, MemoryAndThreadBands) {
  struct Case {
    uint64_t memory;
    uint8_t ram;
  };
  for (auto [memory, ram] : {Case{17179869184ull, 2}, Case{17179869183ull, 1}, Case{9 * GiB, 1}, Case{8 * GiB, 0},
                             Case{24 * GiB, 3}, Case{0, 0}}) {
    EXPECT_EQ(score_machine(probe(memory, 4, 1)).details.ram_score, ram) << memory;
  }
  struct ThreadCase {
    uint32_t threads;
    uint8_t score;
  };
  for (auto [threads, score] : {ThreadCase{8, 0}, ThreadCase{9, 1}, ThreadCase{12, 1}, ThreadCase{13, 2},
                                ThreadCase{16, 2}, ThreadCase{17, 3}, ThreadCase{300, 3}}) {
    EXPECT_EQ(score_machine(probe(8 * GiB, threads, 1)).details.cpu_threads_score, score) << threads;
  }
  // 300 threads are capped at 255 in the stored profile; a plain cast to 8 bits would give 44.
  auto big = build_machine_profile(probe(0, 300, 1), "1.2.3");
  EXPECT_EQ(big.logical_cores, 255);
  EXPECT_EQ(big.total_memory_gb, 1) << "a failed memory read still stores 1 GiB";
}

struct ScoreCase {
  const char* name;
  MachineProbe probe;
  float score;
  MachineTier tier;
  // Null where the case is about the number and tier alone; the text is then not compared.
  const char* reason;
};

// Takes the probe by value and returns the changed copy, so the shared laptop probe stays as it
// was for the next case.
MachineProbe with(MachineProbe p, auto&& change) {
  change(p);
  return p;
}

// The score is the sum of the parts listed in the reason. The workstation gets 3 + 2 + 2 + 0.10 +
// 0.05 = 7.15, and the budget machine 0.05 - 1.00 = -0.95, so a negative sum is not raised to 0.
// Up to and including 2.0 is Low, up to and including 5.0 is Medium, and anything above is High.
TEST(MachineScoring, FinalScoreTierAndReason) {
  const MachineProbe laptop = probe(16 * GiB, 8, 1, GpuKind::Integrated);
  const ScoreCase cases[] = {
      {"low-power budget machine",
       with(probe(8 * GiB, 4, 0, GpuKind::Integrated), [](MachineProbe& p) { p.low_power_cpu = true; }), -0.95f,
       MachineTier::Low,
       "ram=0 cpu_threads=0 cpu_family=0 gpu_kind=integrated gpu_bonus=0.05 npu_kind=none npu_bonus=0.00 "
       "copilot_plus=false low_power=-1.00 power=0.00 thermal=0.00"},
      {"mainstream laptop on mains", laptop, 3.05f, MachineTier::Medium,
       "ram=2 cpu_threads=0 cpu_family=1 gpu_kind=integrated gpu_bonus=0.05 npu_kind=none npu_bonus=0.00 "
       "copilot_plus=false low_power=0.00 power=0.00 thermal=0.00"},
      {"on battery", with(laptop, [](MachineProbe& p) { p.on_battery = true; }), 2.55f, MachineTier::Medium,
       "ram=2 cpu_threads=0 cpu_family=1 gpu_kind=integrated gpu_bonus=0.05 npu_kind=none npu_bonus=0.00 "
       "copilot_plus=false low_power=0.00 power=-0.50 thermal=0.00"},
      {"saver and battery count once",
       with(laptop,
            [](MachineProbe& p) {
              // Battery and saver mode share a single deduction of 0.50: 3.05 becomes 2.55, not
              // 2.05.
              p.on_battery = true;
              p.power_mode = PowerMode::Saver;
            }),
       2.55f, MachineTier::Medium, nullptr},
      {"workstation with an NPU",
       with(probe(32 * GiB, 16, 2, GpuKind::Dedicated),
            [](MachineProbe& p) { p.npu = NpuProbe{true, NpuKind::Intel, "AI Boost", false}; }),
       7.15f, MachineTier::High,
       "ram=3 cpu_threads=2 cpu_family=2 gpu_kind=dedicated gpu_bonus=0.10 npu_kind=intel npu_bonus=0.05 "
       "copilot_plus=false low_power=0.00 power=0.00 thermal=0.00"},
      {"exactly 2.0 is low", probe(16 * GiB, 8, 0), 2.0f, MachineTier::Low, nullptr},
      {"exactly 5.0 is medium", probe(24 * GiB, 13, 0), 5.0f, MachineTier::Medium, nullptr},
      {"5.05 is high", probe(24 * GiB, 13, 0, GpuKind::Integrated), 5.05f, MachineTier::High, nullptr},
      {"hot copilot+ machine",
       with(probe(16 * GiB, 12, 1),
            [](MachineProbe& p) {
              p.thermal_degraded = true;
              // Copilot+ raises the neural-processor bonus from 0.05 to 0.10, and the hot machine
              // loses 1.00: 2 + 1 + 1 + 0.10 - 1.00 = 3.1.
              p.npu = NpuProbe{true, NpuKind::Qualcomm, std::nullopt, true};
              p.gpu = GpuProbe{true, GpuKind::Unknown, std::nullopt};
            }),
       3.1f, MachineTier::Medium,
       "ram=2 cpu_threads=1 cpu_family=1 gpu_kind=unknown gpu_bonus=0.00 npu_kind=qualcomm npu_bonus=0.10 "
       "copilot_plus=true low_power=0.00 power=0.00 thermal=-1.00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto score = score_machine(c.probe);
    // Parts such as 0.05 have no exact binary form, so the sum is compared with a small tolerance.
    // The two cases on a tier edge add whole numbers and are exact.
    EXPECT_FLOAT_EQ(score.details.final_score, c.score);
    EXPECT_EQ(score.tier, c.tier);
    if (c.reason) {
      EXPECT_EQ(score.details.tier_reason, c.reason);
    }
  }
}

// Holds the settings that successive refreshes work on and the number of probes they caused.
class RefreshTest : public testing::Test {
 protected:
  // Passes on the result, which is true when the call changed the settings. The callback returns
  // the same probe with a fixed time on each call, so differences between calls come from the
  // settings or the version.
  bool refresh(const char* version = "0.1.0") {
    return refresh_adaptive_machine_profile(settings, version, [this] {
      ++detections;
      MachineProbe p = probe(16 * GiB, 8, 1, GpuKind::Integrated);
      p.probed_at_ms = 1700000000000;
      return p;
    });
  }
  AppSettings settings;
  int detections = 0;
};

TEST_F(RefreshTest, FirstReadProbesThenQuickChecksKeepItCurrent) {
  settings.adaptive_profile_applied = false;
  settings.adaptive_machine_profile.reset();
  settings.selected_model = "parakeet-tdt-0.6b-v3-multilingual";

  EXPECT_TRUE(refresh());
  ASSERT_TRUE(settings.adaptive_machine_profile);
  const auto& p = *settings.adaptive_machine_profile;
  EXPECT_EQ(detections, 1);
  EXPECT_TRUE(settings.adaptive_profile_applied);
  EXPECT_EQ(p.profile_schema_version, 4);
  EXPECT_EQ(p.backend_version, "parakeet-v3");
  EXPECT_EQ(p.app_version, "0.1.0");
  EXPECT_EQ(p.recommended_model_id, "parakeet-tdt-0.6b-v3-multilingual");
  EXPECT_FALSE(p.secondary_model_id);
  // The probing call leaves this unset even though a model is selected; the next refresh copies it
  // in and so reports a change once more.
  EXPECT_FALSE(p.active_runtime_model_id);
  EXPECT_EQ(p.runtime_power_snapshot_at, 1700000000000u);
  EXPECT_EQ(p.machine_tier, MachineTier::Medium);

  EXPECT_TRUE(refresh()) << "the selected model is copied in";
  EXPECT_EQ(settings.adaptive_machine_profile->active_runtime_model_id, "parakeet-tdt-0.6b-v3-multilingual");
  // Nothing is left to correct, so a further call reports no change.
  EXPECT_FALSE(refresh());
  EXPECT_EQ(detections, 1) << "quick checks never probe";

  // An empty selection is not copied: the old id stays, and the call reports no change.
  settings.selected_model.clear();
  settings.adaptive_machine_profile->active_runtime_model_id = "old-model";
  EXPECT_FALSE(refresh());
  EXPECT_EQ(settings.adaptive_machine_profile->active_runtime_model_id, "old-model");

  settings.adaptive_machine_profile->secondary_model_id = "other";
  EXPECT_TRUE(refresh());
  EXPECT_FALSE(settings.adaptive_machine_profile->secondary_model_id);

  // A schema number above the current 4 is set back without a probe, whereas the older schema 3 in
  // the next test forces one.
  settings.adaptive_machine_profile->profile_schema_version = 5;
  EXPECT_TRUE(refresh());
  EXPECT_EQ(settings.adaptive_machine_profile->profile_schema_version, 4);
  EXPECT_EQ(detections, 1);
}

TEST_F(RefreshTest, OutdatedProfilesAreProbedAgain) {
  struct Case {
    const char* name;
    // A plain function pointer is enough, as the lambdas in the table capture nothing.
    void (*outdate)(AppSettings&);
    const char* version;
  };
  const Case cases[] = {
      {"schema 3", [](AppSettings& s) { s.adaptive_machine_profile->profile_schema_version = 3; }, "0.1.0"},
      {"not applied", [](AppSettings& s) { s.adaptive_profile_applied = false; }, "0.1.0"},
      {"other backend", [](AppSettings& s) { s.adaptive_machine_profile->backend_version = "whisper"; }, "0.1.0"},
      {"other application version", [](AppSettings&) {}, "0.2.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a profile freshly built for version 0.1.0. The counter is cleared
    // after that first probe, so the 1 expected below belongs to the outdated profile alone.
    settings = AppSettings{};
    settings.adaptive_machine_profile.reset();
    refresh();
    detections = 0;
    c.outdate(settings);
    EXPECT_TRUE(refresh(c.version));
    EXPECT_EQ(detections, 1);
    EXPECT_EQ(settings.adaptive_machine_profile->app_version, c.version);
  }
}

}  // namespace
}  // namespace quillora::settings
