#include "framework/invoke.h"

#include <fmt/format.h>

#include "core/utf8.h"
#include "framework/page_operations.h"

namespace quillora::framework {

void dispatch_invoke(const InvokeHandler& handler, Invoke invoke) {
  auto reply = invoke.reply;
  const std::string name = invoke.command;
  if (handle_page_operation(invoke)) return;
  if (!handler || !handler(invoke)) {
    // The name comes from the page: send back no more of it than a name can need.
    if (reply) reply->reject(OrderedJson(fmt::format("Command {} not found", utf8_prefix(name, kMaxNameInReply))));
  }
}

}  // namespace quillora::framework
