#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/executor.h"
#include "framework/app.h"
#include "framework/invoke.h"

namespace quillora::test_support {

// Calls the page command `name` through `handler` from the window `label`, runs the work
// the call queued on `tasks` (when given), and gives its one answer; "<no answer>" as a
// failure when none came.
inline std::pair<bool, OrderedJson> call_command(const framework::InvokeHandler& handler,
                                                 const std::shared_ptr<framework::App>& app, const std::string& name,
                                                 Json body, ManualExecutor* tasks = nullptr,
                                                 std::optional<std::string> label = "main") {
  auto answer = std::make_shared<std::pair<bool, OrderedJson>>(false, OrderedJson("<no answer>"));
  framework::Invoke invoke;
  invoke.command = name;
  invoke.body = std::move(body);
  invoke.window_label = std::move(label);
  invoke.app = app;
  invoke.reply = std::make_shared<framework::InvokeReply>(
      [answer](bool success, OrderedJson value) { *answer = {success, std::move(value)}; });
  framework::dispatch_invoke(handler, std::move(invoke));
  if (tasks) tasks->run_pending();
  return *answer;
}

// What a command answered: whether an answer came at all, whether it succeeded, its value.
struct CommandAnswer {
  bool called = false;
  bool success = false;
  OrderedJson value;
};

// Calls `command` of the application's own facilities (no command table takes it) from
// the window `label`, and gives its answer.
inline CommandAnswer call_facility(const std::shared_ptr<framework::App>& app, const std::string& command, Json args,
                                   std::optional<std::string> label) {
  CommandAnswer answer;
  framework::Invoke invoke{command, std::move(args), std::move(label), app,
                           std::make_shared<framework::InvokeReply>([&answer](bool success, OrderedJson value) {
                             answer.called = true;
                             answer.success = success;
                             answer.value = std::move(value);
                           })};
  framework::dispatch_invoke([](framework::Invoke&) { return false; }, std::move(invoke));
  return answer;
}

}  // namespace quillora::test_support
