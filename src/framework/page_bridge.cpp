/*
 * Carries calls between a page's script and the application. A token from make_bridge_token is
 * built into the script by bridge_user_script, comes back in each message the script sends, and is
 * compared by handle_bridge_message before the message is acted on. An invoke goes on to the
 * command handler, which may answer later, while emit and listen are answered before the function
 * returns. Answers travel as JSON text, or as a ticket naming a text the page then fetches in
 * pieces. The functions keep no state between calls, so the token and page address must be passed
 * in with each message.
 */
#include "framework/page_bridge.h"

#include <algorithm>

#include <sys/random.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "core/log.h"
#include "framework/app.h"
#include "framework/app_origin.h"
#include "framework/invoke.h"

namespace quillora::framework {

namespace {
constexpr std::string_view kTarget = "quillora_app_lib::framework::bridge";

// Runs in the page's top frame before any page script. The label of the window is
// never part of a message: the program knows which web view a message came from. The
// message channel is open to every frame of the page, so each message carries the web
// view's token, which only this script holds: a message from any other frame lacks it.
// The JSON functions are taken before a page script could replace them.
constexpr std::string_view kUserScriptHead = R"JS((() => {
  "use strict";
  const token = ")JS";
// Starts with the quote that closes the token literal opened in kUserScriptHead, so the token must
// be placed exactly between the two. The upper-case words are placeholders that bridge_user_script
// fills in. When fetching, a piece shorter than PIECE_BYTES ends the answer: with 4 MiB pieces, 9
// MiB arrives as 4, 4 and 1, while exactly 8 MiB needs a third, empty piece. Decoding with stream
// set until the last piece keeps a character split across two pieces whole. A listener set emptied
// and filled again sends "listen" again, since the test is on its size.
constexpr std::string_view kUserScriptBody = R"JS(";
  const limit = LIMIT;
  const tooLarge = TOO_LARGE;
  if (window.top !== window || window.location.protocol !== "quillora-app:") return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.quillora;
  if (!channel || typeof channel.postMessage !== "function") return;
  const post = channel.postMessage.bind(channel);
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const fetchFrom = window.fetch.bind(window);
  const bytesOf = Response.prototype.arrayBuffer;
  const Decoder = TextDecoder;
  const decode = TextDecoder.prototype.decode;
  const answerPath = ANSWER_PATH;
  const pieceBytes = PIECE_BYTES;
  const unreadable = UNREADABLE;
  // A large answer is not in the reply: the reply names it, and its text is read from
  // the application's origin a piece at a time, the next asked for once one has arrived;
  // a piece shorter than the others is the last.
  const fetchAnswer = (ticket) => {
    const decoder = new Decoder();
    let text = "";
    const next = () =>
      fetchFrom(answerPath + ticket, { cache: "no-store" })
        .then((response) => {
          if (!response.ok) throw new Error(String(response.status));
          return bytesOf.call(response);
        })
        .then((bytes) => {
          const last = bytes.byteLength < pieceBytes;
          text += decode.call(decoder, bytes, { stream: !last });
          return last ? text : next();
        });
    return next().then(parse, () => {
      throw unreadable;
    });
  };
  const listeners = new Map();
  let nextListener = 1;
  // A message past the host's limit is refused here, before it is copied into the
  // program's process only to be refused there (the host checks the same length again).
  const send = (message) =>
    Promise.resolve()
      .then(() => {
        const text = stringify(message);
        if (text.length > limit) return stringify({ ok: false, value: tooLarge });
        return post(text);
      })
      .then((text) => {
        const reply = parse(text);
        return typeof reply.fetch === "string" ? fetchAnswer(reply.fetch) : reply;
      })
      .then((reply) => {
        if (reply.ok) return reply.value;
        throw reply.value;
      });
  const bridge = Object.freeze({
    invoke(cmd, args) {
      if (typeof cmd !== "string") return Promise.reject(new TypeError("a command name must be a string"));
      return send({ kind: "invoke", token, cmd, args: args === undefined ? {} : args });
    },
    listen(event, handler) {
      if (typeof event !== "string" || typeof handler !== "function")
        return Promise.reject(new TypeError("listen needs an event name and a function"));
      const id = nextListener++;
      if (!listeners.has(event)) listeners.set(event, new Map());
      const first = listeners.get(event).size === 0;
      listeners.get(event).set(id, handler);
      // The host learns that the page hears this event from now on.
      if (first) send({ kind: "listen", token, event }).catch(() => {});
      return Promise.resolve(() => {
        const set = listeners.get(event);
        if (set) set.delete(id);
      });
    },
    emit(event, payload) {
      if (typeof event !== "string") return Promise.reject(new TypeError("an event name must be a string"));
      return send({ kind: "emit", token, event, payload: payload === undefined ? null : payload }).then(
        () => undefined,
      );
    },
  });
  const events = Object.freeze({
    deliver(text) {
      const message = parse(text);
      const set = listeners.get(message.event);
      if (!set) return;
      for (const handler of Array.from(set.values())) {
        try {
          handler({ event: message.event, payload: message.payload });
        } catch (error) {
          console.error(error);
        }
      }
    },
  });
  Object.defineProperty(window, "__QUILLORA__", { value: bridge, enumerable: false, configurable: false, writable: false });
  Object.defineProperty(window, "__QUILLORA_EVENTS__", { value: events, enumerable: false, configurable: false, writable: false });
})();
)JS";

// The guard makes delivery do nothing in a document where the user script returned early and
// defined no bridge.
constexpr std::string_view kEventFunction =
    "if (window.__QUILLORA_EVENTS__) window.__QUILLORA_EVENTS__.deliver(message);";

// Returns a pointer into `object`, valid while that object lives unchanged, or null when the key
// is absent; a key present with a JSON null gives a non-null pointer.
const Json* member(const Json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Compares in a time that does not depend on where the texts differ.
bool same_token(const Json* sent, std::string_view expected) {
  // An empty expected token matches nothing, so a view that was given no token has its messages
  // refused rather than accepted with an empty one.
  if (!sent || !sent->is_string() || expected.empty()) return false;
  const std::string& text = sent->get_ref<const std::string&>();
  if (text.size() != expected.size()) return false;
  unsigned char differ = 0;
  // Collects the differing bits of each pair instead of stopping at the first: 'a' against 'b'
  // leaves 0x03, and later equal pairs cannot clear it.
  for (size_t i = 0; i < text.size(); ++i) differ |= static_cast<unsigned char>(text[i] ^ expected[i]);
  return differ == 0;
}
}  // namespace

// Loops because getrandom may be interrupted or hand over fewer bytes than asked; no token is made
// unless the 16 bytes are complete.
Result<std::string> make_bridge_token() {
  unsigned char bytes[16];
  size_t filled = 0;
  while (filled < sizeof bytes) {
    const ssize_t got = getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(fmt::format("no random bytes for the page bridge: {}", std::strerror(errno)));
    }
    // The next call then continues behind the bytes already received.
    filled += static_cast<size_t>(got);
  }
  std::string token;
  // The zero padding keeps two digits per byte, so 0x0a gives "0a" and the token is 32 characters,
  // the length bridge_answer_ticket requires.
  for (unsigned char b : bytes) token += fmt::format("{:02x}", b);
  return token;
}

// Joins head, token and body, then fills the body's placeholders with the constants the host
// itself uses, so both sides agree on limits and paths.
std::string bridge_user_script(std::string_view token) {
  // The token is hex digits made by make_bridge_token: nothing in it can end the string.
  std::string script(kUserScriptHead);
  for (char c : token)
    if (std::isxdigit(static_cast<unsigned char>(c))) script += c;
  std::string body(kUserScriptBody);
  // Replaces the first occurrence only, and a name missing from the body makes replace throw
  // std::out_of_range. A placeholder word must therefore not appear earlier in the script, or in a
  // value put in before it.
  auto put = [&](std::string_view name, const std::string& value) { body.replace(body.find(name), name.size(), value); };
  put("LIMIT", std::to_string(kMaxBridgeMessageBytes));
  // Dumping as JSON supplies the quotes and escapes, so the text lands in the script as a complete
  // string literal; the numbers go in bare.
  put("TOO_LARGE", Json(kBridgeMessageTooLarge).dump());
  put("ANSWER_PATH", Json(kBridgeAnswerPath).dump());
  put("PIECE_BYTES", std::to_string(kBridgeAnswerPieceBytes));
  put("UNREADABLE", Json(kBridgeAnswerUnreadable).dump());
  script += body;
  return script;
}
std::string_view bridge_event_function() { return kEventFunction; }

// Bytes that are not valid UTF-8 become replacement characters; with the default handler dump
// would throw.
std::string bridge_event_message(std::string_view event, const OrderedJson& payload) {
  return OrderedJson{{"event", event}, {"payload", payload}}.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

std::string bridge_answer_text(bool success, OrderedJson result) {
  // A large text answer (a file read as base64) is most often one that needs no escape:
  // it becomes the answer in its own buffer, without a second copy of it.
  if (result.is_string()) {
    std::string& value = result.get_ref<std::string&>();
    // Accepts 0x20 to 0x7e except the quote and the backslash. Other bytes, including non-ASCII
    // ones, take the slower path below, where dump escapes them or replaces invalid UTF-8.
    const bool plain = std::all_of(value.begin(), value.end(), [](char c) {
      const auto u = static_cast<unsigned char>(c);
      return u >= 0x20 && u < 0x7f && c != '"' && c != '\\';
    });
    if (plain) {
      // Wraps the text by hand in the same shape dump gives: abc with success becomes
      // {"ok":true,"value":"abc"}.
      std::string text = std::move(value);
      text.insert(0, success ? R"({"ok":true,"value":")" : R"({"ok":false,"value":")");
      text += "\"}";
      return text;
    }
  }
  return OrderedJson{{"ok", success}, {"value", std::move(result)}}.dump(-1, ' ', false,
                                                                       OrderedJson::error_handler_t::replace);
}

std::string bridge_answer_path(std::string_view ticket) { return std::string(kBridgeAnswerPath) + std::string(ticket); }

std::string bridge_answer_ticket(std::string_view path) {
  // An empty result stands for any path that is not the prefix followed by exactly 32 lower-case
  // hex digits; a trailing query or slash changes the length and is turned down too.
  if (!path.starts_with(kBridgeAnswerPath)) return {};
  const std::string_view ticket = path.substr(kBridgeAnswerPath.size());
  // Tickets are made by make_bridge_token: 32 lower-case hex digits.
  if (ticket.size() != 32) return {};
  for (char c : ticket)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return {};
  return std::string(ticket);
}

// The page tells this reply from a direct answer by a top-level "fetch" string, which the texts of
// bridge_answer_text do not have, as their results sit under "value".
std::string bridge_fetch_reply(std::string_view ticket) { return Json{{"fetch", ticket}}.dump(); }

void handle_bridge_message(App& app, const std::optional<std::string>& window_label, std::string_view page_uri,
                           std::string_view view_token, std::string_view message, BridgeReply reply) {
  // Naming the KeepingBridgeReply type selects the other overload, which does the work. The
  // wrapper adapts its answers to a receiver of plain values and drops them when `reply` is empty.
  handle_bridge_message(app, window_label, page_uri, view_token, message,
                        KeepingBridgeReply([reply = std::move(reply)](bool success, OrderedJson value,
                                                                      AnswerHold hold) {
                          if (!reply) return;
                          if (hold.source) {
                            // The source is drained into one string here, and a read error turns
                            // the answer into a rejection, whatever `success` says.
                            auto text = read_whole(*hold.source);
                            if (!text) return reply(false, OrderedJson(text.error().message));
                            return reply(true, OrderedJson(std::move(*text)));
                          }
                          reply(success, std::move(value));
                        }));
}

// The checks run from cheapest to dearest: page address, length, JSON shape, then token, and only
// after these is the kind looked at. Each path answers once, either here through `reply` or
// through the InvokeReply made for an invoke.
void handle_bridge_message(App& app, const std::optional<std::string>& window_label, std::string_view page_uri,
                           std::string_view view_token, std::string_view message, KeepingBridgeReply keeping) {
  // Refers to `keeping` instead of copying it, so it must not be called once `keeping` has been
  // moved into an InvokeReply.
  auto reply = [&keeping](bool success, OrderedJson value) { keeping(success, std::move(value), {}); };
  if (!is_app_origin_uri(page_uri)) {
    log::warn(kTarget, "refused a bridge message from a page outside the application: {}", page_uri);
    reply(false, OrderedJson("Refused: the page is not part of the application"));
    return;
  }
  // Counts bytes, where the page's script counts UTF-16 units, so a message with non-ASCII text
  // can pass there and still be refused here. Exactly 64 MiB is accepted.
  if (message.size() > kMaxBridgeMessageBytes) {
    log::warn(kTarget, "refused a bridge message of {} bytes", message.size());
    reply(false, OrderedJson(kBridgeMessageTooLarge));
    return;
  }
  auto parsed = parse_json(message);
  if (!parsed || !parsed->is_object()) {
    reply(false, OrderedJson("Malformed bridge message"));
    return;
  }
  // A missing or non-string token fails in same_token like a wrong one, so nothing beyond this
  // point runs for a frame that does not hold the token.
  if (!same_token(member(*parsed, "token"), view_token)) {
    log::warn(kTarget, "refused a bridge message that did not come from the top frame of the page");
    reply(false, OrderedJson("Refused: the message did not come from the application's page"));
    return;
  }
  const Json* kind = member(*parsed, "kind");
  // Comparing JSON with a string is false for other types, so a numeric "kind" falls through to
  // the last refusal.
  if (kind && *kind == "invoke") {
    const Json* cmd = member(*parsed, "cmd");
    if (!cmd || !cmd->is_string()) {
      reply(false, OrderedJson("Malformed bridge message: the command name is missing"));
      return;
    }
    const Json* args = member(*parsed, "args");
    Invoke invoke;
    invoke.command = cmd->get<std::string>();
    // An absent "args" becomes an empty object, as the script does for undefined; an explicit null
    // is passed on as null.
    invoke.body = args ? *args : Json::object();
    invoke.window_label = window_label;
    invoke.app = app.shared_from_this();
    // From here the InvokeReply owns the answer: the handler may keep it and reply later, and if
    // it is dropped unanswered its destructor rejects the page's call.
    invoke.reply = std::make_shared<InvokeReply>(InvokeReply::KeepingSender(std::move(keeping)));
    dispatch_invoke(app.invoke_handler(), std::move(invoke));
    return;
  }
  if (kind && *kind == "emit") {
    const Json* event = member(*parsed, "event");
    if (!event || !event->is_string() || event->get_ref<const std::string&>().empty()) {
      reply(false, OrderedJson("Malformed bridge message: the event name is missing"));
      return;
    }
    // The window's permission is tested before the event name, so a window the rule excludes gets
    // that refusal for whatever event it names.
    if (auto refusal = app.facility_refusal("event|emit", window_label)) {
      reply(false, OrderedJson(*refusal));
      return;
    }
    if (auto refusal = app.page_event_refusal(event->get_ref<const std::string&>())) {
      reply(false, OrderedJson(*refusal));
      return;
    }
    const Json* payload = member(*parsed, "payload");
    // An absent payload is emitted as JSON null.
    app.emit(event->get<std::string>(), payload ? *payload : Json());
    reply(true, OrderedJson());
    return;
  }
  if (kind && *kind == "listen") {
    const Json* event = member(*parsed, "event");
    if (!event || !event->is_string() || event->get_ref<const std::string&>().empty()) {
      reply(false, OrderedJson("Malformed bridge message: the event name is missing"));
      return;
    }
    // A view without a window has no label to report, so nothing is dispatched, yet the page still
    // gets a success answer.
    if (window_label) app.dispatch_page_listen(PageListen{*window_label, event->get<std::string>()});
    reply(true, OrderedJson());
    return;
  }
  // Reached when "kind" is absent, not a string or none of the three names, so that the page's
  // promise settles here too.
  reply(false, OrderedJson("Malformed bridge message: unknown kind"));
}

}  // namespace quillora::framework
