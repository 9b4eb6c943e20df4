#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

// Greedy token-and-duration (TDT) decoding, kept apart from ONNX Runtime so that the
// rules can be tested on hand-made logits.
namespace quillora::speech {

class StopSignal;

inline constexpr size_t kDefaultMaxTokensPerStep = 10;

struct TdtDecoderOptions {
  // Most tokens emitted on one encoder frame before the decoder moves on by one frame.
  size_t max_tokens_per_step = kDefaultMaxTokensPerStep;
  // When the blank wins by less than this (in logits) over the best other token, the
  // other token is taken. None: the rule is off.
  std::optional<float> blank_margin;
};

// PARAKEET_TDT_MAX_TOKENS_PER_STEP (a whole number from 1) and
// PARAKEET_TDT_BLANK_TOP1_NONBLANK_MARGIN (a finite number from 0); an absent value keeps
// the default, an invalid one keeps it too with a warning.
TdtDecoderOptions decoder_options_from_env();
std::optional<size_t> parse_max_tokens_per_step(const char* text);
std::optional<float> parse_blank_margin(const char* text);

// What the joint network's output means: the first `vocab_size` values are token
// logits (the blank among them), the next `durations.size()` are duration logits.
struct TdtLayout {
  size_t vocab_size = 0;
  int blank_id = 0;
  std::vector<int> durations;  // frames advanced by each duration class

  size_t joint_size() const { return vocab_size + durations.size(); }
};

struct TdtStep {
  int token = 0;
  int duration = 0;           // in frames
  float probability = 0.0f;   // softmax of the token logits at a non-blank token; 0 for blank
};

// The choice for one joint output: argmax token (the first of equal maxima), the
// blank-margin rule, argmax duration.
TdtStep choose_step(std::span<const float> joint, const TdtLayout& layout, const TdtDecoderOptions& options);

struct DecodedToken {
  int id = 0;
  int frame = 0;      // encoder frame it was emitted on
  int duration = 0;   // frames its duration class says
  float probability = 0.0f;
};

// The joint network as the decoder sees it. `step` answers the joint output for a frame
// with the decoder state of the tokens accepted so far; `accept` makes the state of the
// last step the current one after a non-blank token was emitted.
class TdtJoint {
 public:
  virtual ~TdtJoint() = default;
  virtual std::span<const float> step(int frame) = 0;
  virtual void accept(int token) = 0;
};

// The greedy loop: a non-blank token is emitted and advances the decoder state; the
// frame advances by the chosen duration, by 1 when a blank comes with duration 0, and by
// 1 once `max_tokens_per_step` tokens were emitted without leaving the frame. A joint
// that fails throws; the exception passes through. With `stop`, the loop looks at it
// before each step and ends early once it is set, with the tokens decoded so far.
std::vector<DecodedToken> greedy_decode(TdtJoint& joint, int num_frames, const TdtLayout& layout,
                                        const TdtDecoderOptions& options, const StopSignal* stop = nullptr);

}  // namespace quillora::speech
