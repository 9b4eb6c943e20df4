/*
 * Polls conditions against a steady clock and reads back what a separate program writes to a file,
 * the only way its text reaches the test.
 */
#include "test_support/desktop_target.h"

#include <fstream>
#include <iterator>
#include <thread>

#include <gtest/gtest.h>

namespace quillora::test_support {

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Asks once more after the deadline, so a condition that came true during the last sleep counts.
  return done();
}

DesktopTarget::DesktopTarget(const std::string& program, const std::filesystem::path& output,
                             const std::string& initial, bool accessible)
    : output_(output),
      program_({program, output.string(), initial},
               {.drop_env = accessible ? std::vector<std::string>{"NO_AT_BRIDGE"} : std::vector<std::string>{}}) {
  EXPECT_TRUE(program_.started()) << program;
}

std::string DesktopTarget::text() const {
  // A file that can't be opened reads as an empty string, just like an empty field.
  std::ifstream in(output_, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace quillora::test_support
