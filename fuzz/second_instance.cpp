// The message a second launch sends to the running instance over its socket: a peer's
// bytes. Beyond not crashing: an accepted message survives a round trip unchanged, and
// what the running instance then does with its arguments is decided without a crash.
#include <string>

#include "framework/single_instance.h"
#include "fuzz_support.h"
#include "shell/callback_url.h"

using namespace quillora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::prepare_process();
  const std::string_view input = fuzz::as_text(data, size);
  auto launch = framework::decode_second_instance(input);
  if (!launch) return 0;
  auto again = framework::decode_second_instance(framework::encode_second_instance(*launch));
  FUZZ_CHECK(again && again->args == launch->args && again->cwd == launch->cwd, "round trip changed the message");
  auto action = shell::classify_second_launch(launch->args);
  FUZZ_CHECK(!action.callback || action.action == shell::SecondLaunchAction::SignInLink,
             "a callback outside the sign-in action");
  return 0;
}
