/*
 * Keeps the newest samples of a recording in one vector that first grows, then is overwritten in a
 * circle. `head_` stays 0 until the vector is full, so growing at the end keeps the order. Readers
 * unroll the ring from `head_`, while removal and handover rotate the storage itself into order.
 * Nothing here locks.
 */
#include "audio/recording_buffer.h"

#include <algorithm>

namespace quillora::audio {

void RecordingBuffer::append(std::span<const float> samples) {
  total_ += samples.size();
  if (cap_ == 0) return;
  if (samples.size() >= cap_) {
    data_.assign(samples.end() - static_cast<std::ptrdiff_t>(cap_), samples.end());
    head_ = 0;
    return;
  }
  size_t room = cap_ - data_.size();
  size_t grow = std::min(room, samples.size());
  if (grow > 0) {
    // Doubles the capacity but stops at the cap: with cap 10 and 6 held in a full vector, one more
    // sample reserves 10, not 12.
    if (data_.size() + grow > data_.capacity()) data_.reserve(std::min(cap_, std::max(data_.size() * 2, data_.size() + grow)));
    data_.insert(data_.end(), samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(grow));
    samples = samples.subspan(grow);
  }
  // Full: overwrite the oldest samples in place.
  while (!samples.empty()) {
    // Stops at the storage's end, so a wrap takes two passes: cap 5, head 3 and 4 samples write
    // slots 3-4, then 0-1, leaving head 2.
    size_t n = std::min(samples.size(), cap_ - head_);
    std::copy_n(samples.begin(), n, data_.begin() + static_cast<std::ptrdiff_t>(head_));
    head_ = (head_ + n) % cap_;
    samples = samples.subspan(n);
  }
}

void RecordingBuffer::drop_newest(size_t n) {
  n = std::min(n, data_.size());
  // Oldest first in storage, so the newest are the vector's tail.
  std::rotate(data_.begin(), data_.begin() + static_cast<std::ptrdiff_t>(head_), data_.end());
  head_ = 0;
  data_.resize(data_.size() - n);
  // Lowering the count with the size leaves `first_sample()` unchanged.
  total_ -= n;
}

void RecordingBuffer::clear() {
  data_.clear();
  head_ = 0;
  total_ = 0;
}

std::vector<float> RecordingBuffer::copy() const {
  std::vector<float> out;
  out.reserve(data_.size());
  out.insert(out.end(), data_.begin() + static_cast<std::ptrdiff_t>(head_), data_.end());
  out.insert(out.end(), data_.begin(), data_.begin() + static_cast<std::ptrdiff_t>(head_));
  return out;
}

std::vector<float> RecordingBuffer::copy_from(uint64_t from) const {
  const uint64_t first = first_sample();
  // Holding samples 2 to 11, `from` 5 skips 3, 1 skips none and 20 skips all 10.
  const size_t skip = static_cast<size_t>(std::min<uint64_t>(from > first ? from - first : 0, data_.size()));
  std::vector<float> out;
  out.reserve(data_.size() - skip);
  // Position `skip` of the logical order lies at (head_ + skip) % size in storage.
  const size_t n = data_.size();
  for (size_t part = skip; part < n;) {
    const size_t at = (head_ + part) % n;
    const size_t run = std::min(n - part, n - at);
    out.insert(out.end(), data_.begin() + static_cast<std::ptrdiff_t>(at),
               data_.begin() + static_cast<std::ptrdiff_t>(at + run));
    part += run;
  }
  return out;
}

std::vector<float> RecordingBuffer::take() {
  std::rotate(data_.begin(), data_.begin() + static_cast<std::ptrdiff_t>(head_), data_.end());
  std::vector<float> out = std::move(data_);
  data_ = {};
  head_ = 0;
  total_ = 0;
  return out;
}

}  // namespace quillora::audio
