#pragma once

#include <memory>
#include <string>

#include "framework/invoke.h"

// The dialog and file-access operations of the pages (see page_operations.h), run after
// the access rule has admitted the call for `label`.
namespace quillora::framework {

// Reads larger than this are refused: the bytes travel to the page as one message.
inline constexpr std::uintmax_t kMaxPageFileRead = 256u * 1024u * 1024u;

void run_dialog_operation(const std::string& op, const std::string& label, const Invoke& invoke, App& app,
                          const std::shared_ptr<InvokeReply>& reply);
void run_file_operation(const std::string& op, const std::string& label, const Invoke& invoke, App& app,
                        const std::shared_ptr<InvokeReply>& reply);

// Standard base64 with padding.
std::string encode_base64(std::string_view bytes);
// Appends the base64 of `bytes` to `out`.
void append_base64(std::string& out, std::string_view bytes);

}  // namespace quillora::framework
