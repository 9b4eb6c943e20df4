#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace quillora::audio {

inline constexpr const char* kRecorderLogTarget = "quillora_app_lib::audio_toolkit::audio::recorder";

// What the recorder reports to its owner: a failed capture stream or a detector failure.
struct RecorderError {
  enum class Kind { Stream, Vad };
  Kind kind = Kind::Stream;
  std::string message;
};
using RecorderErrorCallback = std::function<void(const RecorderError&)>;

// One complete 480-sample frame, before gain.
using FrameCallback = std::function<void(std::span<const float> frame)>;
// For a frame that went through the detector: whether it was judged noise, and its rms
// after gain.
using SpeechActivityCallback = std::function<void(bool is_silence, float rms)>;
// The 16 band levels of the spectrum visualiser.
using SpectrumCallback = std::function<void(std::vector<float> levels)>;

// A mutex-guarded slot that may hold a callback; owners install and remove it at will.
template <typename F>
struct CallbackSlot {
  std::mutex mutex;
  F callback;  // empty when none is installed

  void set(F fn) {
    std::lock_guard lock(mutex);
    callback = std::move(fn);
  }
  void clear() { set(nullptr); }
};

using FrameCallbackSlot = CallbackSlot<FrameCallback>;
using SpeechActivitySlot = CallbackSlot<SpeechActivityCallback>;

}  // namespace quillora::audio
