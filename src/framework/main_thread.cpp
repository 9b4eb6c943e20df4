/*
 * Runs a Status-returning function through call_on_main by carrying success as a true bool, then
 * turns the result back into a Status.
 */
#include "framework/main_thread.h"

namespace quillora::framework {

Status call_on_main_status(App& app, std::function<Status()> fn) {
  auto result = call_on_main<bool>(app, [fn = std::move(fn)]() -> Result<bool> {
    Status status = fn();
    if (!status) return tl::unexpected(status.error());
    return true;
  });
  if (!result) return tl::unexpected(result.error());
  return ok();
}

}  // namespace quillora::framework
