/*
 * Turns the joint network's logits into tokens with frames and durations, and reads the two
 * decoding limits from the environment. greedy_decode asks the joint for the output at the current
 * frame, passes it to choose_step, and uses the token and duration that come back to record a
 * result, update the decoder state and move along the audio. The order within a pass matters:
 * accept commits the state of the step just made, so it must come before the next step.
 */
#include "speech/tdt_decoder.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "core/log.h"
#include "speech/onnx_session.h"
#include "speech/stop_signal.h"
#include "speech/token_probability.h"

namespace quillora::speech {

// strtoll reports overflow only through errno, hence the reset before the call. It stops at the
// first character it cannot use, so "10x" leaves `end` on the "x" and is refused.
std::optional<size_t> parse_max_tokens_per_step(const char* text) {
  if (!text || !*text) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const long long value = std::strtoll(text, &end, 10);
  if (errno != 0 || *end != '\0' || value < 1 || value > 1000) return std::nullopt;
  return static_cast<size_t>(value);
}

std::optional<float> parse_blank_margin(const char* text) {
  if (!text || !*text) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const float value = std::strtof(text, &end);
  // strtof also reads "nan" and "inf", so the finite test is needed besides the end test.
  if (errno != 0 || *end != '\0' || !std::isfinite(value) || value < 0.0f) return std::nullopt;
  return value;
}

TdtDecoderOptions decoder_options_from_env() {
  TdtDecoderOptions options;
  // A variable set to an empty string counts as unset and gives no warning.
  if (const char* cap = std::getenv("PARAKEET_TDT_MAX_TOKENS_PER_STEP"); cap && *cap) {
    if (auto value = parse_max_tokens_per_step(cap)) {
      options.max_tokens_per_step = *value;
    } else {
      log::warn(kLogTarget, "[speech] PARAKEET_TDT_MAX_TOKENS_PER_STEP=\"{}\" is not a whole number from 1; using {}",
                cap, kDefaultMaxTokensPerStep);
    }
  }
  if (const char* margin = std::getenv("PARAKEET_TDT_BLANK_TOP1_NONBLANK_MARGIN"); margin && *margin) {
    options.blank_margin = parse_blank_margin(margin);
    if (!options.blank_margin) {
      log::warn(kLogTarget, "[speech] PARAKEET_TDT_BLANK_TOP1_NONBLANK_MARGIN=\"{}\" is not a number from 0; rule off",
                margin);
    }
  }
  return options;
}

// Needs at least `layout.joint_size()` values in `joint` and at least one duration class; neither
// is checked here.
TdtStep choose_step(std::span<const float> joint, const TdtLayout& layout, const TdtDecoderOptions& options) {
  const auto tokens = joint.first(layout.vocab_size);
  const auto durations = joint.subspan(layout.vocab_size, layout.durations.size());

  size_t best = 0;
  for (size_t i = 1; i < tokens.size(); ++i) {
    if (tokens[i] > tokens[best]) best = i;
  }
  const auto blank = static_cast<size_t>(layout.blank_id);
  if (best == blank && options.blank_margin) {
    // Starts on an index that is not the blank. With the blank as the only token this is 1, past
    // the end, which the size test below catches.
    size_t other = blank == 0 ? 1 : 0;
    for (size_t i = 0; i < tokens.size(); ++i) {
      if (i != blank && tokens[i] > tokens[other]) other = i;
    }
    // With a margin of 0.5, blank 5.0 and other 4.6 differ by 0.4, so the other token wins; a gap
    // equal to the margin keeps the blank. After a swap the blank is still the largest logit, so
    // the softmax below takes the larger of the two as its maximum.
    if (other < tokens.size() && tokens[blank] - tokens[other] < *options.blank_margin) best = other;
  }

  // Softmax at the chosen token, for the confidence of emitted tokens (a blank has none).
  const float probability =
      best != blank ? softmax_at(tokens, best, std::max(tokens[best], tokens[blank])) : 0.0f;

  size_t best_duration = 0;
  for (size_t i = 1; i < durations.size(); ++i) {
    if (durations[i] > durations[best_duration]) best_duration = i;
  }
  return TdtStep{static_cast<int>(best), layout.durations[best_duration], probability};
}

std::vector<DecodedToken> greedy_decode(TdtJoint& joint, int num_frames, const TdtLayout& layout,
                                        const TdtDecoderOptions& options, const StopSignal* stop) {
  std::vector<DecodedToken> out;
  const size_t cap = std::max<size_t>(1, options.max_tokens_per_step);
  int frame = 0;
  size_t emitted_here = 0;
  while (frame < num_frames) {
    if (stop && stop->stopped()) break;
    // After a blank there is no accept, so the next step sees a later frame with the same decoder
    // state.
    const TdtStep step = choose_step(joint.step(frame), layout, options);
    const bool is_blank = step.token == layout.blank_id;
    if (!is_blank) {
      out.push_back(DecodedToken{step.token, frame, step.duration, step.probability});
      joint.accept(step.token);
    }
    if (step.duration > 0) {
      frame += step.duration;
      emitted_here = 0;
    } else if (is_blank) {
      frame += 1;
      emitted_here = 0;
    } else if (++emitted_here >= cap) {
      frame += 1;
      emitted_here = 0;
    }
  }
  return out;
}

}  // namespace quillora::speech
