/*
 * Measures how fast a command name is looked up in the command table and what one synchronous call
 * costs from invoke to reply. The lookup benchmarks each build a table from the whole catalogue,
 * while the dispatch benchmark registers a single command and sends it through a handler. Tables
 * and names are prepared before the timed loops, but each invoke and its reply object are made
 * inside, so building them counts too.
 */
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "commands/catalogue.h"
#include "commands/command_table.h"
#include "commands/dispatcher.h"
#include "core/executor.h"

namespace {

using namespace quillora;
using namespace quillora::commands;

// Every catalogue command registered with an empty body, as the full program will have.
std::shared_ptr<CommandTable> full_table() {
  auto table = std::make_shared<CommandTable>();
  for (const auto& entry : catalogue()) {
    Command c;
    c.name = std::string(entry.name);
    c.mode = entry.mode;
    // Fallible entries take ResultOrError whatever their result is; only infallible ones are told
    // apart by the result "null".
    c.result_kind = entry.fallible ? ResultKind::ResultOrError
                                   : (entry.result == "null" ? ResultKind::NoResult : ResultKind::PlainValue);
    std::string_view keys = entry.wire_keys;
    // Splits the keys at single spaces: "a b" gives "a" and leaves "b", then finds no space, takes
    // "b" whole and empties the view, which ends the loop.
    while (!keys.empty()) {
      auto space = keys.find(' ');
      std::string key(keys.substr(0, space));
      c.params.push_back({key, key, ParamKind::Argument});
      keys = space == std::string_view::npos ? std::string_view() : keys.substr(space + 1);
    }
    c.run = [](framework::Invoke& invoke) { invoke.reply->resolve(Json()); };
    if (!table->add(std::move(c))) std::abort();
  }
  return table;
}

void BM_LookupEveryName(benchmark::State& state) {
  auto table = full_table();
  std::vector<std::string> names;
  for (const auto& e : catalogue()) names.emplace_back(e.name);
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(table->find(names[i]));
    // Wraps to the first name after the last, so the time is averaged over the catalogue.
    i = (i + 1) % names.size();
  }
}
BENCHMARK(BM_LookupEveryName);

void BM_LookupUnknownName(benchmark::State& state) {
  auto table = full_table();
  const std::string name = "change_bindinG";
  for (auto _ : state) benchmark::DoNotOptimize(table->find(name));
}
BENCHMARK(BM_LookupUnknownName);

// A whole sync call through the handler: lookup, access check, decoding of one boolean,
// body, reply.
void BM_DispatchSyncCommand(benchmark::State& state) {
  auto table = std::make_shared<CommandTable>();
  if (!table->add(sync_command("change_ptt_setting", params(arg<bool>("enabled")), [](bool enabled) -> Status {
        benchmark::DoNotOptimize(enabled);
        return ok();
      })))
    std::abort();
  ManualExecutor tasks;
  auto handler = make_invoke_handler(table, tasks);
  const Json body = Json{{"enabled", true}};
  for (auto _ : state) {
    // A new invoke is needed each time because the previous one was moved into the dispatch;
    // `body` is copied so that it survives.
    framework::Invoke invoke;
    invoke.command = "change_ptt_setting";
    invoke.body = body;
    invoke.window_label = "main";
    invoke.reply =
        std::make_shared<framework::InvokeReply>([](bool success, Json) { benchmark::DoNotOptimize(success); });
    framework::dispatch_invoke(handler, std::move(invoke));
  }
}
BENCHMARK(BM_DispatchSyncCommand);

}  // namespace
