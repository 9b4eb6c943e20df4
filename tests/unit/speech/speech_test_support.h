/*
 * Turns the build's SPEECH_TEST_MODELS macro into a filesystem path for tests.
 */
#pragma once

#include <filesystem>

namespace quillora::speech::testing {

inline std::filesystem::path test_models() { return SPEECH_TEST_MODELS; }

}  // namespace quillora::speech::testing
