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
    if (data_.size() + grow > data_.capacity()) data_.reserve(std::min(cap_, std::max(data_.size() * 2, data_.size() + grow)));
    data_.insert(data_.end(), samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(grow));
    samples = samples.subspan(grow);
  }
  // Full: overwrite the oldest samples in place.
  while (!samples.empty()) {
    size_t n = std::min(samples.size(), cap_ - head_);
    std::copy_n(samples.begin(), n, data_.begin() + static_cast<std::ptrdiff_t>(head_));
    head_ = (head_ + n) % cap_;
    samples = samples.subspan(n);
  }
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

std::vector<float> RecordingBuffer::take() {
  std::rotate(data_.begin(), data_.begin() + static_cast<std::ptrdiff_t>(head_), data_.end());
  std::vector<float> out = std::move(data_);
  data_ = {};
  head_ = 0;
  total_ = 0;
  return out;
}

}  // namespace quillora::audio
