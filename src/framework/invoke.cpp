#include "framework/invoke.h"

#include <fmt/format.h>

namespace quillora::framework {

void dispatch_invoke(const InvokeHandler& handler, Invoke invoke) {
  auto reply = invoke.reply;
  const std::string name = invoke.command;
  if (!handler || !handler(invoke)) {
    if (reply) reply->reject(Json(fmt::format("Command {} not found", name)));
  }
}

}  // namespace quillora::framework
