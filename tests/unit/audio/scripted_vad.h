#pragma once

#include <deque>
#include <span>
#include <string>

#include "audio/voice_activity.h"

namespace quillora::audio::testing {

// A model runner that answers from a script of probabilities (or failures), one per frame,
// and then a fixed default. It never looks at the samples.
class ScriptedVadRunner final : public VadModelRunner {
 public:
  struct Answer {
    float probability = 0.0f;
    std::string error;  // non-empty: this frame fails with it
  };
  explicit ScriptedVadRunner(std::deque<Answer> script = {}, float then = 0.0f)
      : script_(std::move(script)), then_(then) {}

  Result<float> speech_probability(std::span<const float>) override {
    ++calls;
    if (script_.empty()) return then_;
    Answer answer = script_.front();
    script_.pop_front();
    if (!answer.error.empty()) return fail(answer.error);
    return answer.probability;
  }
  void reset_state() override { ++resets; }

  int calls = 0;
  int resets = 0;

 private:
  std::deque<Answer> script_;
  float then_;
};

// A whole detector that says voice or not from a script of booleans, then `then`.
class ScriptedDetector final : public VoiceActivityDetector {
 public:
  explicit ScriptedDetector(std::deque<bool> script = {}, bool then = false) : script_(std::move(script)), then_(then) {}
  Result<VadFrame> push_frame(std::span<const float> frame) override {
    auto voice = is_voice(frame);
    if (!voice) return tl::unexpected(voice.error());
    return *voice ? VadFrame::speech(frame) : VadFrame::noise();
  }
  Result<bool> is_voice(std::span<const float>) override {
    if (fail_next) {
      fail_next = false;
      return fail("scripted failure");
    }
    if (script_.empty()) return then_;
    bool v = script_.front();
    script_.pop_front();
    return v;
  }
  void reset() override { ++resets; }
  bool fail_next = false;
  int resets = 0;

 private:
  std::deque<bool> script_;
  bool then_;
};

}  // namespace quillora::audio::testing
