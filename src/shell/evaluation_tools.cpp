/*
 * Runs the evaluation tools off the calling thread: launch arguments are copied into option
 * structs, the tool is wrapped in a closure, and the closure goes to the runtime's blocking pool.
 * The caller is held until the tool ends and gets its Result back unchanged.
 */
#include "shell/evaluation_tools.h"

#include <exception>
#include <future>

#include "eval/postprocess_benchmark.h"

namespace quillora::shell {

namespace {

// Runs one tool on the runtime's pool (its calls block) and waits for its outcome.
Result<std::string> run_on_pool(AsyncRuntime& runtime, std::function<Result<std::string>()> tool) {
  auto future = runtime.submit_blocking([tool = std::move(tool)]() -> Result<std::string> {
    // A std::exception becomes an error Result with its what() text, so callers see a throwing
    // tool and a failing one alike.
    try {
      return tool();
    } catch (const std::exception& e) {
      return fail(e.what());
    }
  });
  return future.get();
}

class PostProcessEvaluationTools final : public EvaluationTools {
 public:
  Result<std::string> run_postprocess_benchmark(const CliArgs& args, AsyncRuntime& runtime) override {
    eval::BenchmarkOptions options{args.postprocess_benchmark_output, args.postprocess_benchmark_models,
                                   args.postprocess_benchmark_cases};
    // The options are captured by value, so the closure keeps no reference to `args`.
    return run_on_pool(runtime, [options] { return eval::run_postprocess_benchmark(options, eval::default_eval_services()); });
  }
  Result<std::string> run_cloud_sanity_probe(const CliArgs&, AsyncRuntime& runtime) override {
    // This probe takes no options, so its arguments go unused.
    return run_on_pool(runtime, [] { return eval::run_cloud_sanity_probe(eval::default_eval_services()); });
  }
  Result<std::string> run_history_probe(const CliArgs& args, AsyncRuntime& runtime) override {
    eval::HistoryProbeOptions options{args.postprocess_probe_history_id, args.postprocess_probe_output};
    return run_on_pool(runtime, [options] { return eval::run_history_probe(options, eval::default_eval_services()); });
  }
};

}  // namespace

std::unique_ptr<EvaluationTools> make_evaluation_tools() { return std::make_unique<PostProcessEvaluationTools>(); }

}  // namespace quillora::shell
