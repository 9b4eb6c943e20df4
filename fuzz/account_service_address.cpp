// The test switch's account service and model server addresses, as the environment hands
// them to the program. Beyond not crashing: only a bare loopback http origin is taken, it
// is a prefix of the text, reading it again gives it back, and without the switch nothing
// is taken at all.
#include <iostream>
#include <string>

#include "config/app_config.h"
#include "fuzz_support.h"

using namespace quillora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::prepare_process();
  // A refused address is reported on standard error, once per input here: millions of
  // lines in a run's log. Neither libFuzzer nor the checks below write through std::cerr.
  static const bool quiet = [] {
    std::cerr.setstate(std::ios::badbit);
    return true;
  }();
  (void)quiet;
  const std::string text(fuzz::as_text(data, size));
  const std::string fallback(config::kApiHost);
  const std::string assets = "https://assets.example";
  FUZZ_CHECK(config::account_service_address(false, text.c_str()) == fallback, "taken without the switch");
  FUZZ_CHECK(config::model_asset_origin(false, text.c_str(), assets) == assets, "taken without the switch");
  auto origin = config::loopback_http_origin(text);
  if (!origin) {
    FUZZ_CHECK(config::account_service_address(true, text.c_str()) == fallback || text.find('\0') != std::string::npos,
               "a refused text was taken");
    FUZZ_CHECK(config::model_asset_origin(true, text.c_str(), assets) == assets || text.find('\0') != std::string::npos,
               "a refused text was taken");
    return 0;
  }
  if (text.find('\0') == std::string::npos)
    FUZZ_CHECK(config::model_asset_origin(true, text.c_str(), assets) == *origin, "the model server differs");
  FUZZ_CHECK(text.starts_with(*origin), "the origin is not the text's own");
  FUZZ_CHECK(origin->starts_with("http://127.0.0.1") || origin->starts_with("http://localhost") ||
                 origin->starts_with("http://[::1]"),
             "not a loopback host");
  for (char c : *origin)
    FUZZ_CHECK((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '.' || c == ':' || c == '/' || c == '[' ||
                   c == ']',
               "a character that could change the policy");
  FUZZ_CHECK(config::loopback_http_origin(*origin) == origin, "not stable");
  return 0;
}
