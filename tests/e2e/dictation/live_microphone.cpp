/*
 * Plays looped speech into the sound server's fifo from a background thread, and finds marker
 * tones again in recorded sound. Positions are sample indexes counted from construction: the
 * writer sends whatever is due by the clock, and mark() stores the index of its own moment, so a
 * tone starts where it was asked for. The list of marks is shared by both threads under a mutex.
 * On the reading side, marker_at searches the floats that wav_samples returns.
 */
#include "live_microphone.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "desktop_dictation_support.h"

namespace quillora::desktop_dictation {

LiveMicrophone::LiveMicrophone(const SoundServer& server, std::vector<int16_t> speech)
    : fifo_(server.folder() / "mic.fifo"), speech_(std::move(speech)), start_(std::chrono::steady_clock::now()) {
  std::signal(SIGPIPE, SIG_IGN);  // a server that went away shows as EPIPE
  thread_ = std::thread([this] { run(); });
}

LiveMicrophone::~LiveMicrophone() {
  stop_.store(true);
  // The writer thread uses fd_ without a lock, so the join has to come before the close.
  thread_.join();
  if (fd_ >= 0) ::close(fd_);
}

std::chrono::steady_clock::time_point LiveMicrophone::mark(int n) {
  std::lock_guard lock(mutex_);
  const auto now = std::chrono::steady_clock::now();
  marks_.push_back({n, index_at(now)});
  return now;
}

uint64_t LiveMicrophone::now_index() const { return index_at(std::chrono::steady_clock::now()); }

uint64_t LiveMicrophone::index_at(std::chrono::steady_clock::time_point moment) const {
  // Multiplying first keeps the fraction: 2,500 us * 16000 / 1,000,000 is sample 40, where
  // dividing first would give 0.
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(moment - start_).count()) *
         kRate / 1'000'000;
}

int16_t LiveMicrophone::sample_at(uint64_t index) {
  double v = speech_.empty() ? 0.0 : speech_[index % speech_.size()];
  std::lock_guard lock(mutex_);
  for (const auto& [n, at] : marks_) {
    if (index < at || index >= at + kRate / 20) continue;
    // Markers from 4 up would not work: 8500 Hz lies above half the sample rate and would sound
    // like marker 3's 7500 Hz.
    v += 9000.0 * std::sin(2 * 3.14159265358979 * marker_hz(n) * static_cast<double>(index - at) / kRate);
  }
  return static_cast<int16_t>(std::clamp(v, -32767.0, 32767.0));
}

void LiveMicrophone::run() {
  uint64_t written = 0;
  std::vector<int16_t> block;
  while (!stop_.load()) {
    const uint64_t due = now_index();
    if (fd_ < 0) {
      // With no reader on the fifo this open fails at once instead of blocking; fd_ stays -1 and
      // the next tick tries again.
      fd_ = ::open(fifo_.c_str(), O_WRONLY | O_NONBLOCK);
      written = due;  // what was due while no one listened is gone
    }
    // A device whose server stopped reading keeps only its newest sound, as a capture
    // ring does when it overruns: older sound than that is lost, not queued.
    if (due > written + kDeviceBuffer) written = due - kDeviceBuffer;
    while (fd_ >= 0 && written < due && !stop_.load()) {
      const uint64_t n = std::min<uint64_t>(kPiece, due - written);
      block.clear();
      for (uint64_t i = written; i < written + n; ++i) block.push_back(sample_at(i));
      const ssize_t put = ::write(fd_, block.data(), block.size() * sizeof(int16_t));
      if (put < 0 && errno == EAGAIN) break;  // the pipe is full: try again at the next tick
      if (put != static_cast<ssize_t>(block.size() * sizeof(int16_t))) {  // the server went away
        ::close(fd_);
        fd_ = -1;
        break;
      }
      written += n;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(kTick * 1'000'000 / kRate));
  }
}

std::vector<float> wav_samples(const std::string& wav) {
  std::vector<float> out;
  size_t at = 12;
  while (at + 8 <= wav.size()) {
    uint32_t size = 0;
    std::memcpy(&size, wav.data() + at + 4, 4);
    if (wav.compare(at, 4, "data") == 0) {
      const size_t n = std::min<size_t>(size, wav.size() - at - 8) / 2;
      for (size_t i = 0; i < n; ++i) {
        int16_t v = 0;
        std::memcpy(&v, wav.data() + at + 8 + 2 * i, 2);
        out.push_back(static_cast<float>(v) / 32768.0f);
      }
      break;
    }
    // RIFF chunks are padded to an even length: a size of 5 moves on by 8 + 5 + 1 = 14 bytes.
    at += 8 + size + (size & 1);
  }
  return out;
}

std::optional<double> marker_at(const std::vector<float>& samples, int n) {
  // 160 samples hold whole cycles of a marker, 45 at 4500 Hz and 55 at 5500 Hz, so one marker does
  // not show up in the search for another.
  constexpr size_t kWindow = 160, kStep = 40;
  const double w = 2 * 3.14159265358979 * LiveMicrophone::marker_hz(n) / LiveMicrophone::kRate;
  for (size_t at = 0; at + kWindow <= samples.size(); at += kStep) {
    double re = 0, im = 0;
    for (size_t i = 0; i < kWindow; ++i) {
      re += samples[at + i] * std::cos(w * static_cast<double>(i));
      im += samples[at + i] * std::sin(w * static_cast<double>(i));
    }
    // The tone's amplitude over the window: the marker's 0.27 when the window lies in it.
    const double amplitude = 2 * std::sqrt(re * re + im * im) / kWindow;
    // The limit is a little over half of 0.27, so the first window to pass is about half inside
    // the tone and its middle lies near the tone's start.
    if (amplitude > 0.15) return static_cast<double>(at + kWindow / 2) / LiveMicrophone::kRate;
  }
  return std::nullopt;
}

std::vector<int16_t> endless_speech(const SoundServer& server) {
  auto speech = spoken_sentence(server,
                                "the quick brown fox jumps over the lazy dog while seven sailors sing "
                                "about the wide river and the tall green mountains far away");
  int peak = 1;
  for (int16_t v : speech) peak = std::max(peak, std::abs(static_cast<int>(v)));
  // A peak of 22000 turns a sample of 4400 into 2200. The peak starts at 1 so that silence does
  // not divide by zero.
  for (int16_t& v : speech) v = static_cast<int16_t>(v * 11000 / peak);
  return speech;
}

pid_t sound_server_pid(const SoundServer& server) {
  // The result is 0 when the file is absent or holds no number; check for that before kill(),
  // where 0 means the caller's own process group.
  std::ifstream in(server.folder() / "run" / "pulse" / "pid");
  pid_t pid = 0;
  in >> pid;
  return pid;
}

}  // namespace quillora::desktop_dictation
