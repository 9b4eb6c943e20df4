/*
 * Routes a page's built-in calls to the application's services and turns each outcome into a
 * reply. handle_page_operation splits the command name, leaves names it does not know to the
 * caller, and asks the application's access rule before it reaches a service. Window calls go on
 * to run_window, clipboard and opener calls are answered in place, and dialog and file calls are
 * handed to their own functions together with the reply. Services are looked up in the App by type
 * at each call, and a missing window, clipboard or opener service is a rejection the page can
 * read.
 */
#include "framework/page_operations.h"

#include <string_view>

#include "core/utf8.h"
#include "framework/app.h"
#include "framework/clipboard.h"
#include "framework/file_operations.h"
#include "framework/windows.h"
#include "platform/opener.h"

namespace quillora::framework {

namespace {

constexpr std::string_view kPrefix = "plugin:";

// Success carries no value, so the page gets null; a failure reaches it as the bare message text.
void answer(InvokeReply& reply, const Status& status) {
  if (status) reply.resolve(OrderedJson(nullptr));
  else reply.reject(OrderedJson(status.error().message));
}

// The result points into the invoke's own body, so it must not outlive it. Null means the body is
// not a JSON object or lacks the key; a key holding JSON null still gives a pointer, which is why
// callers check the type as well.
const Json* argument(const Invoke& invoke, const char* name) {
  const Json* body = std::get_if<Json>(&invoke.body);
  if (!body || !body->is_object()) return nullptr;
  auto it = body->find(name);
  return it == body->end() ? nullptr : &*it;
}

OrderedJson area(int x, int y, int width, int height) {
  return OrderedJson{{"position", {{"x", x}, {"y", y}}}, {"size", {{"width", width}, {"height", height}}}};
}

bool openable(std::string_view url) {
  auto starts = [&](std::string_view p) { return url.size() > p.size() && url.substr(0, p.size()) == p; };
  return starts("https://") || starts("http://") || starts("mailto:");
}

void run_window(const std::string& op, const std::string& label, App& app, InvokeReply& reply) {
  auto windows = app.state<Windows>();
  if (!windows) return reply.reject(OrderedJson("no windows in this application"));
  if (op == "minimize") return answer(reply, windows->minimize(label));
  if (op == "toggle_maximize" || op == "maximize" || op == "internal_toggle_maximize")
    return answer(reply, windows->toggle_maximize(label));
  if (op == "close") return answer(reply, windows->close(label));
  if (op == "hide") return answer(reply, windows->hide(label));
  if (op == "start_dragging") return answer(reply, windows->start_dragging(label));
  if (op == "inner_size") {
    auto size = windows->inner_size(label);
    if (!size) return reply.reject(OrderedJson(size.error().message));
    return reply.resolve(OrderedJson{{"width", size->first}, {"height", size->second}});
  }
  if (op == "scale_factor") {
    auto scale = windows->scale_factor(label);
    if (!scale) return reply.reject(OrderedJson(scale.error().message));
    return reply.resolve(OrderedJson(*scale));
  }
  if (op == "current_monitor") {
    auto monitor = windows->current_monitor(label);
    // Having no monitor to report is an answer, not an error, unlike the size and scale queries
    // above.
    if (!monitor) return reply.resolve(OrderedJson(nullptr));
    // Built nested, then taken apart: position and size sit beside the name, while the work area
    // keeps its own nested pair.
    OrderedJson found = area(monitor->x, monitor->y, monitor->width, monitor->height);
    OrderedJson out{{"name", monitor->name}};
    out["position"] = found["position"];
    out["size"] = found["size"];
    out["workArea"] = area(monitor->work_x, monitor->work_y, monitor->work_width, monitor->work_height);
    out["scaleFactor"] = monitor->scale_factor;
    return reply.resolve(std::move(out));
  }
  reply.reject(OrderedJson("window|" + op + " is not available"));
}

}  // namespace

bool handle_page_operation(Invoke& invoke) {
  std::string_view name = invoke.command;
  if (name.substr(0, kPrefix.size()) != kPrefix) return false;
  std::string operation(name.substr(kPrefix.size()));
  // The first bar divides the name: "plugin:window|close" gives facility "window" and op "close".
  // Further bars stay in op, which then matches no operation.
  const auto bar = operation.find('|');
  if (bar == std::string::npos) return false;
  const std::string facility = operation.substr(0, bar);
  const std::string op = operation.substr(bar + 1);
  if (facility != "window" && facility != "clipboard" && facility != "opener" && facility != "dialog" &&
      facility != "fs")
    return false;
  // The name is ours, but with nobody to answer nothing is run.
  if (!invoke.reply) return true;
  InvokeReply& reply = *invoke.reply;
  // Both pointers are dereferenced below. The name comes from the page, so it is cut to
  // kMaxNameInReply before being echoed.
  if (!invoke.app || !invoke.window_label) {
    reply.reject(OrderedJson("Command " + std::string(utf8_prefix(operation, kMaxNameInReply)) + " not allowed by ACL"));
    return true;
  }
  App& app = *invoke.app;
  // This must stay ahead of every dispatch below, since the window, clipboard and opener branches
  // make no access check of their own.
  if (auto refusal = app.facility_refusal(operation, invoke.window_label)) {
    reply.reject(OrderedJson(*refusal));
    return true;
  }
  const std::string& label = *invoke.window_label;

  if (facility == "window") {
    run_window(op, label, app, reply);
    return true;
  }
  if (facility == "dialog") {
    run_dialog_operation(op, label, invoke, app, invoke.reply);
    return true;
  }
  if (facility == "fs") {
    run_file_operation(op, label, invoke, app, invoke.reply);
    return true;
  }
  if (facility == "clipboard") {
    auto clipboard = app.state<Clipboard>();
    if (!clipboard) {
      reply.reject(OrderedJson("no clipboard in this application"));
    } else if (op == "read_text") {
      auto text = clipboard->read_text();
      if (text) reply.resolve(OrderedJson(*text));
      else reply.reject(OrderedJson(text.error().message));
    } else if (op == "write_text") {
      const Json* text = argument(invoke, "text");
      // An empty string is accepted; a missing value or another JSON type is rejected without
      // touching the clipboard.
      if (!text || !text->is_string()) reply.reject(OrderedJson("invalid args `text` for clipboard|write_text"));
      else answer(reply, clipboard->write_text(text->get<std::string>()));
    } else {
      reply.reject(OrderedJson("clipboard|" + std::string(utf8_prefix(op, kMaxNameInReply)) + " is not available"));
    }
    return true;
  }
  // opener
  auto opener = app.state<platform::Opener>();
  const Json* url = argument(invoke, "url");
  if (op != "open_url") {
    reply.reject(OrderedJson("opener|" + std::string(utf8_prefix(op, kMaxNameInReply)) + " is not available"));
  } else if (!opener) {
    reply.reject(OrderedJson("no opener in this application"));
  } else if (!url || !url->is_string() || !openable(url->get<std::string>())) {
    reply.reject(OrderedJson("only web and mail addresses may be opened"));
  } else {
    answer(reply, opener->open_url(url->get<std::string>()));
  }
  return true;
}

}  // namespace quillora::framework
