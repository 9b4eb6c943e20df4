// A sign-in callback link as the deep-link facility or a second launch delivers it.
// Beyond not crashing: a callback never carries an empty token or state, on either path.
#include <string>

#include "fuzz_support.h"
#include "shell/callback_url.h"

using namespace quillora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::prepare_process();
  const std::string_view input = fuzz::as_text(data, size);
  for (auto path : {shell::CallbackPath::DeepLink, shell::CallbackPath::SecondInstance}) {
    auto callback = shell::parse_auth_callback(input, path);
    if (callback) FUZZ_CHECK(!callback->token.empty() && !callback->state.empty(), "an empty token or state");
  }
  return 0;
}
