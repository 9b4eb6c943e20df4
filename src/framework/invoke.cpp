#include "framework/invoke.h"

#include <fmt/format.h>

#include "core/utf8.h"
#include "framework/page_operations.h"

namespace quillora::framework {

Result<std::string> read_whole(AnswerSource& source) {
  std::string text;
  std::string piece(size_t{1} << 16, '\0');
  while (true) {
    auto got = source.read(piece.data(), piece.size());
    if (!got) return tl::unexpected(got.error());
    if (*got == 0) return text;
    text.append(piece, 0, *got);
  }
}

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
