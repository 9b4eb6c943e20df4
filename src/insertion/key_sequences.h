#pragma once

#include <chrono>
#include <functional>

#include "platform/input_simulator.h"
#include "settings/enums.h"

// The key combinations of the paste path. The caller holds the simulator's mutex. Each
// sequence releases every modifier it pressed, also after a failed step, and reports
// the first failure.
namespace quillora::insertion {

using Sleep = std::function<void(std::chrono::milliseconds)>;

Status send_ctrl_v(platform::InputSimulator& sim, const Sleep& sleep);
Status send_shift_insert(platform::InputSimulator& sim, const Sleep& sleep);
Status send_ctrl_shift_v(platform::InputSimulator& sim, const Sleep& sleep);
Status send_submit(platform::InputSimulator& sim, settings::AutoSubmitKey key);
Status send_copy_shortcut(platform::InputSimulator& sim, const Sleep& sleep);

std::string_view paste_method_log_name(settings::PasteMethod method);
std::string_view auto_submit_log_name(settings::AutoSubmitKey key);

}  // namespace quillora::insertion
