#include "framework/page_bridge.h"

#include "core/log.h"
#include "framework/app.h"
#include "framework/app_origin.h"
#include "framework/invoke.h"

namespace quillora::framework {

namespace {
constexpr std::string_view kTarget = "quillora::framework::bridge";

// Runs in the page's top frame before any page script. The label of the window is
// never part of a message: the program knows which web view a message came from.
constexpr std::string_view kUserScript = R"JS((() => {
  "use strict";
  if (window.top !== window || window.location.protocol !== "quillora-app:") return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.quillora;
  if (!channel || typeof channel.postMessage !== "function") return;
  const post = channel.postMessage.bind(channel);
  const listeners = new Map();
  let nextListener = 1;
  const send = (message) =>
    Promise.resolve()
      .then(() => post(JSON.stringify(message)))
      .then((text) => {
        const reply = JSON.parse(text);
        if (reply.ok) return reply.value;
        throw reply.value;
      });
  const bridge = Object.freeze({
    invoke(cmd, args) {
      if (typeof cmd !== "string") return Promise.reject(new TypeError("a command name must be a string"));
      return send({ kind: "invoke", cmd, args: args === undefined ? {} : args });
    },
    listen(event, handler) {
      if (typeof event !== "string" || typeof handler !== "function")
        return Promise.reject(new TypeError("listen needs an event name and a function"));
      const id = nextListener++;
      if (!listeners.has(event)) listeners.set(event, new Map());
      listeners.get(event).set(id, handler);
      return Promise.resolve(() => {
        const set = listeners.get(event);
        if (set) set.delete(id);
      });
    },
    emit(event, payload) {
      if (typeof event !== "string") return Promise.reject(new TypeError("an event name must be a string"));
      return send({ kind: "emit", event, payload: payload === undefined ? null : payload }).then(() => undefined);
    },
  });
  const events = Object.freeze({
    deliver(text) {
      const message = JSON.parse(text);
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

constexpr std::string_view kEventFunction =
    "if (window.__QUILLORA_EVENTS__) window.__QUILLORA_EVENTS__.deliver(message);";

const Json* member(const Json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}
}  // namespace

std::string_view bridge_user_script() { return kUserScript; }
std::string_view bridge_event_function() { return kEventFunction; }

std::string bridge_event_message(std::string_view event, const OrderedJson& payload) {
  return OrderedJson{{"event", event}, {"payload", payload}}.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

void handle_bridge_message(App& app, const std::optional<std::string>& window_label, std::string_view page_uri,
                           std::string_view message, BridgeReply reply) {
  if (!is_app_origin_uri(page_uri)) {
    log::warn(kTarget, "refused a bridge message from a page outside the application: {}", page_uri);
    reply(false, Json("Refused: the page is not part of the application"));
    return;
  }
  auto parsed = parse_json(message);
  if (!parsed || !parsed->is_object()) {
    reply(false, Json("Malformed bridge message"));
    return;
  }
  const Json* kind = member(*parsed, "kind");
  if (kind && *kind == "invoke") {
    const Json* cmd = member(*parsed, "cmd");
    if (!cmd || !cmd->is_string()) {
      reply(false, Json("Malformed bridge message: the command name is missing"));
      return;
    }
    const Json* args = member(*parsed, "args");
    Invoke invoke;
    invoke.command = cmd->get<std::string>();
    invoke.body = args ? *args : Json::object();
    invoke.window_label = window_label;
    invoke.app = app.shared_from_this();
    invoke.reply = std::make_shared<InvokeReply>(std::move(reply));
    dispatch_invoke(app.invoke_handler(), std::move(invoke));
    return;
  }
  if (kind && *kind == "emit") {
    const Json* event = member(*parsed, "event");
    if (!event || !event->is_string() || event->get_ref<const std::string&>().empty()) {
      reply(false, Json("Malformed bridge message: the event name is missing"));
      return;
    }
    if (auto refusal = app.facility_refusal("event|emit", window_label)) {
      reply(false, Json(*refusal));
      return;
    }
    const Json* payload = member(*parsed, "payload");
    app.emit(event->get<std::string>(), payload ? *payload : Json());
    reply(true, Json());
    return;
  }
  reply(false, Json("Malformed bridge message: unknown kind"));
}

}  // namespace quillora::framework
