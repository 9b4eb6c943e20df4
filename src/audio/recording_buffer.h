#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quillora::audio {

// 300 s at 16 kHz.
inline constexpr size_t kRecordingCapSamples = 4'800'000;

// The samples of one recording, at most `cap` of them: past the cap the oldest samples
// give way (a ring, so a long recording costs no copying per frame). It counts every
// sample ever appended, so the absolute index of the first sample held stays known.
// Hand-written: a fixed-capacity float ring with an absolute counter is a few lines and
// no well-kept library offers both.
class RecordingBuffer {
 public:
  explicit RecordingBuffer(size_t cap = kRecordingCapSamples) : cap_(cap) {}

  void append(std::span<const float> samples);
  // Removes the newest `n` samples (at most all held), uncounting them.
  void drop_newest(size_t n);
  // Empties the buffer and restarts the count.
  void clear();

  size_t size() const { return data_.size(); }
  // Samples appended since the last clear().
  uint64_t total_samples() const { return total_; }
  // Absolute index of the oldest sample held.
  uint64_t first_sample() const { return total_ - data_.size(); }
  // Whether samples have been discarded since the last clear().
  bool overflowed() const { return total_ > data_.size(); }

  // The samples held, oldest first.
  std::vector<float> copy() const;
  // The samples held from the absolute index `from` on (from the oldest held when that
  // is gone already; empty when `from` is past the end).
  std::vector<float> copy_from(uint64_t from) const;
  // The samples held, oldest first; the buffer is empty afterwards (the count restarts).
  std::vector<float> take();

 private:
  size_t cap_;
  std::vector<float> data_;
  size_t head_ = 0;  // index of the oldest sample once the buffer is full
  uint64_t total_ = 0;
};

}  // namespace quillora::audio
