/*
 * Hands back machine facts that a test stores in public fields beforehand, so code written against
 * MachineSources runs without real hardware. Each override returns a copy of its field as it
 * stands, and the three reads that give a SourceResult first sleep for their own delay on the
 * calling thread. There is no lock, so the fields must be set before another thread starts
 * reading.
 */
#pragma once

#include <chrono>
#include <thread>

#include "platform/machine_sources.h"

namespace quillora::platform {

// Machine facts set by a test; the thermal, graphics and neural-processor reads can be
// made slow.
class FakeMachineSources final : public MachineSources {
 public:
  std::vector<std::string> brands;
  uint32_t logical = 8;
  // 16 shifted by 30 bits is 16 GiB; the ull suffix keeps the shift in 64 bits, as the value does
  // not fit a 32-bit int.
  uint64_t memory = 16ull << 30;
  std::optional<PowerStatus> power = PowerStatus{1, 0};
  SourceResult<std::vector<ThermalZoneRow>> thermal = std::vector<ThermalZoneRow>{};
  SourceResult<std::vector<VideoControllerRow>> video = std::vector<VideoControllerRow>{};
  SourceResult<std::vector<PnpEntityRow>> neural = std::vector<PnpEntityRow>{};
  std::chrono::milliseconds thermal_delay{0};
  std::chrono::milliseconds video_delay{0};
  std::chrono::milliseconds neural_delay{0};

  std::vector<std::string> processor_brands() override { return brands; }
  uint32_t logical_processors() override { return logical; }
  uint64_t total_memory_bytes() override { return memory; }
  std::optional<PowerStatus> power_status() override { return power; }
  SourceResult<std::vector<ThermalZoneRow>> thermal_zones() override {
    std::this_thread::sleep_for(thermal_delay);
    return thermal;
  }
  SourceResult<std::vector<VideoControllerRow>> video_controllers() override {
    std::this_thread::sleep_for(video_delay);
    return video;
  }
  SourceResult<std::vector<PnpEntityRow>> neural_processor_candidates() override {
    std::this_thread::sleep_for(neural_delay);
    return neural;
  }
};

}  // namespace quillora::platform
