#pragma once

#include <memory>
#include <string>

#include "core/async_runtime.h"
#include "core/result.h"
#include "shell/cli_args.h"

namespace quillora::shell {

// The three developer tools that a launch can run instead of the application. Each
// runs to completion on the runtime it is given and returns what the run step prints
// (the report's path, or the sanity check's text) or an error text.
class EvaluationTools {
 public:
  virtual ~EvaluationTools() = default;
  virtual Result<std::string> run_postprocess_benchmark(const CliArgs& args, AsyncRuntime& runtime) = 0;
  virtual Result<std::string> run_cloud_sanity_probe(const CliArgs& args, AsyncRuntime& runtime) = 0;
  virtual Result<std::string> run_history_probe(const CliArgs& args, AsyncRuntime& runtime) = 0;
};

// The tools this build carries.
std::unique_ptr<EvaluationTools> make_evaluation_tools();

}  // namespace quillora::shell
