#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// What every fuzz target shares: a private data folder, logging that formats every
// record but prints none, and a check that stops the run with a message.
namespace quillora::fuzz {

// Once per process: the application data and log folders point into a fresh temporary
// folder (a reader that creates or checks files never touches the user's own), and an
// in-process log listener makes every record get formatted, then dropped.
void prepare_process();

// The input as text.
inline std::string_view as_text(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Prints "<what>: <detail>" and aborts, which libFuzzer reports as a crash.
[[noreturn]] void fail(std::string_view what, std::string_view detail = {});

}  // namespace quillora::fuzz

// A property every input must keep; a broken one is a finding like a crash.
#define FUZZ_CHECK(condition, detail)                                  \
  do {                                                                 \
    if (!(condition)) ::quillora::fuzz::fail(#condition, (detail));    \
  } while (false)
