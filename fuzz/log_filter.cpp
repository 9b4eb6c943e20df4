// The log filter directives of the QUILLORA_LOG variable, then the filter's decisions
// for a few targets and messages. The input up to its first NUL byte is the directive
// list; what follows, if anything, is one more target and message to decide for.
//
// Beyond not crashing: a level a filter lets through lets every more severe level
// through too, and max_level() is at least every level it lets through.
#include <array>
#include <string>

#include "core/log_filter.h"
#include "fuzz_support.h"

using namespace quillora;

namespace {

constexpr std::array<log::Level, 5> kLevels = {log::Level::error, log::Level::warn, log::Level::info,
                                               log::Level::debug, log::Level::trace};

void decide(const log::LogFilter& filter, std::string_view target) {
  bool allowed_before = true;
  for (log::Level level : kLevels) {
    const bool allowed = filter.allows(level, target);
    FUZZ_CHECK(allowed_before || !allowed, "a filter lets a level through but not a more severe one");
    FUZZ_CHECK(!allowed || static_cast<uint8_t>(level) <= filter.max_level(), "max_level below a level let through");
    allowed_before = allowed;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::prepare_process();
  const std::string_view input = fuzz::as_text(data, size);
  const size_t nul = input.find('\0');
  const std::string spec(input.substr(0, nul));
  // The extra target and message stay short: a message pattern is the user's own, and
  // how long a pattern takes on a long message is not what this target looks at.
  const std::string_view extra = nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1, 64);

  // Start-up reads the variable this way; a bad value falls back to the default filter.
  (void)log::console_filter_from_env("QUILLORA_LOG", spec.c_str());

  auto filter = log::LogFilter::parse(spec);
  if (!filter) return 0;
  static constexpr std::array<std::string_view, 5> kTargets = {
      "quillora_app_lib", "quillora_app_lib::managers::audio", "quillora_app_lib::settings::persistence",
      "quillora::framework::bridge", ""};
  static constexpr std::array<std::string_view, 3> kMessages = {
      "[settings] Settings changed meanwhile", "Failed to save settings store: disk full", ""};
  for (auto target : kTargets) decide(*filter, target);
  decide(*filter, extra);
  for (auto message : kMessages) (void)filter->allows_message(message);
  (void)filter->allows_message(extra);
  return 0;
}
