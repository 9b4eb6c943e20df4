#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "framework/invoke.h"

namespace quillora::framework {

class App;

// Answers one bridge message back to its page, exactly once, from any thread:
// success with a JSON value, or failure with a JSON value.
using BridgeReply = std::function<void(bool success, OrderedJson value)>;
// The same, also given what must stay alive until the answer has reached the page, or
// the source of an answer made as it is sent.
using KeepingBridgeReply = std::function<void(bool success, OrderedJson value, AnswerHold hold)>;

// The longest message a page may post; a longer one is refused before it is read.
inline constexpr size_t kMaxBridgeMessageBytes = size_t{64} << 20;
// The refusal a page gets for a longer message.
inline constexpr std::string_view kBridgeMessageTooLarge = "Refused: the message is larger than 64 MiB";

// The channel name pages post to.
inline constexpr std::string_view kBridgeChannel = "quillora";

// Handles one message a page posted on the bridge. `window_label` is the label the
// host bound to the sending web view; `page_uri` is the address of the page that sent
// it. Messages:
// it; `view_token` is the secret of that web view (make_bridge_token), built into its
// top frame's script and carried by every message as "token". Messages:
//   {"kind": "invoke", "token": <token>, "cmd": <name>, "args": <JSON>}
//       -> the application's command handler
//   {"kind": "emit", "token": <token>, "event": <name>, "payload": <JSON>}
//       -> App::emit, for the windows the "event|emit" rule allows and the event names
//          App::page_event_refusal allows
//   {"kind": "listen", "token": <token>, "event": <name>}
//       -> App::dispatch_page_listen: the page's first listener of that event
// A page outside the app origin, a message longer than kMaxBridgeMessageBytes, a message
// without the view's token (another frame of the page), or a malformed message, is
// refused.
void handle_bridge_message(App& app, const std::optional<std::string>& window_label, std::string_view page_uri,
                           std::string_view view_token, std::string_view message, BridgeReply reply);
void handle_bridge_message(App& app, const std::optional<std::string>& window_label, std::string_view page_uri,
                           std::string_view view_token, std::string_view message, KeepingBridgeReply reply);

// A new secret for one web view: 32 hex digits from the kernel's random source.
Result<std::string> make_bridge_token();

// The page-side script that gives the page `window.__QUILLORA__` (invoke, listen, emit);
// installed at document start in the top frame only, holding the view's token.
std::string bridge_user_script(std::string_view token);

// The script function body the host calls with one argument, `message` (the event as
// JSON text), to hand a backend event to a page.
std::string_view bridge_event_function();

// The JSON text of one event for bridge_event_function.
std::string bridge_event_message(std::string_view event, const OrderedJson& payload);

// The text a command's answer travels in to the page: {"ok": success, "value": result},
// JSON the page parses (data, never script).
std::string bridge_answer_text(bool success, OrderedJson result);

// An answer whose text would pass this many bytes does not travel in the page's message
// reply: the reply names it, and the page reads its text from the application's origin
// (bridge_answer_path), written a piece at a time from the value (AnswerText). The reply
// would make several whole copies of it in the program.
inline constexpr size_t kMinFetchedAnswerBytes = size_t{1} << 20;

// The address path a page reads the answer named `ticket` from, a piece of this many bytes
// at a time: it asks for the next piece once the one before has arrived, and a shorter
// piece is the last. The program so never has more than a piece of it on its way to the
// web engine, which takes what it is given as fast as it is given and queues what its web
// process has not yet taken.
inline constexpr std::string_view kBridgeAnswerPath = "/__bridge/answer/";
inline constexpr size_t kBridgeAnswerPieceBytes = size_t{4} << 20;
std::string bridge_answer_path(std::string_view ticket);
// The ticket of an answer's address path; empty when `path` names none.
std::string bridge_answer_ticket(std::string_view path);

// The reply that names an answer the page is to read: {"fetch": ticket}.
std::string bridge_fetch_reply(std::string_view ticket);
// What the page's call rejects with when such an answer cannot be read.
inline constexpr std::string_view kBridgeAnswerUnreadable = "The answer could not be read";

}  // namespace quillora::framework
