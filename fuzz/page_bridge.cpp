// The page bridge: one message text a page posts, as the window host hands it over,
// with the label of the sending web view, the address of its page and the view's
// token. The application behind it is headless, with the real dispatcher, the real
// window and event permissions and a command table of declarations under real
// catalogue names (see arg_commands.h).
//
// The first byte picks the label (its low two bits) and the page address (the next
// three); the rest is the message. Beyond not crashing: every message is answered
// exactly once with a reply the page can parse; a foreign page or a message without
// the view's token reaches nothing; a command runs only for a window that may call it;
// an event reaches the pages only from a window that may emit, under a name a page may
// send, as a message the page can parse; a window operation acts on the caller's own
// window only, and only where the access rule lets that window call it; a file is
// written only by "main", at the path its save dialog named.
#include <array>
#include <memory>
#include <optional>
#include <string>

#include "arg_commands.h"
#include "commands/dispatcher.h"
#include "config/window_capabilities.h"
#include "core/executor.h"
#include "core/paths.h"
#include "framework/app.h"
#include "framework/app_origin.h"
#include "framework/fake/fake_desktop.h"
#include "framework/file_scope.h"
#include "framework/page_bridge.h"
#include "fuzz_support.h"

using namespace quillora;

namespace {

struct Delivered {
  int count = 0;
  std::string event;
};

// Writes each event the way the window host sends it to its pages.
class MessageSink final : public framework::PageEventSink {
 public:
  explicit MessageSink(Delivered& delivered) : delivered_(delivered) {}
  void deliver(const std::optional<std::string>&, std::string_view event, const OrderedJson& payload) override {
    ++delivered_.count;
    delivered_.event = std::string(event);
    const std::string message = framework::bridge_event_message(event, payload);
    auto parsed = parse_json(message);
    FUZZ_CHECK(parsed.has_value() && parsed->is_object(), "an event message the page cannot parse: " + message);
    FUZZ_CHECK((*parsed)["event"] == Json(std::string(event)), "an event message with another name: " + message);
  }

 private:
  Delivered& delivered_;
};

struct Bridge {
  ManualExecutor tasks;
  Delivered delivered;
  std::shared_ptr<framework::App> app;
  std::shared_ptr<framework::fake::FakeWindows> windows = std::make_shared<framework::fake::FakeWindows>();
  std::shared_ptr<framework::fake::FakeClipboard> clipboard = std::make_shared<framework::fake::FakeClipboard>();
  // Every save or open dialog answers this path.
  std::shared_ptr<framework::fake::FakeDialogs> dialogs = std::make_shared<framework::fake::FakeDialogs>();
  std::filesystem::path chosen;
};

Bridge& bridge() {
  static Bridge* b = [] {
    auto* made = new Bridge;
    framework::AppBuilder builder({.use_default_main_context = false});
    builder.invoke_handler(commands::make_invoke_handler(fuzz::build_arg_command_table(), made->tasks));
    builder.facility_access(config::facility_refusal);
    builder.page_event_access(config::page_event_refusal);
    auto app = builder.build({"com.quillora.fuzz", "Quillora"});
    FUZZ_CHECK(app.has_value(), app ? "" : app.error().message);
    made->app = *app;
    made->app->set_page_event_sink(std::make_shared<MessageSink>(made->delivered));
    made->app->manage<framework::Windows>(made->windows);
    made->app->manage<framework::Clipboard>(made->clipboard);
    made->chosen = paths::app_data_dir() / "exports" / "chosen.txt";
    made->dialogs->chosen_path = made->chosen;
    made->app->manage<framework::Dialogs>(made->dialogs);
    made->app->manage(std::make_shared<framework::FileScope>(
        [](const std::filesystem::path& path, const std::vector<std::filesystem::path>& granted) {
          return config::path_in_file_scope(path, paths::resource_dir(), paths::app_data_dir(), granted);
        }));
    return made;
  }();
  return *b;
}

// The view's token; the seed messages carry it.
constexpr std::string_view kViewToken = "0123456789abcdef0123456789abcdef";

const std::array<std::optional<std::string>, 4> kLabels = {
    std::string("main"), std::string("recording_overlay"), std::string("agent_overlay"), std::nullopt};
const std::array<std::string_view, 8> kPages = {
    "quillora-app://localhost/desktop/index.html",
    "quillora-app://localhost/src/overlay/index.html",
    "QUILLORA-APP://LOCALHOST/",
    "quillora-app://localhost",
    "quillora-app://localhost.evil.example/",
    "https://evil.example/",
    "",
    "quillora://deep-link",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::prepare_process();
  if (size == 0) return -1;
  Bridge& b = bridge();
  const auto& label = kLabels[data[0] & 3];
  const std::string_view page = kPages[(data[0] >> 2) & 7];
  const std::string_view message = fuzz::as_text(data + 1, size - 1);

  int answers = 0;
  bool success = false;
  Json answer;
  b.delivered = {};
  fuzz::received_arguments().reset();
  // Every window afresh, so that a close or a hide of the last message counts for nothing.
  b.windows->windows.clear();
  b.windows->minimised.clear();
  b.windows->maximise_toggles.clear();
  b.windows->drags.clear();
  for (const char* name : {"main", "recording_overlay", "agent_overlay"}) {
    framework::WindowConfig config;
    config.label = name;
    config.visible = true;
    (void)b.windows->create(config);
  }
  const int writes_before = b.clipboard->writes();
  std::error_code ec;
  std::filesystem::remove(b.chosen, ec);
  framework::handle_bridge_message(*b.app, label, page, kViewToken, message, [&](bool ok, Json value) {
    ++answers;
    success = ok;
    answer = std::move(value);
  });
  b.tasks.run_pending();

  FUZZ_CHECK(answers == 1, "a message was answered " + std::to_string(answers) + " times");
  // The window host's reply text, which the page parses.
  const std::string reply =
      Json{{"ok", success}, {"value", answer}}.dump(-1, ' ', false, Json::error_handler_t::replace);
  FUZZ_CHECK(parse_json(reply).has_value(), "a reply the page cannot parse: " + reply);

  // Window operations: on the caller's own window, and only where the rule allows.
  auto touched = [&](const std::map<std::string, int>& calls, const char* op) {
    for (const auto& [name, count] : calls) {
      FUZZ_CHECK(label && name == *label, std::string("a page's ") + op + " reached another window: " + name);
      FUZZ_CHECK(config::facility_operation_allowed(std::string("window|") + op, name),
                 std::string("a window called window|") + op + " it may not call");
      (void)count;
    }
  };
  touched(b.windows->minimised, "minimize");
  touched(b.windows->drags, "start_dragging");
  for (const char* name : {"main", "recording_overlay", "agent_overlay"}) {
    const bool gone = !b.windows->exists(name) || !b.windows->windows[name].visible;
    if (!gone) continue;
    FUZZ_CHECK(label && *label == name, std::string("a page closed or hid another window: ") + name);
    FUZZ_CHECK(config::facility_operation_allowed("window|close", name) ||
                   config::facility_operation_allowed("window|hide", name),
               std::string("a window closed itself without leave: ") + name);
  }
  if (std::filesystem::exists(b.chosen, ec))
    FUZZ_CHECK(label && config::facility_operation_allowed("fs|write_text_file", *label),
               "a window wrote a file without leave");
  if (b.clipboard->writes() != writes_before)
    FUZZ_CHECK(label && config::facility_operation_allowed("clipboard|write_text", *label),
               "a window wrote the clipboard without leave");

  const bool ran = fuzz::received_arguments().values.has_value();
  const bool reached = ran || b.delivered.count > 0;
  if (!framework::is_app_origin_uri(page)) {
    FUZZ_CHECK(!success && !reached, "a page outside the application reached the backend");
    return 0;
  }
  if (!reached) return 0;
  auto parsed = parse_json(message);
  FUZZ_CHECK(parsed && parsed->is_object(), "a malformed message reached the backend");
  const Json& token = (*parsed)["token"];
  FUZZ_CHECK(token.is_string() && token.get_ref<const std::string&>() == kViewToken,
             "a message without the view's token reached the backend");
  if (ran) {
    FUZZ_CHECK((*parsed)["cmd"].is_string(), "a command ran for a message without a command name");
    const std::string& command = (*parsed)["cmd"].get_ref<const std::string&>();
    FUZZ_CHECK(label && config::command_allowed(command, *label), "a window ran a command it may not call: " + command);
  }
  if (b.delivered.count > 0) {
    FUZZ_CHECK(b.delivered.count == 1, "one message emitted several events");
    FUZZ_CHECK(label && config::facility_operation_allowed("event|emit", *label), "a window emitted an event it may not emit");
    FUZZ_CHECK(!config::page_event_refusal(b.delivered.event), "a page sent an event reserved for the application: " +
                                                                   b.delivered.event);
  }
  return 0;
}
