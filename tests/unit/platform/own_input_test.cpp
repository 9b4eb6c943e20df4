/*
 * Checks that closing a nested scope leaves the mark set until the outer one has closed and the
 * grace has passed.
 */
#include <thread>

#include <gtest/gtest.h>

#include "platform/own_input.h"

namespace quillora::platform {
namespace {

TEST(OwnInput, MarkedWhileAnyScopeIsOpenAndClearedAfterTheGrace) {
  // A scope closed just before by another test could still be within its grace.
  std::this_thread::sleep_for(kOwnInputGrace + std::chrono::milliseconds(50));
  EXPECT_FALSE(own_input_in_flight());
  {
    OwnInputScope outer;
    {
      OwnInputScope inner;
      EXPECT_TRUE(own_input_in_flight());
    }
    std::this_thread::sleep_for(kOwnInputGrace + std::chrono::milliseconds(50));
    EXPECT_TRUE(own_input_in_flight()) << "the outer sequence is still being sent";
  }
  std::this_thread::sleep_for(kOwnInputGrace + std::chrono::milliseconds(50));
  EXPECT_FALSE(own_input_in_flight());
}

}  // namespace
}  // namespace quillora::platform
