// A microphone that never falls silent, for the desktop tests that check what a recording
// holds: speech looped into the private sound server's pipe with marker tones mixed in at
// chosen moments, and the tools that find those markers again in a kept recording.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "test_support/sound_server.h"

namespace quillora::desktop_dictation {

// Speech looped, written into the server's pipe at the pace it plays, 10 ms at a time,
// sample time kept to the wall clock (a late writer catches up, a server that is away
// loses that stretch as a real room would). Marker tones are mixed in at the moment they
// are asked for.
class LiveMicrophone {
 public:
  static constexpr int kRate = 16000;
  static constexpr size_t kTick = 160;  // 10 ms

  LiveMicrophone(const test_support::SoundServer& server, std::vector<int16_t> speech);
  ~LiveMicrophone();
  LiveMicrophone(const LiveMicrophone&) = delete;
  LiveMicrophone& operator=(const LiveMicrophone&) = delete;

  // Mixes marker `n` (a 50 ms tone of its own frequency) into the sound from this moment,
  // which it returns.
  std::chrono::steady_clock::time_point mark(int n);

  static double marker_hz(int n) { return 4500.0 + 1000.0 * n; }

 private:
  uint64_t now_index() const;
  uint64_t index_at(std::chrono::steady_clock::time_point moment) const;
  int16_t sample_at(uint64_t index);
  void run();

  // Pieces of at most PIPE_BUF bytes: a non-blocking pipe takes each whole or not at all.
  static constexpr uint64_t kPiece = 1024;
  // What the device holds while nobody reads it: two seconds.
  static constexpr uint64_t kDeviceBuffer = 2 * kRate;

  std::filesystem::path fifo_;
  std::vector<int16_t> speech_;
  std::chrono::steady_clock::time_point start_;
  std::mutex mutex_;
  std::vector<std::pair<int, uint64_t>> marks_;
  std::atomic<bool> stop_{false};
  int fd_ = -1;
  std::thread thread_;
};

// A saved recording's samples (16-bit mono WAV).
std::vector<float> wav_samples(const std::string& wav);

// Where marker `n` begins in a recording, in seconds; none when it is not there. Its tone
// is looked for in 10 ms windows stepping 2.5 ms.
std::optional<double> marker_at(const std::vector<float>& samples, int n);

// Speech with no pauses the voice-activity gate would cut, as raw 16 kHz samples at a
// third of full scale.
std::vector<int16_t> endless_speech(const test_support::SoundServer& server);

// The sound server's process: its pid file in the runtime folder.
pid_t sound_server_pid(const test_support::SoundServer& server);

}  // namespace quillora::desktop_dictation
