#pragma once

#include <memory>

#include "platform/caret_text.h"
#include "platform/early_presses.h"
#include "platform/foreground_window.h"
#include "platform/input_simulator.h"

// The X11 and AT-SPI2 implementations. Each opens its own connection to the display
// named by DISPLAY; none when it cannot.
namespace quillora::platform::linux_x11 {

std::shared_ptr<ForegroundWindow> make_x11_foreground_window();
// Fails when the display or its XTest extension is missing.
Result<std::shared_ptr<InputSimulator>> make_xtest_input_simulator();
std::shared_ptr<CaretTextReader> make_atspi_caret_text_reader();
// None when there is no display or it has no XInput 2.
std::shared_ptr<EarlyPresses> watch_early_presses();

}  // namespace quillora::platform::linux_x11
