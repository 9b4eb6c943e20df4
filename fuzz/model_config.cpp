// A speech model's config.json, read at every model load (the user's model folder, a
// hand-edited or damaged file).
//
// Beyond not crashing: what an accepted file gives stays in the ranges the engine sizes
// its buffers from (sizes 1 to 1,000,000, a non-empty list of durations of at most 1000
// frames), and a refusal names the file.
#include <string>

#include "fuzz_support.h"
#include "speech/model_config.h"

using namespace quillora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::prepare_process();
  auto config = speech::parse_model_config(fuzz::as_text(data, size), "config.json");
  if (!config) {
    FUZZ_CHECK(config.error().message.starts_with("config.json: "), "an error that does not name the file: " +
                                                                         config.error().message);
    return 0;
  }
  for (const auto& value : {config->features_size, config->subsampling_factor})
    if (value) FUZZ_CHECK(*value >= 1 && *value <= 1'000'000, "a size out of range: " + std::to_string(*value));
  if (config->durations) {
    FUZZ_CHECK(!config->durations->empty(), "an empty list of durations");
    for (int frames : *config->durations)
      FUZZ_CHECK(frames >= 0 && frames <= 1000, "a duration out of range: " + std::to_string(frames));
  }
  return 0;
}
